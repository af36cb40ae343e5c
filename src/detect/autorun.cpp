#include "detect/autorun.h"

#include <optional>
#include <unordered_set>
#include <utility>

#include "base/ascii.h"
#include "base/context.h"
#include "data/file_code.h"
#include "detect/code_matches.h"
#include "detect/drive_lists.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/text.h"

namespace tvx {
namespace {

// The INI reader's own bound: bigger files are read as their first 64 MiB.
constexpr size_t kMaxAutorunBytes = size_t{64} << 20;
constexpr std::string_view kSection = "Autorun";
// The code of an empty or unreadable file.
constexpr std::string_view kCodeOfNothing = "0000";
// An icon, a U3 launcher, or this program and its related programs: an Autorun.inf that names
// one of these was written by a person or a vendor, not by a worm.
constexpr std::string_view kBenignMarkers[] = {".ico",       "tornavex",  "quellmark",
                                               "dravenhold", "ostrilane", "launchu3.exe"};

std::string WithTrailingBackslash(std::string_view root) {
  std::string text(root);
  if (text.empty() || text.back() != '\\') text += '\\';
  return text;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Calls `visit` with each line of `text`, split at CR and LF (CRLF gives an extra empty line,
// which no INI rule sees).
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
  while (!text.empty()) {
    size_t end = text.find_first_of("\r\n");
    if (!visit(text.substr(0, end))) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

// The line read as one INI line of its own, so the reader's rules (comments, NUL ends, blanks,
// quotes, the value bound) apply to it unchanged.
std::string AsIniText(std::string_view line) {
  std::string text = "[s]\n";
  text += line;
  return text;
}

bool IsSectionLine(std::string_view line) {
  std::string_view trimmed = Trim(line);
  if (trimmed.empty() || trimmed.front() != '[') return false;
  return !IniSectionsInBytes(std::string(line)).empty();
}

// The value reduced to the file it starts: the script and library hosts taken out, arguments cut
// off. The INI reader has already removed surrounding blanks and enclosing quotes.
std::string TargetText(std::string_view value) {
  std::string text(Trim(value));
  for (std::string_view host :
       {std::string_view("wscript.exe"), std::string_view("rundll32.exe")}) {
    size_t pos = FindNoCase(text, host);
    if (pos != std::string::npos) text = std::string(Trim(text.erase(pos, host.size())));
  }
  size_t blank = text.find_first_of(" \t");
  if (blank != std::string::npos) text.erase(blank);
  size_t comma = text.find(',');
  if (comma != std::string::npos) text = std::string(Trim(text.substr(0, comma)));
  text = NormalizeSlashes(text);
  if (text.find(".\\") != std::string::npos) text.erase(0, 2);
  return text;
}

// The target as a path below the root, or nullopt when it could name anything else (see the
// header).
std::optional<std::string> ConfinedTarget(std::string_view target) {
  if (!target.empty() && target.front() == '\\') target.remove_prefix(1);
  if (target.empty()) return std::nullopt;
  for (char c : target) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == ':' || c == '*' || c == '?') return std::nullopt;
  }
  std::string_view rest = target;
  for (;;) {
    size_t end = rest.find('\\');
    std::string_view name = rest.substr(0, end);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::string(target);
}

}  // namespace

std::vector<AutorunEntry> ReadAutorunEntries(const Machine& machine, std::string_view root) {
  // Read through the drive, never through a link, and only a regular file.
  std::optional<std::string> bytes =
      ReadWholeFile(machine, WithTrailingBackslash(root) + "Autorun.inf", kMaxAutorunBytes);
  std::vector<AutorunEntry> entries;
  if (!bytes) return entries;
  // The keys as the reader lists them, within its listing bound; each takes the value of its
  // first line. One pass over the lines keeps this linear for files of any length.
  std::unordered_set<std::string> wanted;
  for (const std::string& key : IniKeysInBytes(*bytes, kSection)) wanted.insert(UpperCase(key));
  DecodedText text = TextFromFileBytes(std::move(*bytes));
  bool inside = false;
  ForEachLine(text.text, [&](std::string_view line) {
    if (IsSectionLine(line)) {
      // Only the first section of the name counts.
      if (inside) return false;
      inside = EqualsNoCase(IniSectionsInBytes(std::string(line)).front(), kSection);
      return true;
    }
    if (!inside || line.find('=') == std::string_view::npos) return true;
    std::string ini = AsIniText(line);
    TextList keys = IniKeysInBytes(ini, "s");
    if (keys.empty() || wanted.erase(UpperCase(keys.front())) == 0) return true;
    entries.push_back({keys.front(), IniLookupInBytes(ini, "s", keys.front()).value_or("")});
    return !wanted.empty();
  });
  return entries;
}

std::string NormalizeSlashes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    bool slash = c == '/' || c == '\\';
    if (slash && !out.empty() && out.back() == '\\') continue;
    out += slash ? '\\' : c;
  }
  return out;
}

TextList GetAutorunTargets(const Machine& machine, std::string_view root) {
  std::string prefix = WithTrailingBackslash(root);
  TextList targets;
  for (const AutorunEntry& entry : ReadAutorunEntries(machine, prefix)) {
    std::string line = UpperCase(entry.key + "=" + entry.value);
    if (line.find("COMMAND") == std::string::npos &&
        line.find("SHELLEXECUTE") == std::string::npos) {
      continue;
    }
    std::optional<std::string> target = ConfinedTarget(TargetText(entry.value));
    if (target) AddUniqueNoCase(targets, prefix + *target);
  }
  targets.push_back(prefix + "Autorun.inf");
  return targets;
}

bool IsSuspiciousAutorun(const Machine& machine, std::string_view root) {
  std::optional<FileInfo> info = GetFileInfo(machine, WithTrailingBackslash(root) + "Autorun.inf");
  if (!info || info->kind != EntryKind::kRegular) return false;
  for (const AutorunEntry& entry : ReadAutorunEntries(machine, root)) {
    std::string line = LowerCase(entry.key + "=" + entry.value);
    for (std::string_view marker : kBenignMarkers) {
      if (line.find(marker) != std::string::npos) return false;
    }
  }
  return true;
}

std::string FirstScriptTarget(const Machine& machine, const TextList& targets) {
  for (const std::string& target : targets) {
    std::string lower = LowerCase(target);
    if (lower.find(".exe") == std::string::npos && lower.find(".vbs") == std::string::npos &&
        lower.find(".vbe") == std::string::npos) {
      continue;
    }
    std::optional<FileInfo> info = GetFileInfo(machine, target);
    if (info && info->kind == EntryKind::kRegular) return target;
  }
  return "";
}

namespace {

struct AutorunVirus {
  std::string code;
  std::string target;
};

AutorunVirus ReadAutorunVirus(const Context& context) {
  const Machine& machine = context.machine();
  for (char letter : GetFixedDrives(machine)) {
    std::string root = std::string(1, letter) + ":\\";
    if (!IsSuspiciousAutorun(machine, root)) continue;
    std::string target = FirstScriptTarget(machine, GetAutorunTargets(machine, root));
    if (target.empty()) continue;
    std::string code = FileCode(machine, target);
    if (code.empty() || code == kCodeOfNothing) continue;
    return {std::move(code), std::move(target)};
  }
  return {};
}

}  // namespace

std::string AutorunVirusCode(const Context& context, ScanState& state) {
  if (state.autorun_virus_code) return *state.autorun_virus_code;
  AutorunVirus virus = ReadAutorunVirus(context);
  if (!virus.code.empty()) {
    // The bytes are taken now: the file may be cleaned away before the code is used.
    std::optional<std::string> digest = FileDigest(context.machine(), virus.target);
    state.autorun_virus_digest = digest.value_or("");
    state.autorun_virus_code = virus.code;
  }
  return virus.code;
}

std::string ReadAutorunVirusCode(const Context& context) { return ReadAutorunVirus(context).code; }

}  // namespace tvx
