#include "cli/command.h"

#include <cctype>
#include <iostream>

#include "base/ascii.h"
#include "base/context.h"
#include "cli/terminal_ui.h"
#include "platform/machine.h"
#include "platform/pending_delete.h"
#include "platform/shell.h"

namespace tvx {

CommandEnv::CommandEnv(std::ostream& out_stream, std::ostream& err_stream, bool terminal)
    : out(out_stream), err(err_stream), err_is_terminal(terminal) {}

CommandEnv::~CommandEnv() = default;

Machine& CommandEnv::machine() {
  if (!machine_) machine_ = std::make_unique<Machine>(Machine::FromEnvironment());
  return *machine_;
}

Ui& CommandEnv::ui() {
  if (ui_override_) return *ui_override_;
  if (!terminal_ui_) {
    auto terminal = std::make_unique<TerminalUi>(TerminalUi::StdinIsTerminal());
    terminal->SetShellActions(ShellOpen, ShowItemInFileManager);
    terminal_ui_ = std::move(terminal);
  }
  return *terminal_ui_;
}

Context& CommandEnv::context() {
  if (!context_) context_ = std::make_unique<Context>(machine(), ui(), program_folder_);
  return *context_;
}

void CommandEnv::Row(const std::vector<std::pair<std::string, std::string>>& fields) {
  if (json) {
    out << '{';
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) out << ',';
      out << '"' << JsonEscape(fields[i].first) << "\":\"" << JsonEscape(fields[i].second) << '"';
    }
    out << "}\n";
    return;
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out << '\t';
    out << fields[i].second;
  }
  out << '\n';
}

void CommandEnv::Status(std::string_view text) {
  if (err_is_terminal) err << text << '\n';
}

const Command* FindCommand(std::string_view name) {
  for (const Command& command : AllCommands()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

bool TakeFlag(std::vector<std::string>& args, std::string_view flag) {
  for (auto it = args.begin(); it != args.end(); ++it) {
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
      if (it + 1 == args.end()) throw UsageError(std::string(name) + " needs a value");
      std::string value = *(it + 1);
      args.erase(it, it + 2);
      return value;
    }
    if (it->rfind(with_equals, 0) == 0) {
      std::string value = it->substr(with_equals.size());
      args.erase(it);
      return value;
    }
  }
  return std::nullopt;
}

std::string NativeFileArgument(CommandEnv& env, const std::string& path) {
  bool windows_view = path.size() >= 2 && AsciiUpper(path[0]) >= 'A' &&
                      AsciiUpper(path[0]) <= 'Z' && path[1] == ':';
  if (!windows_view) return path;
  std::string native = env.machine().ToNative(path);
  if (native.empty()) throw Error("Cannot find the path " + path);
  return native;
}

std::string JsonEscape(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 15];
        } else {
          out += c;
        }
    }
  }
  return out;
}

namespace {

void PrintHelp(CommandEnv& env) {
  env.out << "usage: tvx COMMAND [options]\n\ncommands:\n";
  for (const Command& command : AllCommands()) {
    env.out << "  " << command.name;
    for (size_t i = command.name.size(); i < 14; ++i) env.out << ' ';
    env.out << command.summary << '\n';
  }
  env.out << "\n'tvx help COMMAND' or 'tvx COMMAND --help' explains one command.\n";
}

}  // namespace

int RunTvx(CommandEnv& env, std::vector<std::string> args) {
  if (args.empty()) {
    PrintHelp(env);
    return 2;
  }
  std::string verb = args.front();
  args.erase(args.begin());
  if (verb == "help" || verb == "--help" || verb == "-h") {
    if (args.empty()) {
      PrintHelp(env);
      return 0;
    }
    const Command* command = FindCommand(args.front());
    if (!command) {
      env.err << "tvx: unknown command '" << args.front() << "'\n";
      return 2;
    }
    env.out << command->usage << '\n';
    return 0;
  }
  const Command* command = FindCommand(verb);
  if (!command) {
    env.err << "tvx: unknown command '" << verb << "' (see 'tvx help')\n";
    return 2;
  }
  if (TakeFlag(args, "--help") || TakeFlag(args, "-h")) {
    env.out << command->usage << '\n';
    return 0;
  }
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

std::optional<char> DriveLetterArgument(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
  bool letter_form =
      text.size() == 1 ||
      (text[1] == ':' &&
       (text.size() == 2 || (text.size() == 3 && (text[2] == '\\' || text[2] == '/'))));
  if (!letter_form) return std::nullopt;
  return AsciiUpper(text[0]);
}

std::string DriveRootArgument(CommandEnv& env, const std::string& arg) {
  std::string text = arg;
  if (!text.empty() && text.front() == '/') text = env.machine().ToWindows(text);
  std::optional<char> letter = DriveLetterArgument(text);
  if (!letter) throw Error("'" + arg + "' is not the root of a drive");
  if (!env.machine().Drive(*letter)) throw Error(std::string("there is no drive ") + *letter + ":");
  return std::string(1, *letter) + ":\\";
}

}  // namespace tvx
