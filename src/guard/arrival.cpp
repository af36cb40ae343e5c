#include "guard/arrival.h"

#include "base/ascii.h"
#include "base/context.h"
#include "base/error.h"
#include "base/scan_sink.h"
#include "base/ui.h"
#include "clean/removal.h"
#include "config/language.h"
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

constexpr int kDefaultArrivalAction = kArrivalCleanAndOpen;

std::string RootOf(char letter) { return std::string(1, letter) + ":\\"; }

int ValidStoredAction(int action) {
  return action >= kArrivalCleanOnly && action <= kArrivalCleanAndOpen ? action
                                                                       : kDefaultArrivalAction;
}

// Passes the walk's progress on to the scan window.
class ViewSink : public ScanSink {
 public:
  explicit ViewSink(ArrivalView* view) : view_(view) {}
  void OnProgress(const std::string& path) override {
    if (view_) view_->OnProgress(path);
  }
  void OnFinding(const std::string&, const std::string&) override {}
  void OnWalkEnded() override {}

 private:
  ArrivalView* view_;
};

// The choice is used for this arrival even when it cannot be stored; the user is told why it
// will be asked again.
void StoreChoice(Context& ctx, const ArrivalChoice& choice) {
  try {
    WriteSetting(ctx.program_folder(), kNeedShowSelDiag, choice.dont_ask_again ? 0 : 1);
    WriteSetting(ctx.program_folder(), kUserChoice, choice.action);
  } catch (const Error& error) {
    MessageRequest request;
    request.caption = GetLangString(ctx, kArrivalTitleMessage);
    request.text = error.what();
    request.icon = MsgIcon::kError;
    ctx.ui().ShowMessage(request);
  }
}

std::optional<char> LowestLetter(uint32_t unit_mask) {
  for (int bit = 0; bit < 26; ++bit) {
    if (unit_mask & (1u << bit)) return static_cast<char>('A' + bit);
  }
  return std::nullopt;
}

}  // namespace

ArrivedDriveScan ScanArrivedDrive(Context& ctx, char letter, bool entire_drive, ArrivalView* view) {
  const std::string root = RootOf(letter);
  if (view) view->OnScanStarted(root);
  ViewSink sink(view);
  FolderWalkResult walk;
  try {
    walk = ScanFolderThreats(ctx, root, entire_drive, &sink);
  } catch (const Error&) {
    if (view) view->OnScanEnded(true);
    throw;
  }
  if (view) view->OnScanEnded(walk.stopped);
  return ArrivedDriveScan{PathsToRemove(walk.threats), walk.stopped};
}

int AskArrivalAction(Context& ctx) {
  const int stored = ValidStoredAction(ReadSetting(ctx, kUserChoice));
  if (!ReadSetting(ctx, kNeedShowSelDiag)) return stored;
  ArrivalChoice choice = ctx.ui().AskArrivalChoice(stored);
  if (choice.action < kArrivalCleanOnly || choice.action > kArrivalCleanAndOpen) {
    return kArrivalCancel;
  }
  StoreChoice(ctx, choice);
  return choice.action;
}

std::string JoinLines(const TextList& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += '\r';
  }
  return text;
}

std::optional<std::string> PopupClickRoot(std::string_view text) {
  size_t colon = text.find(":\\");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  char letter = AsciiUpper(text[colon - 1]);
  if (letter < 'A' || letter > 'Z') return std::nullopt;
  return RootOf(letter);
}

bool OpenPopupClick(Context& ctx, std::string_view text) {
  std::optional<std::string> root = PopupClickRoot(text);
  if (!root) return false;
  std::string native = ctx.machine().ToNative(*root);
  return !native.empty() && ctx.ui().OpenInShell(native);
}

ArrivalOutcome HandleDeviceArrival(Context& ctx, uint32_t unit_mask, ArrivalView* view,
                                   const ArrivalOptions& options) {
  ArrivalOutcome outcome;
  std::optional<char> letter = LowestLetter(unit_mask);
  if (!letter) return outcome;
  outcome.letter = *letter;
  Machine& machine = ctx.machine();
  const std::string root = RootOf(*letter);

  std::optional<DriveIdentity> drive = IdentifyDrive(machine, *letter);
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
  auto gone = [&] {
    outcome.result = ArrivalResult::kDriveGone;
    return outcome;
  };

  if (IsFirstRunPending(machine) && ShowHiddenFileRecovery(ctx, root)) {
    outcome.recovery_shown = true;
    MarkFirstRunDone(machine);
  }
  outcome.disguised = FindDisguisedExecutables(machine, root);

  // A scan stopped earlier (by this window's cancel or another scan) must not end this one at
  // its first file.
  ctx.stop_scan_flag = false;
  const bool entire = options.entire_drive.value_or(ReadSetting(ctx, kEntireUSBDrive) != 0);
  try {
    ArrivedDriveScan scan = ScanArrivedDrive(ctx, *letter, entire, view);
    outcome.infected = std::move(scan.found);
    outcome.scan_stopped = scan.stopped;
  } catch (const Error&) {
    if (!still_there()) return gone();
    throw;
  }
  if (!still_there()) return gone();

  outcome.suspicious_autorun = IsSuspiciousAutorun(machine, root);
  const std::string title = GetLangString(ctx, kArrivalTitleMessage);
  if (!outcome.suspicious_autorun && outcome.disguised.empty() && outcome.infected.empty()) {
    // Only a scan that ran to its end can call a drive clean.
    if (outcome.scan_stopped) {
      outcome.result = ArrivalResult::kStopped;
      return outcome;
    }
    outcome.result = ArrivalResult::kClean;
    outcome.popup = GetLangString(ctx, kCleanDriveMessage) + std::string(1, *letter) +
                    GetLangString(ctx, kCleanDriveMessageEnd);
    ctx.ui().ShowPopup(title, outcome.popup);
    return outcome;
  }

  outcome.result = ArrivalResult::kActed;
  outcome.action = options.action ? *options.action : AskArrivalAction(ctx);
  if (outcome.action == kArrivalCancel) return outcome;

  if (outcome.action == kArrivalCleanOnly || outcome.action == kArrivalCleanAndOpen) {
    // Autorun first, then the disguised executables, then the infected files.
    if (!still_there()) return gone();
    Append(outcome.report, CleanArrivedDrive(ctx, root));
    if (!still_there()) return gone();
    Append(outcome.report, RemoveFakeExecutables(ctx, outcome.disguised, root));
    if (!outcome.infected.empty()) {
      if (!still_there()) return gone();
      Append(outcome.report, PrefixFindings(ctx, DeleteFoundFiles(machine, outcome.infected)));
    }
    outcome.popup = JoinLines(outcome.report);
  }
  if (outcome.action == kArrivalOpenOnly || outcome.action == kArrivalCleanAndOpen) {
    // A failed open is not reported: the desktop may simply have no file browser.
    if (still_there()) outcome.opened = ctx.ui().OpenInShell(drive->native_root);
  }
  if (outcome.action != kArrivalOpenOnly) ctx.ui().ShowPopup(title, outcome.popup);
  return outcome;
}

ArrivalOutcome HandleDeviceChange(Context& ctx, const DeviceEvent& event, ArrivalView* view,
                                  const ArrivalOptions& options) {
  if (event.kind != DeviceEventKind::kArrival) return ArrivalOutcome{};
  return HandleDeviceArrival(ctx, event.unit_mask, view, options);
}

}  // namespace tvx
