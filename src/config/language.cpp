/*
 * Resolves the language the program uses and loads that language's numbered messages. The name
 * comes from the Language value of [Default] in Lang.ini; when that value is not a valid name, it
 * is derived from the system language id and written back. The name plus ".ini" is then looked up
 * in the Lang folder without regard to ASCII case. ReadMessageTable parses the file's strings
 * section into a map, cutting each value to a fixed buffer size in the file's encoding, and
 * LoadLanguageStrings stores that map in the Context. GetLangString reads the map and expands
 * placeholders, using message 75 for the product name, so nothing expands until the table is
 * loaded.
 */
#include "config/language.h"

#include <array>

#include "base/ascii.h"
#include "base/context.h"
#include "base/error.h"
#include "platform/fd.h"
#include "platform/ini.h"
#include "platform/machine.h"
#include "platform/native_fs.h"
#include "platform/text.h"

namespace tvx {
namespace {

// Section and key of the choice in Lang.ini, read by GetCurrentLanguage and written by
// SetCurrentLanguage.
constexpr std::string_view kDefaultSection = "Default";
constexpr std::string_view kLanguageKey = "Language";
// Upper bound in bytes that IsValidLanguageName allows for a name.
constexpr size_t kMaxLanguageName = 200;
// Language files are read as their first 64 MiB, as every INI file.
constexpr size_t kMaxLanguageFileBytes = size_t{64} << 20;
// A value is read through a 2048-unit buffer, one unit for the closing NUL.
constexpr size_t kValueUnits = 2047;

// Names by primary language id; "" where the id has no name of its own.
constexpr std::array<std::string_view, 57> kPrimaryNames = {
    "NEUTRAL",    "ARABIC",     "BULGARIAN", "CATALAN",  "",           "CZECH",      "DANISH",
    "GERMAN",     "GREEK",      "",          "SPANISH",  "FINNISH",    "FRENCH",     "HEBREW",
    "HUNGARIAN",  "ICELANDIC",  "ITALIAN",   "JAPANESE", "KOREAN",     "DUTCH",      "NORWEGIAN",
    "POLISH",     "PORTUGUESE", "",          "ROMANIAN", "RUSSIAN",    "CROATIAN",   "SLOVAK",
    "ALBANIAN",   "SWEDISH",    "THAI",      "TURKISH",  "",           "INDONESIAN", "",
    "BELARUSIAN", "SLOVENIAN",  "ESTONIAN",  "LATVIAN",  "LITHUANIAN", "",           "FARSI",
    "VIETNAMESE", "",           "",          "BASQUE",   "",           "",           "",
    "",           "",           "",          "",         "",           "AFRIKAANS",  "",
    "FAEROESE",
};

// Indexes the table by primary id; a negative id or one past the 57 entries (0..56) yields ""
// instead of reading out of range, e.g. 7 gives "GERMAN" and 57 gives "".
std::string PrimaryName(int primary) {
  if (primary < 0 || primary >= static_cast<int>(kPrimaryNames.size())) return "";
  return std::string(kPrimaryNames[static_cast<size_t>(primary)]);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Only space and tab are trimmed; line breaks are split off by ReadMessageTable before this runs.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// "7", "75": decimal digits without a leading zero ("0" itself is a number), at most nine.
std::optional<int> MessageNumber(std::string_view key) {
  // Nine digits at most keeps the result within int (999999999 is the largest), so the loop cannot
  // overflow; "075" is refused, while "0" and "75" pass.
  if (key.empty() || key.size() > 9 || (key.size() > 1 && key.front() == '0')) return std::nullopt;
  int number = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return number;
}

// The value as a 2048-unit buffer of the file's own encoding holds it: GBK takes two bytes for
// every non-ASCII character but the euro sign and an undecodable byte (U+FFFD), UTF-16 one unit
// per character of the basic plane.
std::string CutValue(std::string_view value, TextEncoding encoding) {
  // Each character counts at most as many units as it has UTF-8 bytes, so a value of up to 2047
  // bytes always fits and is returned whole.
  if (value.size() <= kValueUnits) return std::string(value);
  size_t pos = 0;
  size_t units = 0;
  while (pos < value.size()) {
    // Takes the length the lead byte announces, clamped to the bytes left, so a sequence cut short
    // at the end never makes substr run past the value.
    size_t length = std::min(Utf8LeadLength(value[pos]), value.size() - pos);
    std::string_view character = value.substr(pos, length);
    size_t more = character.size();
    if (encoding == TextEncoding::kUtf16Le) {
      // A four-byte UTF-8 sequence lies outside the basic plane and takes a surrogate pair, two
      // UTF-16 units; shorter sequences take one unit.
      more = length == 4 ? 2 : 1;
    } else if (encoding == TextEncoding::kGbk && length > 1) {
      more = (character == "\xE2\x82\xAC" || character == "\xEF\xBF\xBD") ? 1 : 2;
    }
    // Stops before a character that would not fit whole, so the cut never splits one: with 2046
    // units used, a GBK character needing 2 makes 2048 > 2047 and ends the loop.
    if (units + more > kValueUnits) break;
    units += more;
    pos += length;
  }
  return std::string(value.substr(0, pos));
}

// Strips only a matching pair of the same quote character, so 'abc" is kept as written.
std::string StripQuotes(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return std::string(value.substr(1, value.size() - 2));
  }
  return std::string(value);
}

// Searches each remaining tail without regard to case and copies the text between matches; e.g.
// "a<BR>b" with needle "<br>" and replacement "\r\n" gives "a\r\nb".
std::string ReplaceAllNoCase(std::string_view text, std::string_view needle,
                             std::string_view replacement) {
  std::string out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t found = FindNoCase(text.substr(pos), needle);
    if (found == std::string_view::npos) break;
    out.append(text.substr(pos, found));
    out.append(replacement);
    pos += found + needle.size();
  }
  // Appends the text after the last match, or the whole text when there was none.
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

std::string EnsureTrailingSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// Lang.ini is looked up inside the Lang folder by the same case rule as the folder itself.
std::string ChoiceFilePath(const std::string& program_folder) {
  return FindEntryNoCase(LanguageFolder(program_folder), kLanguageChoiceFile);
}

// Only a directory counts; a missing path or a plain file gives false.
bool IsFolder(const std::string& path) { return NativeEntryKind(path) == EntryKind::kDirectory; }

}  // namespace

// Worked example: 0x0804 gives primary 4 and sublanguage 2, so CHINESE_SIMPLIFIED; 0x0409 gives
// primary 9 and sublanguage 1, so ENGLISH.
std::string LanguageNameFromLangId(uint16_t lang_id) {
  int primary = lang_id & 0x3FF;
  int sublanguage = (lang_id >> 10) & 0x3F;
  if (primary == 4) {
    if (sublanguage == 2) return "CHINESE_SIMPLIFIED";
    if (sublanguage == 1 || sublanguage == 3 || sublanguage == 4) return "CHINESE_TRADITIONAL";
    return "";
  }
  // ENGLISH is returned only for sublanguages 1 through 11; any other sublanguage of primary 9 has
  // no name.
  if (primary == 9) return sublanguage >= 1 && sublanguage <= 11 ? "ENGLISH" : "";
  return PrimaryName(primary);
}

// Codes not handled by the rules above index the primary-name table directly, e.g. 12 gives
// "FRENCH" and 60 gives "ENGLISH" before that table is reached.
std::string LanguageNameFromTag(int code) {
  if (code >= 60 && code <= 70) return "ENGLISH";
  if (code == 105 || code == 107 || code == 108) return "CHINESE_TRADITIONAL";
  if (code == 106) return "CHINESE_SIMPLIFIED";
  if (code == 4 || code == 9) return "";
  return PrimaryName(code);
}

// Any ".." is refused, even inside a name such as "a..b"; bytes of 0x80 and above pass, so
// non-ASCII names are accepted.
bool IsValidLanguageName(std::string_view name) {
  if (name.empty() || name.size() > kMaxLanguageName) return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

std::string FindEntryNoCase(const std::string& folder, std::string_view name) {
  // When no entry matches, the path is built with the caller's spelling, so callers get a usable
  // path even for a file not yet created.
  return FindNativeEntryNoCase(folder, name).value_or(folder + std::string(name));
}

std::string LanguageFolder(const std::string& program_folder) {
  // The trailing "/" lets callers append a file name directly; GetCurrentLanguage strips it again
  // before testing the folder.
  return FindEntryNoCase(EnsureTrailingSlash(program_folder), kLanguageFolder) + "/";
}

std::string GetCurrentLanguage(const std::string& program_folder, uint16_t system_lang_id) {
  std::string choice_file = ChoiceFilePath(program_folder);
  std::string chosen = IniReadString(choice_file, kDefaultSection, kLanguageKey, "");
  // A name that is not a plain file name could lead the lookup out of the language folder:
  // it counts as no choice, and the choice is written anew from the system language.
  if (IsValidLanguageName(chosen)) return chosen;
  std::string name = LanguageNameFromLangId(system_lang_id);
  std::string folder = LanguageFolder(program_folder);
  // The choice file is written only when the Lang folder exists. An id without a name writes an
  // empty choice, which the next call again treats as no choice.
  if (IsFolder(folder.substr(0, folder.size() - 1))) {
    // Lang.ini that cannot be written leaves the name serving this lookup only.
    (void)WriteFileAtomic(choice_file, "[Default]\r\nLanguage=" + name + "\r\n");
  }
  return name;
}

std::string GetCurrentLanguage(const Context& ctx) {
  return GetCurrentLanguage(ctx.program_folder(), ctx.machine().SystemDefaultLangId());
}

std::string GetLanguageFileName(const std::string& program_folder, uint16_t system_lang_id) {
  std::string name = GetCurrentLanguage(program_folder, system_lang_id);
  // Lang.ini is resolved on each call, so a change made by SetCurrentLanguage takes effect at the
  // next lookup.
  return FindEntryNoCase(LanguageFolder(program_folder), name + ".ini");
}

std::string GetLanguageFileName(const Context& ctx) {
  return GetLanguageFileName(ctx.program_folder(), ctx.machine().SystemDefaultLangId());
}

void SetCurrentLanguage(const std::string& program_folder, std::string_view name) {
  // The name is checked before the file is touched, so an invalid name leaves Lang.ini as it was.
  if (!IsValidLanguageName(name)) {
    throw Error("'" + std::string(name) + "' is not a language name");
  }
  IniWriteString(ChoiceFilePath(program_folder), kDefaultSection, kLanguageKey, name);
}

std::map<int, std::string> ReadMessageTable(const std::string& language_file) {
  std::map<int, std::string> table;
  // The read is capped in size; a missing or unreadable file yields an empty table rather than an
  // error.
  std::optional<std::string> bytes = ReadFileContent(language_file, kMaxLanguageFileBytes);
  if (!bytes) return table;
  // The decoded text is UTF-8 for the parsing below, while the recorded source encoding only
  // decides how CutValue counts units.
  DecodedText text = TextFromFileBytes(std::move(*bytes));
  // One pass over the file with the private-profile rules: only the first "strings" section
  // counts, the first occurrence of a key wins, values lose blanks and one pair of quotes.
  std::string_view rest = text.text;
  // Becomes true while lines belong to the strings section.
  bool inside = false;
  while (!rest.empty()) {
    size_t end = rest.find_first_of("\r\n");
    std::string_view line = rest.substr(0, end);
    if (end == std::string_view::npos) {
      rest = {};
    } else {
      // CR LF counts as one break, and a lone CR or LF each end a line.
      size_t skip = (rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n') ? 2 : 1;
      rest.remove_prefix(end + skip);
    }
    // Everything from the first NUL on is dropped before trimming, so a NUL also ends the line's
    // content.
    line = TrimBlanks(line.substr(0, line.find('\0')));
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      if (close == std::string_view::npos) continue;
      // A section header seen after the strings section has started ends the pass, so a later
      // strings section is never read.
      if (inside) break;
      // The name is trimmed and compared without regard to case, so "[ Strings ]" also opens the
      // section.
      inside = EqualsNoCase(TrimBlanks(line.substr(1, close - 1)), kStringsSection);
      continue;
    }
    size_t equals = line.find('=');
    if (!inside || equals == std::string_view::npos) continue;
    std::optional<int> number = MessageNumber(TrimBlanks(line.substr(0, equals)));
    // Lines whose key is not a message number are skipped, and so is a number already stored, so
    // the first occurrence wins.
    if (!number || table.count(*number)) continue;
    // Blanks are trimmed before quotes are stripped, and the cut comes last, so blanks inside
    // quotes are kept.
    table.emplace(*number,
                  CutValue(StripQuotes(TrimBlanks(line.substr(equals + 1))), text.encoding));
  }
  return table;
}

void LoadLanguageStrings(Context& ctx) {
  // The whole map is replaced, so messages of a previously loaded language do not linger.
  ctx.messages = ReadMessageTable(GetLanguageFileName(ctx));
}

std::string GetRawLangString(const Context& ctx, int number) {
  auto it = ctx.messages.find(number);
  return it == ctx.messages.end() ? std::string() : it->second;
}

std::string GetLangString(const Context& ctx, int number) {
  return ExpandLangText(ctx, GetRawLangString(ctx, number));
}

// "ProductName" is replaced first, so a product name that contains "<br>" or "<space>" is expanded
// too; e.g. "ProductName<space>is<br>on" with product "X" gives "X is\r\non".
std::string ExpandLangText(std::string_view text, std::string_view product_name) {
  std::string out = ReplaceAllNoCase(text, "ProductName", product_name);
  out = ReplaceAllNoCase(out, "<space>", " ");
  return ReplaceAllNoCase(out, "<br>", "\r\n");
}

std::string ExpandLangText(const Context& ctx, std::string_view text) {
  // The raw message 75 is used, so expanding never recurses into the product name's own
  // placeholders.
  return ExpandLangText(text, GetRawLangString(ctx, kProductNameMessage));
}

}  // namespace tvx
