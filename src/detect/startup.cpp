/*
 * Reads the registry's start-up places into entries and works out which program each command line
 * starts. ListStartupEntries walks StartupLocations in order and turns each text value, or each
 * piece of a load list, into an entry through AddEntry. AddEntry extracts the program path and
 * reads its file code only when that path names a file. FindStartupEntries and FindStartupPrograms
 * filter that list by wanted codes. ExtractProgramPath calls FirstProgramPath twice, once on the
 * whole line and once on what follows the first path, and the results kNone and kSkip pass between
 * the two.
 */
#include "detect/startup.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/ascii.h"
#include "data/file_code.h"
#include "platform/machine.h"
#include "platform/registry.h"

namespace tvx {
namespace {

// Results returned in place of a path: kNone when a text holds no ":\", kSkip when it holds no
// ".exe" or ".dll". IsProgramPath rejects both.
constexpr std::string_view kNone = "None";
constexpr std::string_view kSkip = "Skip";
// Also the 12-character prefix that FirstProgramPath expects one blank before the library path,
// which it takes from index 13.
constexpr std::string_view kRundll = "rundll32.exe";

// 1-based position of the first `needle`, 0 when absent: the path rules count this way.
size_t Pos(std::string_view text, std::string_view needle) {
  size_t pos = text.find(needle);
  return pos == std::string_view::npos ? 0 : pos + 1;
}

bool IsTextValue(const RegValue& value) {
  return value.type == REG_SZ || value.type == REG_EXPAND_SZ;
}

void AddEntry(const Machine& machine, std::string_view key_path, std::string_view value_name,
              std::string command, std::vector<StartupEntry>& entries) {
  StartupEntry entry;
  entry.key_path = key_path;
  entry.value_name = value_name;
  // The program is taken from command before command is moved into the entry; in the other order
  // the parse would see a moved-from string.
  entry.program = ExtractProgramPath(command);
  entry.command = std::move(command);
  // "None", "Skip" and "" name no file: they are never looked up.
  if (IsProgramPath(entry.program)) entry.code = FileCode(machine, entry.program);
  entries.push_back(std::move(entry));
}

}  // namespace

const std::vector<StartupLocation>& StartupLocations() {
  // A function-local static, built once on the first call, so the returned reference stays valid.
  static const std::vector<StartupLocation> kLocations = {
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", ""},
      {"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", ""},
      {"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows", "load"},
  };
  return kLocations;
}

TextList SplitLoadList(std::string_view text) {
  TextList programs;
  while (!text.empty()) {
    size_t end = text.find_first_of(" \t,");
    // Consecutive separators give end == 0 and add nothing, so "a.exe,,b.exe c.exe" yields three
    // programs. With no separator left, the remainder is the last piece.
    if (end != 0) programs.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return programs;
}

std::vector<StartupEntry> ListStartupEntries(Machine& machine) {
  std::vector<StartupEntry> entries;
  Registry& registry = machine.registry();
  for (const StartupLocation& location : StartupLocations()) {
    auto split = SplitRegPath(location.key_path, false);
    if (!split) continue;
    const auto& [root, path] = *split;
    // A missing key has no values; nothing is created.
    if (location.list_value.empty()) {
      for (const RegValue& value : registry.Values(root, path)) {
        if (!IsTextValue(value)) continue;  // a number or bytes start nothing
        AddEntry(machine, location.key_path, value.name, value.AsText(), entries);
      }
      continue;
    }
    std::optional<RegValue> list = registry.GetValue(root, path, location.list_value);
    if (!list || !IsTextValue(*list)) continue;
    for (std::string& program : SplitLoadList(list->AsText())) {
      AddEntry(machine, location.key_path, list->name, std::move(program), entries);
    }
  }
  return entries;
}

std::vector<StartupEntry> FindStartupEntries(Machine& machine, const TextList& codes) {
  std::vector<StartupEntry> found;
  // Without one non-empty code nothing can match, so the registry is not read and no file code is
  // computed.
  bool any_code = std::any_of(codes.begin(), codes.end(),
                              [](const std::string& code) { return !code.empty(); });
  if (!any_code) return found;
  for (const StartupEntry& entry : ListStartupEntries(machine)) {
    if (entry.code.empty()) continue;
    for (const std::string& code : codes) {
      // Only the wanted code is upper-cased; entry.code is compared as FileCode returned it. A
      // code listed twice adds the entry twice.
      if (!code.empty() && UpperCase(code) == entry.code) found.push_back(entry);
    }
  }
  return found;
}

TextList FindStartupPrograms(Machine& machine, const TextList& codes) {
  TextList programs;
  for (const StartupEntry& entry : FindStartupEntries(machine, codes)) {
    programs.push_back(entry.program);
  }
  return programs;
}

std::string FirstProgramPath(std::string_view text) {
  std::string lower = LowerCase(text);
  size_t colon = Pos(lower, ":\\");
  if (colon == 0) return std::string(kNone);
  if (lower.starts_with(kRundll)) {
    // From the 14th character, up to the end of the first ".dll" when the library path follows
    // after one blank.
    auto count = static_cast<long long>(Pos(lower, ".dll")) - static_cast<long long>(colon) + 5;
    if (count <= 0 || lower.size() <= 13) return "";
    return lower.substr(13, static_cast<size_t>(count));
  }
  size_t exe = Pos(lower, ".exe");
  size_t dll = Pos(lower, ".dll");
  if (exe == 0 && dll == 0) return std::string(kSkip);
  size_t tmp = Pos(lower, ".tmp ");
  size_t end_marker;
  // With both extensions present the earlier one ends the path and ".tmp " is ignored. With only
  // one, an earlier ".tmp " ends it: "c:\t\a.tmp x.exe" gives "c:\t\a.tmp".
  if (exe != 0 && dll != 0) {
    end_marker = std::min(exe, dll);
  } else {
    size_t only = exe != 0 ? exe : dll;
    end_marker = tmp != 0 ? std::min(only, tmp) : only;
  }
  if (end_marker < colon) return "";
  // From the drive letter before ":\" to the last character of the extension.
  size_t first = colon >= 2 ? colon - 2 : 0;
  // end_marker is the 1-based position of the dot, so adding 2 gives the 0-based index of a
  // three-letter extension's last character. In "c:\x.exe", colon 2 and end_marker 5 give the span
  // 0 to 7.
  size_t last = end_marker + 2;
  return lower.substr(first, last - first + 1);
}

std::string ExtractProgramPath(std::string_view command_line) {
  std::string text(command_line);
  std::erase(text, '"');
  std::string first = FirstProgramPath(text);
  std::string rest;
  if (StartsWithNoCase(text, kRundll)) {
    // The bare host word: what follows it is the library it starts.
    rest = text.substr(kRundll.size());
  } else {
    // Skips as many characters as the first result holds (4 for "None" or "Skip"). For
    // "c:\w\wscript.exe c:\s\x.vbs" this leaves " c:\s\x.vbs", so the result is "c:\s\x.vbs".
    rest = text.substr(std::min(first.size(), text.size()));
  }
  std::string second = FirstProgramPath(rest);
  // A drive-rooted second path that is no program means the line opens a document, so no program
  // is reported.
  if (second == kSkip) return std::string(kNone);
  // No second path: the first path is the program, except after a bare rundll32.exe, which names
  // no library here.
  if (second == kNone) return StartsWithNoCase(text, kRundll) ? std::string(kNone) : first;
  return second;
}

bool IsProgramPath(std::string_view path) {
  return !path.empty() && path != kNone && path != kSkip;
}

}  // namespace tvx
