// The walk over a folder (a drive root) that gives the engine the file types worms use and
// tests every program for a folder icon, reporting progress and findings to the job.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/walk_counts.h"
#include "detect/suspect_file.h"

namespace tvx {

class Context;
class JobControl;

struct FolderWalkResult {
  std::vector<FileThreat> threats;  // in the order found
  bool stopped = false;             // the job's stop ended the walk early
  bool incomplete = false;          // a depth or entry limit left part of the tree unwalked
  // How the verdicts were reached and what could not be read.
  WalkCounts counts;
};

// Walks `root` (Windows-view or native; one trailing separator is dropped), with its
// sub-folders when `recursive` is set. Links, special files and other mounted file systems are
// never entered or read; a folder or file that cannot be read is passed over and counted. For
// every file: the job's stop is tested and the job gets the file's exact path as progress; the
// file is opened below the folder handle the walk holds and handed on as that descriptor to the
// engine workers (FileExaminer: the engine for the engine's types below the size limit and off
// the skip list, the folder-icon test for programs, the verdict cache for both). Each finding is
// reported to the job as found (an encrypted-only one as kReportedOnly), in walk order whatever
// the number of workers. Raises tvx::Error when `root` is no folder.
FolderWalkResult ScanFolderThreats(Context& ctx, std::string_view root, bool recursive,
                                   JobControl& job);

// The exact paths of the removable findings, for the removal steps.
std::vector<std::string> PathsToRemove(const std::vector<FileThreat>& threats);

}  // namespace tvx
