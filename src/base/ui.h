// How the core reaches the user: message boxes, questions, the password box, pop-ups and balloons.
// The desktop program answers with windows, `tvx` with the terminal, tests with a script.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tvx {

enum class MsgIcon { kNone, kInformation, kWarning, kError, kQuestion };
enum class MsgButtons { kOk, kOkCancel, kYesNo, kYesNoCancel };
enum class MsgResult { kOk, kCancel, kYes, kNo };

struct MessageRequest {
  std::string caption;
  std::string text;
  MsgIcon icon = MsgIcon::kInformation;
  MsgButtons buttons = MsgButtons::kOk;
  // The answer of Enter, and of a run without anyone to ask.
  MsgResult default_result = MsgResult::kOk;
};

// What the hidden-file recovery window was asked to do. `recover` false: the window was closed
// (Cancel) without "Recover Now" or with neither action ticked.
struct RecoveryAnswer {
  bool recover = false;
  bool in_place = true;  // "recover the files on the drive directly"
  bool copy_out = true;  // "recover the files to this computer" (a folder is asked for next)
};

// What to do with a drive that arrived with something found on it. The numbers are stored in the
// settings (UserChoice): they never change.
enum class ArrivalAction { kCleanOnly = 1, kOpenOnly = 2, kCleanAndOpen = 3, kCancel = 4 };

// The arrival choice window: the action and its "do not ask again" box.
struct ArrivalChoice {
  ArrivalAction action = ArrivalAction::kCancel;
  bool dont_ask_again = false;
};

// The answer of a confirmation tip.
enum class TipResult { kGoAhead = 1, kCancel = 2 };

// The confirmation tip with its "do not show again" box.
struct TipAnswer {
  TipResult result = TipResult::kCancel;
  bool dont_show_again = false;
};

// Which thread calls: a job calls its Ui on the job's own thread (see base/job.h). An
// implementation that owns windows answers on its window thread and blocks the caller until then;
// one given to two jobs at once is called from both.
class Ui {
 public:
  virtual ~Ui() = default;

  virtual MsgResult ShowMessage(const MessageRequest& request) = 0;
  // Shows the tip text with "confirm" and "cancel" and the "do not show again" box.
  virtual TipAnswer AskTip(const std::string& tip_id, const std::string& text) = 0;
  // The masked password box; nullopt when cancelled.
  virtual std::optional<std::string> PasswordBox(const std::string& caption,
                                                 const std::string& prompt) = 0;
  // The folder chooser; nullopt when cancelled.
  virtual std::optional<std::string> BrowseForFolder(const std::string& title) = 0;
  // The sliding pop-up notifier.
  virtual void ShowPopup(const std::string& title, const std::string& text) = 0;
  virtual void ShowTrayBalloon(const std::string& title, const std::string& text, MsgIcon icon) = 0;
  // The hidden-file recovery window over these entries (full paths).
  virtual RecoveryAnswer ShowRecoveryWindow(const std::vector<std::string>& entries) = 0;
  // The arrival choice window with `preselected` (never kCancel) selected.
  virtual ArrivalChoice AskArrivalChoice(ArrivalAction preselected) = 0;
  // Opens a native folder or file, or a web address, as the desktop's shell "Open" does. False
  // when nothing could be opened; callers do not report that.
  virtual bool OpenInShell(const std::string& target) = 0;
  // Shows a native file selected in the desktop's file manager.
  virtual bool ShowItemInFolder(const std::string& native_path) = 0;
};

}  // namespace tvx
