// `tvx watch`: the handling of arriving drives without a desktop, until Ctrl-C.
#include <atomic>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/ui.h"
#include "cli/commands/commands.h"
#include "cli/engine_loader.h"
#include "cli/run_history.h"
#include "cli/scan_progress.h"
#include "cli/watch_journal.h"
#include "config/language.h"
#include "config/messages.h"
#include "guard/arrival.h"
#include "platform/device_watch.h"
#include "platform/machine.h"
#include "scan/drive_scan.h"

namespace tvx {

extern const char kWatchUsage[] =
    "tvx watch [--choice 1|2|3] [--entire] [--json] [--journal]\n"
    "Waits for drives to arrive (a filesystem mounted, or the folder of a host-file drive\n"
    "appearing) and handles each one as the program does: drives that are not ready and CD-ROM\n"
    "drives are left alone; while the first run is pending the drive's hidden files are offered\n"
    "for recovery; the drive's root folder (with --entire, or the EntireUSBDrive setting, every\n"
    "folder) is scanned with the engine and the folder-icon test. A drive without a suspicious\n"
    "Autorun.inf, disguised programs or infected files is reported clean. Otherwise the arrival\n"
    "action runs: 1 remove the malware, 2 open the drive only, 3 remove it and open the drive.\n"
    "It is --choice when given, else the stored choice when the choice window is switched off,\n"
    "else asked on the terminal (without one: the stored choice, by default 3).\n"
    "Prints one line per event: DRIVE<TAB>EVENT<TAB>DETAIL (perhaps empty), the events being\n"
    "arrived, removed, not-ready, cd-rom, recovery, disguised, found, suspicious-autorun, clean,\n"
    "stopped, incomplete (folders nested too deep were not scanned: no verdict), gone (the\n"
    "drive went away during the handling: nothing was cleaned), action,\n"
    "deleted, opened; with --json an object with the fields drive, event and detail.\n"
    "With --journal each event is also written to the system journal as one entry with the\n"
    "fields EVENT, DRIVE, VOLUME_UUID, PATH, THREAT, ACTION and OUTCOME where they apply.\n"
    "A drive that cannot be read is reported on stderr and the watch goes on. Ctrl-C during a\n"
    "scan stops it as the scan window's cancel button does (what was found so far is still\n"
    "handled), then the watch ends; Ctrl-C while waiting ends it at once. Exit status 0.";

namespace {

// A missing action counts as cancelled, so nullopt prints "4 cancelled".
const char* ActionName(std::optional<ArrivalAction> action) {
  switch (action.value_or(ArrivalAction::kCancel)) {
    case ArrivalAction::kCleanOnly:
      return "1 remove the malware";
    case ArrivalAction::kOpenOnly:
      return "2 open the drive";
    case ArrivalAction::kCleanAndOpen:
      return "3 remove the malware and open the drive";
    case ArrivalAction::kCancel:
      break;
  }
  return "4 cancelled";
}

// The user interface of the watch: everything is asked as usual, but the pop-ups are left out,
// since every line they would show is printed as a result line.
class WatchUi : public Ui {
 public:
  // Every request is forwarded to the wrapped interface except the pop-ups and tray balloons.
  explicit WatchUi(Ui& inner) : inner_(inner) {}
  MsgResult ShowMessage(const MessageRequest& request) override {
    return inner_.ShowMessage(request);
  }
  TipAnswer AskTip(const std::string& tip_id, const std::string& text) override {
    return inner_.AskTip(tip_id, text);
  }
  std::optional<std::string> PasswordBox(const std::string& caption,
                                         const std::string& prompt) override {
    return inner_.PasswordBox(caption, prompt);
  }
  std::optional<std::string> BrowseForFolder(const std::string& title) override {
    return inner_.BrowseForFolder(title);
  }
  void ShowPopup(const std::string&, const std::string&) override {}
  void ShowTrayBalloon(const std::string&, const std::string&, MsgIcon) override {}
  RecoveryAnswer ShowRecoveryWindow(const std::vector<std::string>& entries) override {
    return inner_.ShowRecoveryWindow(entries);
  }
  ArrivalChoice AskArrivalChoice(ArrivalAction preselected) override {
    return inner_.AskArrivalChoice(preselected);
  }
  bool OpenInShell(const std::string& target) override { return inner_.OpenInShell(target); }
  bool ShowItemInFolder(const std::string& native_path) override {
    return inner_.ShowItemInFolder(native_path);
  }

