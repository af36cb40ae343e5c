// Registry scripts (.reg files): reading them into registry operations, applying them as
// `regedit /s` does (what can be imported is imported, broken lines are skipped and counted), and
// writing a key's tree in the form regedit writes (version 5.00, UTF-16LE, CRLF).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace tvx {

struct RegFileEntry {
  enum class Kind { kCreateKey, kDeleteKey, kSetValue, kDeleteValue };
  Kind kind = Kind::kCreateKey;
  RegRoot root = RegRoot::kLocalMachine;
  std::string path;  // below the root, single '\' between keys
  RegValue value;    // kSetValue: the value; kDeleteValue: only its name
  size_t line = 0;   // where it stands in the file (1-based)
};

struct RegFile {
  std::vector<RegFileEntry> entries;
  // Lines that could not be read (broken syntax, unknown root, oversized data), in file order.
  std::vector<size_t> skipped_lines;
};

// Reads the bytes of a .reg file: "Windows Registry Editor Version 5.00" or "REGEDIT4", in
// UTF-16LE with a byte-order mark, UTF-8 with or without one, or GBK. Raises tvx::Error when the
// header is missing. Lines over 1 MiB and values over 16 MiB are skipped.
RegFile ParseRegFile(std::string_view bytes);

// Applies the entries in order. Returns the lines skipped: those of `file`, and entries that
// could not apply (a value under a key that is missing, deleting a root or a key directly
// below one). A store that cannot be written raises tvx::Error and ends the import there.
std::vector<size_t> ApplyRegFile(Registry& registry, const RegFile& file);

// Reads, parses and applies a native .reg file; raises tvx::Error when it cannot be read.
std::vector<size_t> ImportRegFile(Registry& registry, const std::string& native_path);

// The key with everything below it (subkeys in name order) as the bytes of a version 5.00 file.
std::string ExportRegFile(Registry& registry, RegRoot root, std::string_view path);

}  // namespace tvx
