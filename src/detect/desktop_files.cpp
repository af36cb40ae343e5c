/*
 * Judges what a Linux desktop might run or open from a mounted drive: launchers, key files with
 * shell expansions, autostart and auto-open files, program and link names, link targets, and the
 * member names of comic archives. Each judgement returns a LinuxVerdict with a severity and a
 * reason. Raise only ever lifts the severity, so when several traits reach the same level the
 * first one's reason stands. The name tables are compared as exact text. The archive walkers read
 * only through the caller's RangeReader and stop after kMaxArchiveMembers names.
 */
#include "detect/desktop_files.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/ascii.h"
#include "detect/key_file.h"

namespace tvx {
namespace {

// The desktop's type sniffing finds a launcher's group header within its first 32 bytes.
constexpr size_t kLauncherMagicWindow = 32;

// Matched exactly in JudgeAutostartName; a name that differs only in letter case, such as
// "AUTORUN.SH", is judged only kLow.
constexpr std::string_view kAutostartNames[] = {".autorun", "autorun", "autorun.sh"};
// Compared exactly by IsAutoOpenName, with no case folding.
constexpr std::string_view kAutoOpenNames[] = {".autoopen", "autoopen"};

// Extensions of the owner's documents, pictures and folders' usual content: a program named
// "x.pdf.sh" poses as one.
constexpr std::string_view kDocumentExtensions[] = {
    "pdf",  "doc",  "docx", "xls", "xlsx", "ppt",  "pptx", "odt", "ods", "odp", "odg",
    "rtf",  "txt",  "md",   "csv", "jpg",  "jpeg", "png",  "gif", "bmp", "tif", "tiff",
    "webp", "heic", "svg",  "mp3", "wav",  "ogg",  "flac", "m4a", "mp4", "avi", "mkv",
    "mov",  "wmv",  "zip",  "rar", "7z",   "epub", "htm",  "html"};
// What an auto-open file must not name: programs, scripts, launchers, shortcuts, web pages.
constexpr std::string_view kRunnableExtensions[] = {
    "sh",       "bash",    "zsh",    "csh",  "py",  "pl",    "rb",    "php", "js",
    "jse",      "vbs",     "vbe",    "wsf",  "hta", "exe",   "com",   "bat", "cmd",
    "scr",      "pif",     "msi",    "lnk",  "jar", "run",   "bin",   "ps1", "elf",
    "appimage", "desktop", "kdelnk", "html", "htm", "xhtml", "shtml", "svg"};

// Further types the desktop knows by extension that a drive commonly carries.
constexpr std::string_view kOtherKnownExtensions[] = {
    "dll",  "sys",  "inf", "ini",  "log",     "xml",   "json", "dat", "iso", "img", "cab",  "tmp",
    "bak",  "db",   "url", "ico",  "ttf",     "otf",   "css",  "c",   "h",   "cpp", "java", "tex",
    "gz",   "bz2",  "xz",  "zst",  "tar",     "tgz",   "deb",  "rpm", "apk", "flv", "webm", "aac",
    "wma",  "m4v",  "mpg", "mpeg", "3gp",     "psd",   "raw",  "cr2", "nef", "dng", "pps",  "ppsx",
    "xlsm", "docm", "odf", "key",  "numbers", "pages", "vcf",  "ics", "srt", "sub", "nfo",  "sfv"};

// Compared with the base name of the started program, so "/usr/bin/bash" matches "bash"; terminal
// emulators count with the shells.
constexpr std::string_view kShells[] = {"sh",
                                        "bash",
                                        "dash",
                                        "zsh",
                                        "ksh",
                                        "mksh",
                                        "csh",
                                        "tcsh",
                                        "fish",
                                        "ash",
                                        "busybox",
                                        "xterm",
                                        "konsole",
                                        "gnome-terminal",
                                        "x-terminal-emulator"};
// IsInterpreter strips a version suffix before comparing, so "python3.11" and "lua5.4" are found
// in this list.
constexpr std::string_view kInterpreters[] = {
    "python", "python2",   "python3", "perl",  "ruby",    "php",  "node", "nodejs",
    "lua",    "luajit",    "tclsh",   "wish",  "java",    "awk",  "gawk", "mawk",
    "pwsh",   "osascript", "expect",  "guile", "Rscript", "deno", "bun"};
// Checked only against the program a launcher's Exec starts; these words elsewhere in the command
// are caught only through kFetchMarkers.
constexpr std::string_view kDownloaders[] = {"curl",   "wget", "nc",   "ncat", "netcat", "socat",
                                             "aria2c", "ftp",  "tftp", "scp",  "rsync"};
// Any of these as the started program means the launcher runs a Windows program.
constexpr std::string_view kWine[] = {"wine", "wine64", "wineconsole", "wine-stable",
                                      "wine-development"};
// Text in a command or script that fetches, decodes or starts something else.
constexpr std::string_view kFetchMarkers[] = {
    "curl ",      "wget ",   "base64 -d", "base64 --decode", "sh -c",
    "bash -c",    "| sh",    "|sh",       "| bash",          "python -c",
    "python3 -c", "perl -e", "/dev/tcp/", "nc -e",           "chmod +x"};
// Text that reaches other files of the drive the script or launcher lies on.
constexpr std::string_view kDriveMarkers[] = {"%k", "$(dirname", "`dirname",    "$0",
                                              "./", "/media/",   "/run/media/", "/mnt/"};
// Icons a launcher borrows to pass for a folder or a document.
constexpr std::string_view kImitatedIconPrefixes[] = {
    "folder", "inode-directory",    "x-office-",       "application-pdf", "image-",
    "text-",  "application-msword", "application-vnd", "user-home",       "drive-"};
// Folders a link may not point into.
constexpr std::string_view kSensitiveRoots[] = {"/dev",  "/proc",     "/sys",  "/etc",    "/home",
                                                "/root", "/run/user", "/boot", "/var/lib"};

// Exact, case-sensitive comparison with each entry of the table.
template <size_t N>
bool IsOneOf(std::string_view text, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), text) != std::end(list);
}

