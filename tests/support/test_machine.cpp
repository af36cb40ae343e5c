/*
 * Builds a throwaway machine description inside a TempDir and runs the built tvx against it.
 * WriteHostFile lays out the drive folders and writes host.ini, which the constructor stores.
 * machine() parses that file lazily, and SetHostEnvironment exports it for in-process runs. Spawn
 * starts a child process whose environment holds exactly this host file, collects its output
 * through files in the folder, and waits for it to end.
 */
#include "support/test_machine.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace tvx::testing {
namespace {

std::string TypeName(int type) {
  switch (type) {
    case DRIVE_REMOVABLE:
      return "removable";
    case DRIVE_REMOTE:
      return "remote";
    case DRIVE_CDROM:
      return "cdrom";
    case DRIVE_RAMDISK:
      return "ramdisk";
    default:
      // Any type not listed, DRIVE_FIXED included, is written as "fixed".
      return "fixed";
  }
}

std::string DriveFolder(char letter) { return std::string("drives/") + letter; }

std::string WriteHostFile(const TempDir& temp, const std::vector<TestDrive>& drives,
                          std::string_view extra) {
  std::string text = "[Drives]\n";
  bool has_c = false;
  for (const TestDrive& drive : drives) {
    std::string folder = temp / DriveFolder(drive.letter);
    // A drive marked absent is still listed with its folder path; only the folder itself is left
    // uncreated.
    if (drive.present) temp.MakeDir(DriveFolder(drive.letter));
    text += std::string(1, drive.letter) + "=" + TypeName(drive.type) + "," + folder + "\n";
    has_c = has_c || drive.letter == 'C';
  }
  // The folder entries all point to C:, so they are written only when a C drive exists.
  if (has_c) {
    temp.MakeDir(DriveFolder('C') + "/Windows/System32");
    temp.MakeDir(DriveFolder('C') + "/Temp");
    text +=
        "[Folders]\nWindows=C:\\Windows\nSystem=C:\\Windows\\System32\n"
        "ProgramFiles=C:\\Program Files\nTemp=C:\\Temp\n";
  }
  temp.MakeDir("registry");
  // Only the registry folder is created here; the store files are just named.
  text += "[Registry]\nMachine=" + (temp / "registry/machine.db") +
          "\nUser=" + (temp / "registry/user.db") + "\n";
  // Never the machine's own clamd or ClamAV database: a test that wants one makes its own and
  // names it in `extra`, whose [ClamAV] lines come later and win.
  text += "[ClamAV]\nClamdConfig=" + (temp / "clamav/clamd.conf") +
          "\nDatabase=" + (temp / "clamav/db") + "\n";
  // Appended last, so a test's own sections follow the defaults and their lines win.
  text += extra;
  return temp.WriteFile("host.ini", text);
}

}  // namespace

TestMachine::TestMachine(std::vector<TestDrive> drives, std::string_view extra_host_lines)
    : host_file_(WriteHostFile(temp_, drives, extra_host_lines)) {}

TestMachine::~TestMachine() {
  // The environment is touched only if SetHostEnvironment ran; otherwise, whatever value it holds
  // now is left as it is.
  if (!host_set_) return;
  if (saved_host_) {
    setenv("TORNAVEX_HOST", saved_host_->c_str(), 1);
  } else {
    unsetenv("TORNAVEX_HOST");
  }
}

Machine& TestMachine::machine() {
  // Parsed once, so edits to the host file after the first call are not seen.
  if (!machine_) machine_.emplace(ParseHostFile(host_file_));
  return *machine_;
}

std::string TestMachine::drive_root(char letter) const { return temp_ / DriveFolder(letter); }

std::string TestMachine::Native(char letter, std::string_view relative) const {
  return drive_root(letter) + "/" + std::string(relative);
}

void TestMachine::SetHostEnvironment() {
  if (!host_set_) {
    // The previous value is saved only on the first call, so repeated calls cannot overwrite it
    // with this machine's own path.
    if (const char* old = getenv("TORNAVEX_HOST")) saved_host_ = old;
    host_set_ = true;
  }
  setenv("TORNAVEX_HOST", host_file_.c_str(), 1);
}

TvxRun TestMachine::RunTvx(const std::vector<std::string>& args) const {
  std::vector<std::string> argv_text = {std::string(TVX_BIN_DIR) + "/tvx"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  return Spawn(std::move(argv_text));
}

std::optional<TvxRun> TestMachine::RunAlone(const std::string& script) const {
  TvxRun run = Spawn({"/usr/bin/env", "TVX=" + std::string(TVX_BIN_DIR) + "/tvx", "unshare",
                      "--pid", "--fork", "--mount-proc", "sh", "-c", script});
  // When unshare cannot create the namespace, it reports the error on standard error with this
  // prefix; that case is reported as nullopt, not as a failed run.
  if (run.err.starts_with("unshare:")) return std::nullopt;
  return run;
}

TvxRun TestMachine::Spawn(std::vector<std::string> argv_text) const {
  const std::string program = argv_text.front();
  std::vector<char*> argv;
  // The pointers point into argv_text, which outlives the spawn.
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::string host = "TORNAVEX_HOST=" + host_file_;
  std::vector<char*> envp;
  for (char** var = environ; *var; ++var) {
    // Any inherited TORNAVEX_HOST is dropped, so the child sees only this machine's value.
    if (std::string_view(*var).rfind("TORNAVEX_HOST=", 0) != 0) envp.push_back(*var);
  }
  envp.push_back(host.data());
  envp.push_back(nullptr);

  std::string out_file = temp_ / "tvx.out";
  std::string err_file = temp_ / "tvx.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With standard input at /dev/null, a child that prompts reads end-of-file instead of hanging
  // the test.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so the program must be a full path, such as the built tvx or
  // /usr/bin/env.
  int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + program);
  int wait_status = 0;
  // The wait is retried when interrupted by a signal, so the exit status is never lost.
  while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  TvxRun run;
  // A child killed by a signal, rather than exiting, gives -1.
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  // The output files are reused and truncated for each run, so they hold only the latest run's
  // output.
  run.out = temp_.ReadFile("tvx.out");
  run.err = temp_.ReadFile("tvx.err");
  return run;
}

}  // namespace tvx::testing
