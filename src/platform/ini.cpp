#include "platform/ini.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <unordered_set>
#include <utility>

#include "base/ascii.h"
#include "base/error.h"
#include "platform/fd.h"
#include "platform/text.h"

namespace tvx {

namespace {

// Bigger files are read as their first 64 MiB, and are never rewritten.
constexpr size_t kMaxFileBytes = size_t{64} << 20;
// A value is read through a 2048-unit buffer, one unit for the closing NUL.
constexpr size_t kValueUnits = 2047;
// Key and section listings are read through a 16384-unit buffer.
constexpr size_t kListUnits = 16384;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Walks the lines of a text whose characters are `unit` bytes wide (1, or 2 for UTF-16LE),
// split at CRLF, CR or LF.
class LineCursor {
 public:
  LineCursor(std::string_view bytes, size_t start, size_t unit)
      : bytes_(bytes), next_(start), unit_(unit) {}

  bool Next() {
    if (next_ >= bytes_.size()) return false;
    begin_ = next_;
    size_t pos = begin_;
    if (unit_ == 1) {
      pos = bytes_.find_first_of("\r\n", begin_);
      if (pos == std::string_view::npos) pos = bytes_.size();
    } else {
      while (pos + unit_ <= bytes_.size() && !IsUnit(pos, '\r') && !IsUnit(pos, '\n')) pos += unit_;
      if (pos + unit_ > bytes_.size()) pos = bytes_.size();
    }
    content_end_ = pos;
    if (pos == bytes_.size()) {
      next_ = pos;
    } else {
      bool crlf = IsUnit(pos, '\r') && IsUnit(pos + unit_, '\n');
      next_ = pos + unit_ * (crlf ? 2 : 1);
    }
    return true;
  }

  size_t begin() const { return begin_; }
  size_t content_end() const { return content_end_; }
  size_t end() const { return next_; }
  bool has_line_end() const { return next_ > content_end_; }
  std::string_view content() const { return bytes_.substr(begin_, content_end_ - begin_); }
  std::string_view line_end() const { return bytes_.substr(content_end_, next_ - content_end_); }

 private:
  bool IsUnit(size_t pos, char c) const {
    if (pos + unit_ > bytes_.size() || bytes_[pos] != c) return false;
    return unit_ == 1 || bytes_[pos + 1] == '\0';
  }

