#include "data/file_code.h"

#include <zlib.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "platform/fd.h"
#include "platform/files.h"

namespace tvx {
namespace {

// The block size the codes have always been computed with (the largest prime below 64 KiB).
constexpr size_t kCodeBlock = 65521;

}  // namespace

std::string FormatFileCode(uint32_t crc) {
  char text[16];
  std::snprintf(text, sizeof(text), "%4.4X", static_cast<unsigned>(crc));
  std::string code = text;
  if (code.size() == 7) code.insert(code.begin(), '0');
  return code;
}

std::string FileCode(const Machine& machine, std::string_view path) {
  auto info = GetFileInfo(machine, path);
  if (!info || info->kind == EntryKind::kDirectory) return "";
  // Links, FIFOs, devices and files we may not read all have the code of nothing.
  UniqueFd fd = OpenFileForRead(machine, path);
  if (!fd) return FormatFileCode(0);
  std::optional<FileStamp> stamp = StampOfOpenFile(fd.get());
  if (!stamp || stamp->size > kFileCodeReadLimit) return FormatFileCode(0);
  AdviseSequentialRead(fd.get());
  std::vector<unsigned char> buffer(kCodeBlock);
  uLong crc = crc32(0L, Z_NULL, 0);
  // A file that grows past the limit while it is read is cut off there, as one larger at once.
  for (uint64_t read = 0;;) {
    int64_t n = ReadFully(fd.get(), buffer.data(), buffer.size());
    // A file that fails while being read is as unreadable as one that cannot be opened.
    if (n < 0) return FormatFileCode(0);
    if (n == 0) break;
    read += static_cast<uint64_t>(n);
    if (read > kFileCodeReadLimit) return FormatFileCode(0);
    crc = crc32(crc, buffer.data(), static_cast<uInt>(n));
    if (static_cast<size_t>(n) < buffer.size()) break;
  }
  return FormatFileCode(static_cast<uint32_t>(crc));
}

}  // namespace tvx
