// Findings about single files and the check of one file: the engine's verdict (on a worker
// thread, while the user interface stays responsive) and, failing that, the folder-icon test.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tvx {

class Context;
class ScanSink;

// The finding name of a program disguised as a folder.
inline constexpr char kFolderVirusName[] = "Trojan.Folder.Virus";

struct FileThreat {
  std::string name;          // the engine's name, or kFolderVirusName
  std::string path;          // the exact path, in the form the caller gave (act on this one)
  std::string native_path;   // the same file on the native file system
  std::string display_path;  // the path in lower case, as the scans show it
  // False for a finding that only says the file is encrypted (the engine cannot look inside):
  // it is reported, but the file is never handed on for removal.
  bool removable = true;
};

// True for an engine name that only says a file is encrypted ("Heuristics.Encrypted.Zip", ...).
bool IsEncryptedOnlyFinding(std::string_view name);

// Checks one file (Windows-view or native path): the engine runs on one worker thread while
// this thread keeps calling ctx.ui().ProcessMessages(); without an engine verdict the
// folder-icon test decides. A removable finding is also sent to `sink` (when given) as
// OnFinding(name, exact path): receivers collect those paths for removal, so an
// encrypted-only finding is returned but never sent. Nothing happens for a path that does not
// name a regular file.
std::optional<FileThreat> CheckSuspectFile(Context& ctx, std::string_view path, ScanSink* sink);

}  // namespace tvx
