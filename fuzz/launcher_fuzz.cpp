// Feeds arbitrary bytes as a launcher found on a drive to the key-file reader and the launcher
// checks: every entry has a key without line breaks, and every severity comes with its reason.
#include <cstdint>
#include <string>
#include <string_view>

#include "detect/desktop_files.h"
#include "detect/key_file.h"
#include "fuzz_support.h"

using tvx::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const tvx::KeyFile file = tvx::ReadKeyFile(text);
  Check(file.entries.size() <= tvx::kMaxKeyFileEntries, "more entries than the cap");
  for (const tvx::KeyFileEntry& entry : file.entries) {
    Check(!entry.key.empty(), "an entry without a key");
    Check(entry.key.find_first_of("\n=[") == std::string::npos, "a key with '\\n', '=' or '['");
    Check(entry.value.find('\n') == std::string::npos, "a value across lines");
  }
  tvx::LauncherPlace place;
  place.file_name = size > 0 && data[0] % 2 ? "Photos.pdf.desktop" : "x";
  place.content_only = size > 1 && data[1] % 2;
  place.hidden_twin = size > 2 && data[2] % 2;
  place.drive_native = "/media/stick";
  for (const tvx::LinuxVerdict& verdict :
       {tvx::JudgeLauncher(text, place), tvx::JudgeExpansions(text, "/media/stick", false)}) {
    Check(verdict.severity >= tvx::LinuxSeverity::kNone &&
              verdict.severity <= tvx::LinuxSeverity::kHigh,
          "a severity out of range");
    Check((verdict.severity == tvx::LinuxSeverity::kNone) == verdict.reason.empty(),
          "a severity without a reason, or a reason without one");
  }
  return 0;
}
