#include "platform/machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/ascii.h"
#include "base/error.h"
#include "platform/drive_detect.h"
#include "platform/fd.h"
#include "platform/native_fs.h"
#include "platform/registry.h"

namespace tvx {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

constexpr size_t kMaxPath = 32767;

bool IsUnholdable(unsigned char c) {
  return (c >= 1 && c <= 31) || (c != 0 && std::strchr("\\:*?\"<>|", c) != nullptr);
}

std::optional<char> LetterOf(char c) {
  char upper = AsciiUpper(c);
  if (upper < 'A' || upper > 'Z') return std::nullopt;
  return upper;
}

// The names of a path below a drive, with "." dropped and ".." applied; nullopt when ".." would
// leave the drive or a name cannot exist on Linux.
std::optional<std::vector<std::string>> Components(std::string_view rest, bool windows_view) {
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t end = rest.find_first_of(windows_view ? "\\/" : "/", pos);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view part = rest.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (names.empty()) return std::nullopt;
      names.pop_back();
      continue;
    }
    std::string name = windows_view ? NameToNative(part) : std::string(part);
    if (name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) return std::nullopt;
    names.push_back(std::move(name));
  }
  return names;
}

std::string Join(const std::vector<std::string>& names, char separator) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += separator;
    out += name;
  }
  return out;
}

std::string Below(const std::string& root, const std::string& relative) {
  if (relative.empty()) return root;
  return root == "/" ? "/" + relative : root + "/" + relative;
}

// The first entry of an open folder whose name equals `name` ignoring ASCII case.
std::optional<std::string> FindNameNoCase(int dir_fd, const std::string& name) {
  // A fresh open of the folder: a dup would share (and move) the caller's read position.
  int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd));
  if (!dir) {
    close(fd);
    return std::nullopt;
  }
  while (dirent* entry = readdir(dir.get())) {
    std::string_view entry_name = entry->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    if (EqualsNoCase(entry_name, name)) return std::string(entry_name);
  }
  return std::nullopt;
}

