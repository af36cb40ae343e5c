// Registry values written per second: by one process, and by two processes writing into one
// store at the same time (each write is its own transaction, as the program's writes are).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/registry.h"

namespace {

using tvx::Registry;
using tvx::RegRoot;
using tvx::RegValue;

constexpr char kKey[] = "Software\\Bench";
// Values set per iteration by each writing process.
constexpr int kBatch = 2000;

class StoreFolder {
 public:
  StoreFolder() {
    char pattern[] = "/var/tmp/tvx-regbench-XXXXXX";
    // When mkdtemp fails, path_ stays empty.
    if (mkdtemp(pattern)) path_ = pattern;
  }
  ~StoreFolder() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
  }
  std::string machine() const { return path_ + "/m.db"; }
  std::string user() const { return path_ + "/u.db"; }

 private:
  std::string path_;
};

// The same 2000 names are rewritten every round, with the round number as value; any failed
// SetValue aborts the process.
void WriteBatch(Registry& registry, const std::string& prefix, int round) {
  for (int i = 0; i < kBatch; ++i) {
    RegValue value = RegValue::MakeDword(prefix + std::to_string(i), static_cast<uint32_t>(round));
    if (!registry.SetValue(RegRoot::kLocalMachine, kKey, value)) abort();
  }
}

void BM_WriteOneProcess(benchmark::State& state) {
  StoreFolder folder;
  Registry registry(folder.machine(), folder.user());
  registry.OpenKey(RegRoot::kLocalMachine, kKey, true);
  int round = 0;
  for (auto _ : state) WriteBatch(registry, "a", ++round);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_WriteOneProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// The child writes names starting with "b" and the parent names starting with "a", so both hit one
// store without sharing a value.
void BM_WriteTwoProcesses(benchmark::State& state) {
  StoreFolder folder;
  Registry registry(folder.machine(), folder.user());
  registry.OpenKey(RegRoot::kLocalMachine, kKey, true);
  int round = 0;
  for (auto _ : state) {
    ++round;
    pid_t pid = fork();
    // The child opens its own Registry on the same two files instead of using the parent's object.
    if (pid == 0) {
      Registry second(folder.machine(), folder.user());
      WriteBatch(second, "b", round);
      // _exit skips destructors, so the child's copy of StoreFolder does not remove the store
      // folder the parent still uses.
      _exit(0);
    }
    WriteBatch(registry, "a", round);
    int status = 0;
    waitpid(pid, &status, 0);
    // An abort in the child's WriteBatch ends it by a signal, so WIFEXITED is false.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("second writer failed");
  }
  // Both processes count: 4000 values per iteration.
  state.SetItemsProcessed(state.iterations() * kBatch * 2);
}
BENCHMARK(BM_WriteTwoProcesses)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadValue(benchmark::State& state) {
  StoreFolder folder;
  Registry registry(folder.machine(), folder.user());
  registry.OpenKey(RegRoot::kLocalMachine, kKey, true);
  // One batch fills names a0 to a1999 before timing; the index modulo kBatch keeps every read on
  // one of them.
  WriteBatch(registry, "a", 1);
  int i = 0;
  for (auto _ : state) {
    auto value =
        registry.GetValue(RegRoot::kLocalMachine, kKey, "a" + std::to_string(i++ % kBatch));
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadValue);

}  // namespace

BENCHMARK_MAIN();
