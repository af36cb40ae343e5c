// Feeds arbitrary bytes as a folder's ".directory" file to the expansion checks: whatever the
// bytes, a value marked "[$e]" or holding "$(" is found, and every severity has its reason.
#include <cstdint>
#include <string>
#include <string_view>

#include "detect/desktop_files.h"
#include "detect/key_file.h"
#include "fuzz_support.h"

using tvx::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const tvx::LinuxVerdict verdict = tvx::JudgeExpansions(text, "/media/stick", true);
  Check((verdict.severity == tvx::LinuxSeverity::kNone) == verdict.reason.empty(),
        "a severity without a reason, or a reason without one");
  bool expands = false;
  for (const tvx::KeyFileEntry& entry : tvx::ReadKeyFile(text).entries) {
    expands = expands || entry.expand || entry.value.find("$(") != std::string::npos;
  }
  Check(!expands || verdict.severity == tvx::LinuxSeverity::kHigh, "an expansion passed over");
  return 0;
}
