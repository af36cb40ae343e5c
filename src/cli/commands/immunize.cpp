// `tvx immunize`: switching AutoRun off and immunising drive roots with an Autorun.inf folder.
#include "guard/immunize.h"

#include <string>

#include "base/ascii.h"
#include "base/context.h"
#include "cli/commands/commands.h"
#include "cli/scan_progress.h"
#include "config/language.h"
#include "platform/desktop_autorun.h"

namespace tvx {

extern const char kImmunizeUsage[] =
    "tvx immunize [--autorun-off] [--fixed|--removable|--drives LETTERS|--root X:\\] [--json]\n"
    "--autorun-off    switches AutoRun off for every drive type (the user's Explorer policy\n"
    "                 value NoDriveTypeAutoRun = 255) and, in a GNOME session, the desktop's\n"
    "                 own autorun of inserted media.\n"
    "--fixed          immunises every ready fixed drive, --removable every ready removable\n"
    "                 drive, --drives the drives given (as CDE), --root the one root given.\n"
    "An immunised root holds a hidden folder Autorun.inf (with a readme and a sub-folder whose\n"
    "name ends in dots), so no autorun.inf file can be placed there; a folder already there is\n"
    "left as it is. A root that holds an autorun.inf file (or link) stops the immunisation: it\n"
    "and the drives after it are left alone (scan the drive first).\n"
    "Prints ROOT<TAB>created|present|autorun-file|failed for each root visited. Exit status 1\n"
    "when the outcome is a failure: no drives chosen, an autorun.inf file found, or a folder\n"
    "that could not be made (write-protected or full drive).";

namespace {

// Each enum value has its name. The empty string after the switch is reached only by a value
// outside the enum.
const char* StateName(RootImmunity state) {
  switch (state) {
    case RootImmunity::kCreated:
      return "created";
    case RootImmunity::kAlreadyPresent:
      return "present";
    case RootImmunity::kAutorunFile:
      return "autorun-file";
    case RootImmunity::kFailed:
      return "failed";
  }
  return "";
}

// Letters are upper-cased and kept in the order given, duplicates included, so "cde" gives "CDE".
// Any character that is not a letter fails the whole list.
std::string LetterList(const std::string& text) {
  std::string letters;
  for (char c : text) {
    char upper = AsciiUpper(c);
    if (upper < 'A' || upper > 'Z')
      throw UsageError("'" + text + "' is not a list of drive letters");
    letters += upper;
  }
  if (letters.empty()) throw UsageError("--drives needs drive letters");
  return letters;
}

// "e:" gives "e:\" and "E:/" gives "E:\"; the letter case is kept as typed. Any other text must
// hold ":\" and only gains a trailing backslash when it lacks one, so "E:\dir" becomes "E:\dir\".
std::string RootArgument(const std::string& text) {
  bool letter_colon = text.size() >= 2 && AsciiUpper(text[0]) >= 'A' &&
                      AsciiUpper(text[0]) <= 'Z' && text[1] == ':';
  if (letter_colon && text.size() == 2) return text + "\\";
  if (letter_colon && text.size() == 3 && text[2] == '/') return text.substr(0, 2) + "\\";
  if (text.find(":\\") == std::string::npos) {
    throw UsageError("'" + text + "' is no drive root (as E:\\)");
  }
  // The immunity folder's name is appended to the root as it stands.
  return text.back() == '\\' ? text : text + "\\";
}

}  // namespace

int RunImmunize(CommandEnv& env, std::vector<std::string>& args) {
  ImmunizeRequest request;
  // The AutoRun switch is independent of the drive choice and can be combined with any one of the
  // drive options, or with none.
  request.disable_autorun = TakeFlag(args, "--autorun-off");
  int choices = 0;
  if (TakeFlag(args, "--fixed")) {
    request.drives = DriveChoice::kFixed;
    ++choices;
  }
  if (TakeFlag(args, "--removable")) {
    request.drives = DriveChoice::kRemovable;
    ++choices;
  }
  // --drives and --root both use the chosen mode. request.chosen holds upper-case letters in one
  // case and a root path in the other.
  if (std::optional<std::string> letters = TakeOption(args, "--drives")) {
    request.drives = DriveChoice::kChosen;
    request.chosen = LetterList(*letters);
    ++choices;
  }
  if (std::optional<std::string> root = TakeOption(args, "--root")) {
    request.drives = DriveChoice::kChosen;
    request.chosen = RootArgument(*root);
    ++choices;
  }
  if (!args.empty()) throw UsageError("unexpected argument '" + args.front() + "'");
  // This is checked only after every option has been taken, so a conflict is reported even when
  // each option was valid on its own.
  if (choices > 1) throw UsageError("choose one of --fixed, --removable, --drives and --root");
  // With no drive option, no drive is immunised; only the AutoRun switch can then act.
  request.immunize_drives = choices == 1;

  Context& ctx = env.context();
  LoadLanguageStrings(ctx);
  GnomeAutorunSwitch desktop;
  ImmunizeResult result;
  {
    TerminalJob job(env);
    result = RunImmunization(ctx, desktop, request, job.control());
  }
  for (const RootOutcome& root : result.roots) {
    env.Row({{"root", root.root}, {"state", StateName(root.state)}});
  }
  return result.outcome ? 0 : 1;
}

}  // namespace tvx
