/*
 * Handles a drive arrival as one job. It takes the lowest letter in the unit mask, checks that the
 * drive can be identified and is ready, and leaves optical drives alone. It then offers the
 * first-run recovery, looks for disguised executables, scans the drive and tests its autorun. A
 * drive with nothing found gets a pop-up only when the scan ran to its end over the whole drive.
 * Otherwise the chosen action cleans the drive, opens it, or both. Before each change the letter
 * is identified again, so a drive pulled or replaced meanwhile ends the handling as kDriveGone.
 */
#include "guard/arrival.h"

#include "base/ascii.h"
#include "base/context.h"
#include "base/error.h"
#include "base/job.h"
#include "base/ui.h"
#include "clean/clean_run.h"
#include "clean/removal.h"
#include "config/messages.h"
#include "config/program_registry.h"
#include "config/settings.h"
#include "detect/drive_lists.h"
#include "detect/folder_walk.h"
#include "platform/device_watch.h"
#include "platform/machine.h"
#include "scan/drive_scan.h"
#include "scan/hidden_recovery.h"

namespace tvx {
namespace {

// Also stands in for a stored choice that is out of range.
constexpr ArrivalAction kDefaultArrivalAction = ArrivalAction::kCleanAndOpen;

std::string RootOf(char letter) { return std::string(1, letter) + ":\\"; }

// Accepts only the numbers from kCleanOnly through kCleanAndOpen. Anything else, such as a corrupt
// stored value or what the window returns on cancel, is not an action.
bool IsAction(int number) {
  return number >= static_cast<int>(ArrivalAction::kCleanOnly) &&
         number <= static_cast<int>(ArrivalAction::kCleanAndOpen);
}

ArrivalAction ValidStoredAction(int stored) {
  return IsAction(stored) ? static_cast<ArrivalAction>(stored) : kDefaultArrivalAction;
}

// Each removed path becomes one job row, with its outcome looked up against the run that removed
// it.
void ReportRemoved(const Machine& machine, JobControl& job, const TextList& removed,
                   const CleanRun& run) {
  for (const std::string& path : removed) {
    job.Report(FindingRow{path,
                          {},
                          FindingLocation::kRemovableDrive,
                          FindingAction::kFileRemoved,
                          RemovalOutcome(machine, path, &run),
                          {}});
  }
}

// The choice is used for this arrival even when it cannot be stored; the user is told why it
// will be asked again.
void StoreChoice(Context& ctx, const ArrivalChoice& choice) {
  try {
    // NeedShowSelDiag is written as 0 when "do not ask again" was ticked, so later arrivals take
    // the stored choice without the window. A failed write is shown to the user, not raised.
    WriteSetting(ctx.program_folder(), kNeedShowSelDiag, choice.dont_ask_again ? 0 : 1);
    WriteSetting(ctx.program_folder(), kUserChoice, static_cast<int>(choice.action));
  } catch (const Error& error) {
    MessageRequest request;
    request.caption = GetLangString(ctx, Msg::kTitle);
    request.text = error.what();
    request.icon = MsgIcon::kError;
    ctx.ui().ShowMessage(request);
  }
}

// Bit 0 is A. For example, mask 0x14 (bits 2 and 4) gives 'C'. A mask with no bit among the low 26
// gives nullopt.
std::optional<char> LowestLetter(uint32_t unit_mask) {
  for (int bit = 0; bit < 26; ++bit) {
    if (unit_mask & (1u << bit)) return static_cast<char>('A' + bit);
  }
  return std::nullopt;
}

}  // namespace

ArrivedDriveScan ScanArrivedDrive(Context& ctx, char letter, bool entire_drive, JobControl& job) {
  job.EnterPhase(JobPhase::kDrive);
  // The desktop threats are added to the folder walk's list, but stopped and incomplete come from
  // the folder walk alone.
  FolderWalkResult walk = ScanFolderThreats(ctx, RootOf(letter), entire_drive, job);
  for (FileThreat& threat :
       LinuxDesktopThreats(ctx.machine(), RootOf(letter), entire_drive, &job)) {
    walk.threats.push_back(std::move(threat));
  }
  return ArrivedDriveScan{PathsToRemove(walk.threats), walk.stopped, walk.incomplete};
}

ArrivalAction AskArrivalAction(Context& ctx) {
  // Read before the window opens so that the window can show it selected.
  const ArrivalAction stored = ValidStoredAction(ReadSetting(ctx, kUserChoice));
  if (!ReadSetting(ctx, kNeedShowSelDiag)) return stored;
  ArrivalChoice choice = ctx.ui().AskArrivalChoice(stored);
  // A cancelled or invalid choice is not stored, and nothing is done for this arrival.
  if (!IsAction(static_cast<int>(choice.action))) return ArrivalAction::kCancel;
  StoreChoice(ctx, choice);
  return choice.action;
}

std::string JoinLines(const TextList& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    // For example, {"a", "b"} gives "a\rb\r".
    text += '\r';
  }
  return text;
}