 private:
  // Not owned: the wrapped interface must outlive this object.
  Ui& inner_;
};

class Printer {
 public:
  Printer(CommandEnv& env, std::string deleted_prefix, WatchJournal* journal)
      : env_(env), deleted_prefix_(std::move(deleted_prefix)), journal_(journal) {}

  // Flushed after each row, so an event shows at once even through a pipe while the watch waits;
  // the journal entry follows the row.
  void Line(char letter, const std::string& event, const std::string& detail = "") {
    env_.Row({{"drive", std::string(1, letter) + ":"}, {"event", event}, {"detail", detail}});
    env_.out.flush();
    if (journal_) journal_->Record(letter, event, detail);
  }

  // The order of lines is fixed. A skipped, not-ready or CD-ROM drive gets at most one line.
  // Otherwise come recovery, disguised, found and autorun lines, then either a final state (clean,
  // stopped, incomplete, gone) or the action with its deleted and opened lines.
  void Outcome(const ArrivalOutcome& outcome) {
    const char letter = outcome.letter;
    switch (outcome.result) {
      // An ignored event prints nothing at all.
      case ArrivalResult::kIgnored:
        return;
      case ArrivalResult::kNotReady:
        return Line(letter, "not-ready");
      case ArrivalResult::kCdRom:
        return Line(letter, "cd-rom");
      default:
        break;
    }
    if (outcome.recovery_shown) Line(letter, "recovery");
    for (const std::string& path : outcome.disguised) Line(letter, "disguised", path);
    for (const std::string& path : outcome.infected) Line(letter, "found", path);
    if (outcome.suspicious_autorun) {
      Line(letter, "suspicious-autorun", std::string(1, letter) + ":\\Autorun.inf");
    }
    // These results return here, so a clean, stopped, incomplete or gone arrival never prints an
    // action line.
    switch (outcome.result) {
      case ArrivalResult::kClean:
        return Line(letter, "clean");
      case ArrivalResult::kStopped:
        return Line(letter, "stopped", "the scan was stopped before its end");
      case ArrivalResult::kIncomplete:
        return Line(letter, "incomplete", "folders nested too deep were not scanned");
      case ArrivalResult::kDriveGone:
        return Line(letter, "gone",
                    "the drive went away during the handling; nothing more was done");
      default:
        break;
    }
    // A scan stopped before its end whose findings were still acted on prints "stopped" before its
    // action.
    if (outcome.scan_stopped) Line(letter, "stopped", "the scan was stopped before its end");
    Line(letter, "action", ActionName(outcome.action));
    for (const std::string& line : outcome.report) {
      // The localized "deleted" prefix is cut off when a line begins with it: with prefix
      // "Deleted: ", the line "Deleted: E:\x.exe" becomes "E:\x.exe". Other lines pass unchanged.
      bool prefixed = !deleted_prefix_.empty() && line.rfind(deleted_prefix_, 0) == 0;
      Line(letter, "deleted", prefixed ? line.substr(deleted_prefix_.size()) : line);
    }
    if (outcome.opened) Line(letter, "opened", outcome.native_root);
  }

