// Deleting a definition's star pattern that matches N files of one folder (read-only, hidden
// files among them): the time per file should not grow with N. Each size runs with the
// quarantine keeping every file (store:1) and without a store (store:0), side by side.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "clean/clean_run.h"
#include "clean/removal.h"
#include "platform/attributes.h"
#include "platform/machine.h"

namespace {

std::string MakeFolder() {
  std::string path = "/var/tmp/tvx-removal-bench-XXXXXX";
  if (!mkdtemp(path.data())) {
    std::perror("mkdtemp");
    exit(1);
  }
  return path;
}

void BM_DeletePattern(benchmark::State& state) {
  const std::string root = MakeFolder();
  tvx::HostConfig config;
  config.source = "bench";
  config.drives.push_back(tvx::DriveInfo{'E', tvx::DRIVE_REMOVABLE, root, false, ""});
  // The quarantine lives beside the registry stores: a folder of the benchmark's own.
  const std::string stores = root + "-stores";
  config.machine_store = stores + "/machine.db";
  config.user_store = stores + "/user.db";
  tvx::Machine machine(config);
  const int count = static_cast<int>(state.range(0));
  const bool keep = state.range(1) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < count; ++i) {
      std::string name = root + "/worm" + std::to_string(i) + ".tmp";
      int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || write(fd, "x", 1) != 1) std::perror("create");
      close(fd);
      // Every tenth file is read-only and hidden, as worms leave them.
      if (i % 10 == 0) {
        tvx::SetFileAttributes(machine, name,
                               tvx::FILE_ATTRIBUTE_READONLY | tvx::FILE_ATTRIBUTE_HIDDEN);
      }
    }
    state.ResumeTiming();
    tvx::CleanRun run =
        keep ? tvx::CleanRun(machine) : tvx::CleanRun::WithoutStore(machine, "benchmark");
    if (!tvx::DeleteFileForced(machine, "E:\\WORM*.TMP", &run)) state.SkipWithError("not deleted");
    if (keep && !run.not_kept().empty()) state.SkipWithError("not kept");
  }
  state.SetItemsProcessed(state.iterations() * count);
  std::filesystem::remove_all(root);
  std::filesystem::remove_all(stores);
}

BENCHMARK(BM_DeletePattern)
    ->ArgNames({"files", "store"})
    ->ArgsProduct({{1000, 10000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
