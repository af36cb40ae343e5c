#include "platform/process.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <memory>
#include <unordered_set>

#include "platform/machine.h"

namespace tvx {

namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";
// PF_KTHREAD in the flags field of /proc/PID/stat.
constexpr uint64_t kKernelThreadFlag = 0x00200000;
// Command lines and memory maps of ordinary programs fit easily; a hostile one is cut here.
constexpr size_t kCommandLineLimit = 4 << 20;
constexpr size_t kMapsLimit = 64 << 20;

std::string ProcPath(int pid, std::string_view leaf) {
  return "/proc/" + std::to_string(pid) + "/" + std::string(leaf);
}

// The fields of /proc/PID/stat the process services use.
struct StatFields {
  std::string comm;
  char state = '?';
  int parent_pid = 0;
  uint64_t flags = 0;
  uint64_t start_time = 0;
};

template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// The name sits in parentheses and may itself hold blanks and ')': the fields resume after the
// last ')'.
std::optional<StatFields> ParseStat(std::string_view text) {
  size_t open = text.find('(');
  size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  StatFields fields;
  fields.comm = std::string(text.substr(open + 1, close - open - 1));
  // Field 3 (state) is the first after the name; collect up to field 22 (starttime).
  std::vector<std::string_view> rest;
  size_t pos = close + 1;
  while (pos < text.size() && rest.size() < 20) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\n')) ++pos;
    size_t end = pos;
    while (end < text.size() && text[end] != ' ' && text[end] != '\n') ++end;
    if (end > pos) rest.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  if (rest.size() < 20 || rest[0].size() != 1) return std::nullopt;
  fields.state = rest[0][0];
  if (!ParseNumber(rest[1], fields.parent_pid) || !ParseNumber(rest[6], fields.flags) ||
      !ParseNumber(rest[19], fields.start_time)) {
    return std::nullopt;
  }
  return fields;
}

std::optional<StatFields> ReadStat(int pid) {
  std::optional<std::string> text = ReadFileContent(ProcPath(pid, "stat"), 4096);
  if (!text) return std::nullopt;
  return ParseStat(*text);
}

std::string BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// This program's process and every process above it, up to process 1.
std::unordered_set<int> OwnAncestry() {
  std::unordered_set<int> pids;
  int pid = static_cast<int>(getpid());
  // A cycle cannot occur in the real tree; the bound keeps a racing read from looping.
  for (int step = 0; pid > 0 && step < 4096 && pids.insert(pid).second; ++step) {
    std::optional<StatFields> stat = ReadStat(pid);
    if (!stat) break;
    pid = stat->parent_pid;
  }
  return pids;
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

std::string NativeExecutablePath(int pid) {
  std::string link = ProcPath(pid, "exe");
  std::string target(4096, '\0');
  for (;;) {
    ssize_t n = readlink(link.c_str(), target.data(), target.size());
    if (n < 0) return "";
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      break;
    }
    if (target.size() >= (1u << 16)) return "";
    target.resize(target.size() * 2);
  }
  // The kernel marks a removed executable with a suffix; a file whose real name ends so is told
  // apart by its link count.
  if (target.size() > kDeletedSuffix.size() && target.ends_with(kDeletedSuffix)) {
    struct stat st {};
    if (stat(link.c_str(), &st) == 0 && st.st_nlink == 0) {
      target.resize(target.size() - kDeletedSuffix.size());
    }
  }
  return target;
}

std::optional<ProcessEntry> ReadProcessEntry(int pid) {
  if (pid <= 0) return std::nullopt;
  std::optional<StatFields> stat = ReadStat(pid);
  if (!stat || stat->state == 'Z' || stat->state == 'X') return std::nullopt;
  ProcessEntry entry;
  entry.pid = pid;
  entry.parent_pid = stat->parent_pid;
  entry.start_time = stat->start_time;
  entry.kernel_thread = (stat->flags & kKernelThreadFlag) != 0;
  if (struct stat owner{}; ::stat(ProcPath(pid, "").c_str(), &owner) == 0) entry.uid = owner.st_uid;
  if (!entry.kernel_thread) entry.native_path = NativeExecutablePath(pid);
  // Process 2 is kthreadd and its children are the kernel's threads, which run no program; in a
  // container's own pid space process 2 is an ordinary program, whose children have one.
  if ((pid == 2 || stat->parent_pid == 2) && entry.native_path.empty()) entry.kernel_thread = true;
  entry.image_name =
      NameToWindows(entry.native_path.empty() ? stat->comm : BaseName(entry.native_path));
  return entry;
}

std::vector<std::string> CommandArguments(int pid) {
  std::vector<std::string> arguments;
  std::optional<std::string> text = ReadFileContent(ProcPath(pid, "cmdline"), kCommandLineLimit);
  if (!text || text->empty()) return arguments;
  std::string_view rest = *text;
  if (rest.back() == '\0') rest.remove_suffix(1);
  for (;;) {
    size_t nul = rest.find('\0');
    arguments.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return arguments;
}

std::string JoinCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) line += ' ';
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += argument;
      continue;
    }
    // Backslashes are literal except before a quote: there they are doubled, and the quote
    // escaped, so the text splits back into the same argument.
    line += '"';
    size_t backslashes = 0;
    for (char c : argument) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