std::optional<std::string> PopupClickRoot(std::string_view text) {
  // Only the first ":\" counts. A colon at index 0 has no letter before it. For example, "Deleted:
  // G:\x.exe" gives "G:\".
  size_t colon = text.find(":\\");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  // Lower-case letters are upper-cased first, so "g:\" also gives "G:\".
  char letter = AsciiUpper(text[colon - 1]);
  if (letter < 'A' || letter > 'Z') return std::nullopt;
  return RootOf(letter);
}

bool OpenPopupClick(Context& ctx, std::string_view text) {
  std::optional<std::string> root = PopupClickRoot(text);
  if (!root) return false;
  // A root with no native path is not opened at all.
  std::string native = ctx.machine().ToNative(*root);
  return !native.empty() && ctx.ui().OpenInShell(native);
}

namespace {

ArrivalOutcome HandleArrival(Context& ctx, uint32_t unit_mask, JobControl& job,
                             const ArrivalOptions& options) {
  ArrivalOutcome outcome;
  std::optional<char> letter = LowestLetter(unit_mask);
  if (!letter) return outcome;
  outcome.letter = *letter;
  Machine& machine = ctx.machine();
  const std::string root = RootOf(*letter);

  std::optional<DriveIdentity> drive = IdentifyDrive(machine, *letter);
  // The identity kept here is what still_there compares against before each change.
  if (!drive || !IsDriveReady(machine, *letter)) {
    outcome.result = ArrivalResult::kNotReady;
    return outcome;
  }
  outcome.native_root = drive->native_root;
  if (machine.GetDriveType(root) == DRIVE_CDROM) {
    outcome.result = ArrivalResult::kCdRom;
    return outcome;
  }
  // Letters follow the mount table: before anything is changed, the letter must still name the
  // drive that arrived, or the clean would act on another one.
  auto still_there = [&] { return IdentifyDrive(machine, *letter) == drive; };
  // Returns the outcome with everything gathered so far, marked kDriveGone.
  auto gone = [&] {
    outcome.result = ArrivalResult::kDriveGone;
    return outcome;
  };

  if (IsFirstRunPending(machine)) {
    job.EnterPhase(JobPhase::kRecovery);
    outcome.recovery_shown = ShowHiddenFileRecovery(ctx, root, job);
    // Marked done only when the recovery was shown, so a skipped recovery is offered again at the
    // next arrival.
    if (outcome.recovery_shown) MarkFirstRunDone(machine);
  }
  outcome.disguised = FindDisguisedExecutables(machine, root);

  // An option given for this run wins over the stored setting.
  const bool entire = options.entire_drive.value_or(ReadSetting(ctx, kEntireUSBDrive) != 0);
  try {
    ArrivedDriveScan scan = ScanArrivedDrive(ctx, *letter, entire, job);
    outcome.infected = std::move(scan.found);
    outcome.scan_stopped = scan.stopped;
    outcome.scan_incomplete = scan.incomplete;
  } catch (const Error&) {
    if (!still_there()) return gone();
    throw;
  }
  if (!still_there()) return gone();

  outcome.suspicious_autorun = IsSuspiciousAutorun(machine, root);
  const std::string title = GetLangString(ctx, Msg::kTitle);
  // Any one finding, whether autorun, disguised or infected, leads to the action instead of the
  // verdict.
  if (!outcome.suspicious_autorun && outcome.disguised.empty() && outcome.infected.empty()) {
    // Only a scan that ran to its end over the whole drive can call a drive clean.
    if (outcome.scan_stopped) {
      outcome.result = ArrivalResult::kStopped;
      return outcome;
    }
    if (outcome.scan_incomplete) {
      outcome.result = ArrivalResult::kIncomplete;
      return outcome;
    }
    outcome.result = ArrivalResult::kClean;
    outcome.popup = GetLangString(ctx, Msg::kCleanDrive) + std::string(1, *letter) +
                    GetLangString(ctx, Msg::kCleanDriveEnd);
    ctx.ui().ShowPopup(title, outcome.popup);
    return outcome;
  }

  outcome.result = ArrivalResult::kActed;
  // An action given in the options skips both the stored choice and the window.
  const ArrivalAction action = options.action ? *options.action : AskArrivalAction(ctx);
  outcome.action = action;
  if (action == ArrivalAction::kCancel) return outcome;

  if (action == ArrivalAction::kCleanOnly || action == ArrivalAction::kCleanAndOpen) {
    job.EnterPhase(JobPhase::kCleaning);
    // Autorun first, then the disguised executables, then the infected files.
    if (!still_there()) return gone();
    CleanRun run(ctx);
    run.SetCause("", "arrival clean");
    // Removals are all recorded in one run, so the final ReportRunActions covers the autorun
    // clean, the fake executables and the infected files together.
    TextList removed = CleanArrivedDrive(ctx, root, &run);
    ReportRemoved(machine, job, removed, run);
    Append(outcome.report, PrefixFindings(ctx, removed));
    if (!still_there()) return gone();
    Append(outcome.report, RemoveFakeExecutables(ctx, outcome.disguised, root, &run));
    if (!outcome.infected.empty()) {
      if (!still_there()) return gone();
      removed = DeleteFoundFiles(machine, outcome.infected, &run);
      ReportRemoved(machine, job, removed, run);
      Append(outcome.report, PrefixFindings(ctx, removed));
    }
    ReportRunActions(machine, run, job, FindingLocation::kRemovableDrive);
    outcome.popup = JoinLines(outcome.report);
  }
  if (action == ArrivalAction::kOpenOnly || action == ArrivalAction::kCleanAndOpen) {
    // A failed open is not reported: the desktop may simply have no file browser.
    if (still_there()) outcome.opened = ctx.ui().OpenInShell(drive->native_root);
  }
  // Open-only shows no pop-up. Either clean action shows the joined report, even when nothing was
  // removed.
  if (action != ArrivalAction::kOpenOnly) ctx.ui().ShowPopup(title, outcome.popup);
  return outcome;
}

}  // namespace

ArrivalOutcome HandleDeviceArrival(Context& ctx, uint32_t unit_mask, JobControl& job,
                                   const ArrivalOptions& options) {
  // RunJob runs the handling as the job and returns its outcome.
  return RunJob(job, [&] { return HandleArrival(ctx, unit_mask, job, options); });
}

ArrivalOutcome HandleDeviceChange(Context& ctx, const DeviceEvent& event, JobControl& job,
                                  const ArrivalOptions& options) {
  if (event.kind != DeviceEventKind::kArrival) {
    // The job still runs and ends at once, and the default outcome stays kIgnored.
    return RunJob(job, [] { return ArrivalOutcome{}; });
  }
  return HandleDeviceArrival(ctx, event.unit_mask, job, options);
}

}  // namespace tvx