  std::string_view bytes_;
  size_t next_;
  size_t unit_;
  size_t begin_ = 0;
  size_t content_end_ = 0;
};

struct IniLine {
  enum Kind { kOther, kSection, kKey };
  Kind kind = kOther;
  std::string_view name;
  std::string_view value;
};

IniLine ParseLine(std::string_view line) {
  // The Windows reader works on C strings: nothing after a NUL is part of the line.
  line = line.substr(0, line.find('\0'));
  line = TrimBlanks(line);
  IniLine parsed;
  if (line.empty() || line.front() == ';') return parsed;
  if (line.front() == '[') {
    size_t close = line.find(']');
    // A '[' line without its ']' opens no section and is no key line either.
    if (close == std::string_view::npos) return parsed;
    parsed.kind = IniLine::kSection;
    parsed.name = TrimBlanks(line.substr(1, close - 1));
    return parsed;
  }
  size_t equals = line.find('=');
  if (equals == std::string_view::npos) return parsed;
  parsed.kind = IniLine::kKey;
  parsed.name = TrimBlanks(line.substr(0, equals));
  parsed.value = TrimBlanks(line.substr(equals + 1));
  return parsed;
}

// Joins pieces by appending (GCC 12 warns falsely about `"literal" + std::string` at -O3).
std::string Concat(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (std::string_view piece : pieces) out += piece;
  return out;
}

std::string_view StripQuotes(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// How many units one UTF-8 character takes in a file of `encoding`.
size_t CharacterUnits(std::string_view character, TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::kUtf16Le:
      return character.size() == 4 ? 2 : 1;
    case TextEncoding::kGbk:
      // The euro sign is the single byte 0x80 in code page 936; U+FFFD stands for one undecodable
      // byte; every other non-ASCII character is a byte pair.
      if (character.size() == 1 || character == "\xE2\x82\xAC" || character == "\xEF\xBF\xBD") {
        return 1;
      }
      return 2;
    case TextEncoding::kUtf8:
    case TextEncoding::kUtf8Bom:
      break;
  }
  return character.size();
}

// The longest prefix of `text` (valid UTF-8) that takes at most `limit` units of `encoding`, and
// the units it takes.
std::string_view PrefixWithin(std::string_view text, size_t limit, TextEncoding encoding,
                              size_t* units_out = nullptr) {
  size_t pos = 0;
  size_t units = 0;
  while (pos < text.size()) {
    size_t length = std::min(Utf8LeadLength(text[pos]), text.size() - pos);
    size_t more = CharacterUnits(text.substr(pos, length), encoding);
    if (units + more > limit) break;
    units += more;
    pos += length;
  }
  if (units_out) *units_out = units;
  return text.substr(0, pos);
}

std::string CutValue(std::string_view value, TextEncoding encoding) {
  // A character never takes more units than UTF-8 bytes, so a short text needs no walk.
  if (value.size() <= kValueUnits) return std::string(value);
  return std::string(PrefixWithin(value, kValueUnits, encoding));
}

// Collects names into a listing bounded like a Windows profile-name buffer: each whole name and
// its NUL, plus the final NUL, within kListUnits. A name that does not fit ends the listing;
// it is left out whole rather than cut, since a cut name would name nothing.
class NameListing {
 public:
  explicit NameListing(TextEncoding encoding) : encoding_(encoding) {}

  // False once the listing is full.
  bool Add(std::string_view name) {
    if (full_) return false;
    if (!seen_.insert(UpperCase(name)).second) return true;
    size_t units = 0;
    std::string_view fits = PrefixWithin(name, kListUnits, encoding_, &units);
    if (fits.size() != name.size() || used_ + units + 1 > kListUnits - 1) {
      full_ = true;
      return false;
    }
    used_ += units + 1;
    names_.emplace_back(name);
    return true;
  }

  TextList Take() { return std::move(names_); }

 private:
  TextEncoding encoding_;
  std::unordered_set<std::string> seen_;
  TextList names_;
  size_t used_ = 0;
  bool full_ = false;
};

std::optional<std::string> LookupInText(const DecodedText& text, std::string_view section,
                                        std::string_view key) {
  // The section is compared as asked: " AV2" (from a list written "AV1, AV2") names no section.
  key = TrimBlanks(key);
  LineCursor lines(text.text, 0, 1);
  bool inside = false;
  while (lines.Next()) {
    IniLine line = ParseLine(lines.content());
    if (line.kind == IniLine::kSection) {
      // Only the first section of the name is searched.
      if (inside) return std::nullopt;
      inside = EqualsNoCase(line.name, section);
    } else if (inside && line.kind == IniLine::kKey && EqualsNoCase(line.name, key)) {
      return CutValue(StripQuotes(line.value), text.encoding);
    }
  }
  return std::nullopt;
}

TextList KeysInText(const DecodedText& text, std::string_view section) {
  NameListing listing(text.encoding);
  LineCursor lines(text.text, 0, 1);
  bool inside = false;
  while (lines.Next()) {
    IniLine line = ParseLine(lines.content());
    if (line.kind == IniLine::kSection) {
      if (inside) break;
      inside = EqualsNoCase(line.name, section);
    } else if (inside && line.kind == IniLine::kKey && !listing.Add(line.name)) {
      break;
    }
  }
  return listing.Take();
}

TextList SectionsInText(const DecodedText& text) {
  NameListing listing(text.encoding);
  LineCursor lines(text.text, 0, 1);
  while (lines.Next()) {
    IniLine line = ParseLine(lines.content());
    if (line.kind == IniLine::kSection && !listing.Add(line.name)) break;
  }
  return listing.Take();
}

std::optional<DecodedText> LoadIni(const std::string& path) {
  // A missing or unreadable file reads as empty: every read gives its default.
  std::optional<std::string> bytes = ReadFileContent(path, kMaxFileBytes);
  if (!bytes) return std::nullopt;
  return TextFromFileBytes(std::move(*bytes));
}

void CheckWritableText(std::string_view text) {
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    throw Error("INI section names, key names and values cannot contain line breaks or NUL");
  }
}

std::optional<int> ParseIniInt(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    uint64_t value = 0;
    for (char c : text.substr(2)) {
      int digit = HexDigitValue(c);
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<uint64_t>(digit);
      if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(value));
  }
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return std::nullopt;
  return static_cast<int>(value);
}

