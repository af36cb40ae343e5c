// Every verb of `tvx`, in the order `tvx help` lists them.
#include "cli/command.h"
#include "cli/commands/commands.h"
#include "cli/commands/history.h"

namespace tvx {

// The single table behind FindCommand, NearestCommand and PrintHelp: lookup is by exact name with
// the first match winning, and the help lists the verbs in this order, so the group comments
// inside only sort the listing. The fifth field of an entry, changes_files, defaults to false;
// only entries that end in true make RunTvx carry out the scheduled deletions before the verb
// runs.
const std::vector<Command>& AllCommands() {
  // Built once on the first call as a function-local static, whose initialisation C++ makes
  // thread-safe, and never changed afterwards, so the string_views in it stay valid for the whole
  // run. Each run function receives the arguments left after RunTvx has taken out the verb,
  // --help, -h and --json. Verbs such as kill, ps or eject leave changes_files false, so calling
  // them does not first carry out the pending deletes.
  static const std::vector<Command> kCommands = {
      // machine
      {"drives", "list the drives with their types, states and native folders", kDrivesUsage,
       RunDrives},
      {"attrib", "show or change the DOS attributes of files", kAttribUsage, RunAttrib},
      {"ini", "read and write INI files as the program does", kIniUsage, RunIni},
      {"reg", "query, add, delete, export and import registry keys and values", kRegUsage, RunReg},
      {"ps", "list the running processes with their image names and paths", kPsUsage, RunPs},
      // data
      {"encrypt", "encrypt a file in the layout of the program's data files", kEncryptUsage,
       RunEncrypt},
      {"decrypt", "decrypt one of the program's data files", kDecryptUsage, RunDecrypt},
      {"prepare", "decrypt the data files into the temporary folder", kPrepareUsage, RunPrepare},
      {"def", "read the prepared definition database", kDefUsage, RunDef},
      {"filecode", "print the file codes of files", kFilecodeUsage, RunFilecode},
      {"scanfile", "ask the scanning engine about files", kScanfileUsage, RunScanfile},
      {"engine", "show the engine's signature sources and their counts", kEngineUsage, RunEngine},
      // detect
      {"autorun", "list the files a drive's Autorun.inf would start", kAutorunUsage, RunAutorun},
      {"startup", "find start-up entries whose program has given file codes", kStartupUsage,
       RunStartup},
      {"walk", "find engine-known files and programs disguised as folders below a folder",
       kWalkUsage, RunWalk},
      // clean
      {"regscript", "run registry-script lines as the cleaning does", kRegscriptUsage, RunRegscript,
       true},
      {"expand", "print the paths that path entries with folder macros stand for", kExpandUsage,
       RunExpand},
      {"clean", "clean viruses as their definitions say", kCleanUsage, RunClean, true},
      {"kill", "end processes by name, image path or name pattern", kKillUsage, RunKill},
      {"rm", "delete files as the cleaning does, read-only and in-use ones too", kRmUsage, RunRm,
       true},
      {"quarantine", "list, restore, delete or purge the files the cleaning removed",
       kQuarantineUsage, RunQuarantine, true},
      {"undo", "put back the registry values one clean run changed", kUndoUsage, RunUndo, true},
      {"unhide", "clear the hidden and system attributes of files and folder trees", kUnhideUsage,
       RunUnhide, true},
      // scans
      {"scan", "the manual scan: memory, local disks and removable drives, cleaned at once",
       kScanUsage, RunScan, true},
      {"memscan", "find and clean the viruses active in memory and on the system drive",
       kMemscanUsage, RunMemscan, true},
      {"clean-drive", "clean a drive as on arrival: its Autorun.inf targets and named programs",
       kCleanDriveUsage, RunCleanDrive, true},
      {"repair", "run system repair items: debugger hijacks, hidden folders, hosts, registry",
       kRepairUsage, RunRepair, true},
      {"recover", "unhide or copy out the files hidden at the root of a drive", kRecoverUsage,
       RunRecover, true},
      {"history", "list the recorded runs, show or export one run's report, purge old runs",
       kHistoryUsage, RunHistory},
      // guard
      {"immunize", "switch AutoRun off and immunise drives with an Autorun.inf folder",
       kImmunizeUsage, RunImmunize, true},
      {"unimmunize", "switch AutoRun back on and remove the immunity folders", kUnimmunizeUsage,
       RunUnimmunize, true},
      {"usb-policy", "show or set the USB storage policy (forbidden, write-protected)",
       kUsbPolicyUsage, RunUsbPolicy},
      {"unlock", "end the programs that hold the removable drives and eject the first",
       kUnlockUsage, RunUnlock},
      {"eject", "unmount a drive and power it off", kEjectUsage, RunEject},
      {"watch", "handle arriving drives as the program does: scan, then clean or open", kWatchUsage,
       RunWatch, true},
      {"submit", "send suspicious files to the analysis service", kSubmitUsage, RunSubmit},
      {"trust", "mark running programs as trusted in the process manager's list", kTrustUsage,
       RunTrust},
      {"report-plugin", "tell the desktop program that a plug-in installation was intercepted",
       kReportPluginUsage, RunReportPlugin},
      // program
      {"msg", "print texts of the current language by message number", kMsgUsage, RunMsg},
      {"lang", "show or choose the language", kLangUsage, RunLang},
      {"settings", "show or change the program's settings", kSettingsUsage, RunSettings},
      {"password", "set, remove or check the access password", kPasswordUsage, RunPassword},
      {"tip", "show or switch a confirmation tip", kTipUsage, RunTip},
      {"presets", "apply the installer's one-time presets", kPresetsUsage, RunPresets},
      {"autostart", "show or switch starting the desktop program with the session", kAutostartUsage,
       RunAutostart},
      {"quit", "end the running desktop program", kQuitUsage, RunQuit},
  };
  // The same object on every call; callers iterate it directly and keep pointers to its entries,
  // as FindCommand does.
  return kCommands;
}

}  // namespace tvx
