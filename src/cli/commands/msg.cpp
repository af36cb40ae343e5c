// `tvx msg`: texts of the current language by message number.
#include <string>

#include "base/context.h"
#include "cli/commands/commands.h"
#include "config/language.h"

namespace tvx {

// Checks every argument as a message number before loading anything, loads the current language's
// strings once, then prints one row per number with its text, Windows line endings turned into
// plain line breaks.
extern const char kMsgUsage[] =
    "tvx msg NUMBER... [--json]\n"
    "Prints the text of each message of the current language, placeholders expanded, one per\n"
    "line: the number and the text (a line break in a text comes out as a line break). A number\n"
    "the language file lacks prints an empty text. The language is the one 'tvx lang' shows.";

int RunMsg(CommandEnv& env, std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("no message number given");
  std::vector<int> numbers;
  for (const std::string& arg : args) {
    // Nine digits at most keep std::stoi within int range (999999999 fits), so it cannot throw
    // here.
    if (arg.empty() || arg.size() > 9 || arg.find_first_not_of("0123456789") != std::string::npos) {
      throw UsageError("'" + arg + "' is not a message number");
    }
    numbers.push_back(std::stoi(arg));
  }
  Context& ctx = env.context();
  LoadLanguageStrings(ctx);
  for (int number : numbers) {
    std::string text = GetLangString(ctx, number);
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      // Only the carriage return of a CR LF pair is dropped, so "a\r\nb" prints as "a\nb"; a lone
      // CR stays.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      out += text[i];
    }
    env.Row({{"number", std::to_string(number)}, {"text", out}});
  }
  return 0;
}

}  // namespace tvx
