// `tvx rm`: deletes files as the cleaning does.
#include <optional>
#include <string>
#include <vector>

#include "clean/clean_run.h"
#include "clean/removal.h"
#include "cli/commands/commands.h"
#include "cli/scan_report.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/machine.h"

namespace tvx {

extern const char kRmUsage[] =
    "tvx rm [--mask] [--dry-run] [--json] PATH...\n"
    "Deletes files as the cleaning does: the read-only, hidden and system attributes are\n"
    "cleared first, and a file that cannot be deleted now is recorded for deletion at the next\n"
    "start of the program (it counts as removed; the next start deletes it only if it is still\n"
    "the same file). Links are removed themselves, never what they point to; folders, devices\n"
    "and pipes are never deleted.\n"
    "PATH is a Windows-view (E:\\dir\\x.exe) or native path naming one file, found as the\n"
    "program finds paths: the exact name first, else the first name that differs only in\n"
    "letter case. With --mask the last component of each PATH is a Windows mask ('*' and '?',\n"
    "letter case ignored) and every matching file is deleted, as a definition's entry is.\n"
    "Prints PATH<TAB>deleted or PATH<TAB>at-restart for each path removed (with --mask, the\n"
    "outcome of its last match). Every file is first kept in the quarantine ('tvx quarantine');\n"
    "one that cannot be kept (larger than the quarantine's limit, a full or read-only store) is\n"
    "removed all the same and printed as PATH<TAB>removed, not kept<TAB>REASON.\n"
    "With --dry-run nothing is deleted: PATH<TAB>would-delete is printed for each file that\n"
    "would be (with --mask, each match).\n"
    "What the program never removes (a package's own file, a file below the system folders,\n"
    "more files than the brake allows) is printed as PATH<TAB>reported-only<TAB>REASON<TAB>TEXT.\n"
    "Exit status 1 when a path was not (or would not be) removed.";

namespace {

// The files `path` names (with `mask`, the matches of its last component), as rm would find
// them; nothing is touched.
std::vector<std::string> FilesNamed(const Machine& machine, const std::string& path, bool mask) {
  std::vector<std::string> files;
  if (!mask) {
    // Without a mask, the path counts only if ToNative maps it and the entry is a regular file or
    // a link. The entry listed is the path as given, not its native form.
    const std::string native = machine.ToNative(path);
    std::optional<FileInfo> info = native.empty() ? std::nullopt : GetFileInfo(machine, native);
    if (info && (info->kind == EntryKind::kRegular || info->kind == EntryKind::kLink)) {
      files.push_back(path);
    }
    return files;
  }
  // A path that starts with '/' is native and is split only at '/'. A Windows-view path is split
  // at either '\' or '/'. With no separator there is no folder part, and the result is empty.
  const size_t slash = path.find_last_of(path.front() == '/' ? "/" : "\\/");
  if (slash == std::string::npos) return files;
  for (const FindData& match : FindFiles(machine, path)) {
    if (match.kind != EntryKind::kRegular && match.kind != EntryKind::kLink) continue;
    // Each match is rejoined to the folder part as given. For example, "E:\d\*.exe" matching x.exe
    // gives "E:\d\x.exe". Native paths use native_name instead of name.
    files.push_back(path.substr(0, slash + 1) +
                    (path.front() == '/' ? match.native_name : match.name));
  }
  return files;
}

}  // namespace

int RunRm(CommandEnv& env, std::vector<std::string>& args) {
  bool mask = TakeFlag(args, "--mask");
  const bool dry_run = TakeFlag(args, "--dry-run");
  if (args.empty()) throw UsageError("needs at least one path");
  Machine& machine = env.machine();
  // The dry run never makes a CleanRun, so nothing is journaled or kept. A path that names no file
  // makes the exit status 1.
  if (dry_run) {
    bool all_found = true;
    for (const std::string& path : args) {
      const std::vector<std::string> files = FilesNamed(machine, AbsolutePathArgument(path), mask);
      all_found = all_found && !files.empty();
      for (const std::string& file : files) env.Row({{"path", file}, {"result", "would-delete"}});
    }
    return all_found ? 0 : 1;
  }
  CleanRun run(env.context());
  run.SetCause("", "tvx rm");
  bool all_removed = true;
  for (const std::string& path : args) {
    DeleteOutcome outcome = DeleteOutcome::kNotRemoved;
    // The not_kept size is recorded before this path is handled. If it grows afterwards, this
    // path's removal got no quarantine copy, and back() holds its reason. With --mask, only the
    // last match's entry is reported.
    const size_t not_kept_before = run.not_kept().size();
    if (mask) {
      outcome = DeletePattern(machine, AbsolutePathArgument(path), &run);
    } else if (std::string native = machine.ToNative(AbsolutePathArgument(path)); !native.empty()) {
      outcome = DeleteFoundFile(machine, native, &run);
    }
    if (outcome == DeleteOutcome::kHeld) {
      all_removed = false;
      // Every held action taken here is printed under this argument's path, not the held file's
      // own path.
      for (const HeldAction& held : run.policy().TakeNewHeld()) {
        env.Row({{"path", path},
                 {"result", "reported-only"},
                 {"reason", std::string(HoldReasonCode(held.reason))},
                 {"detail", HeldText(held)}});
      }
      continue;
    }
    // A path that was not removed prints nothing. Only the exit status shows it.
    if (outcome == DeleteOutcome::kNotRemoved) {
      all_removed = false;
      continue;
    }
    if (run.not_kept().size() > not_kept_before) {
      env.Row({{"path", path},
               {"result", "removed, not kept"},
               {"reason", run.not_kept().back().reason}});
      continue;
    }
    // Any outcome other than kDeleted that reaches this point is printed as at-restart.
    env.Row({{"path", path},
             {"result", outcome == DeleteOutcome::kDeleted ? "deleted" : "at-restart"}});
  }
  // The brake is reported once, after all paths have been handled, not once per path it held.
  if (run.policy().braked()) {
    ReportBrake(env, run.policy());
  }
  return all_removed ? 0 : 1;
}

}  // namespace tvx
