// `tvx recover`: unhides, or copies out, the entries a worm hid at the root of a drive.
#include <cerrno>
#include <cstring>
#include <string>

#include "base/ascii.h"
#include "base/context.h"
#include "clean/unhide.h"
#include "cli/commands/commands.h"
#include "cli/scan_progress.h"
#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "scan/hidden_recovery.h"

namespace tvx {

// Resolves the drive argument to a root, finds the hidden entries there minus the names a drive
// keeps hidden on purpose, and either lists them or recovers each one. Recovery copies into a
// destination folder, unhides in place, or both; without --to, unhiding in place is the default.
// The destination is made absolute and created with its parents before any copy. Each entry gets
// one row per action, and any failed or incomplete action makes the exit status 1.
extern const char kRecoverUsage[] =
    "tvx recover [--json] DRIVE [--to DIR [--in-place]] | recover --list [--json] DRIVE\n"
    "Recovers the files and folders hidden at the root of DRIVE (E:, E:\\ or a native folder),\n"
    "leaving out the names a drive keeps hidden on purpose (System Volume Information, RECYCLER,\n"
    "Autorun.inf, ...). Without --to each entry is unhidden in place, a folder with its whole\n"
    "tree. With --to each entry is copied into DIR (created when missing; native or Windows\n"
    "view) and the copy unhidden; the drive stays as it is unless --in-place is given too.\n"
    "Nothing in DIR is overwritten: a name in use gets ' (2)', ' (3)', ... Links, devices and\n"
    "pipes on the drive are never copied. --list only prints the hidden entries.\n"
    "Prints each entry with 'unhidden', 'copied' (and the copy's path), 'incomplete' (part of a\n"
    "folder could not be copied) or 'failed'. Exit status 0 when everything was recovered or\n"
    "nothing was hidden, 1 when an entry failed or was incomplete.";

namespace {

// "E", "E:" and "E:\" name the drive's root; anything else is taken as a folder.
std::string RootArgument(CommandEnv& env, const std::string& drive) {
  std::optional<char> letter = DriveLetterArgument(drive);
  if (!letter) {
    return FolderArgument(env, drive);
  }
  char upper = *letter;
  // The drive must be known to the machine and ready; otherwise the run stops with an error before
  // any search.
  if (!env.machine().Drive(upper)) throw Error(NoDriveMessage(upper));
  if (!env.machine().IsDriveReady(upper)) throw Error(std::string(1, upper) + ":\\ is not ready");
  return std::string(1, upper) + ":\\";
}

// Creates the folder and the missing folders above it.
void MakeFolders(const Machine& machine, const std::string& folder) {
  const bool native = !folder.empty() && folder.front() == '/';
  const char separator = native ? '/' : '\\';
  // The native search starts past the leading '/', so "/a/b" gives the prefixes "/a" then "/a/b";
  // "E:\x\y" gives "E:", skipped as a drive, then "E:\x" and "E:\x\y".
  for (size_t end = folder.find(separator, native ? 1 : 0);;
       end = folder.find(separator, end + 1)) {
    std::string prefix = folder.substr(0, end);
    bool is_drive = !native && prefix.size() == 2 && prefix[1] == ':';
    if (!prefix.empty() && !is_drive && !DirectoryExists(machine, prefix) &&
        !CreateFolder(machine, prefix) && errno != EEXIST) {
      throw Error("Cannot create the folder " + prefix + ": " + std::strerror(errno));
    }
    if (end == std::string::npos) break;
  }
  // The final check catches a path whose last part exists but is not a folder.
  if (!DirectoryExists(machine, folder)) throw Error("Cannot create the folder " + folder);
}

// A relative DIR lies in the current folder.
std::string AbsoluteFolder(const Machine& machine, const std::string& folder) {
  bool absolute =
      (!folder.empty() && folder.front() == '/') || (folder.size() >= 2 && folder[1] == ':');
  if (absolute) return folder;
  std::string base = GetCurrentFolder(machine);
  // A native current folder is joined with '/'; otherwise the relative part has its '/' turned
  // into '\', so "C:\work" and "out/x" give "C:\work\out\x".
  if (!base.empty() && base.front() == '/') {
    return base + (base.back() == '/' ? "" : "/") + folder;
  }
  std::string relative = folder;
  for (char& c : relative) {
    if (c == '/') c = '\\';
  }
  return base + (!base.empty() && base.back() == '\\' ? "" : "\\") + relative;
}

bool StillHidden(const Machine& machine, const std::string& entry) {
  uint32_t attributes = GetFileAttributes(machine, entry);
  // Attributes that cannot be read count as still hidden, so the entry is reported as failed.
  return attributes == INVALID_FILE_ATTRIBUTES ||
         (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
}

}  // namespace

int RunRecover(CommandEnv& env, std::vector<std::string>& args) {
  const bool list = TakeFlag(args, "--list");
  bool in_place = TakeFlag(args, "--in-place");
  std::optional<std::string> destination = TakeOption(args, "--to");
  if (args.size() != 1) throw UsageError("needs one drive");
  if (list && (destination || in_place)) throw UsageError("--list takes no other option");
  if (in_place && !destination) throw UsageError("--in-place goes with --to");
  // Without --to the only action is unhiding in place; with --to, unhiding is added only by
  // --in-place.
  if (!destination) in_place = true;

  Context& ctx = env.context();
  const Machine& machine = ctx.machine();
  const std::string root = RootArgument(env, args[0]);
  const TextList entries = FilterSystemNames(FindHiddenEntries(machine, root));
  if (entries.empty()) env.Status("Nothing is hidden at " + root);
  if (list) {
    for (const std::string& entry : entries) env.Row({{"path", entry}});
    return 0;
  }
  if (destination) {
    *destination = AbsoluteFolder(machine, *destination);
    // The folder is made only when there is something to copy, so a drive with nothing hidden
    // leaves no new folder.
    if (!entries.empty()) MakeFolders(machine, *destination);
  }

  bool failed = false;
  TerminalJob job(env);
  // Entered once for the whole run; every copy gets the same job control.
  job.control().EnterPhase(JobPhase::kRecovery);
  for (const std::string& entry : entries) {
    if (destination) {
      RecoveredCopy copy = CopyHiddenEntry(ctx, entry, *destination, &job.control());
      // No target path means the copy failed; a target with part of the tree missing is
      // incomplete, and both count as failures.
      std::string action = copy.copied_to.empty() ? "failed"
                           : copy.complete        ? "copied"
                                                  : "incomplete";
      failed = failed || action != "copied";
      env.Row({{"path", entry}, {"action", action}, {"target", copy.copied_to}});
    }
    if (in_place) {
      // With --to and --in-place the entry is copied first and then unhidden, giving two rows for
      // it.
      UnhideEntries(machine, {entry});
      bool hidden = StillHidden(machine, entry);
      failed = failed || hidden;
      env.Row({{"path", entry}, {"action", hidden ? "failed" : "unhidden"}, {"target", ""}});
    }
  }
  return failed ? 1 : 0;
}

}  // namespace tvx
