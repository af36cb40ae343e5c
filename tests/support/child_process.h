// Real child processes for tests: a copy of `sleep` started under a Windows program name from a
// folder of the test's machine, so it shows in the process snapshot like a program from a drive.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace tvx::testing {

class ChildProcess {
 public:
  ChildProcess(int pid, std::string native_path)
      : pid_(pid), native_path_(std::move(native_path)) {}
  // Kills the child (if it still runs) and reaps it.
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }
  // The copied program the child runs.
  const std::string& native_path() const { return native_path_; }
  // Waits up to `timeout_ms` for the child to end and reaps it; true when it has ended.
  bool WaitEnded(int timeout_ms = 2000);

 private:
  int pid_ = -1;
  std::string native_path_;
  bool reaped_ = false;
};

// Copies the real `sleep` binary to native_folder/windows_name and starts it as
// "<native_folder>/<windows_name> 100000"; returns once /proc shows the child running the copy.
// Fails the test (ADD_FAILURE) and returns a child with pid -1 when it cannot.
ChildProcess StartChild(const std::string& native_folder, std::string_view windows_name);

// A file name unique to this test process ("virus-<pid>-<n>.exe" for prefix "virus").
std::string UniqueProgramName(std::string_view prefix, std::string_view extension = ".exe");

}  // namespace tvx::testing
