/*
 * Answers the core's questions in two ways. TerminalUi prints each question on stderr and reads
 * one line from stdin, repeating the prompt until the answer is recognised. When it is not
 * interactive, it returns each call's fallback without reading. ScriptedUi reads nothing: each
 * call appends a record to `shown` and takes the front of its answer queue, or a fixed fallback
 * when that queue is empty. Count and Texts then let tests check what was shown.
 */
#include "base/ui.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "base/ascii.h"

namespace tvx {
namespace {

// The answer hint printed before each read; a value outside the enum gets no hint.
const char* ButtonsPrompt(MsgButtons buttons) {
  switch (buttons) {
    case MsgButtons::kOk:
      return "[Enter] ";
    case MsgButtons::kOkCancel:
      return "[o]k/[c]ancel ";
    case MsgButtons::kYesNo:
      return "[y]es/[n]o ";
    case MsgButtons::kYesNoCancel:
      return "[y]es/[n]o/[c]ancel ";
  }
  return "";
}

// Accepts only answers that match the buttons: "ok" only without yes/no, and "c"/"cancel" only
// where a Cancel button exists. For example, "c" on kYesNo gives nullopt and the caller asks
// again.
std::optional<MsgResult> ParseAnswer(MsgButtons buttons, const std::string& line) {
  std::string answer = LowerCase(line);
  bool yes_no = buttons == MsgButtons::kYesNo || buttons == MsgButtons::kYesNoCancel;
  bool cancel = buttons == MsgButtons::kOkCancel || buttons == MsgButtons::kYesNoCancel;
  if (yes_no && (answer == "y" || answer == "yes")) return MsgResult::kYes;
  if (yes_no && (answer == "n" || answer == "no")) return MsgResult::kNo;
  if (!yes_no && (answer == "o" || answer == "ok")) return MsgResult::kOk;
  if (cancel && (answer == "c" || answer == "cancel")) return MsgResult::kCancel;
  return std::nullopt;
}

}  // namespace

TerminalUi::TerminalUi(bool interactive) : interactive_(interactive) {}

// Both streams must be terminals, because the prompts go to stderr while the answers come from
// stdin.
bool TerminalUi::StdinIsTerminal() { return isatty(STDIN_FILENO) && isatty(STDERR_FILENO); }

std::optional<std::string> TerminalUi::ReadLine(bool masked) {
  termios saved{};
  bool restore = false;
  // Echo is turned off only when the settings could be read, and restored only when turning it off
  // succeeded.
  if (masked && tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    restore = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
  }
  std::string line;
  bool got = static_cast<bool>(std::getline(std::cin, line));
  if (restore) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // The user's Enter was not echoed, so the next output would otherwise continue the prompt
    // line.
    std::cerr << '\n';
  }
  if (!got) return std::nullopt;
  // Drops the '\r' of a CRLF line, so "y\r\n" still parses as "y".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

MsgResult TerminalUi::ShowMessage(const MessageRequest& request) {
  std::cerr << request.caption << ": " << request.text << '\n';
  // An OK-only box has nothing to choose, so it returns the default without reading, as every box
  // does when not interactive.
  if (!interactive_ || request.buttons == MsgButtons::kOk) return request.default_result;
  for (;;) {
    std::cerr << ButtonsPrompt(request.buttons) << std::flush;
    std::optional<std::string> line = ReadLine(false);
    if (!line) return request.default_result;
    // Enter and end of input take the default; an unrecognised answer prints the prompt again.
    if (line->empty()) return request.default_result;
    if (std::optional<MsgResult> answer = ParseAnswer(request.buttons, *line)) return *answer;
  }
}

TipAnswer TerminalUi::AskTip(const std::string& /*tip_id*/, const std::string& text) {
  std::cerr << text << '\n';
  if (!interactive_) return TipAnswer{TipResult::kCancel, false};
  for (;;) {
    std::cerr << "[o]k, [a]lways (do not ask again), [c]ancel? " << std::flush;
    std::optional<std::string> line = ReadLine(false);
    if (!line) return TipAnswer{TipResult::kCancel, false};
    std::string answer = LowerCase(*line);
    if (answer == "o" || answer == "ok") return TipAnswer{TipResult::kGoAhead, false};
    if (answer == "a" || answer == "always") return TipAnswer{TipResult::kGoAhead, true};
    // Unlike ShowMessage, an empty line cancels here instead of taking a default.
    if (answer == "c" || answer == "cancel" || answer.empty())
      return TipAnswer{TipResult::kCancel, false};
  }
}

std::optional<std::string> TerminalUi::PasswordBox(const std::string& caption,
                                                   const std::string& prompt) {
  if (!interactive_) return std::nullopt;
  std::cerr << caption << ": " << prompt << ' ' << std::flush;
  return ReadLine(true);
}

std::optional<std::string> TerminalUi::BrowseForFolder(const std::string& title) {
  if (!interactive_) return std::nullopt;
  std::cerr << title << ' ' << std::flush;
  std::optional<std::string> line = ReadLine(false);
  // An empty line counts as cancelling the chooser.
  if (!line || line->empty()) return std::nullopt;
  return line;
}

void TerminalUi::ShowPopup(const std::string& title, const std::string& text) {
  std::cerr << title << ": " << text << '\n';
}

void TerminalUi::ShowTrayBalloon(const std::string& title, const std::string& text, MsgIcon) {
  std::cerr << title << ": " << text << '\n';
}

// The entries are listed even when not interactive, so the output still shows them. The answers
// map to {recover, in_place, copy_out}: "u" gives {1,1,0}, "c" gives {1,0,1}, "b" gives all true.
RecoveryAnswer TerminalUi::ShowRecoveryWindow(const std::vector<std::string>& entries) {
  std::cerr << "Hidden entries:\n";
  for (const std::string& entry : entries) std::cerr << "  " << entry << '\n';
  if (!interactive_) return RecoveryAnswer{false, false, false};
  for (;;) {
    std::cerr << "Recover: [u]nhide on the drive, [c]opy to a folder, [b]oth, [n]o? " << std::flush;
    std::optional<std::string> line = ReadLine(false);
    if (!line) return RecoveryAnswer{false, false, false};
    std::string answer = LowerCase(*line);
    if (answer == "u") return RecoveryAnswer{true, true, false};
    if (answer == "c") return RecoveryAnswer{true, false, true};
    if (answer == "b") return RecoveryAnswer{true, true, true};
    if (answer == "n" || answer.empty()) return RecoveryAnswer{false, false, false};
  }
}

// The printed default is the enum's stored number, which matches the digit to type.
ArrivalChoice TerminalUi::AskArrivalChoice(ArrivalAction preselected) {
  if (!interactive_) return ArrivalChoice{preselected, false};
  for (;;) {
    std::cerr << "[1] clean only, [2] open only, [3] clean and open, [c]ancel; add 'a' to stop "
                 "asking (default "
              << static_cast<int>(preselected) << ")? " << std::flush;
    std::optional<std::string> line = ReadLine(false);
    if (!line) return ArrivalChoice{ArrivalAction::kCancel, false};
    std::string answer = LowerCase(*line);
    // A trailing 'a' sets dont_ask_again: "3a" gives kCleanAndOpen with always, and a lone "a"
    // gives `preselected` with always. "ca" gives a cancel without always.
    bool always = !answer.empty() && answer.back() == 'a';
    if (always) answer.pop_back();
    if (answer.empty()) return ArrivalChoice{preselected, always};
    if (answer == "c") return ArrivalChoice{ArrivalAction::kCancel, false};
    if (answer.size() == 1 && answer[0] >= '1' && answer[0] <= '3') {
      // The digit converts directly because kCleanOnly..kCleanAndOpen are stored as 1..3.
      return ArrivalChoice{static_cast<ArrivalAction>(answer[0] - '0'), always};
    }
  }
}

void TerminalUi::SetShellActions(ShellAction open, ShellAction show_item) {
  open_ = std::move(open);
  show_item_ = std::move(show_item);
}

// The hook set through SetShellActions is tried first. Without one, or when it fails, the target
// is only printed and false is returned.
bool TerminalUi::OpenInShell(const std::string& target) {
  if (open_ && open_(target)) return true;
  std::cerr << "open: " << target << '\n';
  return false;
}

bool TerminalUi::ShowItemInFolder(const std::string& native_path) {
  if (show_item_ && show_item_(native_path)) return true;
  std::cerr << "show: " << native_path << '\n';
  return false;
}

// When the queue runs dry, the request's default is returned, like a terminal run with no one to
// ask.
MsgResult ScriptedUi::ShowMessage(const MessageRequest& request) {
  shown.push_back({"message", request.caption, request.text});
  if (message_answers.empty()) return request.default_result;
  MsgResult answer = message_answers.front();
  message_answers.pop_front();
  return answer;
}

TipAnswer ScriptedUi::AskTip(const std::string& tip_id, const std::string& text) {
  shown.push_back({"tip", tip_id, text});
  // With no answers left, a tip is cancelled.
  if (tip_answers.empty()) return TipAnswer{TipResult::kCancel, false};
  TipAnswer answer = tip_answers.front();
  tip_answers.pop_front();
  return answer;
}

std::optional<std::string> ScriptedUi::PasswordBox(const std::string& caption,
                                                   const std::string& prompt) {
  shown.push_back({"password", caption, prompt});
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
  for (const std::string& entry : entries) text += entry + "\n";
  shown.push_back({"recovery", "", text});
  // With no answers left, nothing is recovered.
  if (recovery_answers.empty()) return RecoveryAnswer{false, false, false};
  RecoveryAnswer answer = recovery_answers.front();
  recovery_answers.pop_front();
  return answer;
}

ArrivalChoice ScriptedUi::AskArrivalChoice(ArrivalAction preselected) {
  shown.push_back({"choice", "", std::to_string(static_cast<int>(preselected))});
  // With no answers left, the choice is kCancel, not `preselected`.
  if (arrival_answers.empty()) return ArrivalChoice{ArrivalAction::kCancel, false};
  ArrivalChoice answer = arrival_answers.front();
  arrival_answers.pop_front();
  return answer;
}

bool ScriptedUi::OpenInShell(const std::string& target) {
  shown.push_back({"open", "", target});
  // One flag decides the result of both shell actions.
  return shell_succeeds;
}

bool ScriptedUi::ShowItemInFolder(const std::string& native_path) {
  shown.push_back({"show-item", "", native_path});
  return shell_succeeds;
}

// Counts the records whose kind matches exactly, such as "message" or "tip".
int ScriptedUi::Count(const std::string& kind) const {
  int n = 0;
  for (const Shown& s : shown) n += s.kind == kind ? 1 : 0;
  return n;
}

// Returns the text fields of the matching records in the order they were shown.
std::vector<std::string> ScriptedUi::Texts(const std::string& kind) const {
  std::vector<std::string> texts;
  for (const Shown& s : shown) {
    if (s.kind == kind) texts.push_back(s.text);
  }
  return texts;
}

}  // namespace tvx
