#include "platform/device_watch.h"

#include <fcntl.h>
#include <libmount/libmount.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "platform/fd.h"
#include "platform/machine.h"

namespace tvx {
namespace {

using Clock = std::chrono::steady_clock;

// What cannot be waited on (a host-file drive whose parent folder cannot be watched) is looked at
// this often.
constexpr std::chrono::milliseconds kRecheckInterval(1000);

bool SameDrive(const DriveIdentity& a, const DriveIdentity& b) {
  return a.native_root == b.native_root && a.device == b.device && a.inode == b.inode;
}

bool Contains(const std::vector<DriveIdentity>& drives, const DriveIdentity& drive) {
  return std::any_of(drives.begin(), drives.end(),
                     [&](const DriveIdentity& d) { return SameDrive(d, drive); });
}

DeviceEvent EventOf(DeviceEventKind kind, const DriveIdentity& drive) {
  return DeviceEvent{kind, 1u << (drive.letter - 'A'), drive.native_root};
}

std::string ParentFolder(const std::string& folder) {
  size_t slash = folder.find_last_of('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return folder.size() > 1 ? "/" : "";
  return folder.substr(0, slash);
}

// Blocks the interrupt signals for its lifetime and hands the mask they were blocked from to
// ppoll, which restores it only while it sleeps.
class BlockedInterrupts {
 public:
  BlockedInterrupts() {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &block, &previous_);
  }
  ~BlockedInterrupts() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  BlockedInterrupts(const BlockedInterrupts&) = delete;
  BlockedInterrupts& operator=(const BlockedInterrupts&) = delete;
  const sigset_t* previous() const { return &previous_; }

 private:
  sigset_t previous_;
};

}  // namespace

std::optional<DriveIdentity> IdentifyDrive(const Machine& machine, char letter) {
  std::optional<DriveInfo> drive = machine.Drive(letter);
  if (!drive || !machine.IsDriveReady(drive->letter)) return std::nullopt;
  struct stat st {};
  if (stat(drive->native_root.c_str(), &st) != 0) return std::nullopt;
  return DriveIdentity{drive->letter, drive->native_root, static_cast<uint64_t>(st.st_dev),
                       static_cast<uint64_t>(st.st_ino)};
}

std::vector<DriveIdentity> ReadyDrives(const Machine& machine) {
  std::vector<DriveIdentity> ready;
  for (const DriveInfo& drive : machine.Drives()) {
    if (std::optional<DriveIdentity> identity = IdentifyDrive(machine, drive.letter)) {
      ready.push_back(std::move(*identity));
    }
  }
  return ready;
}

std::vector<DeviceEvent> DriveChanges(const std::vector<DriveIdentity>& before,
                                      const std::vector<DriveIdentity>& after) {
  std::vector<DriveIdentity> gone;
  std::vector<DriveIdentity> came;
  for (const DriveIdentity& drive : before) {
    if (!Contains(after, drive)) gone.push_back(drive);
  }
  for (const DriveIdentity& drive : after) {
    if (!Contains(before, drive)) came.push_back(drive);
  }
  auto by_letter = [](const DriveIdentity& a, const DriveIdentity& b) {
    return a.letter < b.letter;
  };
  std::sort(gone.begin(), gone.end(), by_letter);
  std::sort(came.begin(), came.end(), by_letter);
  std::vector<DeviceEvent> events;
  for (const DriveIdentity& drive : gone)
    events.push_back(EventOf(DeviceEventKind::kRemoval, drive));
  for (const DriveIdentity& drive : came)
    events.push_back(EventOf(DeviceEventKind::kArrival, drive));
  return events;
}

struct MonitorUnref {
  void operator()(libmnt_monitor* monitor) const { mnt_unref_monitor(monitor); }
};

struct DeviceWatcher::Handles {
  // libmount's monitor of this process's mount table: its descriptor turns readable when a
  // filesystem is mounted or unmounted.
  std::unique_ptr<libmnt_monitor, MonitorUnref> monitor;
  int monitor_fd = -1;
  UniqueFd inotify;

  void OpenMonitor() {
    monitor.reset(mnt_new_monitor());
    if (!monitor || mnt_monitor_enable_kernel(monitor.get(), 1) != 0) {
      monitor.reset();
      return;
    }
    monitor_fd = mnt_monitor_get_fd(monitor.get());
    if (monitor_fd < 0) monitor.reset();
  }

