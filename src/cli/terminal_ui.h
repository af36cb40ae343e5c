// `tvx`'s face to the user: questions asked on the terminal, notices on standard error.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/ui.h"

namespace tvx {

// Asks on the controlling terminal; without one every question gets its default answer.
class TerminalUi : public Ui {
 public:
  // `interactive` false: never ask, always answer with the defaults.
  explicit TerminalUi(bool interactive);
  // Interactive when standard input and standard error are terminals.
  static bool StdinIsTerminal();

  MsgResult ShowMessage(const MessageRequest& request) override;
  TipAnswer AskTip(const std::string& tip_id, const std::string& text) override;
  std::optional<std::string> PasswordBox(const std::string& caption,
                                         const std::string& prompt) override;
  std::optional<std::string> BrowseForFolder(const std::string& title) override;
  void ShowPopup(const std::string& title, const std::string& text) override;
  void ShowTrayBalloon(const std::string& title, const std::string& text, MsgIcon icon) override;
  RecoveryAnswer ShowRecoveryWindow(const std::vector<std::string>& entries) override;
  ArrivalChoice AskArrivalChoice(ArrivalAction preselected) override;
  bool OpenInShell(const std::string& target) override;
  bool ShowItemInFolder(const std::string& native_path) override;

  // How the desktop's handlers are reached (the layers above supply them); without them the
  // request is printed to standard error and reported as not done.
  using ShellAction = std::function<bool(const std::string&)>;
  void SetShellActions(ShellAction open, ShellAction show_item);

 private:
  std::optional<std::string> ReadLine(bool masked);
  bool interactive_;
  ShellAction open_;
  ShellAction show_item_;
};

}  // namespace tvx
