// Feeds arbitrary bytes as an INI file to the reader and the writer, and checks that a written
// value reads back.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "platform/fd.h"
#include "platform/ini.h"

namespace {

using tvx::fuzz::Check;
using tvx::fuzz::FuzzFolder;

// A private folder for the file under test, removed when the fuzzer ends; tmpfs keeps the fsync of
// every write cheap.
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FuzzFolder folder("ini-fuzz");
  const std::string path = folder.File("fuzz.ini");
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (!tvx::WriteFileAtomic(path, bytes)) abort();

  tvx::IniLookup(path, "autorun", "open");
  tvx::IniReadString(path, "AutoRun", "shellexecute", "none");
  tvx::IniReadInt(path, "Settings", "UserChoice", 3);
  tvx::IniReadBool(path, "Settings", "HideIcon", false);
  tvx::TextList sections = tvx::IniSections(path);
  if (sections.size() > 16) sections.resize(16);  // each listing reads the whole file
  for (const std::string& section : sections) {
    for (const std::string& key : tvx::IniKeys(path, section)) {
      std::optional<std::string> value = tvx::IniLookup(path, section, key);
      Check(value.has_value(), "a listed key has no value");
      Check(value->size() <= 4 * 2047, "a value longer than its bound");
    }
  }

  // Set, overwrite and delete keys in the copy: each change must read back.
  tvx::IniWriteString(path, "autorun", "open", "new.exe");
  Check(tvx::IniLookup(path, "autorun", "open") == "new.exe", "a written value does not read back");
  tvx::IniWriteString(path, "Settings", "Name", "\xE4\xB8\xAD\xE6\x96\x87");
  Check(tvx::IniLookup(path, "settings", "name") == "\xE4\xB8\xAD\xE6\x96\x87",
        "a written Chinese value does not read back");
  Check(tvx::IniLookup(path, "autorun", "open") == "new.exe", "a write changed another key");
  tvx::IniDeleteKey(path, "autorun", "open");
  tvx::IniDeleteKey(path, "autorun", "open");
  return 0;
}
