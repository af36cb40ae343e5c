// The built program as a process: one instance per user, the end request from `tvx quit`, and
// nothing left behind by a program that was killed.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <cstdio>
#include <filesystem>

#include "platform/control_socket.h"
#include "support/program_folder.h"
#include "support/test_machine.h"

using namespace tvx;
using namespace tvx::testing;

namespace {

struct ProgramEnv {
  // Both folders get a full copy of the program and its data, so a run can start from either
  // drive.
  ProgramEnv() : machine({{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}}) {
    // A fixed drive may not hold the program; a USB stick may.
    fixed_folder = machine.temp().MakeDir("prog") + "/";
    removable_folder = machine.temp().MakeDir("drives/E/prog") + "/";
    for (const std::string& folder : {fixed_folder, removable_folder}) {
      CopyProgramData(folder);
      std::filesystem::copy_file(TVX_BIN_DIR "/tornavex", folder + "tornavex");
    }
    // Starts from the real environment and changes only what isolates the run: the offscreen
    // platform, the test machine's host file and private runtime and config folders; the display
    // variables are removed so no real display is used.
    environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("TORNAVEX_HOST", QString::fromStdString(machine.host_file()));
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(machine.temp().MakeDir("run")));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString(machine.temp() / "xdg"));
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    // This process gets the same runtime folder before ControlSocketPath is computed here, so the
    // path matches the program's socket.
    qputenv("XDG_RUNTIME_DIR", environment.value("XDG_RUNTIME_DIR").toUtf8());
    socket = ControlSocketPath(machine.machine());
  }

  // waitForStarted only waits for the launch, not for readiness; callers use WaitReady for that.
  std::unique_ptr<QProcess> Start(const std::string& folder, QStringList args = {}) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    process->start(QString::fromStdString(folder + "tornavex"), args);
    process->waitForStarted();
    return process;
  }
  // Ready once its socket answers; a connection without a message is dropped as malformed.
  bool WaitReady(QProcess& process) {
    QElapsedTimer clock;
    clock.start();
    // Polls every 50 ms for up to 30 s and stops early once the program is no longer running.
    while (clock.elapsed() < 30000 && process.state() == QProcess::Running) {
      if (Answers()) return true;
      QTest::qWait(50);
    }
    return false;
  }
  // Readiness means that a connect succeeds; nothing is sent, and the descriptor is closed at
  // once.
  bool Answers() const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf truncates a path longer than sun_path instead of writing past it.
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socket.c_str());
    bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return answered;
  }
  // Status 0 means a running instance was told to end; the tests expect 2 when none is running.
  TvxRun Quit() { return machine.RunTvx({"quit"}); }

  TestMachine machine;
  std::string fixed_folder;
  std::string removable_folder;
  QProcessEnvironment environment;
  std::string socket;
};

}  // namespace

class ProgramProcessTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    if (!ProgramDataBuilt()) QSKIP("the build's data files are not there");
  }

  void OneInstanceEndsOnQuitAndASecondFromAUsbDriveOnlyOpensIt() {
    ProgramEnv env;
    // Sets the same runtime folder in this process, which the quit client runs from.
    setenv("XDG_RUNTIME_DIR", env.environment.value("XDG_RUNTIME_DIR").toUtf8().constData(), 1);
    auto first = env.Start(env.fixed_folder, {"-Hide"});
    QVERIFY(env.WaitReady(*first));
    // A second start, from the removable copy, exits with 0 while the first keeps running.
    auto second = env.Start(env.removable_folder);
    QVERIFY(second->waitForFinished(20000));
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(first->state(), QProcess::Running);

    TvxRun quit = env.Quit();
    QCOMPARE(quit.status, 0);
    QVERIFY(first->waitForFinished(20000));
    QCOMPARE(first->exitStatus(), QProcess::NormalExit);
    QCOMPARE(first->exitCode(), 0);
    // A second quit finds no instance and returns 2.
    QCOMPARE(env.Quit().status, 2);
  }

  void AKilledProgramLeavesNothingThatStopsTheNextStart() {
    ProgramEnv env;
    setenv("XDG_RUNTIME_DIR", env.environment.value("XDG_RUNTIME_DIR").toUtf8().constData(), 1);
    // SIGKILL gives the program no chance to remove its socket file, so the file is left behind
    // each round.
    for (int round = 0; round < 3; ++round) {
      auto program = env.Start(env.fixed_folder, {"-Hide"});
      QVERIFY(env.WaitReady(*program));
      ::kill(static_cast<pid_t>(program->processId()), SIGKILL);
      QVERIFY(program->waitForFinished(10000));
      QVERIFY(std::filesystem::exists(env.socket));  // stale, and harmless
    }
    auto program = env.Start(env.fixed_folder, {"-Hide"});
    QTest::qWait(300);
    QElapsedTimer clock;
    clock.start();
    // 2 is the status for no instance, so the loop asks at least once.
    int status = 2;
    // The new instance must take over the stale socket; quit is retried every 100 ms for up to 30
    // s, or until the program exits.
    while (status != 0 && clock.elapsed() < 30000 && program->state() == QProcess::Running) {
      status = env.Quit().status;
      if (status != 0) QTest::qWait(100);
    }
    QCOMPARE(status, 0);
    QVERIFY(program->waitForFinished(20000));
    QCOMPARE(program->exitCode(), 0);
  }
};

// Only processes and sockets are driven, so no widget application is needed.
QTEST_GUILESS_MAIN(ProgramProcessTest)
#include "program_process_test.moc"
