/*
 * Implements the Ui interface on a terminal: each question is printed on stderr and answered by a
 * line read from stdin, and the prompt repeats until the line parses. When interactive_ is false,
 * questions return their defaults without reading, but messages and entries are still printed.
 * ReadLine is the only reader; it holds masked input hidden for the length of the read and strips
 * a trailing carriage return. Notices become a "title: text" line. Opening a target or showing an
 * item goes through the handlers passed to SetShellActions, and the target is printed when a
 * handler is missing or fails.
 */
#include "cli/terminal_ui.h"

#include <cstdio>
#include <iostream>

#include "base/ascii.h"
#include "platform/native_fs.h"
#include "platform/terminal.h"

namespace tvx {
namespace {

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
  // Reached only for a value outside the four listed buttons.
  return "";
}

std::optional<MsgResult> ParseAnswer(MsgButtons buttons, const std::string& line) {
  // Matching ignores case, and an answer counts only if the buttons offer it: "o" under kYesNo
  // gives nullopt, so ShowMessage asks again.
  std::string answer = LowerCase(line);
  bool yes_no = buttons == MsgButtons::kYesNo || buttons == MsgButtons::kYesNoCancel;
  bool cancel = buttons == MsgButtons::kOkCancel || buttons == MsgButtons::kYesNoCancel;
  if (yes_no && (answer == "y" || answer == "yes")) return MsgResult::kYes;
  if (yes_no && (answer == "n" || answer == "no")) return MsgResult::kNo;
  // "ok" is taken only when yes/no is not offered, which means kOk or kOkCancel.
  if (!yes_no && (answer == "o" || answer == "ok")) return MsgResult::kOk;
  if (cancel && (answer == "c" || answer == "cancel")) return MsgResult::kCancel;
  return std::nullopt;
}

}  // namespace

TerminalUi::TerminalUi(bool interactive) : interactive_(interactive) {}

bool TerminalUi::StdinIsTerminal() { return tvx::StdinIsTerminal() && StderrIsTerminal(); }

std::optional<std::string> TerminalUi::ReadLine(bool masked) {
  std::optional<HiddenInput> hidden;
  // The HiddenInput lives for the whole getline. When it was active, it is released first and a
  // newline is then written on stderr, so the next output starts on its own line.
  if (masked) hidden.emplace();
  std::string line;
  bool got = static_cast<bool>(std::getline(std::cin, line));
  if (hidden && hidden->active()) {
    hidden.reset();
    std::cerr << '\n';
  }
  // End of input or a read failure gives nullopt; each caller then falls back to its default or to
  // cancel.
  if (!got) return std::nullopt;
  // A Windows-style line ending would leave "yes\r", which would match no answer.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

MsgResult TerminalUi::ShowMessage(const MessageRequest& request) {
  std::cerr << request.caption << ": " << request.text << '\n';
  // kOk offers only one answer, so nothing is read.
  if (!interactive_ || request.buttons == MsgButtons::kOk) return request.default_result;
  for (;;) {
    std::cerr << ButtonsPrompt(request.buttons) << std::flush;
    std::optional<std::string> line = ReadLine(false);
    if (!line) return request.default_result;
    // An empty line takes the default; an unrecognised answer repeats the prompt.
    if (line->empty()) return request.default_result;
    if (std::optional<MsgResult> answer = ParseAnswer(request.buttons, *line)) return *answer;
  }
}

// The tip id is ignored. An empty line or end of input cancels, and "a"/"always" goes ahead with
// the do-not-ask flag set.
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
    if (answer == "c" || answer == "cancel" || answer.empty())
      return TipAnswer{TipResult::kCancel, false};
  }
}

std::optional<std::string> TerminalUi::PasswordBox(const std::string& caption,
                                                   const std::string& prompt) {
  // Without interactivity, nothing is printed and no password is returned.
  if (!interactive_) return std::nullopt;
  std::cerr << caption << ": " << prompt << ' ' << std::flush;
  return ReadLine(true);
}

