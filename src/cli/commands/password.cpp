// `tvx password`: setting, removing and checking the access password.
#include "config/password.h"

#include <iostream>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/ui.h"
#include "cli/commands/commands.h"
#include "config/messages.h"
#include "platform/ini.h"

namespace tvx {

// Parses the action and the --stdin flag, loads the language strings the prompts need, then either
// checks the entered password or builds a PasswordChange from the answers and hands it to
// ApplyPasswordChange. PasswordAnswers hides where the answers come from: the password box on the
// terminal, or one line of standard input per question. The questions follow a fixed order that
// --stdin input must match: the current password when one is set, then the new one.
extern const char kPasswordUsage[] =
    "tvx password set|clear|check [--stdin]\n"
    "set    sets or changes the access password that guards quitting the program and saving\n"
    "       its protection settings; asks for the current password first when one is set,\n"
    "       then for the new one and its confirmation.\n"
    "clear  removes the password (asks for the current one).\n"
    "check  asks for the password; exit status 0 when it is right or none is set, 1 otherwise.\n"
    "The questions are asked on the terminal. With --stdin the answers are read from standard\n"
    "input instead, one per line and without a confirmation: for set, the current password\n"
    "first when one is set, then the new one; for clear and check, the current password.\n"
    "Letter case does not matter. Changing the password needs write access to the machine's\n"
    "registry store.";

namespace {

// The answers of one run: from standard input, or asked with the password box.
class PasswordAnswers {
 public:
  PasswordAnswers(Context& ctx, bool from_stdin) : ctx_(ctx), from_stdin_(from_stdin) {}

  // nullopt when cancelled or when the input ended.
  std::optional<std::string> Ask(const std::string& prompt) {
    if (!from_stdin_) return ctx_.ui().PasswordBox(GetLangString(ctx_, Msg::kTitle), prompt);
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    // Drops a trailing carriage return so that input with Windows line endings still compares
    // equal.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  bool from_stdin() const { return from_stdin_; }

 private:
  Context& ctx_;
  bool from_stdin_;
};

// A label of the password window in the current language.
std::string WindowLabel(Context& ctx, std::string_view control, std::string_view fallback) {
  std::string text = IniReadString(GetLanguageFileName(ctx), "frmPasswordNew",
                                   std::string(control) + ".Caption", "");
  // An empty or missing caption falls back to the English default; a found one has its
  // placeholders expanded.
  return text.empty() ? std::string(fallback) : ExpandLangText(ctx, text);
}

int Change(Context& ctx, PasswordAnswers& answers, bool clear) {
  PasswordChange change;
  if (IsPasswordSet(ctx.machine())) {
    std::optional<std::string> current = answers.Ask(GetLangString(ctx, Msg::kEnterPassword));
    if (!current) return 1;
    change.current = *current;
  } else if (clear) {
    return 0;
  }
  if (!clear) {
    std::optional<std::string> fresh = answers.Ask(WindowLabel(ctx, "Label2", "New password:"));
    if (!fresh) return 1;
    if (fresh->empty())
      throw UsageError("the new password is empty (to remove it: tvx password clear)");
    change.new_password = *fresh;
    // Standard input gives no confirmation, so the new password confirms itself.
    if (answers.from_stdin()) {
      change.confirmation = *fresh;
    } else {
      std::optional<std::string> again =
          answers.Ask(WindowLabel(ctx, "Label3", "Confirm new password:"));
      if (!again) return 1;
      change.confirmation = *again;
    }
  }
  // A cancelled or ended answer above has already returned 1 before any change; whether the change
  // itself succeeds is left to ApplyPasswordChange.
  return ApplyPasswordChange(ctx, change) ? 0 : 1;
}

int Check(Context& ctx, PasswordAnswers& answers) {
  // On the terminal CheckPassword does its own asking; only the --stdin path compares the line
  // here, and input that has ended counts as a wrong password.
  if (!answers.from_stdin()) return CheckPassword(ctx) ? 0 : 1;
  if (!IsPasswordSet(ctx.machine())) return 0;
  std::optional<std::string> entered = answers.Ask(GetLangString(ctx, Msg::kEnterPassword));
  if (entered && PasswordMatches(ctx.machine(), *entered)) return 0;
  return 1;
}

}  // namespace

int RunPassword(CommandEnv& env, std::vector<std::string>& args) {
  // Taken out first so the flag may stand anywhere; what remains must be exactly one action.
  bool from_stdin = TakeFlag(args, "--stdin");
  if (args.size() != 1)
    throw UsageError(args.empty() ? "say set, clear or check"
                                  : "unexpected argument '" + args[1] + "'");
  const std::string& action = args[0];
  if (action != "set" && action != "clear" && action != "check") {
    throw UsageError("say set, clear or check, not '" + action + "'");
  }
  Context& ctx = env.context();
  // Loaded before any question, since the prompts come from GetLangString.
  LoadLanguageStrings(ctx);
  PasswordAnswers answers(ctx, from_stdin);
  if (action == "check") return Check(ctx, answers);
  return Change(ctx, answers, action == "clear");
}

}  // namespace tvx
