/*
 * Runs a shell script under unshare in new PID and mount namespaces, with stdin from /dev/null and
 * stdout and stderr written to files in the machine's temporary folder, then waits for it and
 * reads those files back.
 */
#include "support/namespace_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

extern char** environ;

namespace tvx::testing {

std::optional<TvxRun> RunScriptAlone(const TestMachine& machine, const std::string& script) {
  // --fork makes sh the first process of the new PID namespace, and --mount-proc gives it a /proc
  // that shows only that namespace.
  std::vector<std::string> text = {"unshare", "--pid", "--fork", "--mount-proc",
                                   "--mount", "sh",    "-c",     script};
  std::vector<char*> argv;
  // These pointers point into text and added, which must outlive the spawn.
  for (std::string& arg : text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> added = {"TORNAVEX_HOST=" + machine.host_file(),
                                    "TVX=" + std::string(TVX_BIN_DIR) + "/tvx",
                                    "T=" + machine.temp().path()};
  std::vector<char*> envp;
  // Inherited values of the three names are dropped so that only this machine's values reach the
  // script.
  for (char** var = environ; *var; ++var) {
    std::string_view entry(*var);
    if (entry.starts_with("TORNAVEX_HOST=") || entry.starts_with("TVX=") ||
        entry.starts_with("T=")) {
      continue;
    }
    envp.push_back(*var);
  }
  for (std::string& var : added) envp.push_back(var.data());
  envp.push_back(nullptr);
  const std::string out = machine.temp() / "alone.out";
  const std::string err = machine.temp() / "alone.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  // Looks unshare up on PATH; a nonzero error means it could not be started.
  int error = posix_spawnp(&pid, "unshare", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return std::nullopt;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  TvxRun run;
  // A script ended by a signal is given status -1.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = machine.temp().ReadFile("alone.out");
  run.err = machine.temp().ReadFile("alone.err");
  // An error from unshare itself means no namespace could be made here; 77 is the script's own
  // code for a missing tool.
  if (run.err.starts_with("unshare:") || run.status == 77) return std::nullopt;
  return run;
}

}  // namespace tvx::testing
