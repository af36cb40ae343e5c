// Decrypts arbitrary bytes as an encrypted data file: no crash, no huge allocation, and either
// the whole target of the header's size or no target at all.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/error.h"
#include "data/encrypted_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reader works on files: they live in memory (/dev/shm) where it can be written.
  static const tvx::fuzz::FuzzFolder folder("decrypt-fuzz");
  const std::string source = folder.File("input.bin");
  const std::string target = folder.File("output");
  {
    std::ofstream out(source, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::error_code ignored;
  std::filesystem::remove(target, ignored);
  const int mode = static_cast<int>(size % 3);
  try {
    tvx::DecryptFile(source, target, tvx::kDataFileKey, mode);
  } catch (const tvx::Error&) {
    if (std::filesystem::exists(target)) abort();  // a failure leaves no target
    return 0;
  }
  uint64_t claimed = 0;  // success implies a whole little-endian header
  for (int i = 7; i >= 0; --i) claimed = (claimed << 8) | data[i];
  if (std::filesystem::file_size(target) != claimed) abort();
  return 0;
}