// Substring test: true when any entry occurs anywhere in `text`, for example "chmod +x" inside a
// longer script.
template <size_t N>
bool HoldsAny(std::string_view text, const std::string_view (&list)[N]) {
  return std::any_of(std::begin(list), std::end(list),
                     [&](std::string_view needle) { return text.find(needle) != text.npos; });
}

// Moves a verdict up one step. Anything at kMedium or above becomes kHigh, and a lower level moves
// to the next enumerator value. This keeps the costume step in JudgeLauncher from going past
// kHigh.
LinuxSeverity Raised(LinuxSeverity severity) {
  return severity >= LinuxSeverity::kMedium
             ? LinuxSeverity::kHigh
             : static_cast<LinuxSeverity>(static_cast<int>(severity) + 1);
}

// Strictly greater only: a later trait at the same level keeps the earlier reason. For example, an
// Exec that starts a shell and also fetches stays "Exec starts a shell".
void Raise(LinuxVerdict& verdict, LinuxSeverity at_least, std::string_view reason) {
  if (at_least <= verdict.severity) return;
  verdict.severity = at_least;
  verdict.reason = reason;
}

// The extension (lower case, without the dot) of the last `skip`+1-th dot part: 0 the last.
std::string Extension(std::string_view name, int skip = 0) {
  // Drops `skip` trailing dot parts first. A dot at position 0 marks a hidden name, not an
  // extension, so ".autorun" has none. Example: "Report.PDF.sh" with skip 1 becomes "Report.PDF",
  // which gives "pdf".
  for (int i = 0; i < skip; ++i) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "";
    name = name.substr(0, dot);
  }
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  return LowerCase(name.substr(dot + 1));
}

