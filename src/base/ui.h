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

// The arrival choice window: the action (1 clean only, 2 open only, 3 clean and open, 4 cancel)
// and its "do not ask again" box.
struct ArrivalChoice {
  int action = 4;
  bool dont_ask_again = false;
};

// The confirmation tip with its "do not show again" box.
struct TipAnswer {
  int result = 2;  // 1 go ahead, 2 cancel
  bool dont_show_again = false;
};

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
  virtual void ShowTrayBalloon(const std::string& title, const std::string& text,
                               MsgIcon icon) = 0;
  // Lets pending events run during long work.
  virtual void ProcessMessages() = 0;
  // The hidden-file recovery window over these entries (full paths).
  virtual RecoveryAnswer ShowRecoveryWindow(const std::vector<std::string>& entries) = 0;
  // The arrival choice window with `preselected` (1 to 3) selected.
  virtual ArrivalChoice AskArrivalChoice(int preselected) = 0;
  // Opens a native folder or file, or a web address, as the desktop's shell "Open" does. False
  // when nothing could be opened; callers do not report that.
  virtual bool OpenInShell(const std::string& target) = 0;
  // Shows a native file selected in the desktop's file manager.
  virtual bool ShowItemInFolder(const std::string& native_path) = 0;
};

}  // namespace tvx
