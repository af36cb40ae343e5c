#include "scan/memory_scan.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <thread>
#include <unordered_set>

#include "base/ascii.h"
#include "base/path_name.h"
#include "base/ui.h"
#include "clean/removal.h"
#include "clean/virus_clean.h"
#include "data/clamav.h"
#include "data/definitions.h"
#include "data/file_code.h"
#include "detect/autorun.h"
#include "detect/code_matches.h"
#include "detect/folder_walk.h"
#include "detect/suspect_file.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/machine.h"
#include "platform/process.h"

namespace tvx {
namespace {

constexpr std::array<std::string_view, 11> kScanExtensions = {
    ".exe", ".txt", ".inf", ".vbe", ".vbs", ".bat", ".com", ".fne", ".fnr", ".run", ".js"};
constexpr std::string_view kForbiddenNameChars = "\\:/*?\"<>|";
constexpr size_t kMaxNameChars = 260;
// Each level holds its folder open; Windows itself cannot reach deeper folders by path.
constexpr size_t kMaxDepth = 256;
// Pseudo-file systems of a Linux root: never entered, even where they are not reported as
// mount points.
constexpr std::array<std::string_view, 4> kVirtualRootFolders = {"proc", "sys", "dev", "run"};
// The code of an empty or unreadable file.
constexpr std::string_view kNothingCode = "0000";
// Time for ended processes to let go of their files before those are deleted.
constexpr auto kReleaseWait = std::chrono::milliseconds(300);

size_t CharCount(std::string_view utf8) {
  size_t count = 0;
  for (char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string JoinWindows(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '\\') path += '\\';
  path += name;
  return path;
}

std::string JoinNative(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// The code of the first of `paths` that exists, when it identifies a file.
std::optional<std::string> CodeOfFirstExisting(const Machine& machine,
                                               std::initializer_list<std::string_view> paths) {
  for (std::string_view path : paths) {
    if (!FileExists(machine, path)) continue;
    std::string code = FileCode(machine, path);
    if (code.empty() || code == kNothingCode) return std::nullopt;
    return code;
  }
  return std::nullopt;
}

// "abc.exe" -> "abc": the first '.' and the three characters after it go.
std::string WithoutFirstExtension(std::string_view name) {
  std::string result(name);
  size_t dot = result.find('.');
  if (dot != std::string::npos) result.erase(dot, 4);
  return result;
}

class SystemDriveWalker {
 public:
  SystemDriveWalker(Context& ctx, const CodeEntries& entries, ScanSink* sink)
      : ctx_(ctx),
        sink_(sink),
        names_(entries.names),
        skip_codes_(LoadSkipCodeList(ctx.machine())),
        size_limit_(ctx.engine ? ctx.engine->scan_size_limit() : kScanSizeLimit) {
    for (const std::string& code : entries.codes) {
      bool by_name = code.find('.') != std::string::npos;
      codes_.push_back({UpperCase(code), by_name});
    }
  }

  void WalkFolder(int dir_fd, const std::string& path, const std::string& native, size_t depth);

  SystemDriveWalkResult result;

 private:
  struct Code {
    std::string text;
    bool by_name;  // a file name rather than a code
  };

  void ExamineFile(const FindData& entry, const std::string& path, const std::string& native);
  bool EntersFolder(const FindData& entry, const std::string& native, size_t depth) const;

  Context& ctx_;
  ScanSink* sink_;
  const TextList& names_;
  std::vector<Code> codes_;
  std::unordered_set<std::string> skip_codes_;
  int64_t size_limit_;
};

void SystemDriveWalker::WalkFolder(int dir_fd, const std::string& path, const std::string& native,
                                   size_t depth) {
  for (const FindData& entry : ListFolderAt(dir_fd)) {
    ctx_.ui().ProcessMessages();
    if (ctx_.stop_scan_flag.load()) {
      result.stopped = true;
      return;
    }
    std::string entry_path = JoinWindows(path, entry.name);
    std::string entry_native = JoinNative(native, entry.native_name);
    if (entry.kind == EntryKind::kRegular) {
      if (IsMemoryScanFile(entry.native_name)) ExamineFile(entry, entry_path, entry_native);
      continue;
    }
    if (!EntersFolder(entry, native, depth)) continue;
    // A folder that cannot be opened (or was swapped for a link since the listing) is passed
    // over: the walk goes on with the next entry.
    auto place = FilePlace::Beneath(dir_fd, entry.native_name, entry_native);
    if (!place) continue;
    UniqueFd sub = OpenFolder(*place);
    if (!sub) continue;
    WalkFolder(sub.get(), entry_path, entry_native, depth + 1);
    if (result.stopped) return;
  }
}

bool SystemDriveWalker::EntersFolder(const FindData& entry, const std::string& native,
                                     size_t depth) const {
  // Links and special files are never followed; other file systems are not entered.
  if (entry.kind != EntryKind::kDirectory || entry.is_mount_point) return false;
  if (depth + 1 >= kMaxDepth) return false;
  if (native == "/") {
    for (std::string_view name : kVirtualRootFolders) {
      if (entry.native_name == name) return false;
    }
  }
  return true;
}

void SystemDriveWalker::ExamineFile(const FindData& entry, const std::string& path,
                                    const std::string& native) {
  ++result.files_examined;
  if (sink_) sink_->OnProgress(path);
  // The exact file just listed, by its native path: no case-insensitive look-up.
  const std::string code = UpperCase(FileCode(ctx_.machine(), native));
  if (code.empty()) return;  // gone since the listing
  if (static_cast<int64_t>(entry.size) < size_limit_ && !skip_codes_.contains(code)) {
    CheckSuspectFile(ctx_, path, sink_);
  }
  for (size_t i = 0; i < codes_.size(); ++i) {
    const Code& wanted = codes_[i];
    bool match = wanted.by_name ? EqualsNoCase(entry.name, wanted.text) : wanted.text == code;
    if (!match) continue;
    result.matches.push_back({i < names_.size() ? names_[i] : std::string(), path});
  }
}

}  // namespace

CodeEntries ParseCodeEntries(std::string_view value) {
  CodeEntries entries;
  for (const std::string& piece : SplitList(value)) {
    size_t slash = piece.find('\\');
    size_t equals = piece.find('=');
    entries.names.push_back(slash == std::string::npos ? std::string() : piece.substr(0, slash));
    entries.codes.push_back(equals == std::string::npos ? piece : piece.substr(equals + 1));
  }
  return entries;
}

CodeEntries GeneratedCodeEntries(Context& ctx) {
  const Machine& machine = ctx.machine();
  CodeEntries entries;
  auto add = [&](std::string name, std::optional<std::string> code) {
    if (!code) return;
    entries.names.push_back(std::move(name));
    entries.codes.push_back(std::move(*code));
  };

  add("rising", CodeOfFirstExisting(machine, {"C:\\rising.exe", "D:\\rising.exe"}));

  std::string target = FirstScriptTarget(machine, GetAutorunTargets(machine, "D:\\"));
  if (!target.empty()) {
    std::string name = target.substr(target.rfind('\\') + 1);
    std::string library = machine.ProgramFilesFolder() +
                          "Common Files\\Microsoft Shared\\MSInfo\\" + WithoutFirstExtension(name) +
                          ".dll";
    add("random", CodeOfFirstExisting(machine, {library}));
  }

  add("auto", CodeOfFirstExisting(machine, {"C:\\auto.exe", "D:\\auto.exe"}));
  add("未知病毒", AutorunVirusCode(ctx));
  return entries;
}

std::string SystemDrive(const Machine& machine) { return machine.SystemFolder().substr(0, 2); }

bool IsMemoryScanFile(std::string_view native_name) {
  if (native_name.find_first_of(kForbiddenNameChars) != std::string_view::npos) return false;
  if (CharCount(native_name) > kMaxNameChars) return false;
  return ExtensionIsOneOf(native_name, kScanExtensions);
}

SystemDriveWalkResult WalkSystemDrive(Context& ctx, const CodeEntries& entries, ScanSink* sink) {
  const std::string root = SystemDrive(ctx.machine()) + "\\";
  auto resolved = ctx.machine().Resolve(root);
  auto place = FilePlace::Open(ctx.machine(), root);
  UniqueFd dir = place ? OpenFolder(*place) : UniqueFd();
  SystemDriveWalker walker(ctx, entries, sink);
  // A system drive that is not there has nothing to walk.
  if (resolved && dir) walker.WalkFolder(dir.get(), root, resolved->native, 0);
  return std::move(walker.result);
}

void BuildCodeMatches(Context& ctx, const ProcessTable& table, ScanSink* sink) {
  ctx.code_match_list.clear();

  CodeEntries processes =
      ParseCodeEntries(ReadDefinition(ctx, "Processes", "VirusProcessCode", ""));
  for (const std::string& match :
       ProcessesWithCodes(ctx, table, processes.codes, &processes.names, false, sink)) {
    size_t comma = match.find(',');
    ctx.code_match_list.push_back({match.substr(0, comma), match.substr(comma + 1)});
  }

  CodeEntries files = ParseCodeEntries(ReadDefinition(ctx, "Files", "VirusFileCode", ""));
  CodeEntries generated = GeneratedCodeEntries(ctx);
  Append(files.names, generated.names);
  Append(files.codes, generated.codes);
  SystemDriveWalkResult walk = WalkSystemDrive(ctx, files, sink);
  if (sink) sink->OnWalkEnded();
  for (CodeMatch& match : walk.matches) ctx.code_match_list.push_back(std::move(match));
}

TextList FindPresentViruses(Context& ctx, const ProcessTable& table, ScanSink* sink) {
  const TextList names = SplitList(ReadDefinition(ctx, "VirusName", "Name", "None"));
  TextList present;
  if (names.empty()) return present;
  BuildCodeMatches(ctx, table, sink);
  for (const std::string& name : names) {
    if (IsVirusPresent(ctx, table, name)) present.push_back(name);
  }
  return present;
}

void FindingRecorder::OnProgress(const std::string& path) {
  if (next_) next_->OnProgress(path);
}

void FindingRecorder::OnFinding(const std::string& name, const std::string& path) {
  ctx_.pending_paths.push_back(path);
  ctx_.finding_names.push_back(name);
  // The paths are exact: two names that differ in letter case are two files.
  if (std::find(found_.begin(), found_.end(), path) == found_.end()) found_.push_back(path);
  if (next_) next_->OnFinding(name, path);
}

void FindingRecorder::OnWalkEnded() {
  if (next_) next_->OnWalkEnded();
}

TextList MemoryScan(Context& ctx, ProcessTable& table, TextList* notes, ScanSink* sink) {
  FindingRecorder recorder(ctx, sink);
  const TextList viruses = FindPresentViruses(ctx, table, &recorder);

  TextList result;
  for (const std::string& virus : viruses) {
    CleanVirus(ctx, table, virus);
    result.push_back(virus);
  }
  if (notes) {
    for (const std::string& virus : viruses) {
      notes->push_back(ReadDefinition(ctx, virus, "Note", ""));
    }
  }

  // Only what this scan found is acted on: a path left from an earlier run may name another
  // file by now.
  TextList to_end = recorder.found();
  to_end.push_back("wscript.exe");
  to_end.push_back("cmd.exe");
  if (!EndProcesses(ctx, table, to_end).empty()) std::this_thread::sleep_for(kReleaseWait);

  Append(result, DeleteFoundFiles(ctx.machine(), recorder.found()));
  ctx.pending_paths.clear();
  return result;
}

}  // namespace tvx