// The name without its last extension. A name whose only dot leads it, such as ".autoopen", is
// returned whole.
std::string Stem(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

// A name with a document's extension inside it, before its own ("report.pdf.sh").
bool HasDoubleExtension(std::string_view name) {
  // Needs a last extension as well as a document extension before it. "report.pdf.sh" is true,
  // while "report.pdf" is false because "report" has no second extension.
  return !Extension(name).empty() && IsOneOf(Extension(name, 1), kDocumentExtensions);
}

// Characters that turn the rest of a name around or hide its real end: U+202A..U+202E and
// U+2066..U+2069.
bool HasBidiControl(std::string_view name) {
  // Scans the UTF-8 bytes: U+202A..U+202E are E2 80 AA..AE and U+2066..U+2069 are E2 81 A6..A9.
  // The bound i + 2 < size keeps all three bytes inside the name.
  for (size_t i = 0; i + 2 < name.size(); ++i) {
    if (static_cast<unsigned char>(name[i]) != 0xE2) continue;
    const auto b1 = static_cast<unsigned char>(name[i + 1]);
    const auto b2 = static_cast<unsigned char>(name[i + 2]);
    if (b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) return true;
    if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) return true;
  }
  return false;
}

// The words of a command line as the desktop splits Exec= (blanks, double quotes, backslash).
std::vector<std::string> CommandWords(std::string_view command) {
  // A backslash takes the next character literally, even inside quotes; a backslash at the very
  // end is kept as is. A quote marks a word as present, so "" yields an empty word. An unclosed
  // quote runs to the end. Example: sh -c "echo a" gives sh, -c and echo a.
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  bool any = false;
  for (size_t i = 0; i < command.size(); ++i) {
    char c = command[i];
    if (c == '\\' && i + 1 < command.size()) {
      word += command[++i];
      any = true;
    } else if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (any) words.push_back(std::move(word));
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(std::move(word));
  return words;
}

std::string_view BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The program a command starts, past "env" and its assignments.
std::string ProgramOf(const std::vector<std::string>& words) {
  // Skips every word whose base name is env, every word starting with '-', and any assignment
  // without a '/'. Example: "env -i FOO=1 python3 x.py" gives "python3". A word such as "A=/x"
  // holds a '/' and is taken as the program. An empty result means no program word.
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (BaseName(word) == "env" || word.starts_with('-')) continue;
    if (word.find('=') != std::string::npos && word.find('/') == std::string::npos) continue;
    return word;
  }
  return "";
}

// "python3.11" and "python3" count as "python3"/"python".
bool IsInterpreter(std::string_view name) {
  // Removes trailing digits and dots one at a time and checks each shortening. For example
  // "python3.11" is tried as "python3.11", "python3.1", "python3." and then "python3", which
  // matches. The last check covers names without such a suffix.
  while (!name.empty() &&
         (std::isdigit(static_cast<unsigned char>(name.back())) || name.back() == '.')) {
    if (IsOneOf(name, kInterpreters)) return true;
    name.remove_suffix(1);
  }
  return IsOneOf(name, kInterpreters);
}

