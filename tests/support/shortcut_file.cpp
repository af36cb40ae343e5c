/*
 * Builds shell link bytes in memory: a fixed header, then a LinkInfo block with the target path,
 * then optional counted UTF-16 arguments, then a closing zero. All integers are written
 * little-endian by Le.
 */
#include "support/shortcut_file.h"

#include <cstdint>

#include "platform/text.h"

namespace tvx::testing {
namespace {

std::string Le(uint64_t value, int bytes) {
  std::string out;
  // Lowest byte first, for example Le(0x4C, 4) gives 4C 00 00 00.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// A LinkInfo block naming a local path: a volume ID (fixed disk, no label) and the base path.
std::string LocalLinkInfo(std::string_view path) {
  const std::string volume = Le(0x11, 4) + Le(3, 4) + Le(0x1234, 4) + Le(0x10, 4) + '\0';
  const uint32_t header = 0x1C;
  // The volume part is 4 fields of 4 bytes plus a NUL, 17 bytes, so base_at = 28 + 17 = 45; for an
  // 8-character path, suffix_at = 45 + 9 = 54.
  const uint32_t base_at = header + static_cast<uint32_t>(volume.size());
  const uint32_t suffix_at = base_at + static_cast<uint32_t>(path.size()) + 1;
  const std::string body = volume + std::string(path) + '\0' + '\0';
  const std::string head =
      Le(header, 4) + Le(0x1, 4) + Le(header, 4) + Le(base_at, 4) + Le(0, 4) + Le(suffix_at, 4);
  // The header value 28 (0x1C) is the 4-byte size prefix plus the 24 bytes of head, and the prefix
  // counts itself.
  return Le(4 + head.size() + body.size(), 4) + head + body;
}

}  // namespace

std::string ShortcutBytes(std::string_view target, std::string_view arguments) {
  constexpr uint32_t kHasLinkInfo = 0x2, kHasArguments = 0x20, kIsUnicode = 0x80;
  uint32_t flags = kHasLinkInfo | kIsUnicode;
  if (!arguments.empty()) flags |= kHasArguments;
  std::string out =
      Le(0x4C, 4) +
      std::string("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16) +
      Le(flags, 4) + Le(0x20, 4) + Le(0, 8) + Le(0, 8) + Le(0, 8) + Le(0, 4) + Le(0, 4) + Le(1, 4) +
      Le(0, 2) + std::string(10, '\0');
  out += LocalLinkInfo(target);
  if (!arguments.empty()) {
    const std::string wide = EncodeUtf16Le(arguments);
    // The count is in UTF-16 units, not bytes, so the byte length is halved.
    out += Le(wide.size() / 2, 2) + wide;
  }
  // Four zero bytes close the link after any arguments.
  return out + Le(0, 4);
}

}  // namespace tvx::testing
