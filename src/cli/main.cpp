// `tvx`: the command-line face of the core.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <iostream>

#include "cli/command.h"

namespace {

std::string ExecutableFolder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "./";
  return exe.parent_path().string() + "/";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  tvx::CommandEnv env(std::cout, std::cerr, isatty(STDERR_FILENO) != 0);
  env.set_program_folder(ExecutableFolder());
  int status = tvx::RunTvx(env, std::move(args));
  std::cout.flush();
  return status;
}
