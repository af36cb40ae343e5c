// The desktop's key files as the file managers read them: launchers ("*.desktop", "*.kdelnk")
// and folder settings (".directory"). Groups in brackets, "Key=Value" lines, a locale
// ("Name[de]=") and KDE's markers after it ("Exec[$e]=": the value is shell-expanded as it is
// read, before anyone clicks). Read from a capped prefix of the file, never trusting its lengths.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tvx {

struct KeyFileEntry {
  std::string group;    // the first group name of its header ("Desktop Entry")
  std::string key;      // without locale and markers
  std::string locale;   // "de" of "Name[de]"; empty for the plain key
  bool expand = false;  // a "$e" marker on the key or on its group: the value is expanded
  std::string value;    // after the '=', surrounding blanks removed
};

struct KeyFile {
  std::vector<KeyFileEntry> entries;  // in file order, at most kMaxKeyFileEntries
  std::string first_group;            // the file's first group header, "" when it has none

  // The first plain (no locale) value of `key` in `group`; nullptr when there is none.
  const KeyFileEntry* Find(std::string_view group, std::string_view key) const;
};

inline constexpr size_t kMaxKeyFileEntries = 4096;

// Reads the key file's text. Never fails: lines that are neither a header nor a key are passed
// over, as the desktop does.
KeyFile ReadKeyFile(std::string_view text);

}  // namespace tvx
