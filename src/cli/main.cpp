// `tvx`: the command-line face of the core.
#include <atomic>
#include <csignal>
#include <iostream>

#include "cli/command.h"
#include "platform/native_fs.h"
#include "platform/terminal.h"

namespace {

// Returns the folder of the executable with its trailing slash: "/opt/tvx/tvx" gives "/opt/tvx/",
// and a path without any slash gives "./".
std::string ExecutableFolder() {
  std::string exe = tvx::ExecutablePath();
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return "./";
  return exe.substr(0, slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Whether stderr is a terminal is fixed here once; the progress line is drawn only when it is.
  tvx::CommandEnv env(std::cout, std::cerr, tvx::StderrIsTerminal());
  env.set_program_folder(ExecutableFolder());
  int status = tvx::RunTvx(env, std::move(args));
  // Flushed before returning so that every result row reaches a pipe.
  std::cout.flush();
  return status;
}
