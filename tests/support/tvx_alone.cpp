/*
 * Runs the built tvx under unshare in a fresh PID namespace, with TORNAVEX_HOST set to the test
 * machine's host file and stdout and stderr sent to files in the machine's temp folder.
 * StartTvxAlone spawns without waiting, WaitTvxAlone reaps the unshare process and reads both
 * files, and RunTvxAlone chains the two.
 */
#include "support/tvx_alone.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string_view>

extern char** environ;

namespace tvx::testing {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::optional<AloneTvx> StartTvxAlone(const TestMachine& m, const std::vector<std::string>& args) {
  // --kill-child: the scan in the namespace dies with the unshare process that started it.
  std::vector<std::string> text = {"unshare",      "--pid",
                                   "--fork",       "--kill-child",
                                   "--mount-proc", std::string(TVX_BIN_DIR) + "/tvx"};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of text, so text must stay alive until posix_spawnp has run.
  for (std::string& arg : text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::string host = "TORNAVEX_HOST=" + m.host_file();
  std::vector<char*> envp;
  // Any inherited TORNAVEX_HOST is dropped so the only one tvx sees is the machine's.
  for (char** var = environ; *var; ++var) {
    if (std::string_view(*var).rfind("TORNAVEX_HOST=", 0) != 0) envp.push_back(*var);
  }
  envp.push_back(host.data());
  envp.push_back(nullptr);
  AloneTvx started;
  started.out_file = m.temp() / "alone.out";
  started.err_file = m.temp() / "alone.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin comes from /dev/null, so tvx reads end-of-file instead of the test's own input.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, started.out_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, started.err_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int error =
      posix_spawnp(&started.pid, "unshare", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return std::nullopt;
  return started;
}

std::optional<TvxRun> WaitTvxAlone(const AloneTvx& started) {
  int status = 0;
  // Retries when a signal interrupts the wait.
  while (waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {
  }
  TvxRun run;
  // A run ended by a signal is reported as status -1.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadAll(started.out_file);
  run.err = ReadAll(started.err_file);
  // Output from unshare itself means tvx never ran, so there is no result.
  if (run.err.starts_with("unshare:")) return std::nullopt;
  return run;
}

std::optional<TvxRun> RunTvxAlone(const TestMachine& m, const std::vector<std::string>& args) {
  std::optional<AloneTvx> started = StartTvxAlone(m, args);
  if (!started) return std::nullopt;
  return WaitTvxAlone(*started);
}

}  // namespace tvx::testing
