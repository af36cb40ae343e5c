/*
 * Carries out the repair items. RunRepairItem tests the lower-cased item against three keywords,
 * then imports a registry file from the program folder, rewrites the hosts file, or runs the item
 * as a registry script. Each action returns RepairStep records, which are appended to one list in
 * the order they ran. Registry changes are first told to the undo journal of a CleanRun (one made
 * for the call when none is passed). Shortcuts that RemoveScriptShortcuts deletes are first put to
 * that run's action policy and kept in its quarantine.
 */
#include "clean/repair.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "base/ascii.h"
#include "base/context.h"
#include "base/error.h"
#include "clean/clean_run.h"
#include "clean/unhide.h"
#include "data/definitions.h"
#include "data/path_macros.h"
#include "data/reg_script.h"
#include "data/registry_changes.h"
#include "data/shell_link.h"
#include "detect/drive_lists.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/machine.h"
#include "platform/reg_file.h"
#include "platform/registry.h"

namespace tvx {
namespace {

// Moves each step of `more` onto the end of `steps`, keeping their order.
void Append(std::vector<RepairStep>& steps, std::vector<RepairStep> more) {
  for (RepairStep& step : more) steps.push_back(std::move(step));
}

// For example, 'E' gives "E:\", the drive root as a Windows-view path.
std::string RootOf(char letter) { return std::string(1, letter) + ":\\"; }

// The extension of the last component of a Windows path, with its dot ("" when none).
std::string_view ExtensionOf(std::string_view path) {
  size_t dot = path.rfind('.');
  size_t separator = path.find_last_of("\\/:");
  // A colon counts as a separator, like both slashes: "C:\dir.x\run" gives "" because its last dot
  // lies before the last separator, while "a\b.VBS" gives ".VBS".
  if (dot == std::string_view::npos || (separator != std::string_view::npos && dot < separator)) {
    return "";
  }
  return path.substr(dot);
}

bool IsPlainFileName(std::string_view name) {
  // Refuses empty, "." and "..", and any name holding a slash, backslash or NUL, so the joined
  // path names an entry directly inside the program folder.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// The native path of `name` in the program folder: the exact name, else one that differs only
// in letter case; empty when there is none.
std::string FindProgramFile(const Machine& machine, const std::string& program_folder,
                            std::string_view name) {
  // The folder is a native path with a trailing separator, so plain concatenation gives the full
  // path.
  std::string exact = program_folder + std::string(name);
  auto info = GetFileInfo(machine, exact);
  // The folder is listed only when the exact name is missing or is not a regular file; the first
  // case-insensitive match in listing order wins.
  if (info && info->kind == EntryKind::kRegular) return exact;
  for (const FindData& entry : ListFolder(machine, program_folder)) {
    if (entry.kind == EntryKind::kRegular && EqualsNoCase(entry.native_name, name)) {
      return program_folder + entry.native_name;
    }
  }
  return "";
}

// ImportRegFile, telling `log` of every change before the file is applied.
std::vector<size_t> ImportRegFileJournaled(Registry& registry, const std::string& path,
                                           RegistryChangeLog& log) {
  // The read allows one byte past the 256 MiB limit, so a larger file can be told apart from one
  // exactly at the limit.
  constexpr size_t kMaxRegFileBytes = 256u << 20;
  std::optional<std::string> bytes = ReadFileContent(path, kMaxRegFileBytes + 1);
  if (!bytes) throw Error("Cannot read '" + path + "': " + std::strerror(errno));
  if (bytes->size() > kMaxRegFileBytes) {
    throw Error("'" + path + "' is too large for a registry script");
  }
  RegFile file = ParseRegFile(*bytes);
  // Every entry is journaled before ApplyRegFile runs, so the journal holds the earlier state of
  // each key and value the file touches; a deleted value is journaled with no new value.
  for (const RegFileEntry& entry : file.entries) {
    switch (entry.kind) {
      case RegFileEntry::Kind::kCreateKey:
        log.BeforeKeyCreate(registry, entry.root, entry.path);
        break;
      case RegFileEntry::Kind::kDeleteKey:
        log.BeforeKeyDelete(registry, entry.root, entry.path);
        break;
      case RegFileEntry::Kind::kSetValue:
        log.BeforeValueChange(registry, entry.root, entry.path, entry.value.name, entry.value);
        break;
      case RegFileEntry::Kind::kDeleteValue:
        log.BeforeValueChange(registry, entry.root, entry.path, entry.value.name, std::nullopt);
        break;
    }
  }
  // Only the size of the returned list is used, as the count of skipped lines in ImportRepFile's
  // note.
  return ApplyRegFile(registry, file);
}

}  // namespace

bool IsRepFileItem(std::string_view item, RepItemRule rule) {
  // For example, "FIX.REP" from a SystemRepair list holds no lower-case ".rep", but it ends in
  // ".rep" ignoring case and has no ',' or '$', so it counts; "A,B.REP" does not. On the repair
  // page, "FIX.REP" does not count.
  if (rule == RepItemRule::kRepairPage) return item.ends_with(".rep");
  if (item.find(".rep") != std::string_view::npos) return true;
  return EndsWithNoCase(item, ".rep") && item.find_first_of(",$") == std::string_view::npos;
}

std::vector<RepairStep> RunRepairItem(Context& context, std::string_view item, CleanRun* clean_run,
                                      RepItemRule rule) {
  Machine& machine = context.machine();
  std::optional<CleanRun> own;
  // The own run lives until this function returns, so `log` stays valid through every step below.
  if (!clean_run) clean_run = &own.emplace(machine);
  RegistryChangeLog* log = clean_run->journal();
  std::vector<RepairStep> steps;
  const std::string lower = LowerCase(item);
  // These three tests are independent of the branch below; a keyword item also reaches the
  // registry-script branch, except "repairhostfile".
  if (lower == "repairavsoft") Append(steps, RemoveDebuggerHijacks(machine.registry(), log));
  if (lower == "unhidefolder") Append(steps, UnhideRemovableFolders(machine));
  if (lower == "repairvbserrors") Append(steps, RemoveScriptShortcuts(machine, clean_run));
  // The original item is passed, not `lower`, so the repair-page rule sees the letters as written.
  if (IsRepFileItem(item, rule)) {
    steps.push_back(ImportRepFile(machine, context.program_folder(), item, log));
  } else if (lower == "repairhostfile") {
    Append(steps, ResetHostsFile(machine));
  } else {
    // Only lines the script reports as applied become steps.
    for (const RegScriptLine& line : RunRegScript(machine.registry(), item, log)) {
      if (line.applied) steps.push_back({"applied", line.line, ""});
    }
  }
  return steps;
}

std::vector<RepairStep> RemoveDebuggerHijacks(Registry& registry, RegistryChangeLog* log) {
  std::vector<RepairStep> steps;
  const RegRoot root = RegRoot::kLocalMachine;
  // Without the key there is nothing to undo, so the result is an empty list.
  if (!registry.KeyExists(root, kImageFileExecutionOptions)) return steps;
  // Writability is checked once for the machine store. When it is false, each hijack found is
  // reported as failed and nothing is deleted.
  const bool writable = registry.CanWrite(root);
  const std::string base(kImageFileExecutionOptions);
  for (const std::string& name : registry.SubKeys(root, base)) {
    const std::string path = base + "\\" + name;
    auto debugger = registry.GetValue(root, path, "Debugger");
    // Subkeys without a "Debugger" value are ordinary per-program settings and stay.
    if (!debugger) continue;
    const std::string shown = std::string(RegRootName(root)) + "\\" + path;
    std::string note = "Debugger=" + debugger->AsText();
    if (!writable) {
      // Without administrator rights the key cannot be opened for writing: the hijack stays.
      steps.push_back({"failed", shown, "the machine registry store cannot be written"});
      continue;
    }
    // The whole key is journaled before deletion so that undo can restore it; a deletion that
    // fails adds no step.
    if (log) log->BeforeKeyDelete(registry, root, path);
    if (registry.DeleteKey(root, path)) steps.push_back({"deleted-key", shown, note});
  }
  return steps;
}

int ListSubfolders(const Machine& machine, std::string_view folder, TextList* list) {
  std::string prefix(folder);
  // A path starting with '/' is native and uses '/'; otherwise a backslash is added when missing,
  // so "E:" becomes "E:\".
  char separator = !prefix.empty() && prefix.front() == '/' ? '/' : '\\';
  if (prefix.empty() || prefix.back() != separator) prefix += separator;
  int count = 0;
  for (const FindData& entry : ListFolder(machine, prefix)) {
    // Links to folders and other file systems mounted here are no folders of the drive.
    if (!entry.is_directory || entry.is_mount_point) continue;
    // The count covers every real folder, even when `list` is null.
    ++count;
    if (list) list->push_back(prefix + entry.name);
  }
  return count;
}

std::vector<RepairStep> UnhideRemovableFolders(const Machine& machine) {
  std::vector<RepairStep> steps;
  for (char letter : GetRemovableDrives(machine)) {
    TextList folders;
    ListSubfolders(machine, RootOf(letter), &folders);
    UnhideEntries(machine, folders);
    for (const std::string& folder : folders) steps.push_back({"unhidden", folder, ""});
  }
  return steps;
}

std::vector<RepairStep> RemoveScriptShortcuts(const Machine& machine, CleanRun* clean_run) {
  TextList shortcuts;
  // Removable drives come first, then fixed drives; only regular files at each root are collected,
  // so links named *.lnk are skipped.
  for (char letter : GetRemovableDrives(machine) + GetFixedDrives(machine)) {
    for (const FindData& entry : FindFiles(machine, RootOf(letter), "*.lnk")) {
      if (entry.kind == EntryKind::kRegular) shortcuts.push_back(RootOf(letter) + entry.name);
    }
  }
  std::optional<CleanRun> own;
  std::vector<RepairStep> steps;
  for (const std::string& shortcut : shortcuts) {
    ShellLink link;
    try {
      link = ResolveShortcut(machine, shortcut);
    } catch (const Error&) {
      continue;  // a damaged shortcut names no target: the repair goes on
    }
    std::string extension = LowerCase(ExtensionOf(link.target_path));
    if (extension != ".vbs" && extension != ".vbe") continue;
    // The own run is made only when the first script shortcut is found, and it is reused for the
    // rest.
    if (!clean_run) clean_run = &own.emplace(machine);
    // A shortcut the policy holds back is reported with its target and left in place.
    if (clean_run->policy().ForFileRemoval(machine.ToNative(shortcut)) != HoldReason::kNone) {
      steps.push_back({"reported-only", shortcut, link.target_path});
      continue;
    }
    std::optional<std::string> item = clean_run->KeepBeforeRemoval(machine, shortcut);
    // The kept copy is committed before the delete; on failure RemovalFailed receives the kept
    // item, which may be empty.
    clean_run->CommitKept();
    if (DeleteFile(machine, shortcut)) {
      steps.push_back({"deleted", shortcut, link.target_path});
    } else {
      // errno is saved around RemovalFailed so that the step reports the deletion's own error.
      int saved = errno;
      clean_run->RemovalFailed(item, shortcut);
      errno = saved;
      steps.push_back({"failed", shortcut, std::strerror(errno)});
    }
  }
  return steps;
}

RepairStep ImportRepFile(Machine& machine, const std::string& program_folder, std::string_view name,
                         RegistryChangeLog* log) {
  const std::string shown(name);
  // A name with a folder part is refused before the file system is touched.
  if (!IsPlainFileName(name)) return {"failed", shown, "not a file name of the program folder"};
  std::string path = FindProgramFile(machine, program_folder, name);
  if (path.empty()) return {"not-found", shown, "no such file in the program folder"};
  try {
    // With a log, each entry is journaled before the import; without one, ImportRegFile applies
    // the file directly.
    std::vector<size_t> skipped = log ? ImportRegFileJournaled(machine.registry(), path, *log)
                                      : ImportRegFile(machine.registry(), path);
    std::string note;
    // For example, three skipped lines give "3 line(s) skipped"; none leaves the note empty.
    if (!skipped.empty()) note = std::to_string(skipped.size()) + " line(s) skipped";
    return {"imported", path, note};
  } catch (const Error& error) {
    // A silent regedit tells its caller nothing: a failed import ends only this item.
    return {"failed", path, error.what()};
  }
}

std::string HostsFilePath(const Machine& machine) {
  return GetSpecialFolder(machine, CSIDL_SYSTEM) + "drivers\\etc\\Hosts";
}

std::vector<RepairStep> ResetHostsFile(const Machine& machine) {
  const std::string path = HostsFilePath(machine);
  auto info = GetFileInfo(machine, path);
  // Only a real file is rewritten: a link may lead anywhere, and a missing file stays missing.
  if (!info || info->kind != EntryKind::kRegular) return {};
  // The whole file is replaced by the 27-byte default content.
  if (!WriteWholeFile(machine, path, kDefaultHostsContent)) {
    throw Error("Cannot rewrite the hosts file " + path + ": " + std::strerror(errno));
  }
  return {{"reset", path, ""}};
}

std::vector<RepairEntry> ListRepairEntries(const Context& context) {
  std::vector<RepairEntry> entries;
  for (const std::string& caption : ListDefinitionKeys(context, "RegRepair")) {
    // A caption whose value is missing gets the item "1".
    entries.push_back({caption, ReadDefinition(context, "RegRepair", caption, "1")});
  }
  return entries;
}

}  // namespace tvx
