// The scan of the removable drives as the manual scan runs it (walk with sub-folders, engine,
// folder-icon test, autorun clean, removal), on the machine of the host file named by
// TORNAVEX_HOST; bench/drive_scan_bench.sh builds that machine and compares with clamscan.
// It cleans what it finds, so it refuses to run without a host file: never on the real drives.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "base/context.h"
#include "base/job.h"
#include "base/ui.h"
#include "cli/terminal_ui.h"
#include "data/scan_engine.h"
#include "detect/drive_lists.h"
#include "detect/linux_threats.h"
#include "detect/suspect_file.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "scan/drive_scan.h"

namespace {

std::string ExecutableFolder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "./";
  return exe.parent_path().string() + "/";
}

// No process is ever ended by a benchmark: the snapshot is empty.
class NoProcesses : public tvx::ProcessTable {
 public:
  std::vector<tvx::ProcessEntry> Snapshot() const override { return {}; }
  std::string ImagePath(int) const override { return ""; }
  std::string NativeImagePath(int) const override { return ""; }
  std::string CommandLine(int) const override { return ""; }
  bool IsProtected(const tvx::ProcessEntry&) const override { return true; }
  bool IsLibraryMapped(int, std::string_view) const override { return false; }
  bool Terminate(const tvx::ProcessEntry&) override { return false; }
};

class CountingSink : public tvx::JobEvents {
 public:
  void OnProgress(const tvx::JobProgress&) override { ++files; }
  int64_t files = 0;
};

void BM_ScanRemovableDrives(benchmark::State& state) {
  if (!std::getenv("TORNAVEX_HOST")) {
    state.SkipWithError("set TORNAVEX_HOST to a bench machine (bench/drive_scan_bench.sh)");
    return;
  }
  tvx::Machine machine = tvx::Machine::FromEnvironment();
  tvx::TerminalUi ui(false);
  tvx::Context ctx(machine, ui, ExecutableFolder());
  tvx::InitScanEngine(ctx);
  NoProcesses table;
  CountingSink sink;
  tvx::JobControl job(std::stop_token(), &sink);
  tvx::ScanState scan_state;
  size_t removed = 0;
  std::vector<tvx::FileThreat> threats;
  for (auto _ : state) {
    tvx::TextList result = tvx::ScanRemovableDrives(ctx, scan_state, table, job, &threats);
    removed += result.size();
    for (const std::string& path : result) std::cout << path << '\n';
  }
  state.counters["files"] = static_cast<double>(sink.files);
  state.counters["removed"] = static_cast<double>(removed);
  state.counters["found"] = static_cast<double>(threats.size());
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(sink.files), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ScanRemovableDrives)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The checks of threats to the Linux desktop alone over the same drives: their share of the
// scan above, which runs them too.
void BM_LinuxDesktopChecks(benchmark::State& state) {
  if (!std::getenv("TORNAVEX_HOST")) {
    state.SkipWithError("set TORNAVEX_HOST to a bench machine (bench/drive_scan_bench.sh)");
    return;
  }
  tvx::Machine machine = tvx::Machine::FromEnvironment();
  size_t found = 0;
  for (auto _ : state) {
    for (char letter : tvx::GetRemovableDrives(machine)) {
      found += tvx::FindLinuxThreats(machine, std::string(1, letter) + ":\\", true).size();
    }
  }
  state.counters["found"] = static_cast<double>(found);
}

BENCHMARK(BM_LinuxDesktopChecks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