 private:
  CommandEnv& env_;
  std::string deleted_prefix_;
  WatchJournal* journal_;
};

// What an arrival left without a verdict, for the run's record.
Unexamined UnexaminedOfArrival(const ArrivalOutcome& outcome) {
  Unexamined left;
  switch (outcome.result) {
    case ArrivalResult::kNotReady:
    case ArrivalResult::kDriveGone:
      // A drive that went away during the handling counts as not ready in the record, as an
      // unready one does.
      left.drives_not_ready = 1;
      break;
    case ArrivalResult::kCdRom:
      left.no_drive = true;
      break;
    default:
      break;
  }
  // Either flag marks the arrival as too deep, whether the scan itself or the overall result
  // reported it.
  left.too_deep = outcome.scan_incomplete || outcome.result == ArrivalResult::kIncomplete;
  return left;
}

// The lowest set bit among the first 26 gives the letter: mask 0x10 sets bit 4 and gives 'E'. A
// mask with none of those bits set gives '?'.
char LetterOf(uint32_t unit_mask) {
  for (int bit = 0; bit < 26; ++bit) {
    if (unit_mask & (1u << bit)) return static_cast<char>('A' + bit);
  }
  return '?';
}

}  // namespace

int RunWatch(CommandEnv& env, std::vector<std::string>& args) {
  ArrivalOptions options;
  if (std::optional<std::string> choice = TakeOption(args, "--choice")) {
    if (*choice != "1" && *choice != "2" && *choice != "3") {
      throw UsageError("--choice is 1, 2 or 3");
    }
    // The digit becomes its number cast to ArrivalAction, so "2" becomes ArrivalAction(2).
    options.action = static_cast<ArrivalAction>((*choice)[0] - '0');
  }
  if (TakeFlag(args, "--entire")) options.entire_drive = true;
  std::optional<WatchJournal> journal;
  if (TakeFlag(args, "--journal")) journal.emplace(env.err);
  if (!args.empty()) throw UsageError("unexpected argument " + args.front());

  WatchUi watch_ui(env.ui());
  // From here env holds a pointer to watch_ui, which lives until RunWatch returns.
  env.set_ui(&watch_ui);
  Context& ctx = env.context();
  LoadScanEngine(env);
  LoadLanguageStrings(ctx);
  // The prefix is read only after the language strings are loaded, because it is localized text.
  Printer printer(env, GetLangString(ctx, Msg::kDeleted), journal ? &*journal : nullptr);

  std::atomic<bool> quit{false};
  // The first Ctrl-C raises quit; the previous handler comes back when RunWatch returns.
  StopOnInterrupt interrupt(quit);
  DeviceWatcher watcher(env.machine());
  env.Status("watching for drives; Ctrl-C ends");
  while (!quit.load()) {
    // Wait also gets quit, so a Ctrl-C can end the waiting for events.
    for (const DeviceEvent& event : watcher.Wait(std::nullopt, &quit)) {
      const char letter = LetterOf(event.unit_mask);
      if (event.kind == DeviceEventKind::kRemoval) {
        printer.Line(letter, "removed", event.native_root);
        continue;
      }
      printer.Line(letter, "arrived", event.native_root);
      try {
        // The scan window on the terminal: the file being scanned on stderr; Ctrl-C is its
        // cancel, for this arrival alone.
        std::stop_source stop;
        TerminalProgress progress(env, &quit, &stop);
        // Job events go to the recorder first, which passes them on to the progress line.
        std::unique_ptr<RunRecorder> record = StartRecord(env, kRunStation, &progress);
        record->AddDrive(letter);
        JobControl job(stop.get_token(), record.get());
        const ArrivalOutcome outcome = HandleDeviceChange(ctx, event, job, options);
        // The record is finished before the outcome is printed, so its warnings appear before the
        // result rows.
        FinishRecord(env, *record, UnexaminedOfArrival(outcome));
        printer.Outcome(outcome);
      } catch (const Error& error) {
        // One drive that cannot be read does not end the watch over the others.
        env.err << "tvx: " << letter << ":\\ (" << event.native_root << "): " << error.what()
                << '\n';
        if (journal) journal->RecordError(letter, event.native_root, error.what());
      }
      // After a Ctrl-C, the remaining events of the batch are skipped and the outer loop ends.
      if (quit.load()) break;
    }
  }
  return 0;
}

}  // namespace tvx
