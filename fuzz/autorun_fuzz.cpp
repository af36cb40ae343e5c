// Feeds arbitrary bytes as a drive's Autorun.inf to the target reader: every target it gives
// names one file below the drive's root, and the list ends with the Autorun.inf itself.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "detect/autorun.h"
#include "fuzz_support.h"
#include "platform/fd.h"
#include "platform/machine.h"

namespace {

using tvx::fuzz::Check;

// Stands for drive E: for the whole process: one folder made at the first run and removed at exit,
// into which each input is written as Autorun.inf.
class FuzzDrive {
 public:
  FuzzDrive() {
    // Uses /dev/shm when it can be written, so runs do not touch the disk, else /tmp; mkdtemp
    // replaces the XXXXXX in place, and a folder that cannot be made ends the process.
    std::string pattern = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    pattern += "/tvx-autorun-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) abort();
    path_ = pattern;
  }
  ~FuzzDrive() {
    // The error_code form keeps removal failures at exit from throwing.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FuzzDrive drive;
  // Built once, mapping E: as a removable drive onto the folder; both stores sit beside the folder
  // rather than in it.
  static tvx::Machine* machine = [] {
    tvx::HostConfig config;
    config.drives = {{'E', tvx::DRIVE_REMOVABLE, drive.path(), false, ""}};
    config.machine_store = drive.path() + ".m.db";
    config.user_store = drive.path() + ".u.db";
    return new tvx::Machine(config);
  }();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // Every run overwrites the same file, so a failed write would test the previous input's bytes;
  // the process ends instead.
  if (!tvx::WriteFileAtomic(drive.path() + "/Autorun.inf", bytes)) abort();

  // The verdict is discarded: the call only has to survive the bytes.
  tvx::IsSuspiciousAutorun(*machine, "E:\\");
  const tvx::TextList targets = tvx::GetAutorunTargets(*machine, "E:\\");
  Check(!targets.empty() && targets.back() == "E:\\Autorun.inf", "the list lacks Autorun.inf");
  for (const std::string& target : targets) {
    Check(target.rfind("E:\\", 0) == 0, "a target off the drive");
    // Drops the "E:\" prefix checked just above.
    const std::string rest = target.substr(3);
    Check(!rest.empty() && rest.back() != '\\', "a target that names no file");
    Check(rest.find_first_of(":*?") == std::string::npos, "a target with ':', '*' or '?'");
    Check(rest.find("\\\\") == std::string::npos, "a target with an empty name");
    // Splits on '\' and checks each name; `<=` also reaches the last name, e.g. "a\b" gives "a" at
    // 0, then "b" at 2, then start 4 ends the loop.
    size_t start = 0;
    while (start <= rest.size()) {
      size_t end = rest.find('\\', start);
      if (end == std::string::npos) end = rest.size();
      const std::string name = rest.substr(start, end - start);
      Check(name != "." && name != "..", "a target that leaves its folder");
      start = end + 1;
    }
    for (char c : rest) Check(static_cast<unsigned char>(c) >= 0x20, "a control character");
  }
  // The result is unused: it is run only on the checked list.
  tvx::FirstScriptTarget(*machine, targets);
  return 0;
}
