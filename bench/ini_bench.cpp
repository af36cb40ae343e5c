// INI key reads per second on a 500-key file; every read opens and parses the file anew, as the
// program reads its settings, definitions and language texts.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/fd.h"
#include "platform/ini.h"
#include "platform/text.h"

namespace {

constexpr int kKeys = 500;

class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern = "/var/tmp/tvx-ini-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) abort();
    path_ = pattern;
  }
  ~BenchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Ten sections of 50 keys, values of list length like a definition database's.
std::string FileText(bool chinese) {
  std::string text = "; generated\r\n";
  for (int i = 0; i < kKeys; ++i) {
    if (i % 50 == 0) text += "[Section" + std::to_string(i / 50) + "]\r\n";
    text += "Key" + std::to_string(i) + "=";
    text += chinese ? "\xE7\x97\x85\xE6\xAF\x92" : "VIRUS";  // 病毒
    text += std::to_string(i) + ",%systemroot%\\system32\\a.dll,C:\\b.exe\r\n";
  }
  return text;
}

void ReadKeys(benchmark::State& state, bool gbk) {
  BenchFolder folder;
  std::string path = folder.path() + "/bench.ini";
  std::string text = FileText(gbk);
  if (!tvx::WriteFileAtomic(path, gbk ? tvx::EncodeGbk(text) : text)) abort();
  int i = 0;
  for (auto _ : state) {
    std::string section = "Section" + std::to_string(i / 50);
    benchmark::DoNotOptimize(tvx::IniReadString(path, section, "key" + std::to_string(i), ""));
    i = (i + 7) % kKeys;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_IniReadUtf8(benchmark::State& state) { ReadKeys(state, false); }
void BM_IniReadGbk(benchmark::State& state) { ReadKeys(state, true); }
BENCHMARK(BM_IniReadUtf8);
BENCHMARK(BM_IniReadGbk);

void BM_IniWrite(benchmark::State& state) {
  BenchFolder folder;
  std::string path = folder.path() + "/bench.ini";
  if (!tvx::WriteFileAtomic(path, FileText(false))) abort();
  int i = 0;
  for (auto _ : state) {
    tvx::IniWriteString(path, "Section5", "Key260", std::to_string(i++));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IniWrite);

}  // namespace

BENCHMARK_MAIN();
