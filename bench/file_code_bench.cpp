// FileCode of a 1 GiB file in the page cache against a bare read()+crc32 loop with the same
// 65521-byte blocks: the file code should cost no more than the checksum itself.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "data/file_code.h"
#include "platform/machine.h"

namespace {

// 1 << 30 is exactly 1024 of the 1 MiB chunks MakeFile writes, so the file holds exactly kFileSize
// bytes, which both byte counts rely on.
constexpr size_t kFileSize = size_t{1} << 30;
// 65521 is not a power of two, so reading 1 GiB takes 16387 full blocks plus a short last read of
// 49197 bytes.
constexpr size_t kBlock = 65521;

std::string MakeFile() {
  std::string path = "/var/tmp/tvx-file-code-bench-XXXXXX";
  // mkstemp replaces the trailing XXXXXX inside the string itself, so the returned path is the
  // created file's name.
  int fd = mkstemp(path.data());
  if (fd < 0) {
    std::perror("mkstemp");
    exit(1);
  }
  std::vector<unsigned char> chunk(1 << 20);
  for (size_t i = 0; i < chunk.size(); ++i)
    chunk[i] = static_cast<unsigned char>(i * 131 + i / 977);
  // The same chunk is written 1024 times; a short or failed write ends the program.
  for (size_t done = 0; done < kFileSize; done += chunk.size()) {
    if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
      std::perror("write");
      exit(1);
    }
  }
  close(fd);
  return path;
}

void BM_FileCode(benchmark::State& state, const std::string& path) {
  tvx::Machine machine{tvx::HostConfig{}};
  // The Machine is built outside the loop, so only FileCode is timed.
  for (auto _ : state) benchmark::DoNotOptimize(tvx::FileCode(machine, path));
  // Bytes per iteration times iterations gives the reported throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_ReadCrc32(benchmark::State& state, const std::string& path) {
  std::vector<unsigned char> buffer(kBlock);
  for (auto _ : state) {
    // The file is opened again on each iteration so each pass reads it from the start, like
    // FileCode.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    uLong crc = crc32(0L, Z_NULL, 0);
    ssize_t n;
    // The loop ends on end of file (0) or on an error (-1).
    while ((n = read(fd, buffer.data(), buffer.size())) > 0) {
      crc = crc32(crc, buffer.data(), static_cast<uInt>(n));
    }
    close(fd);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string path = MakeFile();
  {
    // The scope ends this Machine before the benchmarks build their own.
    tvx::Machine machine{tvx::HostConfig{}};
    tvx::FileCode(machine, path);  // into the page cache
  }
  benchmark::RegisterBenchmark("FileCode", BM_FileCode, path)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ReadCrc32Loop", BM_ReadCrc32, path)->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The file is removed only after every benchmark has run.
  unlink(path.c_str());
  return 0;
}