// The file's current bytes for a rewrite (nullopt when it does not exist). Anything that would
// make the rewrite lose data or act on something other than a regular file is refused.
std::optional<std::string> ReadForRewrite(const std::string& path) {
  const Error cannot_write("Unable to write to " + path);
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw cannot_write;
  }
  if (!S_ISREG(st.st_mode) || access(path.c_str(), W_OK) != 0) throw cannot_write;
  std::optional<std::string> bytes = ReadFileContent(path, kMaxFileBytes + 1);
  if (!bytes || bytes->size() > kMaxFileBytes) throw cannot_write;
  return bytes;
}

void RewriteFile(const std::string& path, std::string_view section, std::string_view key,
                 std::optional<std::string_view> value) {
  CheckWritableText(section);
  CheckWritableText(key);
  if (value) CheckWritableText(*value);
  std::optional<std::string> updated = IniRewrite(ReadForRewrite(path), section, key, value);
  if (!updated) return;
  if (!WriteFileAtomic(path, *updated)) throw Error("Unable to write to " + path);
}

}  // namespace

std::optional<std::string> IniLookupInBytes(std::string bytes, std::string_view section,
                                            std::string_view key) {
  return LookupInText(TextFromFileBytes(std::move(bytes)), section, key);
}

TextList IniKeysInBytes(std::string bytes, std::string_view section) {
  return KeysInText(TextFromFileBytes(std::move(bytes)), section);
}

TextList IniSectionsInBytes(std::string bytes) {
  return SectionsInText(TextFromFileBytes(std::move(bytes)));
}

std::optional<std::string> IniLookup(const std::string& path, std::string_view section,
                                     std::string_view key) {
  std::optional<DecodedText> text = LoadIni(path);
  if (!text) return std::nullopt;
  return LookupInText(*text, section, key);
}

std::string IniReadString(const std::string& path, std::string_view section, std::string_view key,
                          std::string_view default_value) {
  std::optional<std::string> value = IniLookup(path, section, key);
  return value ? std::move(*value) : std::string(default_value);
}

TextList IniKeys(const std::string& path, std::string_view section) {
  std::optional<DecodedText> text = LoadIni(path);
  if (!text) return {};
  return KeysInText(*text, section);
}

TextList IniSections(const std::string& path) {
  std::optional<DecodedText> text = LoadIni(path);
  if (!text) return {};
  return SectionsInText(*text);
}

int IniReadInt(const std::string& path, std::string_view section, std::string_view key,
               int default_value) {
  std::optional<std::string> value = IniLookup(path, section, key);
  if (!value) return default_value;
  return ParseIniInt(*value).value_or(default_value);
}

bool IniReadBool(const std::string& path, std::string_view section, std::string_view key,
                 bool default_value) {
  return IniReadInt(path, section, key, default_value ? 1 : 0) != 0;
}

