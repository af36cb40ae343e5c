// The walk over a folder (a drive root) that gives the engine the file types worms use and
// tests every program for a folder icon, reporting progress and findings to the job.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "detect/suspect_file.h"

namespace tvx {

class Context;
class JobControl;

struct FolderWalkResult {
  std::vector<FileThreat> threats;  // in the order found
  bool stopped = false;             // the job's stop ended the walk early
  bool incomplete = false;          // a depth or entry limit left part of the tree unwalked
  size_t files_examined = 0;
};

// Walks `root` (Windows-view or native; one trailing separator is dropped), with its
// sub-folders when `recursive` is set. Links, special files and other mounted file systems are
// never entered or read; a folder that cannot be read is passed over. For every file: the
// job's stop is tested and the job gets the file's exact path as progress; files of the
// engine's types below the scan size limit whose code is not in the skip list go to the
// engine, and without an engine verdict the folder-icon test decides (FileVerdict). Each
// finding is reported to the job as found (an encrypted-only one as kReportedOnly). Raises
// tvx::Error when `root` is no folder.
FolderWalkResult ScanFolderThreats(Context& ctx, std::string_view root, bool recursive,
                                   JobControl& job);

// The exact paths of the removable findings, for the removal steps.
std::vector<std::string> PathsToRemove(const std::vector<FileThreat>& threats);

}  // namespace tvx
