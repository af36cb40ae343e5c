// Unloading the libraries a virus injects into other processes, as its definition's "UnloadDll"
// items name them ("PROCESS\LIBRARY PATH", PROCESS "ALL" for every running process). Linux
// cannot make another process drop a library: each attempt reports failure, and says whether
// the library is mapped into the process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/text_list.h"

namespace tvx {

class Context;
class Machine;
class ProcessTable;

// One library tried in one process.
struct UnloadAttempt {
  std::string process_name;
  std::string library;    // Windows view, as expanded from the definition
  int pid = 0;            // 0: no running process of that name
  bool critical = false;  // the process is never touched
  bool mapped = false;    // the library is mapped into the process
  bool unloaded = false;
};

// The file names of all running processes, in snapshot order (names may repeat).
TextList ListProcessNames(const ProcessTable& table);

// The id of the first process in the snapshot whose name matches, 0 when none. Without
// `full_name` the file-name parts are compared, with it the whole names; letter case ignored.
int FindProcessIdByName(const ProcessTable& table, std::string_view name, bool full_name);

// The Windows debug privilege has no counterpart here: there is no token to adjust, so this
// reports false, and access to other processes follows the system's own rules.
bool EnableDebugPrivilege(bool enable);

// Tries to unload the library from the process `pid`, or when `pid` is 0 from the first
// process named `process_name`. A critical process (detect/process_inspection.h) is never
// touched.
UnloadAttempt UnloadLibraryFromProcess(const Machine& machine, const ProcessTable& table,
                                       std::string_view process_name, std::string_view library_path,
                                       int pid);

// Every library of the virus's "UnloadDll" items (expanded with the path macros) is tried in
// every process the items name, in the first process of each name; the pairing within one item
// is not kept. Outer loop libraries, inner loop process names, both in item order.
std::vector<UnloadAttempt> UnloadVirusLibraries(Context& ctx, const ProcessTable& table,
                                                std::string_view virus);

}  // namespace tvx