// Like the folder browser it stands for, only a folder that exists is chosen: a copy into a
// folder that is not there would copy nothing. A relative folder is taken from the current one.
std::optional<std::string> TerminalUi::BrowseForFolder(const std::string& title) {
  if (!interactive_) return std::nullopt;
  for (;;) {
    std::cerr << title << ' ' << std::flush;
    std::optional<std::string> line = ReadLine(false);
    if (!line || line->empty()) return std::nullopt;
    // A second character ':' marks a Windows-view path such as "E:\saved", which is returned as
    // typed without checking that it exists.
    const bool windows_view = line->size() >= 2 && (*line)[1] == ':';
    if (windows_view) return line;
    // A native path is made absolute and must be an existing folder. Trailing slashes are trimmed
    // but a lone "/" is kept, so "/tmp/out//" is returned as "/tmp/out".
    const std::string folder = AbsoluteNativePath(*line);
    if (!folder.empty() && IsNativeFolder(folder)) {
      std::string chosen = folder;
      while (chosen.size() > 1 && chosen.back() == '/') chosen.pop_back();
      return chosen;
    }
    // Asks again after a missing folder; only an empty line or end of input gives up.
    std::cerr << "tvx: " << *line << ": no such folder\n";
  }
}

void TerminalUi::ShowPopup(const std::string& title, const std::string& text) {
  std::cerr << title << ": " << text << '\n';
}

void TerminalUi::ShowTrayBalloon(const std::string& title, const std::string& text, MsgIcon) {
  std::cerr << title << ": " << text << '\n';
}

RecoveryAnswer TerminalUi::ShowRecoveryWindow(const std::vector<std::string>& entries) {
  std::cerr << "Hidden entries:\n";
  // The entries are listed even when not interactive, and the answer is then all false.
  for (const std::string& entry : entries) std::cerr << "  " << entry << '\n';
  if (!interactive_) return RecoveryAnswer{false, false, false};
  for (;;) {
    std::cerr << "Recover: [u]nhide on the drive, [c]opy to a folder, [b]oth, [n]o? " << std::flush;
    std::optional<std::string> line = ReadLine(false);
    if (!line) return RecoveryAnswer{false, false, false};
    std::string answer = LowerCase(*line);
    // "u" sets the first and second fields, "c" the first and third, and "b" all three; "n", an
    // empty line or end of input sets none.
    if (answer == "u") return RecoveryAnswer{true, true, false};
    if (answer == "c") return RecoveryAnswer{true, false, true};
    if (answer == "b") return RecoveryAnswer{true, true, true};
    if (answer == "n" || answer.empty()) return RecoveryAnswer{false, false, false};
  }
}

ArrivalChoice TerminalUi::AskArrivalChoice(ArrivalAction preselected) {
  if (!interactive_) return ArrivalChoice{preselected, false};
  for (;;) {
    std::cerr << "[1] clean only, [2] open only, [3] clean and open, [c]ancel; add 'a' to stop "
                 "asking (default "
              << static_cast<int>(preselected) << ")? " << std::flush;
    std::optional<std::string> line = ReadLine(false);
    // End of input cancels, while an empty line takes the preselected action.
    if (!line) return ArrivalChoice{ArrivalAction::kCancel, false};
    std::string answer = LowerCase(*line);
    // A trailing 'a' asks not to be asked again. "2a" gives action 2 with always set, and a bare
    // "a" gives the preselected action with always set.
    bool always = !answer.empty() && answer.back() == 'a';
    if (always) answer.pop_back();
    if (answer.empty()) return ArrivalChoice{preselected, always};
    if (answer == "c") return ArrivalChoice{ArrivalAction::kCancel, false};
    if (answer.size() == 1 && answer[0] >= '1' && answer[0] <= '3') {
      // The digit is cast straight to ArrivalAction, so the enum's values 1 to 3 must stay the
      // three choices in the prompt, which also prints the default as a number.
      return ArrivalChoice{static_cast<ArrivalAction>(answer[0] - '0'), always};
    }
  }
}

void TerminalUi::SetShellActions(ShellAction open, ShellAction show_item) {
  open_ = std::move(open);
  show_item_ = std::move(show_item);
}

bool TerminalUi::OpenInShell(const std::string& target) {
  // When the handler is missing or returns false, the target is printed and false is returned.
  if (open_ && open_(target)) return true;
  std::cerr << "open: " << target << '\n';
  return false;
}

bool TerminalUi::ShowItemInFolder(const std::string& native_path) {
  // The same fallback as OpenInShell, for the show-item handler.
  if (show_item_ && show_item_(native_path)) return true;
  std::cerr << "show: " << native_path << '\n';
  return false;
}

}  // namespace tvx
