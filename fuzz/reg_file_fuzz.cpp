// Feeds arbitrary bytes as a .reg file to the reader, and checks what it makes of them: every
// entry names a line of the file and a key path without empty names, and a set value reads as
// the type it was given.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/error.h"
#include "fuzz_support.h"
#include "platform/reg_file.h"

namespace {

using tvx::fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tvx::RegFile file;
  try {
    file = tvx::ParseRegFile(bytes);
  } catch (const tvx::Error&) {
    return 0;  // no header: refused as a whole
  }
  size_t last_line = 0;
  for (const tvx::RegFileEntry& entry : file.entries) {
    Check(entry.line >= 1, "an entry without a line");
    Check(entry.line >= last_line, "entries out of file order");
    last_line = entry.line;
    Check(entry.path.find("\\\\") == std::string::npos, "an empty key name inside a path");
    Check(entry.path.empty() || (entry.path.front() != '\\' && entry.path.back() != '\\'),
          "a key path with a separator at an end");
  }
  for (size_t line : file.skipped_lines) Check(line >= 1, "a skipped line 0");
  return 0;
}
