// Deleting a definition's star pattern that matches N files of one folder (read-only, hidden
// files among them): the time per file should not grow with N.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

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
  config.machine_store = root + "-machine.db";
  config.user_store = root + "-user.db";
  tvx::Machine machine(config);
  const int count = static_cast<int>(state.range(0));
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
    if (!tvx::DeleteFileForced(machine, "E:\\WORM*.TMP")) state.SkipWithError("not deleted");
  }
  state.SetItemsProcessed(state.iterations() * count);
  std::filesystem::remove_all(root);
  std::filesystem::remove(config.machine_store);
  std::filesystem::remove(config.user_store);
}

BENCHMARK(BM_DeletePattern)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
