/*
 * Checks how drive arrivals and removals are detected. DriveChanges compares two lists of drive
 * identities. DeviceWatcher is driven through Wait and Check, and also through an event loop that
 * polls wait_descriptors and then calls ReadReady. The Later helper makes a change on a second
 * thread 200 ms after the watcher starts waiting, and joins when its block closes, so the change
 * has run before results are checked. The last test mounts a real ext4 image in a forked child
 * with a private mount namespace, reporting back through a pipe and its exit status.
 */
#include "platform/device_watch.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "cli/scan_progress.h"
#include "platform/block_device.h"
#include "platform/machine.h"
#include "platform/spawn.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using testing::TestDrive;
using testing::TestMachine;

// Maps a drive letter to its bit in a unit mask: 'A' is 1, and 'E' is 1 << 4, which is 16.
constexpr uint32_t Bit(char letter) { return 1u << (letter - 'A'); }

// Runs `change` on another thread after a short pause while the watcher sleeps.
class Later {
 public:
  explicit Later(std::function<void()> change)
      : thread_([change = std::move(change)] {
          std::this_thread::sleep_for(milliseconds(200));
          change();
        }) {}
  ~Later() { thread_.join(); }

 private:
  std::thread thread_;
};

TEST(DriveChangesTest, FollowsDrivesNotLetters) {
  DriveIdentity a{'E', "/media/a", 10, 2};
  DriveIdentity b_on_e{'E', "/media/b", 11, 2};
  DriveIdentity b_on_f{'F', "/media/b", 11, 2};
  DriveIdentity other_on_b{'F', "/media/b", 12, 2};
  struct Case {
    const char* name;
    std::vector<DriveIdentity> before, after;
    std::vector<std::pair<DeviceEventKind, char>> expected;
  };
  // In these cases the events come sorted by letter, as the third case shows by listing F before
  // E. A drive keeps its identity when its letter moves, so only the new mount on E is reported. A
  // new filesystem on an old folder yields a removal followed by an arrival.
  const Case cases[] = {
      {"a new mount that moves a letter is one arrival",
       {b_on_e},
       {a, b_on_f},
       {{DeviceEventKind::kArrival, 'E'}}},
      {"another filesystem on the same folder",
       {b_on_f},
       {other_on_b},
       {{DeviceEventKind::kRemoval, 'F'}, {DeviceEventKind::kArrival, 'F'}}},
      {"two drives at once are two notifications",
       {},
       {b_on_f, a},
       {{DeviceEventKind::kArrival, 'E'}, {DeviceEventKind::kArrival, 'F'}}},
      {"nothing changed", {a, b_on_f}, {a, b_on_f}, {}},
  };
  for (const Case& c : cases) {
    std::vector<DeviceEvent> events = DriveChanges(c.before, c.after);
    ASSERT_EQ(events.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].kind, c.expected[i].first) << c.name;
      EXPECT_EQ(events[i].unit_mask, Bit(c.expected[i].second)) << c.name;
    }
  }
}

// A host-file drive arrives when its folder appears, whether or not its parent folder exists
// while the watcher starts (then the once-a-second look finds it).
TEST(DeviceWatcherTest, ReportsAHostFileDriveOnceWhenItsFolderAppearsAndWhenItGoes) {
  for (bool parent_exists : {true, false}) {
    SCOPED_TRACE(parent_exists ? "parent exists" : "parent appears later");
    TestMachine tm({{'C', DRIVE_FIXED}});
    std::string folder = tm.temp() / (parent_exists ? "drives/usb" : "media/stick/usb");
    if (parent_exists) fs::create_directories(tm.temp() / "drives");
    std::string host = tm.temp().ReadFile("host.ini");
    // Inserts the drive line right after the section header. "[Drives]\n" is 9 characters, so the
    // new line starts where the first entry did.
    host.replace(host.find("[Drives]\n") + 9, 0, "E=removable," + folder + "\n");
    tm.temp().WriteFile("host.ini", host);
    DeviceWatcher watcher(tm.machine());

    auto start = Clock::now();
    std::vector<DeviceEvent> events;
    {
      Later plug([&] { fs::create_directories(folder); });
      events = watcher.Wait(milliseconds(3000));
    }
    // The arrival must be noticed in under 2000 ms, well inside the 3000 ms limit, counting the
    // 200 ms pause.
    EXPECT_LT(Clock::now() - start, milliseconds(2000));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, DeviceEventKind::kArrival);
    EXPECT_EQ(events[0].unit_mask, Bit('E'));
    EXPECT_EQ(events[0].native_root, folder);
    // A 1200 ms wait spans more than one once-a-second look, so a repeated arrival would show up
    // here.
    EXPECT_TRUE(watcher.Wait(milliseconds(1200)).empty());

    {
      Later unplug([&] { fs::remove(folder); });
      events = watcher.Wait(milliseconds(3000));
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, DeviceEventKind::kRemoval);
    EXPECT_EQ(events[0].unit_mask, Bit('E'));
  }
}

