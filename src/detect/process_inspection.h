// Questions about one running process: the program file it runs, its command line, and whether
// it is a process that must never be ended.
#pragma once

#include <string>
#include <string_view>

namespace tvx {

class Machine;
class ProcessTable;
struct ProcessEntry;

// The full image path in the Windows view; empty when the process has ended or its program
// cannot be read.
std::string GetProcessPath(const ProcessTable& table, int pid);
// The command line as Windows shows it; empty when it cannot be read.
std::string GetProcessCommandLine(const ProcessTable& table, int pid);

// True when the image path is one of the protected Windows system programs (winlogon, smss,
// csrss, services, lsass, svchost, spoolsv and alg in the system folder; letter case ignored),
// or exactly "\SystemRoot\System32\smss.exe".
bool IsCriticalPath(const Machine& machine, std::string_view image_path);
// True for a process that is never ended: one the process table protects (process 1, kernel
// threads, this program and its ancestors, its session leader, the system's own programs) or
// one whose image path is critical. A process whose path cannot be read is otherwise not
// critical.
bool IsCriticalProcess(const Machine& machine, const ProcessTable& table,
                       const ProcessEntry& entry);

}  // namespace tvx
