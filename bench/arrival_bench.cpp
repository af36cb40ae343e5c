// From a drive's appearance to the end of its arrival handling, for a clean drive of 200 root
// entries with the prepared engine: the whole time, and the part spent until the device watcher
// reported the drive. Two ways a drive appears: the folder of a host-file drive is moved into
// place, and (as root, in a private mount namespace) an ext4 image is mounted on a host-file
// drive marked "mount".
//
// usage: build/bench/arrival_bench [--benchmark_repetitions=N ...]
//   Reads the data files and the engine from the build's bin folder (../bin beside this program).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>

#include "base/context.h"
#include "base/job.h"
#include "base/ui.h"
#include "cli/command.h"
#include "cli/engine_loader.h"
#include "config/language.h"
#include "guard/arrival.h"
#include "platform/device_watch.h"
#include "platform/machine.h"
#include "platform/spawn.h"
#include "support/scripted_ui.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRootEntries = 200;

struct BenchSetup {
  fs::path work;
  fs::path staging;         // the drive's content, moved into place for each arrival
  fs::path folder_drive;    // E:, a host-file drive that is ready while its folder exists
  fs::path mount_drive;     // F:, ready while a filesystem is mounted there
  std::string loop_device;  // empty: the real-mount benchmark is not run
  std::unique_ptr<CommandEnv> env;
  ScriptedUi ui;
};

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// 100 texts, 50 pictures, 30 programs (not real PE files), 20 folders with a file each: the
// engine sees the texts and programs, the folder-icon test the programs.
void MakeDriveContent(const fs::path& folder) {
  fs::create_directories(folder);
  int made = 0;
  for (int i = 0; i < 100; ++i, ++made) {
    WriteFile(folder / ("notes" + std::to_string(i) + ".txt"), std::string(2000, 'a' + i % 26));
  }
  for (int i = 0; i < 50; ++i, ++made) {
    WriteFile(folder / ("photo" + std::to_string(i) + ".jpg"), std::string(20000, char(i)));
  }
  for (int i = 0; i < 30; ++i, ++made) {
    WriteFile(folder / ("tool" + std::to_string(i) + ".exe"), "MZ" + std::string(4000, char(i)));
  }
  for (; made < kRootEntries; ++made) {
    fs::path sub = folder / ("folder" + std::to_string(made));
    fs::create_directories(sub);
    WriteFile(sub / "inner.txt", "inner");
  }
}

fs::path ProgramFolder() {
  return fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
}

std::unique_ptr<BenchSetup> MakeSetup() {
  auto setup = std::make_unique<BenchSetup>();
  char pattern[] = "/var/tmp/tvx-arrival-bench-XXXXXX";
  setup->work = mkdtemp(pattern);
  const fs::path& w = setup->work;
  fs::create_directories(w / "drives/C/Windows/System32");
  fs::create_directories(w / "drives/C/Temp");
  fs::create_directories(w / "registry");
  setup->staging = w / "staging";
  setup->folder_drive = w / "drives/E";
  setup->mount_drive = w / "drives/F";
  fs::create_directories(setup->mount_drive);
  MakeDriveContent(setup->staging);
  WriteFile(w / "host.ini",
            "[Drives]\nC=fixed," + (w / "drives/C").string() + "\nE=removable," +
                setup->folder_drive.string() + "\nF=removable," + setup->mount_drive.string() +
                ",mount\n[Folders]\nWindows=C:\\Windows\nSystem=C:\\Windows\\System32\n"
                "Temp=C:\\Temp\n[Registry]\nMachine=" +
                (w / "registry/machine.db").string() +
                "\nUser=" + (w / "registry/user.db").string() + "\n");
  setenv("TORNAVEX_HOST", (w / "host.ini").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (w / "xdg").c_str(), 1);

  setup->env = std::make_unique<CommandEnv>(std::cout, std::cerr, false);
  setup->env->set_program_folder(ProgramFolder().string() + "/");
  setup->env->set_ui(&setup->ui);
  LoadScanEngine(*setup->env);
  LoadLanguageStrings(setup->env->context());

  // The real mount: an image made from the same content, on a loop device set up in advance.
  if (geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
    std::string image = (w / "drive.img").string();
    bool made = RunProgram({"truncate", "-s", "64M", image}).exit_code == 0 &&
                RunProgram({"mkfs.ext4", "-q", "-d", setup->staging.string(), image},
                           std::chrono::seconds(60))
                        .exit_code == 0;
    ProgramResult loop =
        made ? RunProgram({"losetup", "--find", "--show", image}) : ProgramResult{};
    if (loop.exit_code == 0) {
      setup->loop_device = loop.output.substr(0, loop.output.find('\n'));
    }
  }
  if (setup->loop_device.empty()) {
    std::cerr << "arrival_bench: no real mount here (needs root, unshare and a loop device)\n";
  }
  return setup;
}

