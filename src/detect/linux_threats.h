// Threats a removable drive carries to the Linux desktop it is plugged into: files the desktop
// offers to run after a mount, launchers posing as folders or documents, folder settings that
// run commands as they are read, programs named like documents, names that attack careless
// scripts, and links that reach out of the drive.
//
// Each finding names its rule (a threat name and a fixed code) and a severity. A low one is
// reported only (the file may well be the owner's); medium and high ones are removed like every
// other finding, links by removing the link itself. A name that attacks scripts is only ever
// reported, and so are FIFOs, sockets and device nodes, which hold no content to keep.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "detect/desktop_files.h"
#include "detect/suspect_file.h"

namespace tvx {

class JobControl;
class Machine;

inline constexpr char kLinuxAutorunName[] = "Tvx.Linux.Autorun";
inline constexpr char kLinuxLauncherName[] = "Tvx.Linux.Launcher";
inline constexpr char kLinuxDirectoryExecName[] = "Tvx.Linux.DirectoryExec";
inline constexpr char kLinuxDisguisedProgramName[] = "Tvx.Linux.DisguisedProgram";
inline constexpr char kLinuxAutoOpenName[] = "Tvx.Linux.AutoOpen";
inline constexpr char kLinuxEscapingLinkName[] = "Tvx.Linux.EscapingLink";
inline constexpr char kLinuxInjectionNameName[] = "Tvx.Linux.InjectionName";

// The fixed code of the rule behind a threat name ("linux-launcher" for Tvx.Linux.Launcher);
// empty for a threat no rule of this kind found.
std::string_view LinuxRuleCode(std::string_view threat);

struct LinuxThreat {
  FileThreat file;  // name, paths; removable false for what is only reported
  LinuxSeverity severity = LinuxSeverity::kNone;
  std::string reason;
};

// The findings on `root` (a drive root "E:\" or its native folder), with its sub-folders when
// `recursive`; empty unless `root` is a removable drive. One finding per entry, the gravest.
// Nothing on the drive is changed; files are read only up to a small prefix, through the
// walk's folder handles, never through a link.
std::vector<LinuxThreat> FindLinuxThreats(const Machine& machine, std::string_view root,
                                          bool recursive, std::stop_token stop = {});

// Reports each finding to the job as found (what is not removable as reported only), with its
// severity and reason as the row's note, and returns them as file threats.
std::vector<FileThreat> ReportLinuxThreats(const std::vector<LinuxThreat>& threats,
                                           JobControl* job);

}  // namespace tvx