// The program categories exclude each other, but the marker checks look at the whole Exec text
// independently. The relative-path branch flags "bin/run" or "./x": paths with a '/' that do not
// start at the root. All raises here are kHigh, so the reason is the first trait found.
LinuxVerdict JudgeCommand(std::string_view exec) {
  LinuxVerdict verdict;
  const std::vector<std::string> words = CommandWords(exec);
  const std::string program = ProgramOf(words);
  const std::string_view base = BaseName(program);
  if (IsOneOf(base, kShells)) {
    Raise(verdict, LinuxSeverity::kHigh, "Exec starts a shell");
  } else if (IsInterpreter(base)) {
    Raise(verdict, LinuxSeverity::kHigh, "Exec starts an interpreter");
  } else if (IsOneOf(base, kDownloaders)) {
    Raise(verdict, LinuxSeverity::kHigh, "Exec starts a downloader");
  } else if (IsOneOf(base, kWine)) {
    Raise(verdict, LinuxSeverity::kHigh, "Exec starts a Windows program through wine");
  } else if (!program.empty() && program.front() != '/' && program.find('/') != std::string::npos) {
    Raise(verdict, LinuxSeverity::kHigh, "Exec starts a file of the drive");
  }
  if (HoldsAny(exec, kFetchMarkers))
    Raise(verdict, LinuxSeverity::kHigh, "Exec fetches or decodes");
  if (HoldsAny(exec, kDriveMarkers)) {
    Raise(verdict, LinuxSeverity::kHigh, "Exec starts a file of the drive");
  }
  if (exec.find("$(") != exec.npos || exec.find('`') != exec.npos) {
    Raise(verdict, LinuxSeverity::kHigh, "Exec holds a command substitution");
  }
  return verdict;
}

// Compares the lower-case base name without its extension, so an Icon of "/x/Folder.png" becomes
// "folder" and matches.
bool ImitatesByIcon(std::string_view icon) {
  std::string name = LowerCase(BaseName(icon));
  name = Stem(name);
  return std::any_of(std::begin(kImitatedIconPrefixes), std::end(kImitatedIconPrefixes),
                     [&](std::string_view prefix) { return name.starts_with(prefix); });
}

// Only the first eight characters are lower-cased, which is enough for the longest scheme listed
// ("https:"). The scheme test ignores letter case.
bool IsRemoteUrl(std::string_view url) {
  const std::string lower = LowerCase(url.substr(0, std::min<size_t>(url.size(), 8)));
  return lower.starts_with("http:") || lower.starts_with("https:") || lower.starts_with("ftp:") ||
         lower.starts_with("smb:") || lower.starts_with("sftp:") || lower.starts_with("dav:") ||
         lower.starts_with("davs:") || lower.starts_with("nfs:");
}

// The KDE group is used only when it is the file's first group; otherwise keys are looked up under
// "Desktop Entry".
std::string_view LauncherGroup(const KeyFile& file) {
  if (file.first_group == "KDE Desktop Entry") return "KDE Desktop Entry";
  return "Desktop Entry";
}

// A path that leaves the folder `depth` levels below the drive's root through "..".
bool EscapesRoot(std::string_view relative, size_t depth) {
  // Starts at `depth` and counts +1 for each ordinary component and -1 for each "..". Empty and
  // "." parts are ignored. Example at depth 0: "a/../../b" goes 1, 0, -1 and escapes. At depth 1,
  // "../x" ends at 1 and does not.
  long level = static_cast<long>(depth);
  while (!relative.empty()) {
    size_t slash = relative.find('/');
    std::string_view part = relative.substr(0, slash);
    relative.remove_prefix(slash == std::string_view::npos ? relative.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (--level < 0) return true;
    } else {
      ++level;
    }
  }
  return false;
}

// A path starting with "~" always counts as a home folder. A root must end at a component
// boundary, so "/etc/x" matches but "/etcetera" does not.
bool InSensitiveFolder(std::string_view path) {
  if (path.starts_with("~")) return true;
  return std::any_of(
      std::begin(kSensitiveRoots), std::end(kSensitiveRoots), [&](std::string_view root) {
        return path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/');
      });
}

// An empty folder contains nothing. Otherwise the path must equal the folder, or continue past a
// '/'. Example: "/media/u/D/x" is below "/media/u/D", but "/media/u/Drive" is not.
bool IsBelow(std::string_view path, std::string_view folder) {
  if (folder.empty() || !path.starts_with(folder)) return false;
  return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

}  // namespace

// Any value not named here, including a default verdict's, reads "none".
std::string_view SeverityText(LinuxSeverity severity) {
  switch (severity) {
    case LinuxSeverity::kLow:
      return "low";
    case LinuxSeverity::kMedium:
      return "medium";
    case LinuxSeverity::kHigh:
      return "high";
    default:
      return "none";
  }
}