// One arrival per iteration: `plug` runs on another thread and returns the moment the drive
// appeared; `unplug` undoes it outside the measured time.
void MeasureArrivals(benchmark::State& state, BenchSetup& setup, char letter,
                     const std::function<Clock::time_point()>& plug,
                     const std::function<void()>& unplug) {
  Context& ctx = setup.env->context();
  DeviceWatcher watcher(ctx.machine());
  double watch_total = 0;
  double handle_total = 0;
  for (auto _ : state) {
    Clock::time_point appeared;
    std::thread plugger([&] { appeared = plug(); });
    std::vector<DeviceEvent> events = watcher.Wait(std::chrono::seconds(10));
    Clock::time_point reported = Clock::now();
    plugger.join();
    if (events.size() != 1 || events[0].unit_mask != 1u << (letter - 'A')) {
      state.SkipWithError("the watcher did not report the drive once");
      break;
    }
    JobControl job(std::stop_token(), nullptr);
    ArrivalOutcome outcome = HandleDeviceChange(ctx, events[0], job);
    Clock::time_point handled = Clock::now();
    if (outcome.result != ArrivalResult::kClean) {
      state.SkipWithError("the drive was not found clean");
      break;
    }
    double watch = std::chrono::duration<double>(reported - appeared).count();
    double total = std::chrono::duration<double>(handled - appeared).count();
    watch_total += watch;
    handle_total += total - watch;
    state.SetIterationTime(total);
    unplug();
    if (watcher.Wait(std::chrono::seconds(10)).size() != 1) {
      state.SkipWithError("the watcher did not report the removal");
      break;
    }
  }
  double n = static_cast<double>(state.iterations());
  if (n > 0) {
    state.counters["watcher_ms"] = watch_total * 1000 / n;
    state.counters["handling_ms"] = handle_total * 1000 / n;
    state.counters["watcher_share"] = watch_total / (watch_total + handle_total);
  }
}

void BM_ArrivalOfAFolderDrive(benchmark::State& state, BenchSetup* setup) {
  const fs::path& drive = setup->folder_drive;
  const fs::path& staging = setup->staging;
  MeasureArrivals(
      state, *setup, 'E',
      [&] {
        Clock::time_point now = Clock::now();
        fs::rename(staging, drive);
        return now;
      },
      [&] { fs::rename(drive, staging); });
}

void BM_ArrivalOfAMountedDrive(benchmark::State& state, BenchSetup* setup) {
  const std::string device = setup->loop_device;
  const std::string target = setup->mount_drive.string();
  MeasureArrivals(
      state, *setup, 'F',
      [&] {
        Clock::time_point now = Clock::now();
        if (mount(device.c_str(), target.c_str(), "ext4", 0, nullptr) != 0) {
          std::cerr << "arrival_bench: mount failed\n";
        }
        return now;
      },
      [&] { umount2(target.c_str(), 0); });
}

}  // namespace
}  // namespace tvx

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::unique_ptr<tvx::BenchSetup> setup = tvx::MakeSetup();
  benchmark::RegisterBenchmark("ArrivalOfAFolderDrive", tvx::BM_ArrivalOfAFolderDrive, setup.get())
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(10);
  if (!setup->loop_device.empty()) {
    benchmark::RegisterBenchmark("ArrivalOfAMountedDrive", tvx::BM_ArrivalOfAMountedDrive,
                                 setup.get())
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!setup->loop_device.empty()) tvx::RunProgram({"losetup", "-d", setup->loop_device});
  std::error_code ignored;
  std::filesystem::remove_all(setup->work, ignored);
  return 0;
}
