#include "detect/folder_walk.h"

#include <cerrno>

#include "base/ascii.h"
#include "base/context.h"
#include "base/error.h"
#include "base/job.h"
#include "detect/verdict_pool.h"
#include "platform/fd.h"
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

  FileExaminer examiner(ctx);
  VerdictPool pool(examiner, ConfiguredWorkers(ctx), job.stop_token());
  FolderWalkResult result;
  TreeWalkResult walk = WalkTree(
      *place, root_path,
      [&](const WalkEntry& entry) {
        if (entry.data.kind == EntryKind::kDirectory) {
          return recursive ? WalkStep::kContinue : WalkStep::kSkip;
        }
        if (entry.data.kind != EntryKind::kRegular) return WalkStep::kContinue;
        const bool engine_type = examiner.has_engine() && IsEngineExtension(entry.data.name);
        // clamd and the ClamAV database look at every file, whatever its name: a worm in a .scr,
        // a .dll or a .zip is theirs to find.
        const bool outside_type = examiner.has_outside_engines();
        // A file no engine and not the folder-icon test looks at has no verdict to give by its
        // content: it is not opened.
        if (!engine_type && !outside_type && !IsProgramName(entry.data.native_name)) {
          job.Examining(entry.path);
          ++result.counts.files_examined;
          return WalkStep::kContinue;
        }
        ExamineRequest request;
        request.folder = entry.folder;
        request.native_name = entry.data.native_name;
        request.engine_type = engine_type;
        request.outside_type = outside_type;
        pool.Submit(std::move(request), [&result, &job, path = entry.path,
                                         native = entry.native](Examination& examination) {
          if (!CountExamination(examination, path, result.counts, job)) return;
          if (examination.threat.empty()) return;
          FileThreat threat;
          threat.removable = !IsEncryptedOnlyFinding(examination.threat);
          threat.name = std::move(examination.threat);
          threat.path = path;
          threat.native_path = native;
          threat.display_path = LowerCase(path);
          job.ReportFound(threat.path, threat.name,
                          threat.removable ? FindingOutcome::kDone : FindingOutcome::kReportedOnly);
          result.threats.push_back(std::move(threat));
        });
        return WalkStep::kContinue;
      },
      WalkLimits{}, job.stop_token());
  pool.Finish();
  result.counts.AddUnreadableFolders(walk.unreadable_folders, walk.unreadable_folder_paths);
  // A stop during the last answers drops those after it, as a stop during the walk does.
  result.stopped = walk.stopped || job.stop_token().stop_requested();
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
