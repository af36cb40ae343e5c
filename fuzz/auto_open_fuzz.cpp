// Feeds arbitrary bytes as a drive's ".autoopen" file: the path read is one line without
// surrounding blanks, and a path that leaves the drive is never passed as harmless.
#include <cstdint>
#include <string>
#include <string_view>

#include "detect/desktop_files.h"
#include "fuzz_support.h"

using tvx::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string path = tvx::AutoOpenPath(text);
  Check(path.size() <= size, "a path longer than the file");
  Check(path.find('\n') == std::string::npos, "a path across lines");
  Check(path.empty() || (path.front() != ' ' && path.back() != ' ' && path.back() != '\r'),
        "a path with blanks around it");
  const tvx::LinuxVerdict verdict = tvx::JudgeAutoOpenPath(path);
  if (path.starts_with('/') || path.starts_with("../") || path == "..") {
    Check(verdict.severity >= tvx::LinuxSeverity::kMedium, "a path off the drive passed");
  }
  return 0;
}
