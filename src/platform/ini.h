// INI files on native paths with the Windows private-profile rules: reading values, keys and
// sections, typed reads, and an in-place rewrite that keeps the rest of the file as it was.
//
// Reading. "[name]" opens a section (text after ']' is ignored); "key=value" lines belong to the
// last section opened; lines before the first section, lines without '=' and lines starting with
// ';' are ignored, and a line ends at its first NUL byte. Section and key names compare without
// regard to ASCII case; names and values in the file lose surrounding spaces and tabs, and a value
// wholly enclosed in a pair of double or single quotes loses them. An asked key loses its
// surrounding blanks too, an asked section never: " AV2" matches no section. The first occurrence
// of a key counts, and only the first section of a name counts: a key under a later repetition of
// the section is not seen (Windows searches the first matching section only). A value is cut at
// 2047 units of the file's own encoding (bytes of UTF-8 or GBK, UTF-16 code units), never inside a
// character. Encodings: UTF-16LE and UTF-8 with a byte-order mark, UTF-8, else GBK; CRLF, LF or CR
// line ends. Every read opens the file anew; a missing or unreadable file reads as empty, and only
// the first 64 MiB of a file are read.
//
// Writing. The first occurrence of the key in the first matching section is rewritten as
// "key=value" (the key spelled as in the file); a missing key goes after the last key line of the
// section, a missing section to the end of the file, a missing file is created (UTF-8, CRLF line
// ends, as Windows writes them). Every other byte of the file, its encoding and its line-end
// style are kept; the file is replaced through a temporary file and a rename, keeping its mode.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/text_list.h"

namespace tvx {

// The value of `key` in `section` (UTF-8), or nullopt when the file, section or key is missing.
std::optional<std::string> IniLookup(const std::string& path, std::string_view section,
                                     std::string_view key);
// The value, or `default_value` when it is missing.
std::string IniReadString(const std::string& path, std::string_view section, std::string_view key,
                          std::string_view default_value);

// The key names of the first section called `section`, in file order, each once. As through the
// 16384-byte buffer of Windows, only whole names are listed whose sizes (in the file's encoding)
// plus a NUL after each and a final NUL fit 16384 units.
TextList IniKeys(const std::string& path, std::string_view section);
// The section names in file order, each once, within the same 16384-unit bound.
TextList IniSections(const std::string& path);

// "0x"/"0X" followed by hexadecimal digits (a text longer than two characters) is read as
// hexadecimal, up to 0xFFFFFFFF taken as a 32-bit pattern ("0xFFFFFFFF" is -1); anything else as
// a decimal number with an optional sign. The whole text must be the number: a missing key,
// trailing text ("12ab"), a bare "0x" and a decimal number outside the int range
// ("99999999999") all give `default_value`.
int IniReadInt(const std::string& path, std::string_view section, std::string_view key,
               int default_value);
// An integer read (default 1 or 0); any non-zero number is true.
bool IniReadBool(const std::string& path, std::string_view section, std::string_view key,
                 bool default_value);

// Sets `key` in `section` to `value`. Raises tvx::Error when a name or the value contains CR, LF
// or NUL, and "Unable to write to <path>" when the file cannot be read whole or written (a link or
// other non-regular file, a read-only file or folder, a file over 64 MiB). In a GBK file a
// character GBK lacks is written as '?'.
void IniWriteString(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view value);
// Writes the number in decimal.
void IniWriteInt(const std::string& path, std::string_view section, std::string_view key,
                 int value);
// Writes "1" or "0".
void IniWriteBool(const std::string& path, std::string_view section, std::string_view key,
                  bool value);
// Removes the first occurrence of `key` (with its line end) from the first matching section;
// nothing happens when it is missing. Errors as for IniWriteString.
void IniDeleteKey(const std::string& path, std::string_view section, std::string_view key);

// The pure parts, for callers that hold the bytes already (the fuzz target, embedded texts).
std::optional<std::string> IniLookupInBytes(std::string bytes, std::string_view section,
                                            std::string_view key);
TextList IniKeysInBytes(std::string bytes, std::string_view section);
TextList IniSectionsInBytes(std::string bytes);
// The file's new bytes after setting (value) or deleting (nullopt) a key; `bytes` is the old
// content, nullopt for a missing file (the result is then nullopt too when nothing is to be
// written).
std::optional<std::string> IniRewrite(std::optional<std::string> bytes, std::string_view section,
                                      std::string_view key, std::optional<std::string_view> value);

}  // namespace tvx
