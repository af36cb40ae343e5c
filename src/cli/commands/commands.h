// The verbs, each defined in its own file in this folder.
#pragma once

#include "cli/command.h"

namespace tvx {

// drives.cpp
extern const char kDrivesUsage[];
// Each verb pairs a usage text with a Run function. The function receives the mutable argument
// list so it can strip its flags and options before reading the positional arguments, returns the
// exit status, and throws UsageError for bad arguments.
int RunDrives(CommandEnv& env, std::vector<std::string>& args);

// attrib.cpp
extern const char kAttribUsage[];
// Returns 0 when done, 1 when a path was not found and 2 when an attribute could not be stored; 2
// wins when both happen.
int RunAttrib(CommandEnv& env, std::vector<std::string>& args);

// ini.cpp
extern const char kIniUsage[];
int RunIni(CommandEnv& env, std::vector<std::string>& args);

// ps.cpp
extern const char kPsUsage[];
int RunPs(CommandEnv& env, std::vector<std::string>& args);

// reg.cpp
extern const char kRegUsage[];
int RunReg(CommandEnv& env, std::vector<std::string>& args);

// encrypt.cpp, decrypt.cpp
struct KeyOptions {
  // The key text handed to DecryptFile together with mode.
  std::string key;
  // Selects the cipher mode; the decrypt usage accepts 0, 1 or 2, and 0 is the default.
  int mode = 0;
};
// Takes --key and --mode out of args (defaults: the data files' own key and mode).
KeyOptions TakeKeyOptions(std::vector<std::string>& args);
extern const char kEncryptUsage[];
int RunEncrypt(CommandEnv& env, std::vector<std::string>& args);
extern const char kDecryptUsage[];
// Shares KeyOptions with RunEncrypt and expects exactly a source and a target once the options are
// taken out.
int RunDecrypt(CommandEnv& env, std::vector<std::string>& args);

// prepare.cpp
extern const char kPrepareUsage[];
int RunPrepare(CommandEnv& env, std::vector<std::string>& args);

// def.cpp
extern const char kDefUsage[];
// Reads the prepared database without decrypting it, so 'tvx prepare' must run first.
int RunDef(CommandEnv& env, std::vector<std::string>& args);

// filecode.cpp
extern const char kFilecodeUsage[];
int RunFilecode(CommandEnv& env, std::vector<std::string>& args);

// scanfile.cpp
extern const char kScanfileUsage[];
int RunScanfile(CommandEnv& env, std::vector<std::string>& args);
extern const char kEngineUsage[];
int RunEngine(CommandEnv& env, std::vector<std::string>& args);

// walk.cpp
extern const char kWalkUsage[];
int RunWalk(CommandEnv& env, std::vector<std::string>& args);

// autorun.cpp, startup.cpp
extern const char kAutorunUsage[];
// Returns 1 only in --virus-code mode when a code was found; listing targets returns 0.
int RunAutorun(CommandEnv& env, std::vector<std::string>& args);
extern const char kStartupUsage[];
int RunStartup(CommandEnv& env, std::vector<std::string>& args);

// regscript.cpp, expand.cpp
extern const char kRegscriptUsage[];
int RunRegscript(CommandEnv& env, std::vector<std::string>& args);
extern const char kExpandUsage[];
int RunExpand(CommandEnv& env, std::vector<std::string>& args);

// clean.cpp, kill.cpp, rm.cpp
extern const char kCleanUsage[];
// Refuses all unknown virus names before cleaning. It returns 1 when PrintHeldActions reports held
// actions and rethrows the first Error after printing the partial report.
int RunClean(CommandEnv& env, std::vector<std::string>& args);
extern const char kKillUsage[];
int RunKill(CommandEnv& env, std::vector<std::string>& args);
extern const char kRmUsage[];
int RunRm(CommandEnv& env, std::vector<std::string>& args);

// quarantine.cpp, undo.cpp
extern const char kQuarantineUsage[];
int RunQuarantine(CommandEnv& env, std::vector<std::string>& args);
extern const char kUndoUsage[];
int RunUndo(CommandEnv& env, std::vector<std::string>& args);

// clean_drive.cpp
extern const char kCleanDriveUsage[];
// Prepares the definitions when they are missing. It returns 1 when something was or would be
// removed, or when actions were held, and 0 for a clean drive.
int RunCleanDrive(CommandEnv& env, std::vector<std::string>& args);

// unhide.cpp, repair.cpp
extern const char kUnhideUsage[];
int RunUnhide(CommandEnv& env, std::vector<std::string>& args);
extern const char kRepairUsage[];
int RunRepair(CommandEnv& env, std::vector<std::string>& args);

// scan.cpp
extern const char kScanUsage[];
int RunScan(CommandEnv& env, std::vector<std::string>& args);

// memscan.cpp
extern const char kMemscanUsage[];
int RunMemscan(CommandEnv& env, std::vector<std::string>& args);

// recover.cpp
extern const char kRecoverUsage[];
int RunRecover(CommandEnv& env, std::vector<std::string>& args);

// msg.cpp, lang.cpp, settings.cpp, password.cpp, tip.cpp
extern const char kMsgUsage[];
int RunMsg(CommandEnv& env, std::vector<std::string>& args);
extern const char kLangUsage[];
int RunLang(CommandEnv& env, std::vector<std::string>& args);
extern const char kSettingsUsage[];
int RunSettings(CommandEnv& env, std::vector<std::string>& args);
extern const char kPasswordUsage[];
int RunPassword(CommandEnv& env, std::vector<std::string>& args);
extern const char kTipUsage[];
int RunTip(CommandEnv& env, std::vector<std::string>& args);

// immunize.cpp, unimmunize.cpp, usb_policy.cpp, unlock.cpp, eject.cpp
extern const char kImmunizeUsage[];
int RunImmunize(CommandEnv& env, std::vector<std::string>& args);
extern const char kUnimmunizeUsage[];
int RunUnimmunize(CommandEnv& env, std::vector<std::string>& args);
extern const char kUsbPolicyUsage[];
int RunUsbPolicy(CommandEnv& env, std::vector<std::string>& args);
extern const char kUnlockUsage[];
int RunUnlock(CommandEnv& env, std::vector<std::string>& args);
extern const char kEjectUsage[];
int RunEject(CommandEnv& env, std::vector<std::string>& args);

// submit.cpp
extern const char kSubmitUsage[];
int RunSubmit(CommandEnv& env, std::vector<std::string>& args);

// trust.cpp, report_plugin.cpp
extern const char kTrustUsage[];
int RunTrust(CommandEnv& env, std::vector<std::string>& args);
extern const char kReportPluginUsage[];
int RunReportPlugin(CommandEnv& env, std::vector<std::string>& args);

// watch.cpp
extern const char kWatchUsage[];
int RunWatch(CommandEnv& env, std::vector<std::string>& args);

// presets.cpp, autostart.cpp, quit.cpp
extern const char kPresetsUsage[];
int RunPresets(CommandEnv& env, std::vector<std::string>& args);
extern const char kAutostartUsage[];
// Accepts no argument, "on" or "off", and always prints the state read back after any switch.
int RunAutostart(CommandEnv& env, std::vector<std::string>& args);
extern const char kQuitUsage[];
int RunQuit(CommandEnv& env, std::vector<std::string>& args);

}  // namespace tvx
