// What the record of a run says of who ran it and where: the user, the recording process, and
// each drive with what the system knows of the volume on it (label, filesystem, UUID, size) and
// of the device that holds it (vendor, model).
#pragma once

#include <cstdint>
#include <string>

namespace tvx {

class Machine;

struct DriveDescription {
  char letter = 0;
  std::string native_root;
  std::string label;
  std::string fs_type;
  std::string uuid;
  std::string vendor;
  std::string model;
  uint64_t size = 0;  // bytes of the filesystem; 0 when unknown
};

// What can be learnt of drive `letter` now; the fields the system does not know stay empty. Only
// a volume mounted at the drive's own folder is the drive's: a host-file drive that is a plain
// folder has none.
DriveDescription DescribeDrive(const Machine& machine, char letter);

// The name of the user this process runs as ("uid 1000" when the system has no name for it).
std::string CurrentUserName();

// This process: its pid and its start time, which together name it and no later process.
struct ProcessMark {
  int pid = 0;
  uint64_t start_time = 0;
};
ProcessMark ThisProcess();
// True while the process of `mark` runs (a zombie has ended).
bool ProcessStillRuns(int pid, uint64_t start_time);

}  // namespace tvx
