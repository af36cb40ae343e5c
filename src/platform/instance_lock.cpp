#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/error.h"
#include "platform/control_socket.h"

namespace tvx {

std::optional<InstanceLock> InstanceLock::TryAcquire(const std::string& folder) {
  std::string path = folder + kInstanceLockName + ".lock";
  // The file itself is never removed: unlinking a lock file races with a process that has just
  // opened it. flock's lock belongs to the open file and vanishes with the process.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) throw Error("Unable to open the instance lock " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    throw Error("The instance lock " + path + " is not a file of this user");
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::nullopt;
    throw Error("Unable to lock " + path + ": " + std::strerror(errno));
  }
  return InstanceLock(std::move(path), std::move(fd));
}

std::optional<InstanceLock> InstanceLock::TryAcquire(const Machine& machine) {
  return TryAcquire(ControlSocketFolder(machine));
}

}  // namespace tvx
