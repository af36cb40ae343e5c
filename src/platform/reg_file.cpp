/*
 * Turns .reg script bytes into a list of registry operations and back. ParseRegFile decodes the
 * bytes to UTF-8 by their byte-order mark, splits lines, checks the header, and joins hex values
 * continued with a trailing '\'. Each logical line then goes to a Parser that remembers the
 * current key and records either an entry or a skipped line number. ApplyRegFile runs the entries
 * against a Registry in file order and adds the ones that could not apply to the skipped lines.
 * ExportRegFile walks a key's tree depth-first and writes each value as a quoted string, a dword
 * or wrapped hex, encoding the whole as UTF-16LE with a byte-order mark.
 */
#include "platform/reg_file.h"

#include <errno.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "base/ascii.h"
#include "base/error.h"
#include "platform/fd.h"
#include "platform/text.h"

namespace tvx {
namespace {

// These files come from outside: bound what one line and one value may make us hold.
constexpr size_t kMaxLineBytes = 1 << 20;
// ParseHexBytes fails a value when it would pass this many bytes, so the line is skipped rather
// than held.
constexpr size_t kMaxValueBytes = 16 << 20;
// Three characters of text per value byte ("xx,"), plus the name and the line breaks.
constexpr size_t kMaxLogicalLineBytes = 3 * kMaxValueBytes + kMaxLineBytes;
// ImportRegFile refuses a larger file before parsing anything.
constexpr size_t kMaxFileBytes = 256u << 20;

// Compared exactly, letter case included, with the first non-blank line after trimming; the
// version decides how text-type hex data is decoded.
constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";

// ANSI text of a REGEDIT4 file: UTF-8 when it is valid UTF-8, else the GBK code page.
std::string AnsiToUtf8(std::string_view bytes) {
  return IsValidUtf8(bytes) ? std::string(bytes) : DecodeGbk(bytes);
}

// Picks the decoding by byte-order mark alone: FF FE means UTF-16LE and EF BB BF means UTF-8, and
// the mark is dropped. Without a mark the bytes go through AnsiToUtf8, whatever the header says.
std::string DecodeFile(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xff &&
      static_cast<unsigned char>(bytes[1]) == 0xfe) {
    return DecodeUtf16Le(bytes.substr(2), StrayBytes::kKeep);
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xef\xbb\xbf")
    return std::string(bytes.substr(3));
  return AnsiToUtf8(bytes);
}

// --- reading --------------------------------------------------------------------------------

std::string_view TrimLeft(std::string_view text) {
  size_t start = text.find_first_not_of(" \t");
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

// Also drops trailing '\r'; all-blank text gives an empty view.
std::string_view TrimRight(std::string_view text) {
  size_t end = text.find_last_not_of(" \t\r");
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

// A quoted text at the start of `text` with the \\ and \" escapes; `text` moves past it.
std::optional<std::string> TakeQuoted(std::string_view& text) {
  if (text.empty() || text.front() != '"') return std::nullopt;
  std::string out;
  for (size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      text.remove_prefix(i + 1);
      return out;
    }
    if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) {
      out += text[++i];
      continue;
    }
    out += c;
  }
  return std::nullopt;
}

// The value name at the start of a value line ('@' or a quoted name); `text` moves past it.
std::optional<std::string> TakeValueName(std::string_view& text) {
  // '@' names the default value, which is stored under the empty name.
  if (!text.empty() && text.front() == '@') {
    text.remove_prefix(1);
    return std::string();
  }
  return TakeQuoted(text);
}

// Moves past blanks, '=' and blanks; false when there is no '='.
bool TakeEquals(std::string_view& text) {
  text = TrimLeft(text);
  if (text.empty() || text.front() != '=') return false;
  text = TrimLeft(text.substr(1));
  return true;
}

// A value line whose data is in hex form may go on over several lines.
bool IsHexValueLine(std::string_view line) {
  // Works on a copy of the view, so the caller's line is untouched; both "hex:" and "hex(N):"
  // match, in any letter case.
  if (!TakeValueName(line) || !TakeEquals(line)) return false;
  return StartsWithNoCase(line, "hex");
}

std::optional<uint32_t> ParseHexNumber(std::string_view text) {
  // At most eight digits, so the shifts never overflow 32 bits: "0000002a" gives 42, while "" or
  // "100000000" give nullopt.
  if (text.empty() || text.size() > 8) return std::nullopt;
  uint32_t number = 0;
  for (char c : text) {
    int digit = HexDigitValue(c);
    if (digit < 0) return std::nullopt;
    number = (number << 4) | static_cast<uint32_t>(digit);
  }
  return number;
}

// "01,ff, 2a" -> bytes; blanks are allowed around the commas, one trailing comma too.
std::optional<std::string> ParseHexBytes(std::string_view text) {
  std::string bytes;
  text = TrimRight(TrimLeft(text));
  if (text.empty()) return bytes;
  // Only one trailing comma is dropped, so "01,,02" or "01,," still fail on an empty token.
  if (text.back() == ',') text.remove_suffix(1);
  for (size_t pos = 0;;) {
    size_t comma = text.find(',', pos);
    size_t length = comma == std::string_view::npos ? std::string_view::npos : comma - pos;
    std::string_view token = TrimRight(TrimLeft(text.substr(pos, length)));
    // The size check comes before appending, so no more than kMaxValueBytes bytes are ever held.
    if (token.empty() || token.size() > 2 || bytes.size() >= kMaxValueBytes) return std::nullopt;
    // A single digit is the low half: "f" gives 0x0f.
    int high = token.size() == 2 ? HexDigitValue(token[0]) : 0;
    int low = HexDigitValue(token.back());
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>((high << 4) | low);
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return bytes;
}

// The stored form of text-type data given in hex: UTF-16LE in version 5, ANSI in REGEDIT4; the
// terminating NUL Windows includes is dropped (an export puts it back).
std::string HexTextToStored(std::string_view bytes, bool version5) {
  std::string text = version5 ? DecodeUtf16Le(bytes, StrayBytes::kKeep) : AnsiToUtf8(bytes);
  // One trailing NUL goes, so REG_MULTI_SZ text "a\0b\0\0" becomes the stored form "a\0b\0".
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// Value lines attach to the key of the last key line. `has_key` is cleared by every key line and
// set again only by a valid create line, so values after a broken key or a [-...] line are skipped
// instead of landing on an earlier key.
struct Parser {
  bool version5 = true;
  bool has_key = false;
  RegRoot root = RegRoot::kLocalMachine;
  std::string path;
  RegFile result;

  void Skip(size_t line) { result.skipped_lines.push_back(line); }

  void KeyLine(std::string_view line, size_t number) {
    // Taking the last ']' lets a key name contain ']'; anything after it is ignored, and "[]"
    // gives an empty name that SplitRegPath rejects.
    size_t close = line.rfind(']');
    has_key = false;
    if (close == std::string_view::npos || close < 1) return Skip(number);
    std::string_view name = line.substr(1, close - 1);
    bool remove = !name.empty() && name.front() == '-';
    if (remove) name.remove_prefix(1);
    auto split = SplitRegPath(name);
    if (!split) return Skip(number);
    // Windows' own limits on a key's path: 255 characters a name, 512 levels.
    size_t depth = 0;
    // Counts the names of the already normalised path, so "Software\X" has depth 2; these limits
    // match KeyPathWithinLimits, so OpenKey does not throw for a key accepted here.
    for (size_t start = 0; start < split->second.size();) {
      size_t end = split->second.find('\\', start);
      if (end == std::string::npos) end = split->second.size();
      if (end - start > 255 || ++depth > 512) return Skip(number);
      start = end + 1;
    }
    RegFileEntry entry;
    entry.kind = remove ? RegFileEntry::Kind::kDeleteKey : RegFileEntry::Kind::kCreateKey;
    entry.root = split->first;
    entry.path = split->second;
    entry.line = number;
    result.entries.push_back(entry);
    if (!remove) {
      has_key = true;
      root = split->first;
      path = split->second;
    }
  }

  void ValueLine(std::string_view line, size_t number) {
    if (!has_key) return Skip(number);  // no key above it, or under a deleted key
    auto name = TakeValueName(line);
    // Over-long names are skipped here, where Registry::SetValue would instead raise an error that
    // ends the import.
    if (!name || name->size() > kMaxValueNameBytes || !TakeEquals(line)) return Skip(number);
    RegFileEntry entry;
    entry.root = root;
    entry.path = path;
    entry.line = number;
    entry.value.name = *name;
    entry.kind = RegFileEntry::Kind::kSetValue;
    std::string_view data = line;
    if (!data.empty() && data.front() == '"') {
      auto text = TakeQuoted(data);
      // The string must end at its closing quote; any non-blank text after it skips the line.
      if (!text || !TrimRight(data).empty()) return Skip(number);
      entry.value.type = REG_SZ;
      entry.value.data = *text;
    } else if (TrimRight(data) == "-") {
      entry.kind = RegFileEntry::Kind::kDeleteValue;
    } else if (StartsWithNoCase(data, "dword:")) {
      auto number_value = ParseHexNumber(TrimRight(data.substr(6)));
      if (!number_value) return Skip(number);
      // "dword:2a" is stored as the bytes 2a 00 00 00.
      entry.value = RegValue::MakeDword(*name, *number_value);
    } else if (StartsWithNoCase(data, "hex")) {
      uint32_t type = REG_BINARY;
      data.remove_prefix(3);
      // The type inside the parentheses is hex: hex(2) is REG_EXPAND_SZ, hex(7) is REG_MULTI_SZ,
      // and hex(b) keeps type 11; plain "hex:" means REG_BINARY.
      if (!data.empty() && data.front() == '(') {
        size_t close = data.find(')');
        if (close == std::string_view::npos) return Skip(number);
        auto parsed = ParseHexNumber(data.substr(1, close - 1));
        if (!parsed) return Skip(number);
        type = *parsed;
        data.remove_prefix(close + 1);
      }
      if (data.empty() || data.front() != ':') return Skip(number);
      auto bytes = ParseHexBytes(data.substr(1));
      if (!bytes) return Skip(number);
      entry.value.type = type;
      // Only the three text types are decoded; every other type, hex(4) included, keeps the raw
      // bytes.
      if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
        entry.value.data = HexTextToStored(*bytes, version5);
      } else {
        entry.value.data = std::move(*bytes);
      }
    } else {
      return Skip(number);
    }
    result.entries.push_back(std::move(entry));
  }

  void Line(std::string_view line, size_t number) {
    line = TrimRight(TrimLeft(line));
    // Lines starting with ';' are comments; any leading character other than '[', '"' or '@' skips
    // the line.
    if (line.empty() || line.front() == ';') return;
    if (line.front() == '[') return KeyLine(line, number);
    if (line.front() == '"' || line.front() == '@') return ValueLine(line, number);
    Skip(number);
  }
};

// A final newline adds no empty line, and one '\r' before each '\n' is removed; element i is file
// line i+1.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// --- writing --------------------------------------------------------------------------------

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// `prefix` followed by the bytes as hex, wrapped before column 80 with "\" as regedit does.
std::string HexLines(std::string prefix, std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  std::string line = std::move(prefix);
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    std::string piece{kHex[byte >> 4], kHex[byte & 15]};
    if (i + 1 < bytes.size()) piece += ',';
    // Each piece is two digits plus a comma, except the last piece. A line breaks when the piece
    // would take it past 77 characters, which leaves room for the '\' before column 80. The size >
    // 2 test keeps a line holding only its indent from breaking. Empty data gives just the prefix,
    // such as "@=hex:".
    if (line.size() + piece.size() > 77 && line.size() > 2) {
      out += line + "\\\r\n";
      line = "  ";
    }
    line += piece;
  }
  out += line + "\r\n";
  return out;
}

std::string HexType(uint32_t type) {
  static const char kHex[] = "0123456789abcdef";
  std::string digits;
  // The do-while writes "0" for type 0; 0x20000 gives "20000", in lowercase with no leading zeros.
  do {
    digits.insert(digits.begin(), kHex[type & 15]);
    type >>= 4;
  } while (type != 0);
  return digits;
}

std::string ValueText(const RegValue& value) {
  std::string name = value.name.empty() ? "@" : Quote(value.name);
  switch (value.type) {
    case REG_SZ:
      // Text holding a NUL, CR or LF cannot stand in a quoted line, so it falls through to the
      // hex(1) form.
      if (value.data.find_first_of(std::string_view("\0\r\n", 3)) == std::string::npos) {
        return name + "=" + Quote(value.data) + "\r\n";
      }
      break;
    case REG_DWORD:
      // Data that is not exactly four bytes falls through and is written as hex(4) with its raw
      // bytes.
      if (auto number = value.AsDword()) {
        static const char kHex[] = "0123456789abcdef";
        std::string digits(8, '0');
        // Eight digits, most significant first: 42 gives "0000002a".
        for (int i = 7; i >= 0; --i, *number >>= 4) digits[i] = kHex[*number & 15];
        return name + "=dword:" + digits + "\r\n";
      }
      break;
    case REG_BINARY:
      return HexLines(name + "=hex:", value.data);
    default:
      break;
  }
  std::string bytes = value.data;
  if (value.type == REG_SZ || value.type == REG_EXPAND_SZ || value.type == REG_MULTI_SZ) {
    // One NUL is appended before encoding, and HexTextToStored drops it again on import; a
    // REG_MULTI_SZ "a\0b\0" is thus written ending in a double NUL.
    bytes = EncodeUtf16Le(value.data + std::string(1, '\0'), StrayBytes::kKeep);
  }
  return HexLines(name + "=hex(" + HexType(value.type) + "):", bytes);
}

// Writes the key line, its values, a blank line, then each subkey in the order SubKeys returns.
// Keys more than 512 levels below the exported one are not written.
void ExportKey(Registry& registry, RegRoot root, const std::string& path, std::string& out,
               size_t depth) {
  out += "[" + std::string(RegRootName(root)) + (path.empty() ? "" : "\\" + path) + "]\r\n";
  for (const RegValue& value : registry.Values(root, path)) out += ValueText(value);
  out += "\r\n";
  if (depth >= 512) return;
  for (const std::string& sub : registry.SubKeys(root, path)) {
    ExportKey(registry, root, path.empty() ? sub : path + "\\" + sub, out, depth + 1);
  }
}

}  // namespace

RegFile ParseRegFile(std::string_view bytes) {
  std::string text = DecodeFile(bytes);
  std::vector<std::string_view> lines = SplitLines(text);
  Parser parser;
  size_t index = 0;
  while (index < lines.size() && TrimRight(TrimLeft(lines[index])).empty()) ++index;
  std::string_view header = index < lines.size() ? TrimRight(TrimLeft(lines[index])) : "";
  if (header == kHeader5) {
    parser.version5 = true;
  } else if (header == kHeader4) {
    parser.version5 = false;
  } else {
    throw Error("The file is not a registry script: it does not start with \"" +
                std::string(kHeader5) + "\" or \"" + std::string(kHeader4) + "\"");
  }
  for (++index; index < lines.size(); ++index) {
    // Numbers are 1-based, and a continued value reports the number of its first line.
    size_t number = index + 1;
    std::string_view line = lines[index];
    // Checked before trimming, so blanks count toward the limit.
    if (line.size() > kMaxLineBytes) {
      parser.Skip(number);
      continue;
    }
    std::string_view trimmed = TrimRight(TrimLeft(line));
    // Only hex value lines continue, so a quoted value ending in '\' is parsed as it stands.
    if (trimmed.empty() || trimmed.back() != '\\' || !IsHexValueLine(trimmed)) {
      parser.Line(line, number);
      continue;
    }
    // A hex value continued over the next lines, each ending in '\' but the last.
    std::string joined(trimmed.substr(0, trimmed.size() - 1));
    bool broken = false;
    // Once `broken` is set, the remaining continuation lines are still consumed so they are not
    // read as lines of their own, and the value is skipped under its first line's number. `joined`
    // is checked before a piece is added, so it can pass kMaxLogicalLineBytes by at most one line.
    while (index + 1 < lines.size()) {
      std::string_view next = lines[++index];
      if (next.size() > kMaxLineBytes || joined.size() > kMaxLogicalLineBytes) broken = true;
      std::string_view piece = TrimRight(TrimLeft(next));
      bool more = !piece.empty() && piece.back() == '\\';
      if (more) piece.remove_suffix(1);
      // Pieces are trimmed and appended directly: "01,02,\" followed by "  03" gives "01,02,03".
      if (!broken) joined += piece;
      if (!more) break;
    }
    if (broken) {
      parser.Skip(number);
    } else {
      parser.Line(joined, number);
    }
  }
  return std::move(parser.result);
}

std::vector<size_t> ApplyRegFile(Registry& registry, const RegFile& file) {
  // The sort merges the parse skips with the apply failures into line order.
  std::vector<size_t> skipped = file.skipped_lines;
  for (const RegFileEntry& entry : file.entries) {
    bool applied = true;
    switch (entry.kind) {
      case RegFileEntry::Kind::kCreateKey:
        registry.OpenKey(entry.root, entry.path, true);
        break;
      case RegFileEntry::Kind::kDeleteKey:
        // A root and the keys directly below one stay; a missing key is no error.
        if (entry.path.find('\\') == std::string::npos) {
          applied = false;
        } else {
          registry.DeleteKey(entry.root, entry.path);
        }
        break;
      case RegFileEntry::Kind::kSetValue:
        // False when the key does not exist; that line is then reported.
        applied = registry.SetValue(entry.root, entry.path, entry.value);
        break;
      case RegFileEntry::Kind::kDeleteValue:
        // A missing value is not reported.
        registry.DeleteValue(entry.root, entry.path, entry.value.name);
        break;
    }
    if (!applied) skipped.push_back(entry.line);
  }
  std::sort(skipped.begin(), skipped.end());
  return skipped;
}

std::vector<size_t> ImportRegFile(Registry& registry, const std::string& native_path) {
  // One byte over the limit is asked for, so content longer than kMaxFileBytes shows that the file
  // is too large.
  auto content = ReadFileContent(native_path, kMaxFileBytes + 1);
  if (!content) {
    throw Error("Cannot read '" + native_path + "': " + std::strerror(errno));
  }
  if (content->size() > kMaxFileBytes) {
    throw Error("'" + native_path + "' is too large for a registry script");
  }
  return ApplyRegFile(registry, ParseRegFile(*content));
}

std::string ExportRegFile(Registry& registry, RegRoot root, std::string_view path) {
  // The export walks the stored path, so key lines keep the case the keys were created with.
  auto key = registry.OpenKey(root, path, false);
  if (!key) {
    throw Error("The registry key '" + std::string(RegRootName(root)) +
                (path.empty() ? "" : "\\" + std::string(path)) + "' does not exist");
  }
  std::string text = std::string(kHeader5) + "\r\n\r\n";
  ExportKey(registry, root, key->path(), text, 0);
  // DecodeFile recognises this FF FE mark when the file is read back.
  return "\xff\xfe" + EncodeUtf16Le(text, StrayBytes::kKeep);
}

}  // namespace tvx
