/*
 * A Ui for tests that never shows anything: each call appends a Shown record of its kind, caption
 * and text, and then answers. Calls that need an answer pop the front of their own queue, so a
 * test queues answers in the order the code under test will ask. When a queue is empty, a fixed
 * fallback is returned instead. Count and Texts then read the record back.
 */
#include "support/scripted_ui.h"

namespace tvx {

MsgResult ScriptedUi::ShowMessage(const MessageRequest& request) {
  shown.push_back({"message", request.caption, request.text});
  // The fallback is the request's own default result, so code that offers a default proceeds as if
  // the user pressed Enter.
  if (message_answers.empty()) return request.default_result;
  MsgResult answer = message_answers.front();
  message_answers.pop_front();
  return answer;
}

TipAnswer ScriptedUi::AskTip(const std::string& tip_id, const std::string& text) {
  shown.push_back({"tip", tip_id, text});
  // The flag false goes with the cancel when no answer was queued.
  if (tip_answers.empty()) return TipAnswer{TipResult::kCancel, false};
  TipAnswer answer = tip_answers.front();
  tip_answers.pop_front();
  return answer;
}

std::optional<std::string> ScriptedUi::PasswordBox(const std::string& caption,
                                                   const std::string& prompt) {
  shown.push_back({"password", caption, prompt});
  // A queued nullopt also means cancelled, so a test can script a cancel partway through a
  // sequence of answers.
  if (password_answers.empty()) return std::nullopt;
  std::optional<std::string> answer = password_answers.front();
  password_answers.pop_front();
  return answer;
}

std::optional<std::string> ScriptedUi::BrowseForFolder(const std::string& title) {
  shown.push_back({"folder", title, ""});
  if (folder_answers.empty()) return std::nullopt;
  std::optional<std::string> answer = folder_answers.front();
  folder_answers.pop_front();
  return answer;
}

void ScriptedUi::ShowPopup(const std::string& title, const std::string& text) {
  shown.push_back({"popup", title, text});
}

void ScriptedUi::ShowTrayBalloon(const std::string& title, const std::string& text, MsgIcon) {
  shown.push_back({"balloon", title, text});
}

RecoveryAnswer ScriptedUi::ShowRecoveryWindow(const std::vector<std::string>& entries) {
  std::string text;
  // Each entry ends with a newline, so two entries give "a\nb\n", and no entries give an empty
  // text.
  for (const std::string& entry : entries) text += entry + "\n";
  shown.push_back({"recovery", "", text});
  // All three flags false means the window was closed without a choice.
  if (recovery_answers.empty()) return RecoveryAnswer{false, false, false};
  RecoveryAnswer answer = recovery_answers.front();
  recovery_answers.pop_front();
  return answer;
}

ArrivalChoice ScriptedUi::AskArrivalChoice(ArrivalAction preselected) {
  // The preselected action is recorded as its integer value, so a test compares it against a
  // number as text.
  shown.push_back({"choice", "", std::to_string(static_cast<int>(preselected))});
  if (arrival_answers.empty()) return ArrivalChoice{ArrivalAction::kCancel, false};
  ArrivalChoice answer = arrival_answers.front();
  arrival_answers.pop_front();
  return answer;
}

bool ScriptedUi::OpenInShell(const std::string& target) {
  shown.push_back({"open", "", target});
  // OpenInShell and ShowItemInFolder share this one flag, so a test cannot make only one of them
  // fail.
  return shell_succeeds;
}

bool ScriptedUi::ShowItemInFolder(const std::string& native_path) {
  shown.push_back({"show-item", "", native_path});
  return shell_succeeds;
}

int ScriptedUi::Count(const std::string& kind) const {
  int n = 0;
  // Kinds are matched exactly, so "message" never counts "tip" records.
  for (const Shown& s : shown) n += s.kind == kind ? 1 : 0;
  return n;
}

std::vector<std::string> ScriptedUi::Texts(const std::string& kind) const {
  std::vector<std::string> texts;
  for (const Shown& s : shown) {
    if (s.kind == kind) texts.push_back(s.text);
  }
  return texts;
}

}  // namespace tvx
