// Decrypts arbitrary bytes as an encrypted data file: no crash, no huge allocation, and either
// the whole target of the header's size or no target at all.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/error.h"
#include "data/encrypted_file.h"

namespace {

const std::string& WorkFolder() {
  static const std::string folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tvx-decrypt-fuzz-XXXXXX");
    if (!mkdtemp(pattern.data())) abort();
    static const std::string remove_at_exit = pattern;
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(remove_at_exit, ignored);
    });
    return pattern;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string source = WorkFolder() + "/input.bin";
  const std::string target = WorkFolder() + "/output";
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
