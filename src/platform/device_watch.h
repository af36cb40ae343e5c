// Drive arrival and removal notifications: a watcher that sleeps until the mount table or a
// host-file drive's folder changes, and reports every drive that became ready or went away with
// the letter the machine's drive table gives it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tvx {

class Machine;

enum class DeviceEventKind { kArrival, kRemoval };

// One notification: the unit mask names the drive (bit 0 = A: ... bit 25 = Z:).
struct DeviceEvent {
  DeviceEventKind kind = DeviceEventKind::kArrival;
  uint32_t unit_mask = 0;
  std::string native_root;  // the drive's folder, for messages
};

// What tells one ready drive from another: a folder where a filesystem was unmounted and
// another mounted (or a folder removed and made anew) is another drive.
struct DriveIdentity {
  char letter = 0;
  std::string native_root;
  uint64_t device = 0;  // st_dev of the folder
  uint64_t inode = 0;   // st_ino of the folder
  bool operator==(const DriveIdentity&) const = default;
};

// The identity of a drive while it is ready; nullopt for a drive that is not ready or unmapped.
std::optional<DriveIdentity> IdentifyDrive(const Machine& machine, char letter);
// The identities of every ready drive now.
std::vector<DriveIdentity> ReadyDrives(const Machine& machine);

// The notifications between two lists of ready drives: a drive is the same while its folder,
// device and inode are (a letter that moved to another drive does not make an arrival).
// Removals first, then arrivals, each in letter order, one drive per notification.
std::vector<DeviceEvent> DriveChanges(const std::vector<DriveIdentity>& before,
                                      const std::vector<DriveIdentity>& after);

// A descriptor an event loop waits on, and what it waits for: readable (POLLIN, a
// QSocketNotifier of type Read) or an exceptional condition (POLLPRI, type Exception).
struct WaitDescriptor {
  enum class Condition { kReadable, kException };
  int fd = -1;
  Condition condition = Condition::kReadable;
};

class DeviceWatcher {
 public:
  // Drives ready now are the starting point: they are never reported as arriving.
  explicit DeviceWatcher(const Machine& machine);
  ~DeviceWatcher();
  DeviceWatcher(const DeviceWatcher&) = delete;
  DeviceWatcher& operator=(const DeviceWatcher&) = delete;

  // Sleeps until a drive arrives or goes, `timeout` passes (nullopt: no limit), or `stop` is
  // set by a signal handler (an interrupt signal ends the sleep; the flag is tested with the
  // signals blocked, so none is missed). Returns the changes since the last call; empty on a
  // time-out or stop. The mount table is waited on through libmount's monitor, host-file drive
  // folders through their parent folders; a drive whose parent cannot be watched is checked once a
  // second.
  std::vector<DeviceEvent> Wait(std::optional<std::chrono::milliseconds> timeout,
                                const std::atomic<bool>* stop = nullptr);
  // The changes since the last call, without sleeping.
  std::vector<DeviceEvent> Check();

  // For an event loop instead of Wait: the descriptors that wake when a drive may have come or
  // gone. When one wakes, call ReadReady. A watcher made without a mount table to watch, or
  // with a host-file drive folder it cannot watch, also needs ReadReady every
  // recheck_interval() (nullopt: the descriptors tell everything).
  std::vector<WaitDescriptor> wait_descriptors() const;
  std::optional<std::chrono::milliseconds> recheck_interval() const;
  // Takes what woke the descriptors, never sleeping, and returns the changes since the last
  // call (often none: a mount elsewhere on the system wakes the descriptors too).
  std::vector<DeviceEvent> ReadReady();

 private:
  struct Handles;
  const Machine& machine_;
  std::unique_ptr<Handles> handles_;
  std::vector<DriveIdentity> ready_;
};

}  // namespace tvx