// "[Desktop Entry]" may appear anywhere in the first kLauncherMagicWindow bytes, for example after
// a comment line. The KDE header must open the text.
bool HasLauncherMagic(std::string_view prefix) {
  return prefix.substr(0, kLauncherMagicWindow).find("[Desktop Entry]") != std::string_view::npos ||
         prefix.starts_with("[KDE Desktop Entry]");
}

// A missing Type is taken as Application, and an Application with no or empty Exec yields an empty
// verdict. Only Application and Link types are judged. A Link counts when its URL is remote or
// points into the drive; "file:" without "///" and any value not starting with '/' count as
// relative. A Link to an absolute path elsewhere yields nothing.
LinuxVerdict JudgeLauncher(std::string_view text, const LauncherPlace& place) {
  const KeyFile file = ReadKeyFile(text);
  const std::string_view group = LauncherGroup(file);
  const KeyFileEntry* type = file.Find(group, "Type");
  const std::string type_name = type ? type->value : "Application";
  LinuxVerdict verdict;
  if (type_name == "Application") {
    const KeyFileEntry* exec = file.Find(group, "Exec");
    if (!exec || exec->value.empty()) return verdict;
    verdict = JudgeCommand(exec->value);
    // A launcher of an ordinary program is the owner's business until it dresses up.
    Raise(verdict, LinuxSeverity::kLow, "a launcher");
  } else if (type_name == "Link") {
    const KeyFileEntry* url = file.Find(group, "URL");
    if (!url || url->value.empty()) return verdict;
    const std::string& target = url->value;
    const bool local_file =
        target.starts_with("file:") ? !target.starts_with("file:///") : target.front() != '/';
    if (IsRemoteUrl(target)) {
      Raise(verdict, LinuxSeverity::kMedium, "a link to a remote address");
    } else if (local_file || HoldsAny(target, kDriveMarkers) ||
               IsBelow(target, place.drive_native)) {
      Raise(verdict, LinuxSeverity::kMedium, "a link to a file of the drive");
    } else {
      return verdict;
    }
  } else {
    return verdict;
  }
  // The costume: each trait of a folder or a document raises the launcher one step.
  const KeyFileEntry* icon = file.Find(group, "Icon");
  // Each later costume check overwrites `costume`, so the reason names the last trait found.
  // Whatever the number of traits, the launcher is raised one step.
  const KeyFileEntry* name = file.Find(group, "Name");
  std::string_view costume;
  if (icon && ImitatesByIcon(icon->value)) costume = "with a folder's or document's icon";
  if (name && IsOneOf(Extension(name->value), kDocumentExtensions)) {
    costume = "named like a document";
  }
  if (HasDoubleExtension(place.file_name) || HasBidiControl(place.file_name)) {
    costume = "named like a document";
  }
  if (place.content_only) costume = "without the launcher suffix";
  if (place.hidden_twin) costume = "beside a hidden folder of its name";
  // Example: Exec=firefox with Icon=folder is kLow after the Raise above, goes up one step, and
  // reads "a launcher, with a folder's or document's icon". A shell launcher is already kHigh and
  // only gains the text.
  if (!costume.empty()) {
    verdict.severity = Raised(verdict.severity);
    verdict.reason += ", ";
    verdict.reason += costume;
  } else if (verdict.severity == LinuxSeverity::kLow) {
    return {};
  }
  return verdict;
}