  // Takes the monitor's pending changes, never sleeping; they only say "look again".
  void DrainMonitor() const {
    if (!monitor) return;
    while (mnt_monitor_next_change(monitor.get(), nullptr, nullptr) == 0) {
    }
  }

  std::set<std::string> unwatched;  // parents of host-file drives that could not be watched

  // Watches the parent folder of every host-file drive (again: a parent may have been removed
  // and made anew since the last call).
  void WatchParents(const Machine& machine) {
    unwatched.clear();
    if (machine.config().detect_drives) return;
    for (const DriveInfo& drive : machine.config().drives) {
      std::string parent = ParentFolder(drive.native_root);
      if (parent.empty()) continue;
      bool watched =
          inotify.valid() && inotify_add_watch(inotify.get(), parent.c_str(),
                                               IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) >= 0;
      if (!watched) unwatched.insert(parent);
    }
  }

  void DrainInotify() const {
    if (!inotify.valid()) return;
    alignas(inotify_event) char buffer[4096];
    // The events only say "look again"; their content is not needed.
    while (read(inotify.get(), buffer, sizeof(buffer)) > 0) {
    }
  }
};

DeviceWatcher::DeviceWatcher(const Machine& machine)
    : machine_(machine), handles_(std::make_unique<Handles>()) {
  handles_->OpenMonitor();
  handles_->inotify.Reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  handles_->WatchParents(machine_);
  ready_ = ReadyDrives(machine_);
}

DeviceWatcher::~DeviceWatcher() = default;

std::vector<DeviceEvent> DeviceWatcher::Check() {
  std::vector<DriveIdentity> now = ReadyDrives(machine_);
  std::vector<DeviceEvent> events = DriveChanges(ready_, now);
  ready_ = std::move(now);
  return events;
}

std::vector<WaitDescriptor> DeviceWatcher::wait_descriptors() const {
  std::vector<WaitDescriptor> descriptors;
  if (handles_->monitor) {
    descriptors.push_back({handles_->monitor_fd, WaitDescriptor::Condition::kReadable});
  }
  if (handles_->inotify) {
    descriptors.push_back({handles_->inotify.get(), WaitDescriptor::Condition::kReadable});
  }
  return descriptors;
}

std::optional<std::chrono::milliseconds> DeviceWatcher::recheck_interval() const {
  if (!handles_->unwatched.empty() || !handles_->monitor) return kRecheckInterval;
  return std::nullopt;
}

std::vector<DeviceEvent> DeviceWatcher::ReadReady() {
  handles_->DrainMonitor();
  handles_->DrainInotify();
  // Watches first, then the look: a change after the look wakes the descriptors again.
  handles_->WatchParents(machine_);
  return Check();
}

std::vector<DeviceEvent> DeviceWatcher::Wait(std::optional<std::chrono::milliseconds> timeout,
                                             const std::atomic<bool>* stop) {
  const std::optional<Clock::time_point> deadline =
      timeout ? std::optional<Clock::time_point>(Clock::now() + *timeout) : std::nullopt;
  for (;;) {
    // Watches first, then the look: a change after the look wakes the sleep below.
    handles_->WatchParents(machine_);
    std::vector<DeviceEvent> events = Check();
    if (!events.empty()) return events;

    std::optional<Clock::duration> sleep;
    // Without the mount table's or the folders' notifications, looking again is all there is.
    if (std::optional<std::chrono::milliseconds> recheck = recheck_interval()) sleep = *recheck;
    if (deadline) {
      Clock::duration left = std::max(Clock::duration::zero(), *deadline - Clock::now());
      if (left == Clock::duration::zero()) return {};
      if (!sleep || left < *sleep) sleep = left;
    }

    pollfd fds[2] = {{handles_->monitor ? handles_->monitor_fd : -1, POLLIN, 0},
                     {handles_->inotify.get(), POLLIN, 0}};
    {
      BlockedInterrupts blocked;
      if (stop && stop->load()) return {};
      timespec ts{};
      if (sleep) {
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*sleep).count();
        ts.tv_sec = static_cast<time_t>(ns / 1000000000);
        ts.tv_nsec = static_cast<long>(ns % 1000000000);
      }
      // A descriptor that could not be opened is -1, which ppoll passes over.
      ppoll(fds, 2, sleep ? &ts : nullptr, blocked.previous());
    }
    if (stop && stop->load()) return {};
    if (fds[0].revents != 0) handles_->DrainMonitor();
    if (fds[1].revents != 0) handles_->DrainInotify();
  }
}

}  // namespace tvx
