// A Ui that answers from prepared queues and records everything it was shown.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "base/ui.h"

namespace tvx {

class ScriptedUi : public Ui {
 public:
  struct Shown {
    std::string kind;  // "message", "tip", "password", "folder", "popup", "balloon"
    std::string caption;
    std::string text;
  };

  std::deque<MsgResult> message_answers;                    // empty: the request's default
  std::deque<TipAnswer> tip_answers;                        // empty: cancel
  std::deque<std::optional<std::string>> password_answers;  // empty: cancelled
  std::deque<std::optional<std::string>> folder_answers;    // empty: cancelled
  std::deque<RecoveryAnswer> recovery_answers;              // empty: Cancel
  std::deque<ArrivalChoice> arrival_answers;                // empty: cancel (4)
  bool shell_succeeds = true;                               // the answer of OpenInShell
  std::vector<Shown> shown;

  MsgResult ShowMessage(const MessageRequest& request) override;
  TipAnswer AskTip(const std::string& tip_id, const std::string& text) override;
  std::optional<std::string> PasswordBox(const std::string& caption,
                                         const std::string& prompt) override;
  std::optional<std::string> BrowseForFolder(const std::string& title) override;
  void ShowPopup(const std::string& title, const std::string& text) override;
  void ShowTrayBalloon(const std::string& title, const std::string& text, MsgIcon icon) override;
  // Recorded as "recovery" (text: the entries, one per line), "choice" (text: the preselected
  // action), "open" and "show-item" (text: the target).
  RecoveryAnswer ShowRecoveryWindow(const std::vector<std::string>& entries) override;
  ArrivalChoice AskArrivalChoice(ArrivalAction preselected) override;
  bool OpenInShell(const std::string& target) override;
  bool ShowItemInFolder(const std::string& native_path) override;

  // How many times something of `kind` was shown.
  int Count(const std::string& kind) const;
  // The texts of everything of `kind` shown so far, in order.
  std::vector<std::string> Texts(const std::string& kind) const;
};

}  // namespace tvx