// In a launcher, Exec is left to JudgeCommand, but in a directory file every key's command
// substitution counts. An Icon under /dev, /proc or /sys is kHigh. In a directory file, an
// absolute or "~" Icon outside the drive is kLow.
LinuxVerdict JudgeExpansions(std::string_view text, std::string_view drive_native,
                             bool is_directory_file) {
  const KeyFile file = ReadKeyFile(text);
  LinuxVerdict verdict;
  for (const KeyFileEntry& entry : file.entries) {
    if (entry.expand) {
      Raise(verdict, LinuxSeverity::kHigh, "a value expanded by the shell ([$e])");
    } else if ((is_directory_file || entry.key != "Exec") &&
               (entry.value.find("$(") != std::string::npos ||
                entry.value.find('`') != std::string::npos)) {
      Raise(verdict, LinuxSeverity::kHigh, "a command substitution in " + entry.key);
    }
    if (entry.key != "Icon") continue;
    const std::string& icon = entry.value;
    if (icon.starts_with("/dev/") || icon.starts_with("/proc/") || icon.starts_with("/sys/")) {
      Raise(verdict, LinuxSeverity::kHigh, "an icon read from a device");
    } else if (is_directory_file && (icon.starts_with('/') || icon.starts_with('~')) &&
               !IsBelow(icon, drive_native)) {
      Raise(verdict, LinuxSeverity::kLow, "an icon outside the drive");
    }
  }
  return verdict;
}

// Only the first line counts, trimmed of blanks and a trailing CR. Example: "  docs/a.pdf\r\nmore"
// gives "docs/a.pdf".
std::string AutoOpenPath(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return std::string(line);
}

// An empty path is no finding. An absolute or "~" path is kHigh only inside a sensitive folder;
// every other trait here is kMedium. A relative path is checked for escape from the drive's root
// at depth 0.
LinuxVerdict JudgeAutoOpenPath(std::string_view path) {
  LinuxVerdict verdict;
  if (path.empty()) return verdict;
  if (path.starts_with('/') || path.starts_with('~')) {
    Raise(verdict, InSensitiveFolder(path) ? LinuxSeverity::kHigh : LinuxSeverity::kMedium,
          "opens a path outside the drive");
  } else if (EscapesRoot(path, 0)) {
    Raise(verdict, LinuxSeverity::kMedium, "opens a path that leaves the drive");
  }
  if (path.find("://") != std::string_view::npos) {
    Raise(verdict, LinuxSeverity::kMedium, "opens an address");
  }
  if (IsOneOf(Extension(BaseName(path)), kRunnableExtensions)) {
    Raise(verdict, LinuxSeverity::kMedium, "opens a program, script, launcher or web page");
  }
  return verdict;
}

// Exact names are kMedium, and the reason tells a regular file from a link. Case-only matches are
// kLow, and other names get an empty verdict.
LinuxVerdict JudgeAutostartName(std::string_view name, bool regular) {
  if (IsOneOf(name, kAutostartNames)) {
    return {LinuxSeverity::kMedium,
            regular ? "a file the desktop offers to run after mounting"
                    : "a link named like a file the desktop runs after mounting"};
  }
  for (std::string_view known : kAutostartNames) {
    if (EqualsNoCase(name, known)) {
      return {LinuxSeverity::kLow, "named like a file the desktop runs after mounting"};
    }
  }
  return {};
}

// Only a kMedium verdict from JudgeAutostartName is judged further, so kLow and empty verdicts
// pass through unchanged. Fetch markers are checked before drive markers, and the drive markers
// are not checked once a fetch marker is found.
LinuxVerdict JudgeAutostartScript(std::string_view name, LinuxVerdict by_name, bool executable,
                                  std::string_view text) {
  LinuxVerdict verdict = std::move(by_name);
  if (verdict.severity != LinuxSeverity::kMedium) return verdict;
  // autorun.sh is run through /bin/sh: a drive mounted noexec does not stop it.
  if (name == "autorun.sh") Raise(verdict, LinuxSeverity::kHigh, "a script the desktop runs");
  if (executable) {
    Raise(verdict, LinuxSeverity::kHigh, "an executable autostart file");
  }
  if (HoldsAny(text, kFetchMarkers)) {
    Raise(verdict, LinuxSeverity::kHigh, "an autostart file that fetches or decodes");
  } else if (HoldsAny(text, kDriveMarkers)) {
    Raise(verdict, LinuxSeverity::kHigh, "an autostart file that starts files of the drive");
  }
  return verdict;
}