// What an event loop does: poll the watcher's descriptors, then take what is ready.
std::vector<DeviceEvent> PollOnce(DeviceWatcher& watcher, int timeout_ms) {
  // Readable descriptors are polled for POLLIN and the others for POLLPRI. A timeout or a poll
  // error returns no events without calling ReadReady.
  std::vector<pollfd> fds;
  for (const WaitDescriptor& wait : watcher.wait_descriptors()) {
    bool readable = wait.condition == WaitDescriptor::Condition::kReadable;
    fds.push_back({wait.fd, static_cast<short>(readable ? POLLIN : POLLPRI), 0});
  }
  if (poll(fds.data(), fds.size(), timeout_ms) <= 0) return {};
  return watcher.ReadReady();
}

TEST(DeviceWatcherTest, AnEventLoopLearnsOfADriveFromTheDescriptors) {
  TestMachine tm({{'C', DRIVE_FIXED}});
  std::string folder = tm.temp() / "drives/usb";
  fs::create_directories(tm.temp() / "drives");
  std::string host = tm.temp().ReadFile("host.ini");
  host.replace(host.find("[Drives]\n") + 9, 0, "E=removable," + folder + "\n");
  tm.temp().WriteFile("host.ini", host);
  DeviceWatcher watcher(tm.machine());
  ASSERT_FALSE(watcher.wait_descriptors().empty());
  EXPECT_FALSE(watcher.recheck_interval().has_value());  // the parent folder is watched
  // ReadReady with nothing pending returns at once with no events.
  EXPECT_TRUE(watcher.ReadReady().empty());

  fs::create_directories(folder);
  std::vector<DeviceEvent> events = PollOnce(watcher, 2000);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, DeviceEventKind::kArrival);
  EXPECT_EQ(events[0].unit_mask, Bit('E'));
  EXPECT_TRUE(PollOnce(watcher, 200).empty());  // drained: nothing wakes the loop again

  fs::remove(folder);
  events = PollOnce(watcher, 2000);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, DeviceEventKind::kRemoval);
}

TEST(DeviceWatcherTest, DrivesPresentAtTheStartAreNotArrivals) {
  TestMachine tm({{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}});
  DeviceWatcher watcher(tm.machine());
  // Drive E exists when the watcher is built, so it belongs to the starting state. Neither Check
  // nor a short Wait reports it.
  EXPECT_TRUE(watcher.Check().empty());
  EXPECT_TRUE(watcher.Wait(milliseconds(100)).empty());
}

TEST(DeviceWatcherTest, AnInterruptEndsTheSleep) {
  TestMachine tm({{'C', DRIVE_FIXED}});
  DeviceWatcher watcher(tm.machine());
  std::atomic<bool> stop{false};
  StopOnInterrupt interrupt(stop);
  // The signal goes to this thread, the one sleeping in Wait with no timeout, so only the
  // interrupt can end the wait.
  pthread_t sleeper = pthread_self();
  auto start = Clock::now();
  {
    Later ctrl_c([&] { pthread_kill(sleeper, SIGINT); });
    EXPECT_TRUE(watcher.Wait(std::nullopt, &stop).empty());
  }
  EXPECT_TRUE(stop.load());
  EXPECT_LT(Clock::now() - start, milliseconds(2000));
  // A stop that came before the sleep is not missed.
  EXPECT_TRUE(watcher.Wait(std::nullopt, &stop).empty());
}

constexpr char kImageUuid[] = "0f3c2a9e-5b1d-4c6e-9a7f-2d8e1b4c6a50";