std::optional<std::string> IniRewrite(std::optional<std::string> bytes, std::string_view section,
                                      std::string_view key, std::optional<std::string_view> value) {
  CheckWritableText(section);
  CheckWritableText(key);
  if (value) CheckWritableText(*value);
  section = TrimBlanks(section);
  key = TrimBlanks(key);
  auto key_line = [&](std::string_view name) { return Concat({name, "=", *value}); };
  const std::string section_line = Concat({"[", section, "]"});

  if (!bytes) {
    if (!value) return std::nullopt;
    return EncodeText(Concat({section_line, "\r\n", key_line(key), "\r\n"}), TextEncoding::kUtf8);
  }

  std::string raw = std::move(*bytes);
  const DecodedText text = TextFromFileBytes(raw);
  const TextEncoding encoding = text.encoding;
  const size_t unit = encoding == TextEncoding::kUtf16Le ? 2 : 1;
  // A stray odd byte at the end of a UTF-16 file is no character; kept, it would shift every
  // appended character off its unit boundary.
  if (unit == 2 && raw.size() % 2 != 0) raw.pop_back();
  auto encode = [&](std::string_view utf8) { return EncodeText(utf8, encoding); };

  // The raw lines and the decoded lines correspond one to one: decoding never creates, removes or
  // merges a CR or LF.
  LineCursor raw_lines(raw, ByteOrderMark(encoding).size(), unit);
  LineCursor text_lines(text.text, 0, 1);
  std::string_view line_end;  // the file's first line end, as text
  bool last_has_line_end = true;
  bool have_header = false;
  bool inside = false;
  size_t insert_at = 0;  // after the section's last key line (or its header)
  // The line end of that line; empty when it is the last line and has none. Reusing it keeps a
  // new CR-only line end from joining an LF that follows into one CRLF in a mixed file.
  std::string_view insert_line_end;
  std::optional<std::pair<size_t, size_t>> target;  // raw begin and end of the key's line
  size_t target_content_end = 0;
  std::string_view target_name;
  while (raw_lines.Next()) {
    if (!text_lines.Next()) throw Error("The INI file could not be read for rewriting");
    if (line_end.empty() && text_lines.has_line_end()) line_end = text_lines.line_end();
    last_has_line_end = raw_lines.has_line_end();
    IniLine line = ParseLine(text_lines.content());
    if (line.kind == IniLine::kSection) {
      if (inside) {
        inside = false;
      } else if (!have_header && EqualsNoCase(line.name, section)) {
        have_header = inside = true;
        insert_at = raw_lines.end();
        insert_line_end = text_lines.line_end();
      }
    } else if (inside && line.kind == IniLine::kKey) {
      if (EqualsNoCase(line.name, key)) {
        target = {raw_lines.begin(), raw_lines.end()};
        target_content_end = raw_lines.content_end();
        target_name = line.name;
        break;
      }
      insert_at = raw_lines.end();
      insert_line_end = text_lines.line_end();
    }
  }
  if (line_end.empty()) line_end = "\r\n";

  if (target) {
    if (!value) return raw.erase(target->first, target->second - target->first);
    return raw.replace(target->first, target_content_end - target->first,
                       encode(key_line(target_name)));
  }
  if (!value) return std::nullopt;
  if (have_header) {
    std::string insertion = insert_line_end.empty()
                                ? encode(Concat({line_end, key_line(key)}))
                                : encode(Concat({key_line(key), insert_line_end}));
    return raw.insert(insert_at, insertion);
  }
  const bool needs_break = raw.size() > ByteOrderMark(encoding).size() && !last_has_line_end;
  std::string addition =
      Concat({needs_break ? line_end : "", section_line, line_end, key_line(key), line_end});
  return raw + encode(addition);
}

void IniWriteString(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view value) {
  RewriteFile(path, section, key, value);
}

void IniWriteInt(const std::string& path, std::string_view section, std::string_view key,
                 int value) {
  RewriteFile(path, section, key, std::to_string(value));
}

void IniWriteBool(const std::string& path, std::string_view section, std::string_view key,
                  bool value) {
  RewriteFile(path, section, key, value ? "1" : "0");
}

void IniDeleteKey(const std::string& path, std::string_view section, std::string_view key) {
  RewriteFile(path, section, key, std::nullopt);
}

}  // namespace tvx
