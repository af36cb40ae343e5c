/*
 * Implements the command-line front end: RunTvx takes the verb, answers version and help itself,
 * finds the verb in AllCommands and runs it with a CommandEnv. The CommandEnv creates the machine,
 * the terminal interface and the context lazily, the context last since it is built from the other
 * two, and a folder can be mapped as a removable drive only before the context exists. Argument
 * helpers take flags and options out of the argument vector and turn Windows-view paths and drive
 * letters into native paths or drive roots. Exceptions from a verb become one line on stderr with
 * exit status 2.
 */
#include "cli/command.h"

#include <algorithm>
#include <cctype>
#include <iostream>

#include "base/ascii.h"
#include "base/context.h"
#include "cli/terminal_ui.h"
#include "cli/version.h"
#include "platform/files.h"
#include "platform/host_file.h"
#include "platform/machine.h"
#include "platform/native_fs.h"
#include "platform/pending_delete.h"
#include "platform/shell.h"

namespace tvx {

namespace {

// True for any path starting with a letter and a colon, such as "e:" or "E:\x"; case does not
// matter.
bool IsWindowsViewPath(std::string_view path) {
  return path.size() >= 2 && AsciiUpper(path[0]) >= 'A' && AsciiUpper(path[0]) <= 'Z' &&
         path[1] == ':';
}

}  // namespace

CommandEnv::CommandEnv(std::ostream& out_stream, std::ostream& err_stream, bool terminal)
    : out(out_stream), err(err_stream), err_is_terminal(terminal) {}

CommandEnv::~CommandEnv() = default;

Machine& CommandEnv::machine() {
  // Built once on the first call; the host file warnings are printed only then.
  if (!machine_) {
    machine_ = std::make_unique<Machine>(Machine::FromEnvironment());
    // A misspelt section or key of the host file would otherwise leave drives or folders
    // silently unmapped: each is named with its file and line.
    if (!machine_->config().source.empty()) {
      for (const std::string& warning : HostFileWarnings(machine_->config().source)) {
        err << "tvx: warning: " << DisplayText(warning) << '\n';
      }
    }
  }
  return *machine_;
}

std::string CommandEnv::MapFolderAsRemovable(const std::string& native) {
  // context() builds the Context over the machine existing at that moment, and this method
  // replaces the machine object, so mapping must come first.
  if (context_) throw Error("internal: a folder is mapped after the context was built");
  std::vector<DriveInfo> drives = machine().Drives();
  uint32_t used = 0;
  for (const DriveInfo& drive : drives) {
    if (drive.native_root == native && drive.type == DRIVE_REMOVABLE) {
      return std::string(1, drive.letter) + ":\\";
    }
    // A bitmask of the letters in use: drive C sets bit 2.
    used |= 1u << (drive.letter - 'A');
  }
  // With C, D and E in use the search from D stops at F.
  char letter = 'D';
  while (letter <= 'Z' && (used & (1u << (letter - 'A')))) ++letter;
  if (letter > 'Z') throw Error("no free drive letter for " + native);
  // The drive table is fixed for the rest of this run: the scan works on what it was given.
  HostConfig config = machine().config();
  // With detection off, the copied table plus the new drive is the whole drive list of the rebuilt
  // machine.
  config.detect_drives = false;
  config.drives = std::move(drives);
  DriveInfo folder;
  folder.letter = letter;
  folder.type = DRIVE_REMOVABLE;
  folder.native_root = native;
  config.drives.push_back(std::move(folder));
  machine_ = std::make_unique<Machine>(std::move(config));
  return std::string(1, letter) + ":\\";
}

Ui& CommandEnv::ui() {
  // An interface set with set_ui wins, and the terminal one is then never built.
  if (ui_override_) return *ui_override_;
  if (!terminal_ui_) {
    auto terminal = std::make_unique<TerminalUi>(TerminalUi::StdinIsTerminal());
    terminal->SetShellActions(ShellOpen, ShowItemInFileManager);
    terminal_ui_ = std::move(terminal);
  }
  return *terminal_ui_;
}

Context& CommandEnv::context() {
  // Pulls in machine() and ui(), so set_ui and MapFolderAsRemovable count only when called before
  // this.
  if (!context_) context_ = std::make_unique<Context>(machine(), ui(), program_folder_);
  return *context_;
}

void CommandEnv::Row(const std::vector<std::pair<std::string, std::string>>& fields) {
  if (json) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    // ordered_json keeps the fields in the given order; in text mode the names are dropped and
    // only the values printed.
    for (const auto& [name, value] : fields) object[name] = DisplayText(value);
    JsonLine(object);
    return;
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out << '\t';
    out << DisplayText(fields[i].second);
  }
  out << '\n';
}

