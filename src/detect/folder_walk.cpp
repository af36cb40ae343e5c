#include "detect/folder_walk.h"

#include <array>

#include "base/ascii.h"
#include "base/path_name.h"
#include "base/context.h"
#include "base/error.h"
#include "base/scan_sink.h"
#include "base/ui.h"
#include "data/clamav.h"
#include "data/definition_files.h"
#include "data/file_code.h"
#include "detect/folder_icon.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/machine.h"

namespace tvx {
namespace {

constexpr std::array<std::string_view, 11> kEngineExtensions = {
    ".exe", ".txt", ".vbe", ".inf", ".vbs", ".com", ".bat", ".pif", ".vmx", ".lnk", ".js"};
// Each level of the walk holds its folder open; deeper folders than this are not entered
// (Windows itself cannot reach them by path).
constexpr size_t kMaxDepth = 256;
constexpr size_t kSkipListLimit = 64 * 1024 * 1024;

std::string Join(const std::string& folder, std::string_view name, char separator) {
  std::string path = folder;
  if (path.empty() || path.back() != separator) path += separator;
  path += name;
  return path;
}

// Sends the end of the walk however the walk ends.
class WalkEndNotice {
 public:
  explicit WalkEndNotice(ScanSink* sink) : sink_(sink) {}
  ~WalkEndNotice() {
    if (sink_) sink_->OnWalkEnded();
  }
  WalkEndNotice(const WalkEndNotice&) = delete;
  WalkEndNotice& operator=(const WalkEndNotice&) = delete;

 private:
  ScanSink* sink_;
};

class Walker {
 public:
  Walker(Context& ctx, bool recursive, ScanSink* sink, bool windows_view)
      : ctx_(ctx),
        recursive_(recursive),
        sink_(sink),
        separator_(windows_view ? '\\' : '/'),
        windows_view_(windows_view),
        icon_test_(ctx),
        skip_codes_(LoadSkipCodeList(ctx.machine())),
        size_limit_(ctx.engine ? ctx.engine->scan_size_limit() : kScanSizeLimit) {}

  // `path` is the folder in the caller's form, `native` the same folder natively.
  void WalkFolder(int dir_fd, const std::string& path, const std::string& native, size_t depth);

  FolderWalkResult result;

 private:
  void ExamineFile(int dir_fd, const FindData& entry, const std::string& path,
                   const std::string& native);
  bool InSkipList(const std::string& native) const;

  Context& ctx_;
  bool recursive_;
  ScanSink* sink_;
  char separator_;
  bool windows_view_;
  FolderIconTest icon_test_;
  std::unordered_set<std::string> skip_codes_;
  int64_t size_limit_;
};

void Walker::WalkFolder(int dir_fd, const std::string& path, const std::string& native,
                        size_t depth) {
  for (const FindData& entry : ListFolderAt(dir_fd)) {
    if (ctx_.stop_scan_flag.load()) {
      result.stopped = true;
      return;
    }
    std::string entry_path = Join(path, windows_view_ ? entry.name : entry.native_name, separator_);
    std::string entry_native = Join(native, entry.native_name, '/');
    if (entry.kind == EntryKind::kRegular) {
      ExamineFile(dir_fd, entry, entry_path, entry_native);
      continue;
    }
    // Links and special files are never followed or read; other file systems are not entered.
    if (entry.kind != EntryKind::kDirectory || !recursive_ || entry.is_mount_point) continue;
    if (depth + 1 >= kMaxDepth) continue;
    // A folder that cannot be opened (or was swapped for a link since the listing) is passed
    // over quietly: the walk goes on with the next entry.
    auto place = FilePlace::Beneath(dir_fd, entry.native_name, entry_native);
    if (!place) continue;
    UniqueFd sub = OpenFolder(*place);
    if (!sub) continue;
    WalkFolder(sub.get(), entry_path, entry_native, depth + 1);
    if (result.stopped) return;
  }
}

void Walker::ExamineFile(int dir_fd, const FindData& entry, const std::string& path,
                         const std::string& native) {
  ++result.files_examined;
  ctx_.ui().ProcessMessages();
  if (sink_) sink_->OnProgress(path);

  std::string name;
  if (ctx_.engine && IsEngineExtension(entry.name) &&
      static_cast<int64_t>(entry.size) < size_limit_ && !InSkipList(native)) {
    name = ctx_.engine->ScanFile(native);
  }
  // A file the engine only calls encrypted may still be a disguised program.
  if (name.empty() || IsEncryptedOnlyFinding(name)) {
    if (icon_test_.IsFolderIconExeAt(dir_fd, entry.native_name)) name = kFolderVirusName;
  }
  if (name.empty()) return;
  FileThreat threat;
  threat.name = std::move(name);
  threat.path = path;
  threat.native_path = native;
  threat.display_path = LowerCase(path);
  threat.removable = !IsEncryptedOnlyFinding(threat.name);
  if (sink_ && threat.removable) sink_->OnFinding(threat.name, threat.path);
  result.threats.push_back(std::move(threat));
}

bool Walker::InSkipList(const std::string& native) const {
  // The code costs a whole read of the file: only worth it when there is a list to look in.
  if (skip_codes_.empty()) return false;
  return skip_codes_.count(UpperCase(FileCode(ctx_.machine(), native))) > 0;
}

}  // namespace

std::unordered_set<std::string> LoadSkipCodeList(const Machine& machine) {
  std::unordered_set<std::string> codes;
  std::string folder = NativeDataFolder(machine);
  std::optional<std::string> content = ReadFileContent(folder + "TOL.mfp", kSkipListLimit);
  if (!content) content = ReadFileContent(folder + "tol.mfp", kSkipListLimit);
  if (!content) return codes;
  size_t start = 0;
  while (start <= content->size()) {
    size_t end = content->find('\n', start);
    if (end == std::string::npos) end = content->size();
    std::string_view line(content->data() + start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // An empty line would only match the empty code of a missing file, never a walked one.
    if (!line.empty()) codes.insert(UpperCase(line));
    start = end + 1;
  }
  return codes;
}

bool IsEngineExtension(std::string_view name) { return ExtensionIsOneOf(name, kEngineExtensions); }

FolderWalkResult ScanFolderThreats(Context& ctx, std::string_view root, bool recursive,
                                   ScanSink* sink) {
  WalkEndNotice end_notice(sink);
  std::string root_path(root);
  if (root_path.size() > 1 && (root_path.back() == '\\' || root_path.back() == '/')) {
    root_path.pop_back();
  }
  bool windows_view = root_path.empty() || root_path.front() != '/';
  // A drive root given as "E:" still names the root, not the drive's current folder.
  std::string lookup = windows_view && root_path.size() == 2 ? root_path + "\\" : root_path;
  auto resolved = ctx.machine().Resolve(lookup);
  auto place = FilePlace::Open(ctx.machine(), lookup);
  UniqueFd dir = place ? OpenFolder(*place) : UniqueFd();
  if (!resolved || !dir) throw Error(std::string(root) + ": not a folder that can be read");

  Walker walker(ctx, recursive, sink, windows_view);
  walker.WalkFolder(dir.get(), root_path, resolved->native, 0);
  return std::move(walker.result);
}

std::vector<std::string> PathsToRemove(const std::vector<FileThreat>& threats) {
  std::vector<std::string> paths;
  for (const FileThreat& threat : threats) {
    if (threat.removable) paths.push_back(threat.path);
  }
  return paths;
}

}  // namespace tvx
