// Feeds arbitrary bytes as a host file to its reader: it either raises tvx::Error or gives a
// drive table of distinct letters with absolute, clean folders.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "base/error.h"
#include "fuzz_support.h"
#include "platform/fd.h"
#include "platform/machine.h"

namespace {

using tvx::fuzz::Check;
using tvx::fuzz::FuzzFolder;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FuzzFolder folder("host-fuzz");
  const std::string path = folder.File("host.ini");
  // Each input replaces host.ini in the folder shared across runs; a failed write ends the
  // process.
  if (!tvx::WriteFileAtomic(path, std::string(reinterpret_cast<const char*>(data), size))) abort();
  tvx::HostConfig config;
  try {
    config = tvx::ParseHostFile(path);
  } catch (const tvx::Error&) {
    return 0;
  }
  std::set<char> letters;
  for (const tvx::DriveInfo& drive : config.drives) {
    Check(drive.letter >= 'A' && drive.letter <= 'Z', "a drive letter out of range");
    // insert's second is false when the letter is already in the set, which marks a duplicate.
    Check(letters.insert(drive.letter).second, "a letter mapped twice");
    Check(!drive.native_root.empty() && drive.native_root.front() == '/',
          "a drive folder that is not absolute");
    Check(drive.native_root.find("//") == std::string::npos, "a drive folder with '//'");
    // The root folder is allowed only for drive types other than fixed and removable.
    Check(drive.native_root != "/" ||
              (drive.type != tvx::DRIVE_FIXED && drive.type != tvx::DRIVE_REMOVABLE),
          "a fixed or removable drive on the root");
  }
  // The machine store is checked even when no drives were read.
  Check(!config.machine_store.empty() && config.machine_store.front() == '/',
        "a machine store that is not absolute");
  return 0;
}