// Exact, case-sensitive match with kAutoOpenNames.
bool IsAutoOpenName(std::string_view name) { return IsOneOf(name, kAutoOpenNames); }

std::string NameStem(std::string_view name) { return Stem(name); }

// False for a name without a dot or with only a leading one. Otherwise the lower-case last
// extension must appear in one of the three tables.
bool HasKnownTypeExtension(std::string_view name) {
  const std::string extension = Extension(name);
  return !extension.empty() &&
         (IsOneOf(extension, kDocumentExtensions) || IsOneOf(extension, kRunnableExtensions) ||
          IsOneOf(extension, kOtherKnownExtensions));
}

bool NamePosesAsDocument(std::string_view name) {
  return HasDoubleExtension(name) || HasBidiControl(name);
}

// Checked in this order, and the first trait found gives the verdict: a reversing character, then
// a document's double extension, then a hidden folder of the same name.
LinuxVerdict JudgeProgramName(std::string_view name, bool hidden_twin) {
  if (HasBidiControl(name)) return {LinuxSeverity::kHigh, "a program whose name turns around"};
  if (HasDoubleExtension(name)) return {LinuxSeverity::kHigh, "a program named like a document"};
  if (hidden_twin)
    return {LinuxSeverity::kHigh, "a program named like the hidden folder beside it"};
  return {};
}

// `depth` is how many folders below the drive's root the link lies. Example at depth 1: "../../x"
// reaches -1 and is a kMedium escape. An absolute target is kHigh only inside a sensitive folder.
LinuxVerdict JudgeLinkTarget(std::string_view target, size_t depth) {
  if (target.starts_with('/')) {
    if (InSensitiveFolder(target)) {
      return {LinuxSeverity::kHigh, "a link into the system or a home folder"};
    }
    return {LinuxSeverity::kMedium, "a link to an absolute path"};
  }
  if (EscapesRoot(target, depth)) return {LinuxSeverity::kMedium, "a link that leaves the drive"};
  return {};
}

// A leading '-' would read as an option. "$(", a backquote, ';', '|' or a newline would act in a
// shell command that uses the name.
bool IsInjectionName(std::string_view name) {
  return name.starts_with('-') || name.find("$(") != name.npos ||
         name.find_first_of("`;|\n") != name.npos;
}

// An ELF header or a "#!" interpreter line.
bool IsProgramContent(std::string_view prefix) {
  return prefix.starts_with(
             "\x7f"
             "ELF") ||
         prefix.starts_with("#!");
}

namespace {

// Least significant byte first, with `length` at most 8. Example: bytes 34 12 give 0x1234. The
// caller must keep offset + length within `bytes`.
uint64_t LittleEndian(std::string_view bytes, size_t offset, size_t length) {
  uint64_t value = 0;
  for (size_t i = length; i > 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + i - 1]);
  }
  return value;
}

std::string UntilNul(std::string_view bytes) {
  return std::string(bytes.substr(0, bytes.find('\0')));
}

