/*
 * Collects the ready drives of one type as a sorted string of drive letters, and lists a folder's
 * entries as full paths. The fixed and removable lists share one collector, and the removable list
 * then drops A.
 */
#include "detect/drive_lists.h"

#include <algorithm>

#include "platform/find.h"
#include "platform/machine.h"

namespace tvx {
namespace {

// Keeps a drive only when its type matches and it is ready now; sorting gives ascending letters
// whatever order Drives() returns.
std::string ReadyDrivesOfType(const Machine& machine, int type) {
  std::string letters;
  for (const DriveInfo& drive : machine.Drives()) {
    if (drive.type == type && machine.IsDriveReady(drive.letter)) letters += drive.letter;
  }
  std::sort(letters.begin(), letters.end());
  return letters;
}

}  // namespace

std::string GetFixedDrives(const Machine& machine) {
  return ReadyDrivesOfType(machine, DRIVE_FIXED);
}

std::string GetRemovableDrives(const Machine& machine) {
  std::string letters = ReadyDrivesOfType(machine, DRIVE_REMOVABLE);
  // A: is the floppy slot of the machines the drives come from: never scanned.
  std::erase(letters, 'A');
  return letters;
}

bool IsDriveReady(const Machine& machine, char letter) { return machine.IsDriveReady(letter); }

void ListRootFiles(const Machine& machine, std::string_view folder, std::string_view mask,
                   TextList& list) {
  std::string prefix(folder);
  // A native folder keeps its own separator.
  char separator = !prefix.empty() && prefix.front() == '/' ? '/' : '\\';
  if (prefix.empty() || prefix.back() != separator) prefix += separator;
  for (const FindData& entry : FindFiles(machine, prefix, mask)) {
    // A native folder gets native names and a Windows-view folder Windows-view names, so each path
    // keeps its folder's form.
    list.push_back(prefix + (separator == '/' ? entry.native_name : entry.name));
  }
}

}  // namespace tvx
