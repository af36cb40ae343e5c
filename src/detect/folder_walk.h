// The walk over a folder (a drive root) that gives the engine the file types worms use and
// tests every program for a folder icon, reporting progress and findings to a ScanSink.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "detect/suspect_file.h"

namespace tvx {

class Context;
class Machine;
class ScanSink;

// The file codes that need no engine check: the lines of the data folder's TOL.mfp, upper
// case; empty when the file is missing.
std::unordered_set<std::string> LoadSkipCodeList(const Machine& machine);

// True when a file name's extension is one the walk gives the engine (".exe", ".vbs", ...).
bool IsEngineExtension(std::string_view name);

struct FolderWalkResult {
  std::vector<FileThreat> threats;  // in the order found
  bool stopped = false;             // ctx.stop_scan_flag ended the walk early
  size_t files_examined = 0;
};

// Walks `root` (Windows-view or native; one trailing separator is dropped), with its
// sub-folders when `recursive` is set. Links, special files and other mounted file systems are
// never entered or read; a folder that cannot be read is passed over. For every file: the
// stop flag is tested, the user interface processes messages and `sink` (when given) gets
// OnProgress with the file's exact path; files of the engine's types below the scan size limit
// whose code is not in the skip list go to the engine, and without an engine verdict the
// folder-icon test decides. Removable findings are also sent as OnFinding; OnWalkEnded comes
// once at the end, also after a stop. Raises tvx::Error when `root` is no folder.
FolderWalkResult ScanFolderThreats(Context& ctx, std::string_view root, bool recursive,
                                   ScanSink* sink);

// The exact paths of the removable findings, for the removal steps.
std::vector<std::string> PathsToRemove(const std::vector<FileThreat>& threats);

}  // namespace tvx
