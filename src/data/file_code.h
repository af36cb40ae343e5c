// The file code: a file's CRC-32 (as zlib computes it) as upper-case hexadecimal text, the
// fingerprint the definitions, the folder-icon list and the skip list are written in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tvx {

class Machine;

// The text form: at least four digits ("0123", "1ABCD"); a seven-digit text gets one leading
// zero, so codes from 0x01000000 up always have eight digits.
std::string FormatFileCode(uint32_t crc);

// The code of the file at a Windows-view or native path: empty when nothing is there, "0000"
// when the entry exists but cannot be read as a regular file (links are never followed).
std::string FileCode(const Machine& machine, std::string_view path);
std::string NativeFileCode(const std::string& native_path);

// The size of the entry at the path (0 for a folder or a link), or -1 when nothing is there.
int64_t FileSize(const Machine& machine, std::string_view path);
int64_t NativeFileSize(const std::string& native_path);

}  // namespace tvx