// Replaces each name by the one on disk: exact first, else the first case-insensitive match.
// Matching stops at a missing name, a link or a file: the rest is kept as written.
void MatchOnDisk(const std::string& root, std::vector<std::string>& names) {
  UniqueFd dir(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (size_t i = 0; i < names.size() && dir; ++i) {
    struct stat st {};
    bool found = fstatat(dir.get(), names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!found) {
      if (auto match = FindNameNoCase(dir.get(), names[i])) {
        names[i] = *match;
        found = fstatat(dir.get(), names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
      }
    }
    if (i + 1 == names.size()) break;
    if (!found || !S_ISDIR(st.st_mode)) {
      dir.Reset();
    } else {
      dir.Reset(
          openat(dir.get(), names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
  }
}

std::string WithTrailing(const std::string& folder, char separator) {
  if (!folder.empty() && folder.back() == separator) return folder;
  return folder + separator;
}

constexpr std::string_view kTempFolder = "the temporary folder";

}  // namespace

namespace {

// A real folder of this user's own that no one else may write (`private_only`: nor read).
bool IsOwnFolder(const std::string& folder, bool private_only = false) {
  struct stat st {};
  return !folder.empty() && folder.front() == '/' && lstat(folder.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & (private_only ? 077 : 022)) == 0;
}

std::string WithoutTrailingSlashes(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

constexpr std::string_view kFreshPrefix = "/tornavex-";

// Where the name of a fresh private folder is kept between runs: the user's own state folder.
std::string FreshFolderRecord() {
  const char* state = getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return WithoutTrailingSlashes(state) + "/tornavex/private-temp";
  const char* home = getenv("HOME");
  if (home && home[0] == '/') {
    return WithoutTrailingSlashes(home) + "/.local/state/tornavex/private-temp";
  }
  return "";
}

// The fresh folder an earlier run recorded, while it is still ours and private; "" otherwise.
// A folder of that name that someone else made since is passed over, never taken or refused.
std::string RecordedFreshFolder(const std::string& record) {
  if (record.empty()) return "";
  std::optional<std::string> text = ReadFileContent(record, 4096);
  if (!text) return "";
  std::string folder = text->substr(0, text->find('\n'));
  const std::string prefix = SharedTempFolder() + std::string(kFreshPrefix);
  if (!folder.starts_with(prefix) || folder.find('/', prefix.size()) != std::string::npos ||
      folder.size() == prefix.size()) {
    return "";
  }
  return IsOwnFolder(folder, true) ? folder : "";
}

}  // namespace

std::string SharedTempFolder() {
  const char* tmpdir = getenv("TMPDIR");
  return WithoutTrailingSlashes(tmpdir && tmpdir[0] == '/' ? std::string(tmpdir) : "/tmp");
}

std::string StablePrivateFolder() {
  // The runtime folder of the variable only when it is this user's own and unshared (root run
  // with a user's environment passes it over); then root's own folder in /run, which only root
  // may write, or the runtime folder logind makes for the user.
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime && IsOwnFolder(WithoutTrailingSlashes(runtime))) {
    return WithoutTrailingSlashes(runtime) + "/tornavex";
  }
  if (geteuid() == 0 && IsOwnFolder("/run")) return "/run/tornavex";
  const std::string user_runtime = "/run/user/" + std::to_string(geteuid());
  if (IsOwnFolder(user_runtime)) return user_runtime + "/tornavex";
  return "";
}

std::string PrivateTempBase() {
  std::string stable = StablePrivateFolder();
  if (!stable.empty()) return stable;
  const std::string record = FreshFolderRecord();
  if (std::string recorded = RecordedFreshFolder(record); !recorded.empty()) return recorded;
  std::string pattern = SharedTempFolder() + std::string(kFreshPrefix) + "XXXXXX";
  if (!mkdtemp(pattern.data())) {
    throw Error("cannot create the temporary folder in " + SharedTempFolder() + ": " +
                std::strerror(errno));
  }
  // Recorded for the next runs (the instance lock and the prepared definitions live there); a
  // record that cannot be written leaves each run its own folder.
  if (!record.empty()) {
    const std::string state = record.substr(0, record.rfind('/'));
    if (CreateNativeFolders(state, 0700) && IsOwnFolder(state)) {
      const std::string temp = record + ".new";
      const std::string line = pattern + "\n";
      RemoveNativeFile(temp);
      UniqueFd out(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!out || !WriteFully(out.get(), line.data(), line.size()) ||
          !RenameNativeEntry(temp, record)) {
        RemoveNativeFile(temp);
      }
    }
  }
  return pattern;
}

struct Machine::LiveDrives {
  std::mutex mutex;
  bool filled = false;
  std::vector<MountEntry> table;  // the mount table the drives were made from
  std::vector<DriveInfo> drives;
};

// The registry object is made at once (its stores open on first use), so threads that reach it
// together find the same one.
Machine::Machine(HostConfig config)
    : config_(std::move(config)),
      registry_(std::make_unique<Registry>(config_.machine_store, config_.user_store)),
      live_(std::make_unique<LiveDrives>()) {
  std::sort(config_.drives.begin(), config_.drives.end(),
            [](const DriveInfo& a, const DriveInfo& b) { return a.letter < b.letter; });
}
Machine::~Machine() = default;
Machine::Machine(Machine&&) noexcept = default;
Machine& Machine::operator=(Machine&&) noexcept = default;

Machine Machine::FromEnvironment() {
  const char* host = getenv("TORNAVEX_HOST");
  if (host && host[0]) return Machine(ParseHostFile(host));
  return Machine(DetectHost());
}

std::vector<DriveInfo> Machine::Drives() const {
  if (!config_.detect_drives) return config_.drives;
  // Filesystems come and go: the table is read anew each time, the drives rebuilt only when
  // it changed (classifying a drive asks udev).
  std::vector<MountEntry> table = ReadMountTable();
  std::lock_guard<std::mutex> lock(live_->mutex);
  if (!live_->filled || live_->table != table) {
    live_->drives = DetectDrives(table);
    live_->table = std::move(table);
    live_->filled = true;
  }
  return live_->drives;
}

std::optional<DriveInfo> Machine::Drive(char letter) const {
  std::optional<char> upper = LetterOf(letter);
  if (!upper) return std::nullopt;
  for (DriveInfo& drive : Drives()) {
    if (drive.letter == *upper) return std::move(drive);
  }
  return std::nullopt;
}

uint32_t Machine::GetLogicalDrives() const {
  uint32_t mask = 0;
  for (const DriveInfo& drive : Drives()) mask |= 1u << (drive.letter - 'A');
  return mask;
}

int Machine::GetDriveType(std::string_view root) const {
  if (root.empty() || root.size() > 3) return DRIVE_NO_ROOT_DIR;
  if (root.size() >= 2 && root[1] != ':') return DRIVE_NO_ROOT_DIR;
  if (root.size() == 3 && root[2] != '\\' && root[2] != '/') return DRIVE_NO_ROOT_DIR;
  std::optional<char> letter = LetterOf(root[0]);
  if (!letter) return DRIVE_NO_ROOT_DIR;
  std::optional<DriveInfo> drive = Drive(*letter);
  return drive ? drive->type : DRIVE_NO_ROOT_DIR;
}

bool Machine::IsDriveReady(char letter) const {
  std::optional<DriveInfo> drive = Drive(letter);
  if (!drive) return false;
  struct stat st {};
  if (stat(drive->native_root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return !drive->needs_mount || IsMountPoint(ReadMountTable(), drive->native_root);
}

std::optional<DriveInfo> Machine::DriveOfNative(std::string_view native_path) const {
  if (native_path.empty() || native_path.front() != '/') return std::nullopt;
  std::optional<DriveInfo> best;
  for (DriveInfo& drive : Drives()) {
    const std::string& root = drive.native_root;
    bool inside = root == "/" || native_path == root ||
                  (native_path.size() > root.size() && native_path.substr(0, root.size()) == root &&
                   native_path[root.size()] == '/');
    if (inside && (!best || root.size() > best->native_root.size())) best = std::move(drive);
  }
  return best;
}

std::optional<ResolvedPath> Machine::Resolve(std::string_view path) const {
  if (path.size() > kMaxPath || path.find('\0') != std::string_view::npos) return std::nullopt;
  ResolvedPath result;
  if (!path.empty() && path.front() == '/') {
    std::optional<std::vector<std::string>> names = Components(path, false);
    if (!names) return std::nullopt;  // ".." above "/"
    result.native = "/" + Join(*names, '/');
    result.drive = DriveOfNative(result.native);
    if (result.drive) {
      const std::string& root = result.drive->native_root;
      result.relative = result.native.size() > root.size()
                            ? result.native.substr(root == "/" ? 1 : root.size() + 1)
                            : "";
    }
    return result;
  }
  // "\\?\E:\..." and the NT form "\??\E:\..." name the same path.
  if (path.substr(0, 4) == "\\\\?\\" || path.substr(0, 4) == "\\??\\") path.remove_prefix(4);
  if (path.size() < 2 || path[1] != ':') return std::nullopt;
  std::optional<char> letter = LetterOf(path[0]);
  if (!letter) return std::nullopt;
  result.drive = Drive(*letter);
  if (!result.drive) return std::nullopt;
  // No current folder per drive here: "E:dir" is read from the root, as in a fresh process.
  std::optional<std::vector<std::string>> names = Components(path.substr(2), true);
  if (!names) return std::nullopt;
  MatchOnDisk(result.drive->native_root, *names);
  result.relative = Join(*names, '/');
  result.native = Below(result.drive->native_root, result.relative);
  return result;
}

std::string Machine::ToNative(std::string_view path) const {
  std::optional<ResolvedPath> resolved = Resolve(path);
  return resolved ? resolved->native : std::string();
}

std::string Machine::ToWindows(std::string_view native_path) const {
  std::optional<DriveInfo> drive = DriveOfNative(native_path);
  if (!drive) return std::string(native_path);
  const std::string& root = drive->native_root;
  std::string_view rest = native_path.substr(root == "/" ? 1 : root.size());
  std::string windows = std::string(1, drive->letter) + ":\\";
  bool first = true;
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t end = rest.find('/', pos);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view name = rest.substr(pos, end - pos);
    pos = end + 1;
    if (name.empty()) continue;
    if (!first) windows += '\\';
    windows += NameToWindows(name);
    first = false;
  }
  if (!first && rest.back() == '/') windows += '\\';
  return windows;
}

std::string Machine::WindowsFolder() const { return WithTrailing(config_.windows_folder, '\\'); }
std::string Machine::SystemFolder() const { return WithTrailing(config_.system_folder, '\\'); }
std::string Machine::ProgramFilesFolder() const {
  return WithTrailing(config_.program_files_folder, '\\');
}

std::string Machine::TempFolder() const {
  std::string native = NativeTempFolder();
  if (!config_.temp_folder.empty()) return WithTrailing(config_.temp_folder, '\\');
  return ToWindows(native);
}

std::string Machine::NativeTempFolder() const {
  if (!config_.temp_folder.empty()) {
    std::string folder = ToNative(config_.temp_folder);
    if (folder.empty()) {
      throw Error("the temporary folder " + config_.temp_folder + " is not on a drive");
    }
    // A folder of the host file may be root's and readable by others; writable it may not be.
    FolderOwnership ownership = EnsureRealFolder(folder, kTempFolder);
    if (ownership.owner != geteuid() && ownership.owner != 0) {
      ThrowNotSafe(kTempFolder, folder, "it belongs to another user");
    }
    if (ownership.mode & 022) {
      ThrowNotSafe(kTempFolder, folder,
                   "other users may write to it (mode " + ModeText(ownership.mode) + ")");
    }
    return WithTrailing(folder, '/');
  }
  std::string folder = PrivateTempBase();
  EnsurePrivateFolder(folder, kTempFolder);
  return folder + "/";
}

Registry& Machine::registry() { return *registry_; }

namespace {

// U+F000+byte stands for a byte Windows cannot hold in a name; U+F080 in front of such a
// character, or of itself, says that the native name held that character as it is. The mapping
// is one to one: no two native names share a Windows view.
constexpr unsigned kShiftBase = 0xF000;
constexpr unsigned kLiteralMark = 0xF080;

void AppendPrivateUse(std::string& out, unsigned code) {
  out += static_cast<char>(0xE0 | (code >> 12));
  out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (code & 0x3F));
}

// The code of the three-byte UTF-8 sequence at `at` when it is U+F000 .. U+F0FF, else 0.
unsigned PrivateUseAt(std::string_view text, size_t at) {
  if (at + 2 >= text.size() || static_cast<unsigned char>(text[at]) != 0xEF) return 0;
  auto b1 = static_cast<unsigned char>(text[at + 1]);
  auto b2 = static_cast<unsigned char>(text[at + 2]);
  if ((b1 & 0xFC) != 0x80 || (b2 & 0xC0) != 0x80) return 0;
  return 0xF000u | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
}

// True for a character the mapping itself writes: a shifted byte or the literal mark.
bool IsMappingCharacter(unsigned code) {
  if (code == kLiteralMark) return true;
  return code >= kShiftBase && code < kShiftBase + 0x80 &&
         IsUnholdable(static_cast<unsigned char>(code - kShiftBase));
}

}  // namespace

std::string NameToWindows(std::string_view native_name) {
  std::string out;
  out.reserve(native_name.size());
  for (size_t i = 0; i < native_name.size(); ++i) {
    auto byte = static_cast<unsigned char>(native_name[i]);
    if (IsUnholdable(byte)) {
      AppendPrivateUse(out, kShiftBase + byte);
      continue;
    }
    if (unsigned code = PrivateUseAt(native_name, i); code && IsMappingCharacter(code)) {
      AppendPrivateUse(out, kLiteralMark);
      out.append(native_name.substr(i, 3));
      i += 2;
      continue;
    }
    out += native_name[i];
  }
  return out;
}

std::string NameToNative(std::string_view windows_name) {
  std::string out;
  out.reserve(windows_name.size());
  for (size_t i = 0; i < windows_name.size(); ++i) {
    const unsigned code = PrivateUseAt(windows_name, i);
    if (code == kLiteralMark) {
      if (unsigned next = PrivateUseAt(windows_name, i + 3); next && IsMappingCharacter(next)) {
        out.append(windows_name.substr(i + 3, 3));
        i += 5;
        continue;
      }
    } else if (code && IsMappingCharacter(code)) {
      out += static_cast<char>(code - kShiftBase);
      i += 2;
      continue;
    }
    // Any other private-use character is a name of its own.
    out += windows_name[i];
  }
  return out;
}

}  // namespace tvx
