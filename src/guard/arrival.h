// Device arrival: what happens when a drive is plugged in. The drive is scanned at once (the
// hidden-file recovery first while the first run is pending), a clean drive gets a pop-up, and
// otherwise the malware is removed, the drive opened, or both, as the user chose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/text_list.h"
#include "base/ui.h"

namespace tvx {

class Context;
class JobControl;
struct DeviceEvent;

struct ArrivedDriveScan {
  TextList found;           // exact paths of the files to remove, in the order found
  bool stopped = false;     // the job's stop ended the scan before its end
  bool incomplete = false;  // a depth or entry limit left part of the drive unscanned
};

// Scans the drive's root folder (with its sub-folders when `entire_drive`) with the engine, the
// folder-icon test and the checks of threats to the Linux desktop, in JobPhase kDrive of `job` (the
// scan window: its cancel button is the job's stop; the scan stops at its next file and what it
// found so far is handled as usual). Raises tvx::Error when the root cannot be read.
ArrivedDriveScan ScanArrivedDrive(Context& ctx, char letter, bool entire_drive, JobControl& job);

// The arrival action: the stored UserChoice when NeedShowSelDiag is off, else the choice window
// with the stored choice selected. A confirmed choice is stored (UserChoice, and NeedShowSelDiag
// off when "do not ask again" was ticked); cancel gives kCancel. A stored choice outside 1..3
// counts as the default, kCleanAndOpen.
ArrivalAction AskArrivalAction(Context& ctx);

// Each line followed by one CR, as the pop-up shows a list.
std::string JoinLines(const TextList& lines);

// The drive root a click on a pop-up opens: the first ":\" of the text with the letter before
// it ("G:\"); nullopt when the text has no ":\" or no letter stands before the first one.
std::optional<std::string> PopupClickRoot(std::string_view text);
// Opens that root in the file browser; false when there is none or it could not be opened.
bool OpenPopupClick(Context& ctx, std::string_view text);

// Overrides of the settings for one run (`tvx watch --choice`, `--entire`).
struct ArrivalOptions {
  std::optional<ArrivalAction> action;  // act without asking
  std::optional<bool> entire_drive;
};

enum class ArrivalResult {
  kIgnored,     // not an arrival, or no drive letter in the mask
  kNotReady,    // the drive cannot be read
  kCdRom,       // optical drives are left alone
  kClean,       // nothing found: the "clean drive" pop-up
  kStopped,     // the scan was stopped before its end with nothing found: no verdict, no pop-up
  kIncomplete,  // a limit left part of the drive unscanned, nothing found: no verdict, no pop-up
  kDriveGone,   // the drive went away or was replaced during the handling: nothing more done
  kActed,       // something was found and `action` ran (kCancel: nothing done)
};

struct ArrivalOutcome {
  ArrivalResult result = ArrivalResult::kIgnored;
  char letter = 0;
  std::string native_root;
  bool recovery_shown = false;
  TextList disguised;  // executables imitating the hidden folders beside them
  TextList infected;   // what the scan found to remove
  bool scan_stopped = false;
  bool scan_incomplete = false;
  bool suspicious_autorun = false;
  std::optional<ArrivalAction> action;  // none: not asked
  TextList report;  // "Deleted: " + path for each file removed, as the pop-up lists them
  bool opened = false;
  std::string popup;  // the text of the pop-up shown, empty when none was
};

// Handles one arrival notification as one job on this thread: the lowest drive letter of
// `unit_mask` only. The job sees the phases (kRecovery when the first run's recovery is offered,
// kDrive for the scan, kCleaning), the files scanned, each finding, a row for each file removed,
// and its end. The recovery window, the choice window and the pop-ups go through the context's
// Ui; the job's stop ends the scan (what was found is still handled).
ArrivalOutcome HandleDeviceArrival(Context& ctx, uint32_t unit_mask, JobControl& job,
                                   const ArrivalOptions& options = {});
// A notification of the device watcher: arrivals are handled, everything else is ignored (the
// job ends at once).
ArrivalOutcome HandleDeviceChange(Context& ctx, const DeviceEvent& event, JobControl& job,
                                  const ArrivalOptions& options = {});

}  // namespace tvx
