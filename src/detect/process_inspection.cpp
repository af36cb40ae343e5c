/*
 * Reads a process's image path and command line from the process table, and decides whether a
 * process is critical. A process is critical when the table marks it protected, or when its image
 * path equals the native session-manager form exactly, or matches one of a fixed list of system
 * programs.
 */
#include "detect/process_inspection.h"

#include "base/ascii.h"
#include "data/definitions.h"
#include "data/path_macros.h"
#include "platform/process.h"

namespace tvx {
namespace {

// winlogon.exe is listed twice, as the system's own list has it.
constexpr std::string_view kCriticalPrograms =
    "%systemroot%\\winlogon.exe,%systemroot%\\smss.exe,%systemroot%\\csrss.exe,"
    "%systemroot%\\winlogon.exe,%systemroot%\\services.exe,%systemroot%\\lsass.exe,"
    "%systemroot%\\svchost.exe,%systemroot%\\spoolsv.exe,%systemroot%\\alg.exe";

// The native form the session manager reports itself with; compared exactly.
constexpr std::string_view kNativeSmss = "\\SystemRoot\\System32\\smss.exe";

}  // namespace

std::string GetProcessPath(const ProcessTable& table, int pid) { return table.ImagePath(pid); }

std::string GetProcessCommandLine(const ProcessTable& table, int pid) {
  return table.CommandLine(pid);
}

bool IsCriticalPath(const Machine& machine, std::string_view image_path) {
  // An empty path is never critical, even if a macro expands to nothing.
  if (image_path.empty()) return false;
  if (image_path == kNativeSmss) return true;
  // The list is expanded on every call and compared without regard to case. The duplicate winlogon
  // entry only repeats a comparison.
  for (const std::string& program : ExpandPathMacros(machine, SplitList(kCriticalPrograms))) {
    if (EqualsNoCase(program, image_path)) return true;
  }
  return false;
}

bool IsCriticalProcess(const Machine& machine, const ProcessTable& table,
                       const ProcessEntry& entry) {
  // Protection is checked first, so the image path is read only for unprotected processes.
  if (table.IsProtected(entry)) return true;
  return IsCriticalPath(machine, table.ImagePath(entry.pid));
}

}  // namespace tvx
