/*
 * Gathers who ran a run and on what. DescribeDrive fills a DriveDescription step by step and
 * returns early wherever the machine knows no more. CurrentUserName looks up the effective uid in
 * the password database. ThisProcess and ProcessStillRuns pair a pid with its start time from the
 * process table.
 */
#include "platform/run_identity.h"

#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <vector>

#include "platform/block_device.h"
#include "platform/drive_detect.h"
#include "platform/machine.h"
#include "platform/process.h"

namespace tvx {

DriveDescription DescribeDrive(const Machine& machine, char letter) {
  DriveDescription identity;
  identity.letter = letter;
  std::optional<DriveInfo> drive = machine.Drive(letter);
  if (!drive) return identity;
  identity.native_root = drive->native_root;
  // A drive that is not ready keeps only its letter and native root.
  if (!machine.IsDriveReady(letter)) return identity;
  // Volume facts come only from a mount at the root itself; a plain folder would otherwise report
  // the filesystem it sits on.
  if (IsMountPoint(ReadMountTable(), drive->native_root)) {
    VolumeId volume = VolumeOfFolder(drive->native_root, drive->device);
    identity.label = volume.label;
    identity.fs_type = volume.fs_type;
    identity.uuid = volume.uuid;
    if (!drive->device.empty()) {
      if (std::optional<BlockDevice> device = DescribeBlockDeviceNode(drive->device)) {
        identity.vendor = device->vendor;
        identity.model = device->model;
      }
    }
    struct statvfs fs {};
    if (statvfs(drive->native_root.c_str(), &fs) == 0) {
      // Total fragments times fragment size, e.g. 1,000,000 × 4096 = 4,096,000,000 bytes.
      identity.size = static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize;
    }
  }
  return identity;
}

std::string CurrentUserName() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* result = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
      result->pw_name) {
    // With a failed lookup or an entry without a name, the numeric fallback below is used instead.
    return result->pw_name;
  }
  return "uid " + std::to_string(geteuid());
}

ProcessMark ThisProcess() {
  const int pid = static_cast<int>(getpid());
  std::optional<ProcessEntry> entry = ReadProcessEntry(pid);
  // Start time 0 when the process entry cannot be read.
  return {pid, entry ? entry->start_time : 0};
}

bool ProcessStillRuns(int pid, uint64_t start_time) {
  std::optional<ProcessEntry> entry = ReadProcessEntry(pid);
  // A later process that reuses the pid has another start time, so the comparison is false.
  return entry && entry->start_time == start_time;
}

}  // namespace tvx