void CommandEnv::JsonLine(const nlohmann::ordered_json& object) {
  // The texts are valid UTF-8 already (DisplayText); a stray byte still never aborts the run.
  out << object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

void CommandEnv::Status(std::string_view text) {
  // Nothing is written when stderr is not a terminal, so piped or captured stderr gets no status
  // lines.
  if (err_is_terminal) err << text << '\n';
}

const Command* FindCommand(std::string_view name) {
  // Exact, case-sensitive comparison; the first entry with the name wins.
  for (const Command& command : AllCommands()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

bool TakeFlag(std::vector<std::string>& args, std::string_view flag) {
  for (auto it = args.begin(); it != args.end(); ++it) {
    // Only the first occurrence is removed: "--json --json" leaves one behind.
    if (*it == flag) {
      args.erase(it);
      return true;
    }
  }
  return false;
}

std::optional<std::string> TakeOption(std::vector<std::string>& args, std::string_view name) {
  std::string with_equals = std::string(name) + "=";
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (*it == name) {
      // The name as the last argument has no value and is a usage error.
      if (it + 1 == args.end()) throw UsageError(std::string(name) + " needs a value");
      std::string value = *(it + 1);
      // Both the name and its value leave args: {"--out", "x", "a"} becomes {"a"} and "x" is
      // returned.
      args.erase(it, it + 2);
      return value;
    }
    // rfind at position 0 tests for the "name=" prefix; "name=" alone gives an empty value.
    if (it->rfind(with_equals, 0) == 0) {
      std::string value = it->substr(with_equals.size());
      args.erase(it);
      return value;
    }
  }
  return std::nullopt;
}

std::string NativeFileArgument(CommandEnv& env, const std::string& path) {
  if (!IsWindowsViewPath(path)) return path;
  // Checked first so an unknown letter gets the "no drive Q:" message rather than a path error.
  if (!env.machine().Drive(path[0])) throw Error(NoDriveMessage(path[0]));
  std::string native = env.machine().ToNative(path);
  // An empty native path is reported with the path as it was given.
  if (native.empty()) throw Error("Cannot find the path " + path);
  return native;
}

std::string AbsolutePathArgument(const std::string& path) {
  if (path.empty() || path.front() == '/' || IsWindowsViewPath(path)) return path;
  std::string absolute = AbsoluteNativePath(path);
  // When AbsoluteNativePath returns empty, the path is used as given.
  return absolute.empty() ? path : absolute;
}

std::string FolderArgument(CommandEnv& env, const std::string& path) {
  const bool windows_view = IsWindowsViewPath(path);
  std::string folder = NativeFileArgument(env, AbsolutePathArgument(path));
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty() || !DirectoryExists(env.machine(), folder)) {
    throw Error(path + ": no such folder");
  }
  // A Windows-view path keeps its form: the findings below it are printed in that view.
  return windows_view ? path : folder;
}

std::string_view NearestCommand(std::string_view verb) {
  // The edit distance of two short words (insertions, deletions, substitutions, transpositions).
  auto distance = [](std::string_view a, std::string_view b) {
    // A table of distances between every prefix of a and every prefix of b; row and column zero
    // count pure deletions and insertions.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
      for (size_t j = 1; j <= b.size(); ++j) {
        const size_t cost = AsciiLower(a[i - 1]) == AsciiLower(b[j - 1]) ? 0 : 1;
        d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
        // An adjacent swap costs one edit: "sacn" against "scan" scores 1 rather than 2.
        if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
          d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
      }
    }
    return d[a.size()][b.size()];
  };
  // Keeps the table small; a word this long is far more than two edits from any verb in the table.
  if (verb.size() > 64) return {};
  std::string_view best;
  // Starting at 3 keeps only distances 0 to 2; on a tie the earlier verb in the table stays.
  size_t best_distance = 3;
  for (const Command& command : AllCommands()) {
    const size_t d = distance(verb, command.name);
    if (d < best_distance) {
      best = command.name;
      best_distance = d;
    }
  }
  return best;
}

