// The single-instance lock of the desktop program: an advisory lock on a file in the user's
// private runtime folder, held for the life of the process. The kernel drops it when the process
// ends in any way (SIGKILL included), so nothing stale can keep the next start out.
#pragma once

#include <optional>
#include <string>

#include "platform/fd.h"

namespace tvx {

class Machine;

// The lock's name, kept from the program's Windows days.
inline constexpr const char* kInstanceLockName = "Brimhollowr";

class InstanceLock {
 public:
  // Takes the lock in `folder` (native, trailing '/'). nullopt when another process holds it.
  // Raises tvx::Error when the lock file cannot be opened.
  static std::optional<InstanceLock> TryAcquire(const std::string& folder);
  // The same in ControlSocketFolder(machine): $XDG_RUNTIME_DIR/tornavex/ or the private
  // temporary folder, checked to be ours.
  static std::optional<InstanceLock> TryAcquire(const Machine& machine);

  const std::string& path() const { return path_; }

 private:
  InstanceLock(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::string path_;
  UniqueFd fd_;
};

}  // namespace tvx
