// The verbs of `tvx`: one file each under commands/, listed in one table.
#pragma once

#include <iosfwd>
#include <memory>
#include <nlohmann/json.hpp>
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
  // Maps the native folder `native` as a removable drive for the rest of the run and returns
  // its root ("F:\"): the drive whose folder it is already when that one is removable, else
  // the first free letter from D. Only before the context is built.
  std::string MapFolderAsRemovable(const std::string& native);
  Ui& ui();
  Context& context();
  // The folder of the running executable, with a trailing '/'.
  const std::string& program_folder() const { return program_folder_; }
  void set_program_folder(std::string folder) { program_folder_ = std::move(folder); }
  // Replaces the terminal user interface (tests use a scripted one).
  void set_ui(Ui* ui) { ui_override_ = ui; }

  // One result line: the values TAB-separated, or with --json an object of the named fields.
  // Every value goes through DisplayText.
  void Row(const std::vector<std::pair<std::string, std::string>>& fields);
  // One JSON object on its own line (--json output that is more than flat text fields). Its
  // texts must already have gone through DisplayText.
  void JsonLine(const nlohmann::ordered_json& object);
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
// The one message for a letter the machine has no drive for: "no drive Q:".
std::string NoDriveMessage(char letter);
// "E:\" for a drive given as a letter, a Windows-view root or the native folder of a drive;
// raises tvx::Error for anything else and for a letter the machine has no drive for.
std::string DriveRootArgument(CommandEnv& env, const std::string& arg);
// A name or path as `tvx` prints it, in text and in JSON alike: valid UTF-8 passes unchanged;
// each byte that is not part of valid UTF-8, and each control character (U+0000 to U+001F and
// U+007F), is written as \xHH (two lower-case hex digits). So a line never breaks inside a name
// and a JSON string always holds valid UTF-8.
std::string DisplayText(std::string_view text);

// A native path relative to the current folder made absolute (and lexically normal); a
// Windows-view or absolute path is returned unchanged.
std::string AbsolutePathArgument(const std::string& path);
// A folder named on the command line: a Windows-view path is mapped to its native path, a
// relative native path is taken from the current folder. Raises "tvx: PATH: no such folder".
std::string FolderArgument(CommandEnv& env, const std::string& path);

// The verb nearest to a misspelt one (at most two edits away), or empty.
std::string_view NearestCommand(std::string_view verb);

// What a scan or walk could not examine. Anything here means its verdict is incomplete: a
// clean result is not a clean drive.
struct Unexamined {
  size_t files = 0;                // files that could not be read
  size_t folders = 0;              // folders that could not be listed or were not entered
  size_t too_large = 0;            // files larger than what is read of one file
  size_t drives_not_ready = 0;     // drives that should have been scanned but had no medium
  bool no_drive = false;           // there was nothing at all to scan
  bool too_deep = false;           // folders nested too deep were not entered
  std::vector<std::string> paths;  // the first few of what was left, for the warning

  bool any() const {
    return files || folders || too_large || drives_not_ready || no_drive || too_deep;
  }
};

// Says what was left unexamined: one warning on stderr with the first few paths and, with
// --json, an object {"incomplete":{...}} on stdout. Nothing when nothing was left.
void ReportUnexamined(CommandEnv& env, const Unexamined& left);

}  // namespace tvx
