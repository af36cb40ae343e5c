// The verbs of `tvx`: one file each under commands/, listed in one table.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tvx {

class Context;
class Machine;
class Ui;

// A wrong call of a verb: exit status 2 with the usage line.
class UsageError : public Error {
 public:
  explicit UsageError(const std::string& text) : Error(text) {}
};

// What a verb runs with. The machine and the context are built on first use, so verbs that
// need neither (encrypt, decrypt, ini) work without a host file.
class CommandEnv {
 public:
  CommandEnv(std::ostream& out, std::ostream& err, bool err_is_terminal);
  ~CommandEnv();

  std::ostream& out;
  std::ostream& err;
  bool json = false;           // --json: one JSON object per result line
  const bool err_is_terminal;  // progress and status lines only then

  Machine& machine();
  Ui& ui();
  Context& context();
  // The folder of the running executable, with a trailing '/'.
  const std::string& program_folder() const { return program_folder_; }
  void set_program_folder(std::string folder) { program_folder_ = std::move(folder); }
  // Replaces the terminal user interface (tests use a scripted one).
  void set_ui(Ui* ui) { ui_override_ = ui; }

  // One result line: the values TAB-separated, or with --json an object of the named fields.
  void Row(const std::vector<std::pair<std::string, std::string>>& fields);
  // A status line on stderr, only when it is a terminal.
  void Status(std::string_view text);

 private:
  std::string program_folder_;
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<Ui> terminal_ui_;
  Ui* ui_override_ = nullptr;
  std::unique_ptr<Context> context_;
};

struct Command {
  std::string_view name;
  std::string_view summary;  // one line for `tvx help`
  std::string_view usage;    // the full help of the verb
  int (*run)(CommandEnv& env, std::vector<std::string>& args);
  // The verb deletes, cleans or rewrites files: the deletions left for the next start are
  // carried out first.
  bool changes_files = false;
};

const std::vector<Command>& AllCommands();
const Command* FindCommand(std::string_view name);

// Runs `tvx` with its arguments (without the program name); returns the exit status.
int RunTvx(CommandEnv& env, std::vector<std::string> args);

// Takes a flag out of args; true when it was there.
bool TakeFlag(std::vector<std::string>& args, std::string_view flag);
// Takes "--name VALUE" (or "--name=VALUE") out of args.
std::optional<std::string> TakeOption(std::vector<std::string>& args, std::string_view name);
// A file named on the command line: a Windows-view path ("E:\\autorun.inf") is mapped to its
// native path, anything else is taken as a native path.
std::string NativeFileArgument(CommandEnv& env, const std::string& path);
// The upper-case letter of a drive written as "E", "E:" or "E:\" ('/' too); nullopt otherwise.
std::optional<char> DriveLetterArgument(std::string_view text);
// "E:\" for a drive given as a letter, a Windows-view root or the native folder of a drive;
// raises tvx::Error for anything else and for a letter the machine has no drive for.
std::string DriveRootArgument(CommandEnv& env, const std::string& arg);
// Escapes a text for a JSON string (without the quotes).
std::string JsonEscape(std::string_view text);

}  // namespace tvx
