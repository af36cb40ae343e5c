// The signatures beside our own: a ClamAV daemon of the test's own (its socket, its database of
// one signature) and a folder standing for the database freshclam keeps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/clamd_client.h"
#include "support/program_folder.h"
#include "support/scan_fixtures.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;
using testing::TestMachine;

constexpr char kClamd[] = "/usr/sbin/clamd";
// A marker no shipped signature knows; the test databases name it.
constexpr char kMarker[] = "TORNAVEX-TEST-MARKER-7f3e";

std::string Hex(std::string_view text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : text) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// clamd on a socket and a database folder of the test's making, stopped at the end.
class TestDaemon {
 public:
  // Its clamd.conf at `config_name` in `temp` (the test machine's clamav/clamd.conf is what the
  // program takes for the machine's own).
  explicit TestDaemon(const testing::TempDir& temp,
                      const std::string& config_name = "clamd/clamd.conf") {
    std::string db = temp.MakeDir("clamd/db");
    temp.WriteFile("clamd/db/tvx.ndb", std::string("Tvx.Test.Marker:0:*:") + Hex(kMarker) + "\n");
    socket_ = temp / "clamd/clamd.sock";
    std::string config = temp.WriteFile(
        config_name, "LocalSocket " + socket_ + "\nDatabaseDirectory " + db +
                         "\nTemporaryDirectory " + temp.MakeDir("clamd/tmp") + "\nLogFile " +
                         (temp / "clamd/clamd.log") + "\nForeground yes\n");
    pid_ = fork();
    if (pid_ == 0) {
      // Its own log is the file above; the test's output stays readable.
      int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, STDOUT_FILENO);
      dup2(quiet, STDERR_FILENO);
      execl(kClamd, "clamd", "-c", config.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ClamdClient client(socket_, ClamdTrust{{0}, {0}});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && !client.Alive()) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    alive_ = pid_ > 0 && client.Alive();
  }
  ~TestDaemon() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool alive() const { return alive_; }
  const std::string& socket() const { return socket_; }

 private:
  pid_t pid_ = -1;
  bool alive_ = false;
  std::string socket_;
};

// A daemon that answers PING and VERSION and fails on every file it is handed, as clamd does
// when it cannot read one.
class FailingDaemon {
 public:
  explicit FailingDaemon(std::string socket_path) : socket_(std::move(socket_path)) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket_.copy(address.sun_path, sizeof(address.sun_path) - 1);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(listener_, 8);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FailingDaemon() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  const std::string& socket_path() const { return socket_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd ready{listener_, POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) continue;
      int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string command;
      char c = 0;
      // A handed descriptor rides on the command's bytes and is dropped with them.
      while (recv(client, &c, 1, 0) == 1 && c != '\0') command += c;
      std::string reply = command == "zPING"      ? "PONG"
                          : command == "zVERSION" ? "ClamAV 1.0.0/27000/Sat Dec 12 2026"
                                                  : "fd[9]: read error ERROR";
      send(client, reply.c_str(), reply.size() + 1, MSG_NOSIGNAL);
      close(client);
    }
  }

  std::string socket_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class EngineSourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::ProgramDataBuilt()) GTEST_SKIP() << "the program folder has no data files";
    machine_.SetHostEnvironment();
    program_ = machine_.temp().MakeDir("program") + "/";
    testing::CopyProgramData(program_);
    machine_.temp().WriteFile("program/Lang.ini", "[Language]\nCurrent=ENGLISH\n");
    machine_.temp().WriteFile("drives/E/tool.exe", std::string("MZ..") + kMarker + "..");
    document_ = machine_.temp().WriteFile("drives/E/Documents/minutes.txt", "minutes");
  }

  void Settings(const std::string& engine_section) {
    machine_.temp().WriteFile("program/UserSettings.ini", "[Engine]\n" + engine_section);
  }
  testing::TvxRun Tvx(std::vector<std::string> args) {
    return testing::RunTvxWith(program_, ui_, std::move(args));
  }

  TestMachine machine_{{{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}}};
  std::string program_;
  std::string document_;
  ScriptedUi ui_;
};

