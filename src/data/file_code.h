// The file code: a file's CRC-32 (as zlib computes it) as upper-case hexadecimal text, the
// fingerprint the definitions, the folder-icon list and the skip list are written in. (The size
// that goes with it is FileSize of platform/files.h.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tvx {

class Machine;

// The largest file whose code is computed. The codes the definitions list are those of worm
// programs and scripts, all far smaller; a larger file is not read for its code (a sparse file
// of terabytes would keep a scan reading for hours), so it matches no code.
inline constexpr uint64_t kFileCodeReadLimit = 64ull * 1024 * 1024;

// The text form: at least four digits ("0123", "1ABCD"); a seven-digit text gets one leading
// zero, so codes from 0x01000000 up always have eight digits.
std::string FormatFileCode(uint32_t crc);

// The code of the file at a Windows-view or native path: empty when nothing (or a folder) is
// there, "0000" when the entry exists but cannot be read as a regular file or is larger than
// kFileCodeReadLimit. Read beneath its drive; links are never followed.
std::string FileCode(const Machine& machine, std::string_view path);

}  // namespace tvx
