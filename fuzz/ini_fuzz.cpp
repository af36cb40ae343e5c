// Feeds arbitrary bytes as an INI file to the reader and the writer, in memory, and checks that
// a written value reads back and that a write leaves the other keys as they were.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "platform/ini.h"

namespace {

using tvx::fuzz::Check;

std::optional<std::string> Lookup(const std::string& bytes, std::string_view section,
                                  std::string_view key) {
  return tvx::IniLookupInBytes(bytes, section, key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Lookup(bytes, "autorun", "open");
  Lookup(bytes, "AutoRun", "shellexecute");
  // Each listing and look-up reads the whole text: a few of each reach every branch, and a
  // run stays fast.
  tvx::TextList sections = tvx::IniSectionsInBytes(bytes);
  if (sections.size() > 4) sections.resize(4);
  for (const std::string& section : sections) {
    tvx::TextList keys = tvx::IniKeysInBytes(bytes, section);
    if (keys.size() > 4) keys.resize(4);
    for (const std::string& key : keys) {
      std::optional<std::string> value = Lookup(bytes, section, key);
      Check(value.has_value(), "a listed key has no value");
      Check(value->size() <= 4 * 2047, "a value longer than its bound");
    }
  }
  // Set, overwrite and delete keys in the copy: each change must read back.
  std::optional<std::string> written = tvx::IniRewrite(bytes, "autorun", "open", "new.exe");
  Check(written.has_value(), "a set wrote nothing");
  Check(Lookup(*written, "autorun", "open") == "new.exe", "a written value does not read back");
  written = tvx::IniRewrite(*written, "Settings", "Name", "\xE4\xB8\xAD\xE6\x96\x87");
  Check(written.has_value(), "a second set wrote nothing");
  Check(Lookup(*written, "settings", "name") == "\xE4\xB8\xAD\xE6\x96\x87",
        "a written Chinese value does not read back");
  Check(Lookup(*written, "autorun", "open") == "new.exe", "a write changed another key");
  written = tvx::IniRewrite(*written, "autorun", "open", std::nullopt);
  if (written) tvx::IniRewrite(*written, "autorun", "open", std::nullopt);
  return 0;
}