TEST_F(EngineSourcesTest, ScanHandsWhatOurSignaturesPassToTheDaemon) {
  if (access(kClamd, X_OK) != 0) GTEST_SKIP() << "clamd is not installed";
  TestDaemon daemon(machine_.temp());
  ASSERT_TRUE(daemon.alive()) << machine_.temp().ReadFile("clamd/clamd.log");

  // Our own signatures alone do not know the marker.
  Settings("Use=own\n");
  testing::TvxRun run = Tvx({"scan", "--removable"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(fs::exists(machine_.temp() / "drives/E/tool.exe"));

  Settings("Use=clamd\nClamdSocket=" + daemon.socket() + "\n");
  run = Tvx({"engine"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("clamd\tin use\t-\t" + daemon.socket() + " ClamAV "), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("own\tloaded\t"), std::string::npos) << run.out;

  // The finding names the daemon as its source.
  run = Tvx({"scanfile", "E:\\tool.exe"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, "E:\\tool.exe\tTvx.Test.Marker.UNOFFICIAL [clamd]\n");

  run = Tvx({"scan", "--removable", "--json"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find(R"("path":"E:\\tool.exe")"), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(machine_.temp() / "drives/E/tool.exe"));
  EXPECT_EQ(machine_.temp().ReadFile("drives/E/Documents/minutes.txt"), "minutes");
}

TEST_F(EngineSourcesTest, ADaemonThatIsNotThereIsAnErrorOnlyWhenRequired) {
  std::string absent = machine_.temp() / "no-clamd.sock";
  Settings("Use=clamd\nClamdSocket=" + absent + "\n");
  testing::TvxRun run = Tvx({"scan", "--removable"});
  EXPECT_EQ(run.status, 2) << run.out;
  EXPECT_NE(run.err.find("clamd does not answer at " + absent), std::string::npos) << run.err;
  EXPECT_TRUE(fs::exists(machine_.temp() / "drives/E/tool.exe"));

  Settings("Use=auto\nClamdSocket=" + absent + "\n");
  run = Tvx({"engine"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("clamd\tnot answering\t-\t" + absent), std::string::npos) << run.out;

  Settings("Use=maybe\n");
  EXPECT_EQ(Tvx({"engine"}).status, 2);
}

TEST_F(EngineSourcesTest, AFileTheRequiredDaemonFailsOnLeavesTheScanIncomplete) {
  FailingDaemon daemon(machine_.temp() / "failing.sock");
  Settings("Use=clamd\nClamdSocket=" + daemon.socket_path() + "\n");
  testing::TvxRun run = Tvx({"scan", "--removable"});
  EXPECT_EQ(run.status, 2) << run.out << run.err;
  EXPECT_NE(run.err.find("incomplete"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("E:\\tool.exe"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::exists(machine_.temp() / "drives/E/tool.exe"));
}

TEST_F(EngineSourcesTest, ADaemonOfTheMachineIsUsedWithNoSettingWritten) {
  if (access(kClamd, X_OK) != 0) GTEST_SKIP() << "clamd is not installed";
  TestDaemon daemon(machine_.temp(), "clamav/clamd.conf");
  ASSERT_TRUE(daemon.alive()) << machine_.temp().ReadFile("clamd/clamd.log");
  testing::TvxRun run = Tvx({"engine"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("clamd\tin use\t-\t" + daemon.socket()), std::string::npos) << run.out;
  run = Tvx({"scan", "--removable", "--dry-run"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("Tvx.Test.Marker.UNOFFICIAL [clamd]"), std::string::npos) << run.out;
}

// Whatever listens where clamd is expected and fails the trust check is refused with an error,
// never asked and never quietly passed over, also when no setting asks for the daemon.
TEST_F(EngineSourcesTest, AnUntrustedDaemonIsRefusedWithAnError) {
  std::string open_folder = machine_.temp().MakeDir("open");
  ASSERT_EQ(chmod(open_folder.c_str(), 0777), 0);
  FailingDaemon daemon(open_folder + "/clamd.ctl");
  machine_.temp().WriteFile("clamav/clamd.conf", "LocalSocket " + daemon.socket_path() + "\n");
  testing::TvxRun run = Tvx({"scan", "--removable"});
  EXPECT_EQ(run.status, 2) << run.out;
  EXPECT_NE(run.err.find("others can write to the folder " + open_folder), std::string::npos)
      << run.err;
  EXPECT_TRUE(fs::exists(machine_.temp() / "drives/E/tool.exe"));
  EXPECT_EQ(Tvx({"engine"}).status, 2);
  // Use=own asks no daemon at all.
  Settings("Use=own\n");
  EXPECT_EQ(Tvx({"engine"}).status, 0);
}

TEST_F(EngineSourcesTest, ADaemonAnsweringAsAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  // A process of user nobody that answers "FOUND" for every file, at a socket root owns in a
  // folder only root can write: only the peer's credentials give it away.
  std::string folder = machine_.temp().MakeDir("run-clamav");
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  ASSERT_EQ(chmod(machine_.temp().path().c_str(), 0711), 0);
  std::string socket_path = folder + "/clamd.ctl";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket_path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener, 8) != 0) {
      _exit(1);
    }
    (void)!write(ready[1], "x", 1);
    for (;;) {
      int client = accept(listener, nullptr, nullptr);
      if (client < 0) continue;
      std::string command;
      char c = 0;
      while (recv(client, &c, 1, 0) == 1 && c != '\0') command += c;
      std::string reply = command == "zPING" ? "PONG" : "fd[9]: Everything.Is.Malware FOUND";
      send(client, reply.c_str(), reply.size() + 1, MSG_NOSIGNAL);
      close(client);
    }
  }
  close(ready[1]);
  char byte = 0;
  bool started = read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reaper{child};
  ASSERT_TRUE(started);
  ASSERT_EQ(chown(socket_path.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  machine_.temp().WriteFile("clamav/clamd.conf", "LocalSocket " + socket_path + "\nUser clamav\n");

  testing::TvxRun run = Tvx({"scan", "--removable"});
  EXPECT_EQ(run.status, 2) << run.out;
  EXPECT_NE(run.err.find("runs as user 65534"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::exists(machine_.temp() / "drives/E/tool.exe"));
  EXPECT_EQ(machine_.temp().ReadFile("drives/E/Documents/minutes.txt"), "minutes");
}

TEST_F(EngineSourcesTest, TheSystemDatabaseIsLoadedBesideOurs) {
  std::string folder = machine_.temp().MakeDir("var-lib-clamav");
  machine_.temp().WriteFile("var-lib-clamav/daily.ndb",
                            std::string("Tvx.Test.Marker:0:*:") + Hex(kMarker) + "\n");
  Settings("SystemDatabase=1\nSystemDatabaseFolder=" + folder + "\n");
  testing::TvxRun run = Tvx({"engine"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("ClamAV database\tloaded\t1\t" + folder), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("clamd\tnot answering\t"), std::string::npos) << run.out;

  run = Tvx({"scanfile", "E:\\tool.exe"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(run.out, "E:\\tool.exe\tTvx.Test.Marker [ClamAV database]\n");

  // Every file of a drive reaches the database engine, whatever its name, up to clamscan's
  // 100 MiB; one past it is listed once as not examined, not as unread.
  machine_.temp().WriteFile("drives/E/Backup/helper.scr", std::string("MZ..") + kMarker + "..");
  fs::resize_file(machine_.temp().WriteFile("drives/E/disk.img", ""), 101 << 20);
  run = Tvx({"scan", "--removable", "--dry-run", "--json"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find(R"("path":"E:\\Backup\\helper.scr")"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(R"("too_large":1,"too_large_paths":["E:\\disk.img"])"), std::string::npos)
      << run.out;
  EXPECT_NE(run.err.find("not examined, too large: 1 (E:\\disk.img)"), std::string::npos)
      << run.err;

  // A database folder with nothing in it is an error, not a scan with less than was chosen.
  Settings("SystemDatabase=1\nSystemDatabaseFolder=" + machine_.temp().MakeDir("empty") + "\n");
  run = Tvx({"engine"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("no signatures loaded from the ClamAV database"), std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace tvx
