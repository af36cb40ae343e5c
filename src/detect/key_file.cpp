/*
 * Parses key-file text line by line into entries tagged with their group and expansion flag.
 * ReadKeyFile skips blank and '#' lines and passes header lines to ReadHeader, which sets the
 * current group and its "$e" flag. It passes other lines to ReadKeyLine, and each entry it accepts
 * takes the current group and that flag. Find scans entries in file order for the first match
 * without a locale.
 */
#include "detect/key_file.h"

namespace tvx {
namespace {

// Strips spaces and tabs from both ends but a carriage return only from the end, so CRLF lines
// read like LF lines.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// The markers of a "[$...]" part: 'e' asks for expansion.
bool MarkersExpand(std::string_view markers) { return markers.find('e') != std::string_view::npos; }

// A header line "[Group]", "[Group][$i]", "[A][B]": the first name, and whether a "[$e]" part
// follows. False when the line is no header.
bool ReadHeader(std::string_view line, std::string& group, bool& expand) {
  if (line.empty() || line.front() != '[') return false;
  size_t close = line.find(']');
  if (close == std::string_view::npos) return false;
  // Only the first bracket names the group: "[A][B]" gives "A", and later brackets matter only as
  // "$" markers.
  group.assign(line.substr(1, close - 1));
  expand = false;
  std::string_view rest = line.substr(close + 1);
  while (rest.size() >= 2 && rest.front() == '[') {
    size_t end = rest.find(']');
    if (end == std::string_view::npos) break;
    std::string_view part = rest.substr(1, end - 1);
    if (part.starts_with('$') && MarkersExpand(part.substr(1))) expand = true;
    rest.remove_prefix(end + 1);
  }
  return true;
}

// A key line "Key[locale][$e]=value" into `entry` (group and expand set by the caller).
bool ReadKeyLine(std::string_view line, KeyFileEntry& entry) {
  size_t equals = line.find('=');
  // A line without '=' or starting with one is no key; an empty value is still a key.
  if (equals == std::string_view::npos || equals == 0) return false;
  std::string_view name = TrimBlanks(line.substr(0, equals));
  entry.value.assign(TrimBlanks(line.substr(equals + 1)));
  size_t open = name.find('[');
  // "Name[de][$e]" gives key "Name", locale "de" (the first non-marker bracket only) and expand
  // set.
  entry.key.assign(TrimBlanks(name.substr(0, open)));
  if (entry.key.empty()) return false;
  while (open != std::string_view::npos) {
    size_t close = name.find(']', open);
    if (close == std::string_view::npos) break;
    std::string_view part = name.substr(open + 1, close - open - 1);
    if (part.starts_with('$')) {
      if (MarkersExpand(part.substr(1))) entry.expand = true;
    } else if (entry.locale.empty()) {
      entry.locale.assign(part);
    }
    open = name.find('[', close);
  }
  return true;
}

}  // namespace

const KeyFileEntry* KeyFile::Find(std::string_view group, std::string_view key) const {
  for (const KeyFileEntry& entry : entries) {
    if (entry.group == group && entry.key == key && entry.locale.empty()) return &entry;
  }
  return nullptr;
}

KeyFile ReadKeyFile(std::string_view text) {
  KeyFile file;
  std::string group;
  bool group_expand = false;
  bool seen_header = false;
  // A UTF-8 byte order mark is dropped so a first header still starts with '['.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty() && file.entries.size() < kMaxKeyFileEntries) {
    size_t end = text.find('\n');
    std::string_view line = TrimBlanks(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // A header without ']' changes nothing, so the previous group stays in force; first_group
      // comes from the first well-formed header.
      if (ReadHeader(line, group, group_expand) && !seen_header) {
        file.first_group = group;
        seen_header = true;
      }
      continue;
    }
    KeyFileEntry entry;
    if (!ReadKeyLine(line, entry)) continue;
    entry.group = group;
    entry.expand = entry.expand || group_expand;
    file.entries.push_back(std::move(entry));
  }
  return file;
}

}  // namespace tvx