// Walks the local headers from offset 0 and stops at the first block that is not one, at the
// member cap or at a size it cannot step over. The name is listed before that check, so the last
// reachable member still appears. The next > size break keeps offset ≤ size, so size - offset
// cannot wrap. Example: name 9, extra 0, data 100 at offset 0 gives next = 139.
std::vector<std::string> ZipMembers(uint64_t size, const RangeReader& read) {
  constexpr size_t kHeader = 30;
  std::vector<std::string> names;
  uint64_t offset = 0;
  while (names.size() < kMaxArchiveMembers && size - offset >= kHeader) {
    const std::string header = read(offset, kHeader);
    if (header.size() < kHeader || !header.starts_with("PK\x03\x04")) break;
    const uint64_t flags = LittleEndian(header, 6, 2);
    const uint64_t packed = LittleEndian(header, 18, 4);
    const uint64_t name_length = LittleEndian(header, 26, 2);
    const uint64_t extra_length = LittleEndian(header, 28, 2);
    names.push_back(read(offset + kHeader, static_cast<size_t>(name_length)));
    // A size given only after the data (bit 3), or in a ZIP64 field, cannot be stepped over.
    if (((flags & 8) != 0 && packed == 0) || packed == 0xFFFFFFFF) break;
    const uint64_t next = offset + kHeader + name_length + extra_length + packed;
    if (next <= offset || next > size) break;
    offset = next;
  }
  return names;
}

// Leading NULs and blanks are skipped, and the first one after a digit ends the number. A
// non-octal character fails. The shift test stops value * 8 from overflowing. An all-blank field
// gives 0. Example: "00000000144" gives 100.
std::optional<uint64_t> OctalField(std::string_view field) {
  uint64_t value = 0;
  bool any = false;
  for (char c : field) {
    if (c == '\0' || c == ' ') {
      if (any) break;
      continue;
    }
    if (c < '0' || c > '7' || value > (UINT64_MAX >> 3)) return std::nullopt;
    value = value * 8 + static_cast<uint64_t>(c - '0');
    any = true;
  }
  return value;
}

// An all-zero 512-byte block ends the walk. A ustar prefix is joined before the name. The data is
// rounded up to whole blocks: a length of 100 takes one block, so next = offset + 1024. A size
// larger than the file, or a next offset that wraps or passes the end, stops the walk.
std::vector<std::string> TarMembers(uint64_t size, const RangeReader& read) {
  constexpr size_t kBlock = 512;
  constexpr size_t kLongNameLimit = 4096;
  std::vector<std::string> names;
  uint64_t offset = 0;
  while (names.size() < kMaxArchiveMembers && size - offset >= kBlock) {
    const std::string header = read(offset, kBlock);
    if (header.size() < kBlock || header.find_first_not_of('\0') == std::string::npos) break;
    std::optional<uint64_t> length = OctalField(std::string_view(header).substr(124, 12));
    if (!length || *length > size) break;
    const char type = header[156];
    std::string name = UntilNul(std::string_view(header).substr(0, 100));
    if (std::string_view(header).substr(257, 5) == "ustar") {
      const std::string prefix = UntilNul(std::string_view(header).substr(345, 155));
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    // A GNU long name is the content of its own entry, for the entry after it.
    if (type == 'L') {
      // The long name, at most kLongNameLimit bytes, is listed in place of the 'L' entry itself;
      // the following entry is then listed with its own header name.
      name = UntilNul(
          read(offset + kBlock, static_cast<size_t>(std::min<uint64_t>(*length, kLongNameLimit))));
    }
    names.push_back(std::move(name));
    const uint64_t blocks = (*length + kBlock - 1) / kBlock;
    const uint64_t next = offset + kBlock + blocks * kBlock;
    if (next <= offset || next > size) break;
    offset = next;
  }
  return names;
}

}  // namespace

// The extension is lower-cased, so "X.CBZ" is read as a zip. Only cbz and cbt are walked; any
// other name gives an empty list.
std::vector<std::string> ComicArchiveMembers(std::string_view name, uint64_t size,
                                             const RangeReader& read) {
  const std::string extension = Extension(name);
  if (extension == "cbz") return ZipMembers(size, read);
  if (extension == "cbt") return TarMembers(size, read);
  return {};
}

// Also true for cbr and cb7, whose members ComicArchiveMembers does not list.
bool IsComicArchiveName(std::string_view name) {
  const std::string extension = Extension(name);
  return extension == "cbz" || extension == "cbt" || extension == "cbr" || extension == "cb7";
}

}  // namespace tvx
