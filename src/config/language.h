// The language tables: the message table of the current language (messages by number, with
// their placeholders expanded), the choice of language in Lang/Lang.ini, and the names of the
// languages by system language id and by language-menu code.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tvx {

class Context;

inline constexpr std::string_view kLanguageFolder = "Lang";
inline constexpr std::string_view kLanguageChoiceFile = "Lang.ini";
inline constexpr std::string_view kStringsSection = "strings";
// The message that holds the product name ("ProductName" in a text stands for it).
inline constexpr int kProductNameMessage = 75;

// The language of a Windows language id (primary = id & 0x3FF, sublanguage = id >> 10); "" for
// an id without a name.
std::string LanguageNameFromLangId(uint16_t lang_id);
// The language of a language-menu code: as a primary id, except 60..70 ENGLISH, 105/107/108
// CHINESE_TRADITIONAL, 106 CHINESE_SIMPLIFIED; 4 and 9 have no name.
std::string LanguageNameFromTag(int code);

// A language name is a file name: not empty, at most 200 bytes, without '/', '\', NUL, control
// characters or "..".
bool IsValidLanguageName(std::string_view name);

// The entry `name` of `folder` (native, trailing '/'), found as Windows finds it: the exact name
// first, else the first name in the folder that matches without regard to ASCII case. The native
// path with the exact spelling when it exists, else folder + name.
std::string FindEntryNoCase(const std::string& folder, std::string_view name);

// The native language folder of a program folder (trailing '/'), found by the case rule.
std::string LanguageFolder(const std::string& program_folder);

// The language in force: the "Language" value of [Default] in Lang.ini when it is a valid
// name (used as written), else the name of `system_lang_id`; in that case Lang.ini is rewritten
// as "[Default]" / "Language=NAME" when the language folder exists (a failed write is ignored:
// the name still serves this lookup). Resolved afresh on every call.
std::string GetCurrentLanguage(const std::string& program_folder, uint16_t system_lang_id);
std::string GetCurrentLanguage(const Context& ctx);

// The native path of the current language file (the existing file found by the case rule, or
// the path it would have).
std::string GetLanguageFileName(const std::string& program_folder, uint16_t system_lang_id);
std::string GetLanguageFileName(const Context& ctx);

// Writes the choice into Lang.ini ([Default] Language=NAME, the rest of the file kept).
// Raises tvx::Error for an invalid name, "Unable to write to %s" when the file cannot be written.
void SetCurrentLanguage(const std::string& program_folder, std::string_view name);

// The messages of section "strings" of a language file: keys that are decimal numbers without
// leading zeros, first occurrence first; empty for a missing file or section.
std::map<int, std::string> ReadMessageTable(const std::string& language_file);

// Replaces the Context's message table with the one of the current language file.
void LoadLanguageStrings(Context& ctx);

// The message as stored; "" for a number the table lacks.
std::string GetRawLangString(const Context& ctx, int number);
// The message with its placeholders expanded.
std::string GetLangString(const Context& ctx, int number);
// Replaces, each without regard to case and in this order: "ProductName" by the raw message 75,
// "<space>" by a blank, "<br>" by CR LF.
std::string ExpandLangText(const Context& ctx, std::string_view text);
std::string ExpandLangText(std::string_view text, std::string_view product_name);

}  // namespace tvx
