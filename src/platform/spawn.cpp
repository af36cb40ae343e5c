/*
 * Starts external programs without a shell. RunProgram resolves the name through PATH and spawns
 * it in its own process group, with stdin and stderr on /dev/null and stdout on a pipe. It keeps
 * up to 1 MiB of output until the pipe closes or the time limit passes, then reaps the child.
 * LaunchDetached forks twice so the program runs in a new session apart from this process, and
 * learns from a close-on-exec pipe whether exec succeeded. Both share FindProgram and
 * ArgvPointers, and each waits for the process it created directly.
 */
#include "platform/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/fd.h"

extern char** environ;

namespace tvx {

namespace {

// Output past this cap is still read and dropped, so the child never blocks on a full pipe.
constexpr size_t kMaxOutput = 1 << 20;

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The full path of a program, looked up in PATH when the name holds no '/'; empty when none.
std::string FindProgram(const std::string& program) {
  if (program.empty()) return {};
  // A name with a slash is used as given, only checked to be an executable regular file.
  if (program.find('/') != std::string::npos) return IsExecutableFile(program) ? program : "";
  const char* path_env = getenv("PATH");
  // This default list applies only when PATH is unset.
  std::string path = path_env != nullptr ? path_env : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The `<=` lets the entry after the last colon be tried; "/bin::/usr/bin" tries "/bin", ".",
  // then "/usr/bin".
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string folder = path.substr(start, end - start);
    if (folder.empty()) folder = ".";
    std::string candidate = folder + "/" + program;
    if (IsExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return {};
}

std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

int WaitForExit(pid_t pid) {
  int status = 0;
  // Retries when a signal interrupts the wait.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal counts as -1, like a failed wait.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool ProgramExists(const std::string& program) { return !FindProgram(program).empty(); }

ProgramResult RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  ProgramResult result;
  if (argv.empty()) return result;
  std::string path = FindProgram(argv[0]);
  if (path.empty()) return result;

  int pipe_fds[2];
  // Close-on-exec keeps the read end out of the child; stdout there is a dup2 copy of the write
  // end.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so a time-out ends whatever it started as well.
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t empty_set;
  sigemptyset(&empty_set);
  posix_spawnattr_setsigmask(&attr, &empty_set);
  sigset_t default_set;
  sigemptyset(&default_set);
  sigaddset(&default_set, SIGPIPE);
  sigaddset(&default_set, SIGINT);
  sigaddset(&default_set, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &default_set);

  std::vector<char*> args = ArgvPointers(argv);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent's copy must close, or read would never see end of output after the child exits.
  write_end.Reset();
  if (rc != 0) return result;
  result.started = true;

  auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      // The negative pid signals the whole group, then the child itself.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      break;
    }
    pollfd pfd{read_end.get(), POLLIN, 0};
    int ready = poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A poll time-out loops back so the deadline check above ends the run.
    if (ready <= 0) continue;
    ssize_t n = read(read_end.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of output: the program closed it or ended
    if (result.output.size() < kMaxOutput) {
      result.output.append(buffer,
                           std::min(static_cast<size_t>(n), kMaxOutput - result.output.size()));
    }
  }
  int code = WaitForExit(pid);
  // After a time-out, exit_code keeps its default and the killed child's status is dropped.
  if (!result.timed_out) result.exit_code = code;
  return result;
}

bool LaunchDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::string path = FindProgram(argv[0]);
  if (path.empty()) return false;
  std::vector<char*> args = ArgvPointers(argv);

  // The grandchild reports a failed exec through this pipe; a successful exec closes it.
  int pipe_fds[2];
  // Close-on-exec makes a successful execve close the grandchild's copy, so the parent reads
  // end-of-file.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);

  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // Only async-signal-safe calls from here on: everything was prepared before the fork.
    setsid();
    pid_t grandchild = fork();
    // The intermediate child exits at once: 0 when the grandchild was forked, 1 when not.
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    sigset_t empty_set;
    sigemptyset(&empty_set);
    // Clears any signal mask inherited from the forking thread before exec.
    sigprocmask(SIG_SETMASK, &empty_set, nullptr);
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      if (null_fd > 2) close(null_fd);
    }
    execve(path.c_str(), args.data(), environ);
    int error = errno;
    ssize_t ignored = write(write_end.get(), &error, sizeof error);
    (void)ignored;
    _exit(127);
  }
  write_end.Reset();
  // Reaping the intermediate child makes the grandchild an orphan; a non-zero code means its fork
  // failed.
  bool child_ok = WaitForExit(child) == 0;
  int error = 0;
  ssize_t n;
  do {
    n = read(read_end.get(), &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  // Zero bytes means exec closed the pipe; an errno written by the grandchild means exec failed.
  return child_ok && n == 0;
}

}  // namespace tvx
