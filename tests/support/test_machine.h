// A small machine for a test: a temporary folder per drive letter, a host file mapping them,
// registry stores and the Windows, System and Temp folders inside the test's temporary folder,
// and a way to run the built `tvx` on it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine.h"
#include "support/temp_dir.h"

namespace tvx::testing {

struct TestDrive {
  char letter = 'C';
  int type = DRIVE_FIXED;
  bool present = true;  // false: the drive's folder does not exist (a slot without a medium)
};

// What a run of the built `tvx` printed and returned.
struct TvxRun {
  int status = -1;
  std::string out;
  std::string err;
};

class TestMachine {
 public:
  // With C: the folders C:\Windows, C:\Windows\System32 and C:\Temp exist and the host file
  // names them; `extra_host_lines` are appended to the host file (other sections).
  explicit TestMachine(std::vector<TestDrive> drives = {{'C', DRIVE_FIXED}},
                       std::string_view extra_host_lines = "");
  ~TestMachine();
  TestMachine(const TestMachine&) = delete;
  TestMachine& operator=(const TestMachine&) = delete;

  // The Machine of the host file, built on first use (a test may change the file before).
  Machine& machine();
  const std::string& host_file() const { return host_file_; }
  const TempDir& temp() const { return temp_; }
  // The native folder of a drive, without a trailing '/'.
  std::string drive_root(char letter) const;
  // drive_root(letter) + "/" + relative (with '/' separators).
  std::string Native(char letter, std::string_view relative) const;

  // Points TORNAVEX_HOST at this machine's host file for in-process `RunTvx` calls, until the
  // machine is destroyed (the previous value comes back then).
  void SetHostEnvironment();
  // Runs the built `tvx` with TORNAVEX_HOST naming this machine's host file.
  TvxRun RunTvx(const std::vector<std::string>& args) const;
  // Runs the shell `script` as the first process of a process namespace of its own (so that
  // nothing it ends or scans is a program of the machine), with TORNAVEX_HOST as above and TVX
  // naming the built `tvx`; nullopt when no such namespace can be made here.
  std::optional<TvxRun> RunAlone(const std::string& script) const;

 private:
  TvxRun Spawn(std::vector<std::string> argv_text) const;

  TempDir temp_;
  std::string host_file_;
  std::optional<Machine> machine_;
  std::optional<std::string> saved_host_;  // the TORNAVEX_HOST this machine replaced
  bool host_set_ = false;
};

}  // namespace tvx::testing