bool IsSystemProgramPath(std::string_view native_path) {
  static constexpr std::string_view kSystemFolders[] = {"/sbin/", "/usr/sbin/", "/usr/lib/systemd/",
                                                        "/lib/systemd/"};
  // The kernel reports canonical paths; one with empty, "." or ".." components is not trusted
  // to lie where its text says.
  if (native_path.find("//") != std::string_view::npos || native_path.ends_with("/") ||
      native_path.find("/./") != std::string_view::npos ||
      native_path.find("/../") != std::string_view::npos || native_path.ends_with("/.") ||
      native_path.ends_with("/..")) {
    return false;
  }
  return std::any_of(std::begin(kSystemFolders), std::end(kSystemFolders),
                     [&](std::string_view folder) {
                       return native_path.size() > folder.size() && native_path.starts_with(folder);
                     });
}

bool IsProtectedProcess(const ProcessEntry& entry) {
  if (entry.pid <= 1 || entry.kernel_thread) return true;
  if (entry.pid == static_cast<int>(getsid(0))) return true;
  if (OwnAncestry().contains(entry.pid)) return true;
  return IsSystemProgramPath(entry.native_path);
}

bool IsLibraryMapped(int pid, std::string_view native_path) {
  if (native_path.empty()) return false;
  std::optional<std::string> maps = ReadFileContent(ProcPath(pid, "maps"), kMapsLimit);
  if (!maps) return false;
  std::string_view rest = *maps;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // address, permissions, offset, device and inode come before the path.
    size_t pos = 0;
    for (int field = 0; field < 5 && pos != std::string_view::npos; ++field) {
      pos = line.find_first_not_of(' ', pos);
      if (pos != std::string_view::npos) pos = line.find(' ', pos);
    }
    if (pos == std::string_view::npos) continue;
    pos = line.find_first_not_of(' ', pos);
    if (pos == std::string_view::npos) continue;
    std::string_view path = line.substr(pos);
    if (path == native_path) return true;
    if (path.size() == native_path.size() + kDeletedSuffix.size() &&
        path.starts_with(native_path) && path.ends_with(kDeletedSuffix)) {
      return true;
    }
  }
  return false;
}

bool UnloadLibraryFromProcess(int /*pid*/, std::string_view /*native_path*/) {
  // Linux offers no way to make another process drop a mapping; the caller reports the library
  // as still loaded.
  return false;
}

std::optional<ProcessHandle> ProcessHandle::Open(const ProcessEntry& entry) {
  if (entry.pid <= 0) return std::nullopt;
  UniqueFd fd(static_cast<int>(syscall(SYS_pidfd_open, entry.pid, 0)));
  if (!fd) return std::nullopt;
  // The pidfd names whatever process holds the pid now; only the same start time proves it is
  // still the one that was matched.
  std::optional<ProcessEntry> now = ReadProcessEntry(entry.pid);
  if (!now || now->start_time != entry.start_time) return std::nullopt;
  return ProcessHandle(std::move(*now), std::move(fd));
}

bool ProcessHandle::Terminate(int wait_ms) {
  if (!fd_) return false;
  // The program may have changed since the snapshot (exec): the rule applies to both.
  std::optional<ProcessEntry> now = ReadProcessEntry(entry_.pid);
  if (!now || now->start_time != entry_.start_time) return false;
  if (IsProtectedProcess(entry_) || IsProtectedProcess(*now)) return false;
  if (syscall(SYS_pidfd_send_signal, fd_.get(), SIGKILL, nullptr, 0) != 0) return false;
  // The pidfd turns readable once the process has exited.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  pollfd pfd{fd_.get(), POLLIN, 0};
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    if (poll(&pfd, 1, static_cast<int>(left)) < 0 && errno == EINTR) continue;
    break;
  }
  return true;
}

std::vector<ProcessEntry> SystemProcessTable::Snapshot() const {
  std::vector<ProcessEntry> entries;
  std::unique_ptr<DIR, DirCloser> dir(opendir("/proc"));
  if (!dir) return entries;
  while (dirent* item = readdir(dir.get())) {
    int pid = 0;
    if (!ParseNumber(std::string_view(item->d_name), pid) || pid <= 0) continue;
    // A process that ends while the snapshot is taken is left out.
    if (std::optional<ProcessEntry> entry = ReadProcessEntry(pid)) {
      entries.push_back(std::move(*entry));
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  return entries;
}

std::string SystemProcessTable::ImagePath(int pid) const {
  std::string native = NativeExecutablePath(pid);
  return native.empty() ? native : machine_.ToWindows(native);
}

std::string SystemProcessTable::NativeImagePath(int pid) const { return NativeExecutablePath(pid); }

std::string SystemProcessTable::CommandLine(int pid) const {
  std::vector<std::string> arguments = CommandArguments(pid);
  for (std::string& argument : arguments) {
    if (argument.starts_with('/')) argument = machine_.ToWindows(argument);
  }
  return JoinCommandLine(arguments);
}

bool SystemProcessTable::IsProtected(const ProcessEntry& entry) const {
  return IsProtectedProcess(entry);
}

bool SystemProcessTable::IsLibraryMapped(int pid, std::string_view native_path) const {
  return ::tvx::IsLibraryMapped(pid, native_path);
}

bool SystemProcessTable::Terminate(const ProcessEntry& entry) {
  std::optional<ProcessHandle> handle = ProcessHandle::Open(entry);
  return handle && handle->Terminate();
}

}  // namespace tvx
