/*
 * Finds processes in one snapshot of the process table and tries to make them drop a library,
 * recording each try as an UnloadAttempt. A process is found by pid or as the first entry of a
 * name. UnloadFrom then stops at critical processes, checks whether the library's native path is
 * mapped, and only then calls the unload. UnloadVirusLibraries turns a definition's UnloadDll
 * items into process names and libraries, and tries every library in every named process.
 */
#include "clean/unload.h"

#include <optional>

#include "base/ascii.h"
#include "base/context.h"
#include "base/path_name.h"
#include "data/definitions.h"
#include "data/path_macros.h"
#include "detect/process_inspection.h"
#include "platform/machine.h"
#include "platform/process.h"

namespace tvx {
namespace {

constexpr std::string_view kAllProcesses = "ALL";

// Without full_name only the file-name parts are compared, so a path and a bare image name of the
// same file match; letter case is ignored either way.
const ProcessEntry* FirstNamed(const std::vector<ProcessEntry>& snapshot, std::string_view name,
                               bool full_name) {
  for (const ProcessEntry& entry : snapshot) {
    bool same = full_name ? EqualsNoCase(name, entry.image_name)
                          : EqualsNoCase(FileNamePart(name), FileNamePart(entry.image_name));
    if (same) return &entry;
  }
  return nullptr;
}

UnloadAttempt UnloadFrom(const Machine& machine, const ProcessTable& table,
                         const ProcessEntry* process, std::string_view process_name,
                         std::string_view library) {
  UnloadAttempt attempt;
  attempt.process_name = process_name;
  attempt.library = library;
  EnableDebugPrivilege(true);
  // Without a process the attempt keeps pid 0, which marks that no process of that name is
  // running.
  if (!process) return attempt;
  attempt.pid = process->pid;
  if (IsCriticalProcess(machine, table, *process)) {
    attempt.critical = true;
    return attempt;
  }
  std::string native = machine.ToNative(library);
  // A library with no native path counts as not mapped.
  attempt.mapped = !native.empty() && table.IsLibraryMapped(process->pid, native);
  // Where the library is not loaded there is nothing to release.
  if (attempt.mapped) attempt.unloaded = UnloadLibraryFromProcess(process->pid, native);
  return attempt;
}

}  // namespace

TextList ListProcessNames(const ProcessTable& table) {
  TextList names;
  for (const ProcessEntry& entry : table.Snapshot()) names.push_back(entry.image_name);
  return names;
}

int FindProcessIdByName(const ProcessTable& table, std::string_view name, bool full_name) {
  std::vector<ProcessEntry> snapshot = table.Snapshot();
  const ProcessEntry* entry = FirstNamed(snapshot, name, full_name);
  return entry ? entry->pid : 0;
}

// Always returns false; nothing here changes privileges.
bool EnableDebugPrivilege(bool /*enable*/) { return false; }

UnloadAttempt UnloadLibraryFromProcess(const Machine& machine, const ProcessTable& table,
                                       std::string_view process_name, std::string_view library_path,
                                       int pid) {
  std::vector<ProcessEntry> snapshot = table.Snapshot();
  const ProcessEntry* process = nullptr;
  if (pid != 0) {
    for (const ProcessEntry& entry : snapshot) {
      // The loop keeps the last entry with that pid.
      if (entry.pid == pid) process = &entry;
    }
  } else {
    process = FirstNamed(snapshot, process_name, false);
  }
  return UnloadFrom(machine, table, process, process_name, library_path);
}

std::vector<UnloadAttempt> UnloadVirusLibraries(Context& ctx, const ProcessTable& table,
                                                std::string_view virus) {
  // An empty item list means nothing is tried.
  TextList items = SplitList(ReadDefinition(ctx, virus, "UnloadDll", "None"));
  std::vector<UnloadAttempt> attempts;
  if (items.empty()) return attempts;

  std::vector<ProcessEntry> snapshot = table.Snapshot();
  TextList processes;
  TextList libraries;
  for (const std::string& item : items) {
    // The first backslash splits the process from the library: "a.exe\C:\x.dll" gives "a.exe" and
    // "C:\x.dll". An item with no backslash is used whole as both.
    size_t split = item.find('\\');
    std::string process = item.substr(0, split);
    // "ALL" matches only in upper case and adds every name in the snapshot, repeats included. Each
    // repeat later tries the first process of that name again.
    if (process == kAllProcesses) {
      for (const ProcessEntry& entry : snapshot) processes.push_back(entry.image_name);
    } else {
      processes.push_back(process);
    }
    libraries.push_back(split == std::string::npos ? item : item.substr(split + 1));
  }
  const Machine& machine = ctx.machine();
  for (const std::string& library : ExpandPathMacros(machine, libraries)) {
    for (const std::string& process : processes) {
      attempts.push_back(
          UnloadFrom(machine, table, FirstNamed(snapshot, process, false), process, library));
    }
  }
  return attempts;
}

}  // namespace tvx
