/*
 * Starts a copy of the system sleep program under a chosen file name and owns the resulting child
 * process. StartChild copies the binary, spawns it, then polls /proc/<pid>/exe until the kernel
 * reports the copy as the running image. ChildProcess holds the pid and a reaped flag that
 * WaitEnded and the destructor share: after WaitEnded reaps the child the destructor does nothing,
 * otherwise it sends SIGKILL and reaps. UniqueProgramName builds file names from the test
 * process's pid and a process-wide counter.
 */
#include "support/child_process.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace tvx::testing {

namespace {

// Gives the target of /proc/<pid>/exe, or an empty string when the link cannot be read. readlink
// adds no terminator, so the string is built from the returned length.
std::string ExeLink(int pid) {
  char target[PATH_MAX];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = readlink(link.c_str(), target, sizeof(target));
  return n < 0 ? std::string() : std::string(target, static_cast<size_t>(n));
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), native_path_(std::move(other.native_path_)), reaped_(other.reaped_) {
  // A pid of -1 makes the moved-from object's destructor return at once, so only the new object
  // kills and reaps the child.
  other.pid_ = -1;
}

ChildProcess::~ChildProcess() {
  // A pid of -1 marks a failed start or a moved-from object; a reaped pid is not waited on again,
  // since the system may have reused it.
  if (pid_ <= 0 || reaped_) return;
  kill(pid_, SIGKILL);
  int status = 0;
  // Retries only when a signal interrupts the wait; any other error ends the loop.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

bool ChildProcess::WaitEnded(int timeout_ms) {
  if (pid_ <= 0) return false;
  if (reaped_) return true;
  // Polls with WNOHANG every 5 ms instead of blocking, so the wait is bounded; the do-while checks
  // once even when timeout_ms is 0.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  do {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

ChildProcess StartChild(const std::string& native_folder, std::string_view windows_name) {
  std::string target = native_folder + "/" + std::string(windows_name);
  char real_sleep[PATH_MAX];
  // Resolves links so that the real binary is copied, not the link.
  if (!realpath("/bin/sleep", real_sleep)) {
    ADD_FAILURE() << "no sleep program on this machine";
    return ChildProcess(-1, target);
  }
  std::error_code error;
  std::filesystem::copy_file(real_sleep, target, std::filesystem::copy_options::overwrite_existing,
                             error);
  // The chmod makes the copy executable whatever mode it was created with.
  if (error || chmod(target.c_str(), 0755) != 0) {
    ADD_FAILURE() << "cannot copy sleep to " << target << ": " << error.message();
    return ChildProcess(-1, target);
  }
  // 100000 seconds keeps the child alive for any test; it ends when the test kills it or through
  // the destructor.
  std::string duration = "100000";
  char* argv[] = {target.data(), duration.data(), nullptr};
  pid_t pid = -1;
  int spawn_error = posix_spawn(&pid, target.c_str(), nullptr, nullptr, argv, environ);
  if (spawn_error != 0) {
    ADD_FAILURE() << "cannot start " << target << ": " << strerror(spawn_error);
    return ChildProcess(-1, target);
  }
  // Wrapped before the wait, so the child is still killed and reaped if the copy never shows up;
  // on timeout it is returned anyway.
  ChildProcess child(pid, target);
  // posix_spawn may return before the exec: wait until /proc shows the copy running.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ExeLink(pid) != target) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "child " << pid << " never ran " << target;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return child;
}

std::string UniqueProgramName(std::string_view prefix, std::string_view extension) {
  // Atomic, so concurrent callers get distinct numbers: prefix "virus" in process 4242 gives
  // "virus-4242-0.exe", then "virus-4242-1.exe".
  static std::atomic<int> counter{0};
  return std::string(prefix) + "-" + std::to_string(getpid()) + "-" +
         std::to_string(counter.fetch_add(1)) + std::string(extension);
}

}  // namespace tvx::testing
