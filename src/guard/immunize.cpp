/*
 * Carries out immunisation and its undoing on one machine. DisableAutoRun and RestoreAutoRun write
 * the Explorer policy value through the registry script and set the desktop switch. ImmunizeRoots
 * splits a selection into roots and, for each root, either records what is already there or calls
 * CreateImmunityFolder, which also makes the autostart blocker. RunImmunization runs the start
 * command as one job: AutoRun first, then the drive set the request picks, then a single
 * information box. RemoveImmunity restores AutoRun and launches one separate removal process per
 * drive letter, and each of those processes ends in RemoveImmunityFolder.
 */
#include "guard/immunize.h"

#include <optional>

#include "base/context.h"
#include "base/job.h"
#include "base/ui.h"
#include "config/messages.h"
#include "data/reg_script.h"
#include "detect/drive_lists.h"
#include "platform/attributes.h"
#include "platform/desktop_autorun.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/text.h"

namespace tvx {
namespace {

// The readme text, one entry per line; ImmunityReadmeBytes ends each entry with CR LF and chooses
// the byte encoding.
constexpr std::string_view kReadmeLines[] = {
    "该文件夹由Tornavex生成，用于免疫U盘病毒",
    "如果您不需要，可以使用取消免疫功能删除该文件夹。",
};

void WriteAutoRunPolicy(Machine& machine, uint32_t value) {
  // Opened without creating: a missing policy key leaves AutoRun as it is.
  ScriptAddValue(machine.registry(), kExplorerPolicyKey, kNoDriveTypeAutoRun, "REG_DWORD",
                 std::to_string(value));
}

// Empty when nothing of that name exists, so callers can tell an absent entry from one that is
// present but is not a folder.
std::optional<EntryKind> KindAt(const Machine& machine, const std::string& path) {
  std::optional<FileInfo> info = GetFileInfo(machine, path);
  if (!info) return std::nullopt;
  return info->kind;
}

// False both for a missing entry and for a file or link of that name.
bool IsFolder(const Machine& machine, const std::string& path) {
  return KindAt(machine, path) == EntryKind::kDirectory;
}

// kCreated and kAlreadyPresent both count as immune, and an empty list counts as all immune. The
// outcomes cover only visited roots, so roots skipped after a stop or after an autorun file do not
// make this false.
bool AllImmunized(const std::vector<RootOutcome>& outcomes) {
  for (const RootOutcome& outcome : outcomes) {
    if (outcome.state == RootImmunity::kAutorunFile || outcome.state == RootImmunity::kFailed) {
      return false;
    }
  }
  return true;
}

// One information box with only an OK button, captioned with the program title.
void ShowInformation(Context& ctx, Msg message) {
  ctx.ui().ShowMessage({GetLangString(ctx, Msg::kTitle), GetLangString(ctx, message),
                        MsgIcon::kInformation, MsgButtons::kOk, MsgResult::kOk});
}

}  // namespace

void DisableAutoRun(Machine& machine, DesktopAutorunSwitch& desktop) {
  WriteAutoRunPolicy(machine, kAutoRunOffAllDrives);
  // A desktop without such a switch has nothing to switch off.
  desktop.SetNeverAutorun(true);
}

void RestoreAutoRun(Machine& machine, DesktopAutorunSwitch& desktop) {
  WriteAutoRunPolicy(machine, kAutoRunRestored);
  desktop.SetNeverAutorun(false);
}

// A selection containing ":\" is taken whole as one root, so "E:\" gives {"E:\"}. Otherwise every
// character is a letter, so "CDE" gives {"C:\", "D:\", "E:\"}, and an empty selection gives no
// roots.
std::vector<std::string> SelectionRoots(std::string_view selection) {
  if (selection.find(":\\") != std::string_view::npos) return {std::string(selection)};
  std::vector<std::string> roots;
  for (char letter : selection) roots.push_back(std::string(1, letter) + ":\\");
  return roots;
}

std::vector<RootOutcome> ImmunizeRoots(Machine& machine, std::string_view selection,
                                       JobControl* job) {
  std::vector<RootOutcome> outcomes;
  const std::vector<std::string> roots = SelectionRoots(selection);
  for (const std::string& root : roots) {
    // The stop is checked only before each root, so a root that has been started is always
    // finished and recorded.
    if (job) {
      if (job->stop_requested()) break;
      job->Examining(root, roots.size());
    }
    const std::string folder = root + std::string(kImmunityFolder);
    std::optional<EntryKind> kind = KindAt(machine, folder);
    if (kind && *kind != EntryKind::kDirectory) {
      // The file is for the scan to judge; this drive and the ones after it stay as they are.
      outcomes.push_back({root, RootImmunity::kAutorunFile});
      break;
    }
    if (kind) {
      // An existing folder is left untouched: no readme, sub-folder or blocker is added to it.
      outcomes.push_back({root, RootImmunity::kAlreadyPresent});
      continue;
    }
    outcomes.push_back({root, CreateImmunityFolder(machine, root) ? RootImmunity::kCreated
                                                                  : RootImmunity::kFailed});
  }
  return outcomes;
}

bool ImmunizeDrives(Machine& machine, std::string_view selection) {
  return AllImmunized(ImmunizeRoots(machine, selection));
}

bool CreateImmunityFolder(Machine& machine, std::string_view root) {
  const std::string folder = std::string(root) + std::string(kImmunityFolder);
  // The sub-folder path ends with a backslash: root "E:\" gives "E:\Autorun.inf\" +
  // kImmunitySubfolder + "\".
  const std::string subfolder = folder + "\\" + std::string(kImmunitySubfolder) + "\\";
  // The readme and the sub-folder need the folder to exist, so it is made first. None of these
  // calls' results are checked here; the folder test at the end decides the return value.
  CreateFolder(machine, folder);
  WriteImmunityReadme(machine, folder + "\\");
  CreateFolder(machine, subfolder);
  // A file system without a place for DOS attributes (exFAT) keeps the folder visible; it
  // protects the drive all the same.
  SetFileAttributes(machine, folder, FILE_ATTRIBUTE_HIDDEN);
  // The blocker's result does not affect the return value, so a drive where it cannot be made
  // still counts as immunised.
  CreateAutostartBlocker(machine, root);
  return IsFolder(machine, folder) && IsFolder(machine, subfolder);
}

bool CreateAutostartBlocker(Machine& machine, std::string_view root) {
  const std::string folder = std::string(root) + std::string(kAutostartBlocker);
  // An entry of that name is the owner's or the scan's to judge: it is left as it is.
  if (KindAt(machine, folder)) return IsFolder(machine, folder);
  // Only a folder made here is hidden; an existing entry keeps its attributes.
  if (!CreateFolder(machine, folder)) return false;
  SetFileAttributes(machine, folder, FILE_ATTRIBUTE_HIDDEN);
  return IsFolder(machine, folder);
}

bool WriteImmunityReadme(Machine& machine, std::string_view folder) {
  return WriteWholeFile(machine, std::string(folder) + std::string(kImmunityReadme),
                        ImmunityReadmeBytes(machine.SystemDefaultLangId()));
}

// Each line ends in CR LF, the last one included.
std::string ImmunityReadmeBytes(uint16_t language_id) {
  std::string text;
  for (std::string_view line : kReadmeLines) {
    text += line;
    text += "\r\n";
  }
  // Chinese (PRC) and Chinese (Singapore) use code page 936.
  if (language_id == 0x0804 || language_id == 0x1004) return EncodeGbk(text);
  // Every other language id gets the UTF-8 byte-order mark in front of the unchanged UTF-8 text.
  return std::string(ByteOrderMark(TextEncoding::kUtf8Bom)) + text;
}

namespace {

// AutoRun is switched off before any drive is touched, so it takes effect even when the drive part
// stops or fails.
ImmunizeResult Immunize(Context& ctx, DesktopAutorunSwitch& desktop, const ImmunizeRequest& request,
                        JobControl& job) {
  Machine& machine = ctx.machine();
  ImmunizeResult result;
  job.EnterPhase(JobPhase::kImmunize);
  if (request.disable_autorun) DisableAutoRun(machine, desktop);
  // With immunize_drives off or no drive choice, result.outcome stays false and result.roots stays
  // empty, so the box reports failure.
  if (request.immunize_drives && request.drives != DriveChoice::kNone) {
    std::string selection;
    switch (request.drives) {
      case DriveChoice::kFixed:
        selection = GetFixedDrives(machine);
        break;
      case DriveChoice::kRemovable:
        selection = GetRemovableDrives(machine);
        break;
      case DriveChoice::kChosen:
      // kNone cannot reach this point because of the guard above; it shares the kChosen branch so
      // that the switch covers every value.
      case DriveChoice::kNone:
        selection = request.chosen;
        break;
    }
    result.roots = ImmunizeRoots(machine, selection, &job);
    // A stop requested at any time, even after the last root, makes the outcome false.
    result.outcome = !job.stop_requested() && AllImmunized(result.roots);
  }
  // The box is shown whatever the outcome, a stop included.
  ShowInformation(ctx, result.outcome ? Msg::kImmunized : Msg::kImmunizeFailed);
  return result;
}

}  // namespace

ImmunizeResult RunImmunization(Context& ctx, DesktopAutorunSwitch& desktop,
                               const ImmunizeRequest& request, JobControl& job) {
  return RunJob(job, [&] { return Immunize(ctx, desktop, request, job); });
}

std::vector<std::string> ImmunityRemovalCommand(const std::string& program_folder, char letter) {
  // program_folder is joined directly to "tvx", so it must end with a separator. Letter 'E' gives
  // {program_folder + "tvx", "unimmunize", "--drive", "E:"}.
  return {program_folder + "tvx", "unimmunize", "--drive", std::string(1, letter) + ":"};
}

bool RemoveImmunityFolder(Machine& machine, char letter) {
  const std::string root = std::string(1, letter) + ":\\";
  // The autostart blocker goes only while it is empty, as it was made: anything in it is not
  // ours.
  const std::string blocker = root + std::string(kAutostartBlocker);
  // Only a folder is passed to RemoveFolder, so a file of that name is left in place. The result
  // of this removal does not affect the return value.
  if (IsFolder(machine, blocker)) RemoveFolder(machine, blocker);
  const std::string folder = root + "autorun.inf";
  // A missing autorun.inf, or one that is a file or a link, returns false without being touched.
  if (!IsFolder(machine, folder)) return false;
  return RemoveTree(machine, folder);
}

std::string RemoveImmunity(Context& ctx, DesktopAutorunSwitch& desktop,
                           const ProgramLauncher& launch) {
  Machine& machine = ctx.machine();
  RestoreAutoRun(machine, desktop);
  std::string started;
  // Fixed drive letters come first, then removable ones, and each letter in the combined string
  // gets its own launch.
  for (char letter : GetFixedDrives(machine) + GetRemovableDrives(machine)) {
    // Each removal runs on its own; a failure is not reported, as the removals may still be
    // running when the message appears.
    if (launch(ImmunityRemovalCommand(ctx.program_folder(), letter))) started += letter;
  }
  ShowInformation(ctx, Msg::kImmunityRemoved);
  // Only the letters whose process started are returned, in launch order.
  return started;
}

}  // namespace tvx
