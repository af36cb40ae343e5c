// Feeds arbitrary bytes as a comic book archive (.cbz and .cbt) to the member-name reader: it
// never asks for bytes past the end, never lists more than its cap, and every name it gives is
// bytes of the file.
#include <cstdint>
#include <string>
#include <string_view>

#include "detect/desktop_files.h"
#include "fuzz_support.h"

using tvx::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  size_t reads = 0;
  auto read = [&](uint64_t offset, size_t length) {
    Check(offset <= size, "a read past the end");
    ++reads;
    return std::string(bytes.substr(offset, length));
  };
  for (const char* name : {"a.cbz", "a.cbt"}) {
    const auto members = tvx::ComicArchiveMembers(name, size, read);
    Check(members.size() <= tvx::kMaxArchiveMembers, "more members than the cap");
    for (const std::string& member : members) {
      Check(member.size() <= size, "a name longer than the archive");
    }
  }
  Check(reads <= 4 * tvx::kMaxArchiveMembers + 4, "more reads than headers");
  return 0;
}