// In a child process with a private mount namespace: the watcher sees an ext4 image being
// loop-mounted as a new drive (with the letter the machine gives it) and its unmount as a
// removal, the volume is read with its UUID and label. The child's exit status: 0 passed, 77 the
// machine does not allow it, 1 failed (with the reason on the pipe).
int RealMountChild(const std::string& image, const std::string& mount_point, int report_fd) {
  // Writes the reason to the pipe and hands back the status, so each exit path is a single return
  // of fail.
  auto fail = [&](int status, const std::string& why) {
    (void)!write(report_fd, why.data(), why.size());
    return status;
  };
  // The mounts are made private, so the loop mount made below stays in the child's namespace.
  if (unshare(CLONE_NEWNS) != 0) return fail(77, "unshare not permitted");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return fail(77, "cannot make the mounts private");
  }
  Machine machine(DetectHost());
  DeviceWatcher watcher(machine);
  // A recheck interval means the watcher falls back to periodic looks, which this test counts as a
  // failure.
  if (watcher.recheck_interval()) return fail(1, "the mount table is not watched");
  ProgramResult mounted;
  auto start = Clock::now();
  std::vector<DeviceEvent> events;
  {
    Later plug([&] {
      // The mount runs on the helper thread after its 200 ms pause, while the main thread is
      // blocked in Wait for up to 5000 ms.
      mounted = RunProgram({"mount", "-o", "loop", image, mount_point}, milliseconds(20000));
    });
    events = watcher.Wait(milliseconds(5000));
  }
  // A failed mount command is taken as the machine lacking a loop device, so the test is skipped
  // rather than failed.
  if (mounted.exit_code != 0) return fail(77, "no loop device to mount on");
  auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
  // The letter the machine gives the mount point decides which bit the single arrival must carry.
  std::optional<DriveInfo> drive = machine.DriveOfNative(mount_point);
  if (!drive || drive->native_root != mount_point) return fail(1, "the mount is no drive");
  if (events.size() != 1 || events[0].kind != DeviceEventKind::kArrival ||
      events[0].unit_mask != Bit(drive->letter)) {
    return fail(1, "expected one arrival of " + std::string(1, drive->letter) + ":, got " +
                       std::to_string(events.size()) + " notifications");
  }
  if (elapsed > 2000) return fail(1, "the arrival took " + std::to_string(elapsed) + " ms");
  if (!watcher.Wait(milliseconds(300)).empty()) return fail(1, "the arrival came twice");
  // Checked against the fixed UUID and the label given to mkfs.ext4 when the image was made.
  VolumeId volume = VolumeOfFolder(mount_point);
  if (volume.fs_type != "ext4" || volume.uuid != kImageUuid || volume.label != "TVXDRIVE") {
    return fail(1,
                "the volume reads as " + volume.fs_type + " " + volume.uuid + " " + volume.label);
  }
  // The removal through an event loop's wait on the descriptors.
  {
    // The removal is taken through PollOnce, the descriptor path, not through Wait.
    Later unplug([&] { umount2(mount_point.c_str(), 0); });
    events = PollOnce(watcher, 5000);
  }
  if (events.size() != 1 || events[0].kind != DeviceEventKind::kRemoval) {
    return fail(1, "the unmount was not one removal");
  }
  return 0;
}

TEST(DeviceWatcherTest, ReportsARealMountInAPrivateNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  if (!ProgramExists("mkfs.ext4") || !ProgramExists("mount")) GTEST_SKIP() << "no mkfs.ext4";
  testing::TempDir temp;
  std::string image = temp / "drive.img";
  std::string mount_point = temp.MakeDir("media/usb");
  // Creates a sparse 8 MiB image file, formatted below with the UUID and label that the child
  // checks.
  ASSERT_EQ(RunProgram({"truncate", "-s", "8M", image}).exit_code, 0);
  ASSERT_EQ(RunProgram({"mkfs.ext4", "-q", "-U", kImageUuid, "-L", "TVXDRIVE", image},
                       milliseconds(30000))
                .exit_code,
            0);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    _exit(RealMountChild(image, mount_point, fds[1]));
  }
  // The parent closes its write end, so the read loop ends at end of file once the child exits.
  // The loop collects the child's reason, if any.
  close(fds[1]);
  std::string report;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) report.append(buffer, size_t(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by a signal";
  // Exit status 77 means the machine did not allow the test, so it is skipped with the child's
  // reason.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << report;
  EXPECT_EQ(WEXITSTATUS(status), 0) << report;
}

}  // namespace
}  // namespace tvx
