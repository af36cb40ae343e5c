// The desktop program's answer to the core's questions and notices: real windows on the window
// thread. A call from a worker thread is handed to the window thread and the worker waits for
// the answer there; nothing pumps events.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "base/ui.h"

namespace tvx {

class Context;

class QtUi : public QObject, public Ui {
  Q_OBJECT
 public:
  explicit QtUi(QObject* parent = nullptr);

  // The window dialogs belong to.
  void SetWindow(QWidget* window) { window_ = window; }
  // The program's context: its language file translates every window before it shows, its
  // machine tells the recovery window's folders from files. Without one the windows keep their
  // design texts.
  void SetContext(Context* ctx) { ctx_ = ctx; }
  // Where pop-ups and balloons go (the main window's notifier and tray).
  using PopupHandler = std::function<void(const std::string&, const std::string&)>;
  using BalloonHandler = std::function<void(const std::string&, const std::string&, MsgIcon)>;
  void SetNotifiers(PopupHandler popup, BalloonHandler balloon);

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

 private:
  // Runs `work` on the window thread and returns its result.
  template <typename Work>
  auto OnWindowThread(Work work) -> decltype(work());

  // Shows `window` modally, translated first, and returns its answer.
  template <typename Window>
  auto Shown(Window& window) -> decltype(window.Answer());

  QPointer<QWidget> window_;
  Context* ctx_ = nullptr;
  PopupHandler popup_;
  BalloonHandler balloon_;
};

}  // namespace tvx
