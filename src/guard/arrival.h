// Device arrival: what happens when a drive is plugged in. The drive is scanned at once (the
// hidden-file recovery first while the first run is pending), a clean drive gets a pop-up, and
// otherwise the malware is removed, the drive opened, or both, as the user chose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/text_list.h"

namespace tvx {

class Context;
struct DeviceEvent;

// The arrival actions: what the choice window offers and UserChoice stores.
inline constexpr int kArrivalCleanOnly = 1;
inline constexpr int kArrivalOpenOnly = 2;
inline constexpr int kArrivalCleanAndOpen = 3;
inline constexpr int kArrivalCancel = 4;

// Messages of the pop-ups: the title, and the text of a clean drive (53 + letter + 54).
inline constexpr int kArrivalTitleMessage = 7;
inline constexpr int kCleanDriveMessage = 53;
inline constexpr int kCleanDriveMessageEnd = 54;

// The scan window of an arriving drive: it shows the file being scanned and closes when the
// scan ends. Its cancel button is the context's stop flag: the scan stops at its next file and
// what it found so far is handled as usual.
class ArrivalView {
 public:
  virtual ~ArrivalView() = default;
  // `root` is the drive's root ("E:\").
  virtual void OnScanStarted(const std::string& root) = 0;
  virtual void OnProgress(const std::string& path) = 0;
  virtual void OnScanEnded(bool stopped) = 0;
};

struct ArrivedDriveScan {
  TextList found;        // exact paths of the files to remove, in the order found
  bool stopped = false;  // the stop flag ended the scan before its end
};

// Scans the drive's root folder (with its sub-folders when `entire_drive`) with the engine and
// the folder-icon test, showing it in `view` (may be null). Raises tvx::Error when the root
// cannot be read.
ArrivedDriveScan ScanArrivedDrive(Context& ctx, char letter, bool entire_drive, ArrivalView* view);

// The arrival action: the stored UserChoice when NeedShowSelDiag is off, else the choice window
// with the stored choice selected. A confirmed choice is stored (UserChoice, and NeedShowSelDiag
// off when "do not ask again" was ticked); cancel gives kArrivalCancel. A stored choice outside
// 1..3 counts as the default, 3.
int AskArrivalAction(Context& ctx);

// Each line followed by one CR, as the pop-up shows a list.
std::string JoinLines(const TextList& lines);

// The drive root a click on a pop-up opens: the first ":\" of the text with the letter before
// it ("G:\"); nullopt when the text has no ":\" or no letter stands before the first one.
std::optional<std::string> PopupClickRoot(std::string_view text);
// Opens that root in the file browser; false when there is none or it could not be opened.
bool OpenPopupClick(Context& ctx, std::string_view text);

// Overrides of the settings for one run (`tvx watch --choice`, `--entire`).
struct ArrivalOptions {
  std::optional<int> action;  // 1..3: act without asking
  std::optional<bool> entire_drive;
};

enum class ArrivalResult {
  kIgnored,    // not an arrival, or no drive letter in the mask
  kNotReady,   // the drive cannot be read
  kCdRom,      // optical drives are left alone
  kClean,      // nothing found: the "clean drive" pop-up
  kStopped,    // the scan was stopped before its end with nothing found: no verdict, no pop-up
  kDriveGone,  // the drive went away or was replaced during the handling: nothing more done
  kActed,      // something was found and `action` ran (kArrivalCancel: nothing done)
};

struct ArrivalOutcome {
  ArrivalResult result = ArrivalResult::kIgnored;
  char letter = 0;
  std::string native_root;
  bool recovery_shown = false;
  TextList disguised;  // executables imitating the hidden folders beside them
  TextList infected;   // what the scan found to remove
  bool scan_stopped = false;
  bool suspicious_autorun = false;
  int action = 0;   // 0: not asked
  TextList report;  // message 76 + path for each file removed
  bool opened = false;
  std::string popup;  // the text of the pop-up shown, empty when none was
};

// Handles one arrival notification: the lowest drive letter of `unit_mask` only.
ArrivalOutcome HandleDeviceArrival(Context& ctx, uint32_t unit_mask, ArrivalView* view,
                                   const ArrivalOptions& options = {});
// A notification of the device watcher: arrivals are handled, everything else is ignored.
ArrivalOutcome HandleDeviceChange(Context& ctx, const DeviceEvent& event, ArrivalView* view,
                                  const ArrivalOptions& options = {});

}  // namespace tvx
