#include "detect/folder_walk.h"

#include "base/context.h"
#include "base/error.h"
#include "base/job.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/tree_walk.h"

namespace tvx {

FolderWalkResult ScanFolderThreats(Context& ctx, std::string_view root, bool recursive,
                                   JobControl& job) {
  std::string root_path(root);
  if (root_path.size() > 1 && (root_path.back() == '\\' || root_path.back() == '/')) {
    root_path.pop_back();
  }
  bool windows_view = root_path.empty() || root_path.front() != '/';
  // A drive root given as "E:" still names the root, not the drive's current folder.
  std::string lookup = windows_view && root_path.size() == 2 ? root_path + "\\" : root_path;
  auto place = FilePlace::Open(ctx.machine(), lookup);
  if (!place || !Folder::Open(*place)) {
    throw Error(std::string(root) + ": not a folder that can be read");
  }

  FileVerdict verdict(ctx);
  FolderWalkResult result;
  TreeWalkResult walk = WalkTree(
      *place, root_path,
      [&](const WalkEntry& entry) {
        if (entry.data.kind == EntryKind::kDirectory) {
          return recursive ? WalkStep::kContinue : WalkStep::kSkip;
        }
        if (entry.data.kind != EntryKind::kRegular) return WalkStep::kContinue;
        ++result.files_examined;
        job.Examining(entry.path);
        const bool to_engine = verdict.has_engine() && IsEngineExtension(entry.data.name) &&
                               verdict.WithinLimits(entry.data.size, entry.native);
        std::optional<FileThreat> threat = verdict.Judge(entry.dir_fd, entry.data.native_name,
                                                         entry.path, entry.native, to_engine);
        if (!threat) return WalkStep::kContinue;
        job.ReportFound(threat->path, threat->name,
                        threat->removable ? FindingOutcome::kDone : FindingOutcome::kReportedOnly);
        result.threats.push_back(std::move(*threat));
        return WalkStep::kContinue;
      },
      WalkLimits{}, job.stop_token());
  result.stopped = walk.stopped;
  result.incomplete = walk.incomplete;
  return result;
}

std::vector<std::string> PathsToRemove(const std::vector<FileThreat>& threats) {
  std::vector<std::string> paths;
  for (const FileThreat& threat : threats) {
    if (threat.removable) paths.push_back(threat.path);
  }
  return paths;
}

}  // namespace tvx
