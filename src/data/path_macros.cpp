/*
 * Expands the path entries of the definitions into concrete paths on the machine. ExpandPathMacros
 * splits each entry at its first '\' and matches the lower-cased head against the folder macros.
 * Folders come from GetSpecialFolder and GetTempDir, and %disk% fans out through ExpandDiskMacro
 * unless one drive root is given.
 */
#include "data/path_macros.h"

#include <algorithm>

#include "base/ascii.h"
#include "data/definition_files.h"
#include "platform/machine.h"

namespace tvx {

std::string GetSpecialFolder(const Machine& machine, int folder_id) {
  switch (folder_id) {
    case CSIDL_WINDOWS:
      return machine.WindowsFolder();
    case CSIDL_SYSTEM:
      return machine.SystemFolder();
    case CSIDL_PROGRAM_FILES:
      return machine.ProgramFilesFolder();
    default:
      return "";
  }
}

TextList ExpandDiskMacro(const Machine& machine, std::string_view rest) {
  std::string letters;
  for (const DriveInfo& drive : machine.Drives()) {
    // Example: ready drives A: (removable), C: (fixed), E: (removable) and D: of another type give
    // the letters "CE", and so "C:\rest" and "E:\rest".
    bool local =
        drive.type == DRIVE_FIXED || (drive.type == DRIVE_REMOVABLE && drive.letter != 'A');
    if (local && machine.IsDriveReady(drive.letter)) letters += drive.letter;
  }
  std::sort(letters.begin(), letters.end());
  TextList paths;
  for (char letter : letters) paths.push_back(std::string(1, letter) + ":\\" + std::string(rest));
  return paths;
}

TextList ExpandPathMacros(const Machine& machine, const TextList& entries,
                          std::optional<std::string_view> disk_root) {
  TextList paths;
  for (const std::string& entry : entries) {
    size_t slash = entry.find('\\');
    std::string head = LowerCase(std::string_view(entry).substr(0, slash));
    // An entry without '\' is all head, so "%temp%" alone yields the folder itself with an empty
    // rest; the rest is appended as is, with no '\' inserted.
    std::string rest = slash == std::string::npos ? "" : entry.substr(slash + 1);
    if (head == "%temp%") {
      paths.push_back(GetTempDir(machine) + rest);
    } else if (head == "%systemroot%") {
      paths.push_back(GetSpecialFolder(machine, CSIDL_SYSTEM) + rest);
    } else if (head == "%windir%") {
      paths.push_back(GetSpecialFolder(machine, CSIDL_WINDOWS) + rest);
    } else if (head == "%programfiles%") {
      paths.push_back(GetSpecialFolder(machine, CSIDL_PROGRAM_FILES) + rest);
    } else if (head == "%disk%") {
      if (!disk_root) {
        Append(paths, ExpandDiskMacro(machine, rest));
      } else if (!disk_root->empty()) {
        paths.push_back(std::string(*disk_root) + rest);
      }
    } else if (entry.find(":\\") != std::string::npos) {
      paths.push_back(entry);
    }
  }
  return paths;
}

}  // namespace tvx