void ReportUnexamined(CommandEnv& env, const Unexamined& left) {
  if (!left.any()) return;
  // Chooses the singular wording only for exactly one: "1 file", "2 files".
  auto count = [](size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  std::vector<std::string> parts;
  if (left.no_drive) parts.emplace_back("there was no drive to scan");
  if (left.drives_not_ready) {
    parts.push_back(count(left.drives_not_ready, "drive was", "drives were") + " not ready");
  }
  if (left.files) parts.push_back(count(left.files, "file", "files") + " could not be read");
  if (left.folders)
    parts.push_back(count(left.folders, "folder", "folders") + " could not be read");
  if (left.too_large) {
    parts.push_back(count(left.too_large, "file was", "files were") + " too large to be examined");
  }
  if (left.too_deep) parts.emplace_back("folders nested too deep were not walked");
  std::string line = "tvx: incomplete, no verdict on what was left: ";
  for (size_t i = 0; i < parts.size(); ++i) line += (i ? ", " : "") + parts[i];
  constexpr size_t kPathsShown = 5;
  // At most five paths go on the line; with seven, five are shown followed by ", ...".
  for (size_t i = 0; i < left.paths.size() && i < kPathsShown; ++i) {
    line += (i ? ", " : " (") + DisplayText(left.paths[i]);
  }
  if (left.paths.size() > kPathsShown) line += ", ...";
  if (!left.paths.empty()) line += ")";
  env.err << line << '\n';
  // The stderr line is written in both modes; --json adds the object on stdout, listing every path
  // rather than five.
  if (!env.json) return;
  nlohmann::ordered_json paths = nlohmann::ordered_json::array();
  for (const std::string& path : left.paths) paths.push_back(DisplayText(path));
  env.JsonLine({{"incomplete",
                 {{"files", left.files},
                  {"folders", left.folders},
                  {"too_large", left.too_large},
                  {"drives_not_ready", left.drives_not_ready},
                  {"no_drive", left.no_drive},
                  {"too_deep", left.too_deep},
                  {"paths", paths}}}});
}

namespace {

void PrintHelp(std::ostream& out) {
  out << "usage: tvx COMMAND [options]\n       tvx --version\n\ncommands:\n";
  for (const Command& command : AllCommands()) {
    out << "  " << command.name;
    // Pads names to 14 columns so the summaries line up; a name of 14 or more characters gets no
    // padding.
    for (size_t i = command.name.size(); i < 14; ++i) out << ' ';
    out << command.summary << '\n';
  }
  out << "\n'tvx help COMMAND' or 'tvx COMMAND --help' explains one command.\n";
}

void UnknownCommand(CommandEnv& env, std::string_view verb) {
  env.err << "tvx: unknown command '" << DisplayText(verb) << "'";
  std::string_view nearest = NearestCommand(verb);
  // The suggestion appears only when some verb is within two edits.
  if (!nearest.empty()) env.err << " (did you mean '" << nearest << "'?)";
  env.err << " (see 'tvx help')\n";
}

}  // namespace

int RunTvx(CommandEnv& env, std::vector<std::string> args) {
  if (args.empty()) {
    // No verb at all prints the help on stderr and fails with status 2.
    PrintHelp(env.err);
    return 2;
  }
  std::string verb = args.front();
  args.erase(args.begin());
  // Version and help are answered before the table lookup, so they need no entries of their own.
  if (verb == "--version" || verb == "-V") {
    try {
      PrintVersion(env);
      return 0;
    } catch (const std::exception& e) {
      env.err << "tvx: " << e.what() << '\n';
      return 2;
    }
  }
  if (verb == "help" || verb == "--help" || verb == "-h") {
    if (args.empty()) {
      PrintHelp(env.out);
      return 0;
    }
    // "tvx help VERB" prints that verb's usage; an unknown name is reported as a mistyped verb is.
    const Command* command = FindCommand(args.front());
    if (!command) {
      UnknownCommand(env, args.front());
      return 2;
    }
    env.out << command->usage << '\n';
    return 0;
  }
  const Command* command = FindCommand(verb);
  if (!command) {
    UnknownCommand(env, verb);
    return 2;
  }
  // --help or -h anywhere after the verb prints its usage instead of running it.
  if (TakeFlag(args, "--help") || TakeFlag(args, "-h")) {
    env.out << command->usage << '\n';
    return 0;
  }
  // Taken out here, so the verb never sees --json among its arguments.
  env.json = TakeFlag(args, "--json");
  try {
    // Files an earlier clean could only schedule for deletion go first, as at the desktop
    // program's start; the verbs that only read leave them for one that cleans.
    if (command->changes_files) RunPendingDeletes(env.machine());
    return command->run(env, args);
  } catch (const UsageError& e) {
    env.err << "tvx: " << e.what()
            << " (usage: " << command->usage.substr(0, command->usage.find('\n')) << ")\n";
    return 2;
  } catch (const std::exception& e) {
    env.err << "tvx: " << e.what() << '\n';
    return 2;
  }
}

std::string NoDriveMessage(char letter) {
  return std::string("no drive ") + AsciiUpper(letter) + ":";
}

std::optional<char> DriveLetterArgument(std::string_view text) {
  // The cast to unsigned char keeps isalpha defined for bytes above 127.
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
  // Accepts "E", "E:", "E:\" and "E:/"; "E:\x" or "EF" is no letter form.
  bool letter_form =
      text.size() == 1 ||
      (text[1] == ':' &&
       (text.size() == 2 || (text.size() == 3 && (text[2] == '\\' || text[2] == '/'))));
  if (!letter_form) return std::nullopt;
  return AsciiUpper(text[0]);
}

std::string DriveRootArgument(CommandEnv& env, const std::string& arg) {
  std::string text = arg;
  // A native path is first turned into its Windows view, so a drive's native root becomes a letter
  // form while a folder below it does not.
  if (!text.empty() && text.front() == '/') text = env.machine().ToWindows(text);
  std::optional<char> letter = DriveLetterArgument(text);
  if (!letter) {
    // The message quotes the argument as given, not its Windows view.
    throw Error("'" + arg +
                "' is not the root of a drive (give its letter, as E:, or scan a folder with "
                "'tvx scan FOLDER')");
  }
  if (!env.machine().Drive(*letter)) throw Error(NoDriveMessage(*letter));
  // Always an upper-case letter with a backslash: "e:/" gives "E:\".
  return std::string(1, *letter) + ":\\";
}

}  // namespace tvx
