// The judgements on what a drive shows the Linux desktop, by content and name alone (no file
// system): launchers and folder settings (key files), auto-open and auto-start files, the
// names of programs and the targets of links. detect/linux_threats.h walks a drive with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tvx {

enum class LinuxSeverity { kNone, kLow, kMedium, kHigh };
std::string_view SeverityText(LinuxSeverity severity);  // "low", "medium", "high"

struct LinuxVerdict {
  LinuxSeverity severity = LinuxSeverity::kNone;
  std::string reason;  // what gave the severity, in a few words ("Exec starts a shell")
};

// What the checks of launcher content know of the file's place on the drive.
struct LauncherPlace {
  std::string file_name;      // the exact name on disk
  bool content_only = false;  // recognised by its first bytes, not by its name
  bool hidden_twin = false;   // a hidden folder of the same name stands beside it
  std::string drive_native;   // the drive's native root (a path below it is the drive's)
};

// A launcher's text: high when Type=Application starts a shell, an interpreter, a downloader,
// wine or a file of the drive; medium for Type=Link to a file of the drive or a remote address;
// one step higher when it is dressed as a folder or document (icon, name, double extension, no
// launcher suffix, a hidden folder of its name beside it). A launcher of an ordinary program
// that is not dressed up is no finding.
LinuxVerdict JudgeLauncher(std::string_view text, const LauncherPlace& place);
// Expansions in a key file: a "[$e]" marker, "$(" or a backtick in a value (for a launcher,
// outside its Exec), an Icon= in /dev, /proc or /sys; for a ".directory" file an Icon= outside
// the drive is low.
LinuxVerdict JudgeExpansions(std::string_view text, std::string_view drive_native,
                             bool is_directory_file);
// True when a file's first bytes make it a launcher for the desktop's type sniffing.
bool HasLauncherMagic(std::string_view prefix);

// The path an auto-open file names: its first line without surrounding blanks ("" for none).
std::string AutoOpenPath(std::string_view text);
// That path by its text alone: absolute, leaving the drive, an address, or naming a program,
// script, launcher, shortcut or web page by its extension.
LinuxVerdict JudgeAutoOpenPath(std::string_view path);
// ".autoopen" and "autoopen", exactly.
bool IsAutoOpenName(std::string_view name);

// The names the desktop runs after a mount (".autorun", "autorun", "autorun.sh"): exactly
// such a name is medium, another letter case of one low.
LinuxVerdict JudgeAutostartName(std::string_view name, bool regular);
// The script behind such a name, raised to high when executable, when it is autorun.sh, or
// when its text fetches, decodes or starts files of the drive.
LinuxVerdict JudgeAutostartScript(std::string_view name, LinuxVerdict by_name, bool executable,
                                  std::string_view text);

// A program (ELF or "#!" script with an execute bit) named like a document ("x.pdf.sh", a
// direction-turning character) or like the hidden folder beside it.
LinuxVerdict JudgeProgramName(std::string_view name, bool hidden_twin);
// A name whose extension the desktop's type table knows (documents, pictures, media, archives,
// programs and scripts): the desktop takes such a file for that type, not by its content.
bool HasKnownTypeExtension(std::string_view name);
// A document's extension before the name's own ("report.pdf.sh"), or a direction-turning
// character in it.
bool NamePosesAsDocument(std::string_view name);
// The name without its last extension ("Photos" of "Photos.sh").
std::string NameStem(std::string_view name);
// A link `depth` folders below the root pointing to `target`: absolute (high into the system
// or a home folder) or leaving the drive through "..".
LinuxVerdict JudgeLinkTarget(std::string_view target, size_t depth);
// Names that run commands in a careless script or thumbnailer ("$(...)", "`...`", ";", "|", a
// line break) or that pass for an option ("-rf").
bool IsInjectionName(std::string_view name);
// The member names of a comic book archive by its name's extension (".cbz": the ZIP's local
// headers,
// ".cbt": the tar headers, GNU long names too), read through `read(offset, length)` (which gives
// fewer bytes at the end of the file), at most kMaxArchiveMembers; empty for other archives.
// A header that cannot be followed ends the list.
using RangeReader = std::function<std::string(uint64_t offset, size_t length)>;
inline constexpr size_t kMaxArchiveMembers = 4096;
std::vector<std::string> ComicArchiveMembers(std::string_view name, uint64_t size,
                                             const RangeReader& read);
// True for the extensions of the comic book archives a thumbnailer unpacks.
bool IsComicArchiveName(std::string_view name);

// An ELF file or a "#!" script.
bool IsProgramContent(std::string_view prefix);

}  // namespace tvx
