// Findings about single files and the one verdict on a file: the engine's answer and, failing
// that, the folder-icon test. The verdict runs on the calling job's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "detect/folder_icon.h"
#include "platform/files.h"

namespace tvx {

class Context;
class Machine;

// The finding name of a program disguised as a folder.
inline constexpr char kFolderVirusName[] = "Trojan.Folder.Virus";

struct FileThreat {
  std::string name;          // the engine's name, or kFolderVirusName
  std::string path;          // the exact path, in the form the caller gave (act on this one)
  std::string native_path;   // the same file on the native file system
  std::string display_path;  // the path in lower case, as the scans show it
  // The object a walk judged (its folder and itself), when the walk read it: a removal acts on
  // exactly that object.
  std::optional<FileIdentity> identity;
  // False for a finding that only says the file is encrypted (the engine cannot look inside):
  // it is reported, but the file is never handed on for removal.
  bool removable = true;
};

// True for an engine name that only says a file is encrypted ("Heuristics.Encrypted.Zip", ...).
bool IsEncryptedOnlyFinding(std::string_view name);

// The file codes that need no engine check: the lines of the data folder's TOL.mfp, upper
// case; empty when the file is missing.
std::unordered_set<std::string> LoadSkipCodeList(const Machine& machine);

// True when a file name's extension is one the drive walks give the engine (".exe", ".vbs", ...).
bool IsEngineExtension(std::string_view name);
// True for the files that run on Windows or in Wine (".exe", ".dll", ".scr", ".hta", ".msi", ...)
// and archives (".zip", ".7z", ...): what the system-drive walk gives the engines beside ours.
bool IsWindowsCodeOrArchive(std::string_view name);

// The verdict on the files of one walk: made once per walk (it reads the skip list and prepares
// the folder-icon test), then asked for each file.
class FileVerdict {
 public:
  // Raises tvx::Error when the data folder for the folder-icon test is not safe.
  explicit FileVerdict(Context& ctx);

  bool has_engine() const;
  // True when a file of `size` bytes is one to judge: below the engine's size limit and not on
  // the skip list. `code` is the file's code (upper case), or empty to have it read from `native`
  // (only when there is a skip list to look in: the code costs a whole read of the file).
  bool WithinLimits(uint64_t size, const std::string& native, std::string_view code = {}) const;

  // The verdict on the file `native_name` of the open folder `dir_fd` (`path` in the caller's
  // form, `native` the same natively): the engine's name when `ask_engine`, else or when the
  // engine only calls it encrypted the folder-icon test (opened in that folder, never through a
  // link). nullopt for a clean file.
  std::optional<FileThreat> Judge(int dir_fd, const std::string& native_name,
                                  const std::string& path, const std::string& native,
                                  bool ask_engine) const;
  // The verdict on a file no walk reached (Windows-view or native path), the engine asked
  // whatever its size; nullopt also for a path that names no regular file.
  std::optional<FileThreat> JudgePath(std::string_view path) const;

 private:
  Context& ctx_;
  FolderIconTest icon_test_;
  std::unordered_set<std::string> skip_codes_;
  int64_t size_limit_;
};

// The verdict on one file that no walk reached (a running program's image; Windows-view or
// native path), with the engine asked whatever its size. nullopt for a clean file and for a path
// that names no regular file.
std::optional<FileThreat> CheckSuspectFile(Context& ctx, std::string_view path);

}  // namespace tvx
