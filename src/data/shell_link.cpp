/*
 * Parses the bytes of a Windows shortcut (.lnk) into a ShellLink. Parse walks the parts in file
 * order, advancing one offset `at`: header, item-ID list, link information, counted strings, extra
 * data blocks. Every read goes through View, and any bound or consistency failure throws Damaged,
 * which only ParseShellLink catches and turns into nullopt. The target path is taken from the
 * network path, else the local path, else the item-ID list, else the environment block.
 * ResolveShortcut adds file reading and tvx::Error messages.
 */
#include "data/shell_link.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "base/error.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/text.h"

namespace tvx {
namespace {

constexpr uint32_t kHeaderSize = 0x4C;
constexpr unsigned char kShellLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                               0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// LinkFlags.
constexpr uint32_t kHasLinkTargetIdList = 0x1;
constexpr uint32_t kHasLinkInfo = 0x2;
constexpr uint32_t kHasName = 0x4;
constexpr uint32_t kHasRelativePath = 0x8;
constexpr uint32_t kHasWorkingDir = 0x10;
constexpr uint32_t kHasArguments = 0x20;
constexpr uint32_t kHasIconLocation = 0x40;
constexpr uint32_t kIsUnicode = 0x80;
constexpr uint32_t kForceNoLinkInfo = 0x100;
constexpr uint32_t kHasExpString = 0x200;

// LinkInfoFlags.
constexpr uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr uint32_t kCommonNetworkRelativeLinkAndPathSuffix = 0x2;

constexpr uint32_t kEnvironmentBlockSignature = 0xA0000001;
constexpr uint32_t kEnvironmentBlockSize = 0x314;
constexpr uint32_t kFileEntryExtensionSignature = 0xBEEF0004;

// A damaged part of the file; caught once in ParseShellLink.
struct Damaged {
  // Names the part that failed; it becomes the text in parentheses of ResolveShortcut's error.
  const char* what;
};

// The file's bytes with checked reads: every offset and length is tested against the end.
class View {
 public:
  explicit View(std::string_view bytes) : bytes_(bytes) {}

  size_t size() const { return bytes_.size(); }

  void Need(size_t offset, size_t count, const char* what) const {
    // Written as count > size - offset after checking offset <= size, so offset + count can never
    // wrap around.
    if (offset > bytes_.size() || count > bytes_.size() - offset) throw Damaged{what};
  }
  uint64_t Le(size_t offset, int count, const char* what) const {
    Need(offset, static_cast<size_t>(count), what);
    uint64_t value = 0;
    // Little-endian, highest byte shifted in first: bytes 4C 00 00 00 give 0x4C.
    for (int i = count - 1; i >= 0; --i) {
      value = (value << 8) | static_cast<unsigned char>(bytes_[offset + static_cast<size_t>(i)]);
    }
    return value;
  }
  uint8_t U8(size_t offset, const char* what) const {
    return static_cast<uint8_t>(Le(offset, 1, what));
  }
  uint16_t U16(size_t offset, const char* what) const {
    return static_cast<uint16_t>(Le(offset, 2, what));
  }
  uint32_t U32(size_t offset, const char* what) const {
    return static_cast<uint32_t>(Le(offset, 4, what));
  }
  uint64_t U64(size_t offset, const char* what) const { return Le(offset, 8, what); }
  std::string_view Bytes(size_t offset, size_t count, const char* what) const {
    Need(offset, count, what);
    return bytes_.substr(offset, count);
  }

  // A NUL-terminated ANSI text in [offset, end).
  std::string_view AnsiZ(size_t offset, size_t end, const char* what) const {
    if (end > bytes_.size() || offset >= end) throw Damaged{what};
    size_t nul = bytes_.find('\0', offset);
    // The terminator must lie before `end`; a NUL found only beyond it marks the part damaged
    // instead of running into the next part.
    if (nul == std::string_view::npos || nul >= end) throw Damaged{what};
    return bytes_.substr(offset, nul - offset);
  }
  // A NUL-terminated UTF-16LE text in [offset, end), as its bytes.
  std::string_view WideZ(size_t offset, size_t end, const char* what) const {
    if (end > bytes_.size() || offset >= end) throw Damaged{what};
    // Steps in pairs counted from `offset`, so a terminator is found only on that alignment; an
    // odd last byte before `end` is never paired.
    for (size_t at = offset; at + 1 < end; at += 2) {
      if (bytes_[at] == '\0' && bytes_[at + 1] == '\0') return bytes_.substr(offset, at - offset);
    }
    throw Damaged{what};
  }

 private:
  std::string_view bytes_;
};

// At most kMaxShellLinkText bytes, cut before a UTF-8 continuation byte.
std::string Capped(std::string text) {
  if (text.size() <= kMaxShellLinkText) return text;
  size_t cut = kMaxShellLinkText;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

// ANSI texts are read in the system's code page: UTF-8 when they are valid UTF-8, else GBK.
std::string FromAnsi(std::string_view bytes) {
  return Capped(IsValidUtf8(bytes) ? std::string(bytes) : DecodeGbk(bytes));
}

std::string FromWide(std::string_view bytes) { return Capped(DecodeUtf16Le(bytes)); }

std::string JoinPath(std::string head, std::string_view tail) {
  if (tail.empty()) return head;
  // Example: "C:\" + "Windows" gives "C:\Windows", then + "a.exe" gives "C:\Windows\a.exe"; an
  // empty head gets no separator.
  if (!head.empty() && head.back() != '\\') head += '\\';
  head.append(tail);
  return head;
}

// The long name of a file entry item from its 0xBEEF0004 extension block, whose offset the
// item's last two bytes hold; empty when there is none.
std::string LongNameOfFileEntry(const View& view, size_t item, size_t item_end) {
  // Shorter items cannot hold an 8-byte extension head plus the trailing 2-byte offset. Every
  // failed check here yields no long name rather than damage.
  if (item_end - item < 2 + 8) return "";
  size_t extension = item + view.U16(item_end - 2, "file item");
  if (extension < item + 3 || extension + 8 > item_end) return "";
  if (view.U32(extension + 4, "file item") != kFileEntryExtensionSignature) return "";
  size_t extension_end = extension + view.U16(extension, "file item");
  if (extension_end > item_end || extension_end <= extension) return "";
  uint16_t version = view.U16(extension + 2, "file item");
  // The name's place depends on the extension version: 46 bytes in for version 9 or higher, 42 for
  // 8, 38 for 7, and 20 for versions 3 to 6.
  size_t name_offset = version >= 9 ? 46 : version == 8 ? 42 : version == 7 ? 38 : 20;
  if (version < 3 || extension + name_offset >= extension_end) return "";
  return FromWide(view.WideZ(extension + name_offset, extension_end, "file item name"));
}

// The path the item-ID list names when it is a drive followed by folder and file items; empty
// for lists of other kinds (network places, control panel items, ...).
std::string PathOfIdList(const View& view, size_t begin, size_t end) {
  std::string path;
  size_t at = begin;
  while (at < end) {
    uint16_t item_size = view.U16(at, "item-ID list");
    if (item_size == 0) break;  // the terminal item
    // A size below 3 cannot hold the size and type bytes, and a size past `end` would read beyond
    // the list.
    if (item_size < 3 || item_size > end - at) throw Damaged{"item-ID list"};
    size_t item_end = at + item_size;
    uint8_t type = view.U8(at + 2, "item-ID list");
    if (type == 0x1F) {
      // A root folder (the desktop's "This PC"): it adds nothing to the path.
    } else if ((type & 0x70) == 0x20) {
      // A drive item restarts the path from its text at byte 3.
      path = FromAnsi(view.AnsiZ(at + 3, item_end, "drive item"));
    } else if ((type & 0x70) == 0x30 && !path.empty()) {
      // Folder and file items count only after a drive. The long name from the extension wins over
      // the short name at byte 14, which is UTF-16 when bit 0x04 of the type is set.
      std::string name = LongNameOfFileEntry(view, at, item_end);
      if (name.empty()) {
        name = (type & 0x04) ? FromWide(view.WideZ(at + 14, item_end, "file item name"))
                             : FromAnsi(view.AnsiZ(at + 14, item_end, "file item name"));
      }
      path = JoinPath(std::move(path), name);
    } else {
      // Any other item, a file item before any drive included, makes the whole list unusable as a
      // path. Example: root, drive "C:\", folder "Windows", file "a.exe" give "C:\Windows\a.exe".
      return "";
    }
    at = item_end;
  }
  return Capped(path);
}

struct LinkInfoPaths {
  std::string local;    // local base path + common path suffix
  std::string network;  // network name + common path suffix
};

LinkInfoPaths ReadLinkInfo(const View& view, size_t start, size_t end) {
  uint32_t header_size = view.U32(start + 4, "link information");
  // The header must reach the offset fields and stay inside the block; from 0x24 bytes on it also
  // holds the UTF-16 offsets.
  if (header_size < 0x1C || header_size > end - start) throw Damaged{"link information"};
  uint32_t flags = view.U32(start + 8, "link information");
  bool has_unicode = header_size >= 0x24;
  // Offsets count from the block's start and must point past its header, inside the block.
  auto string_at = [&](uint32_t field, const char* what) -> size_t {
    uint32_t offset = view.U32(start + field, what);
    // Offset 0 means the string is absent, and the callers read 0 as false.
    if (offset == 0) return 0;
    if (offset < header_size || offset >= end - start) throw Damaged{what};
    return start + offset;
  };
  auto text = [&](uint32_t ansi_field, uint32_t wide_field, const char* what) -> std::string {
    if (has_unicode) {
      if (size_t at = string_at(wide_field, what)) return FromWide(view.WideZ(at, end, what));
    }
    if (size_t at = string_at(ansi_field, what)) return FromAnsi(view.AnsiZ(at, end, what));
    return "";
  };

  LinkInfoPaths paths;
  // The suffix is read once for both paths: appended directly to the local base path, but joined
  // with '\' to the network name.
  std::string suffix = text(0x18, 0x20, "common path suffix");
  if (flags & kVolumeIdAndLocalBasePath) {
    paths.local = Capped(text(0x10, 0x1C, "local base path") + suffix);
  }
  if (flags & kCommonNetworkRelativeLinkAndPathSuffix) {
    size_t link = string_at(0x14, "network link");
    if (link != 0) {
      uint32_t link_size = view.U32(link, "network link");
      if (link_size < 0x14 || link_size > end - link) throw Damaged{"network link"};
      size_t link_end = link + link_size;
      uint32_t name_offset = view.U32(link + 8, "network link");
      std::string name;
      // A name offset past 0x14 means the link also carries a UTF-16 name, whose offset sits at
      // 0x14 of the link; otherwise the ANSI name at the name offset is used.
      if (name_offset > 0x14 && link_size >= 0x1C) {
        uint32_t wide_offset = view.U32(link + 0x14, "network link");
        if (wide_offset < 0x1C || wide_offset >= link_size) throw Damaged{"network name"};
        name = FromWide(view.WideZ(link + wide_offset, link_end, "network name"));
      } else {
        if (name_offset < 0x14 || name_offset >= link_size) throw Damaged{"network name"};
        name = FromAnsi(view.AnsiZ(link + name_offset, link_end, "network name"));
      }
      paths.network = Capped(JoinPath(std::move(name), suffix));
    }
  }
  return paths;
}

// The target of an environment-variable block (unicode first); empty when the block is not one.
std::string EnvironmentTarget(const View& view, size_t block) {
  // Both reads stay inside the block, because the caller passes only blocks of at least 0x314
  // bytes: 268 + 520 = 788 = 0x314, and the ANSI part, 8 + 260 = 268, ends where the UTF-16 part
  // starts.
  std::string_view wide = view.Bytes(block + 268, 520, "environment block");
  for (size_t at = 0; at + 1 < wide.size(); at += 2) {
    if (wide[at] == '\0' && wide[at + 1] == '\0') {
      wide = wide.substr(0, at);
      break;
    }
  }
  if (!wide.empty()) return FromWide(wide);
  std::string_view ansi = view.Bytes(block + 8, 260, "environment block");
  // Without a NUL, find yields npos and substr keeps all 260 bytes.
  return FromAnsi(ansi.substr(0, ansi.find('\0')));
}

ShellLink Parse(const View& view) {
  // The size is tested first, so the fixed-offset header reads below cannot throw.
  if (view.size() < kHeaderSize || view.U32(0, "header") != kHeaderSize ||
      std::memcmp(view.Bytes(4, 16, "header").data(), kShellLinkClsid, 16) != 0) {
    throw Damaged{"header"};
  }
  ShellLink link;
  uint32_t flags = view.U32(0x14, "header");
  link.file_attributes = view.U32(0x18, "header");
  link.creation_time = view.U64(0x1C, "header");
  link.access_time = view.U64(0x24, "header");
  link.write_time = view.U64(0x2C, "header");
  link.file_size = view.U32(0x34, "header");
  link.icon_index = static_cast<int32_t>(view.U32(0x38, "header"));
  link.show_command = view.U32(0x3C, "header");
  link.hot_key = view.U16(0x40, "header");

  size_t at = kHeaderSize;
  std::string id_list_path;
  if (flags & kHasLinkTargetIdList) {
    uint16_t list_size = view.U16(at, "item-ID list");
    // The list's size counts only the bytes after its own 2-byte field, and the item walk is
    // bounded to that range.
    view.Need(at + 2, list_size, "item-ID list");
    id_list_path = PathOfIdList(view, at + 2, at + 2 + list_size);
    at += 2 + static_cast<size_t>(list_size);
  }

  LinkInfoPaths info;
  if (flags & kHasLinkInfo) {
    uint32_t info_size = view.U32(at, "link information");
    if (info_size < 0x1C) throw Damaged{"link information"};
    view.Need(at, info_size, "link information");
    // With ForceNoLinkInfo the block is still stepped over by its size but gives no path.
    if (!(flags & kForceNoLinkInfo)) info = ReadLinkInfo(view, at, at + info_size);
    at += info_size;
  }

  bool unicode = flags & kIsUnicode;
  // Counts are in characters: a UTF-16 count of 5 takes 10 bytes and moves `at` by 12. The calls
  // below must keep the order in which the strings follow each other in the file.
  auto string_data = [&](uint32_t flag, std::string& out, const char* what) {
    if (!(flags & flag)) return;
    size_t count = view.U16(at, what);
    size_t bytes = unicode ? count * 2 : count;
    std::string_view text = view.Bytes(at + 2, bytes, what);
    out = unicode ? FromWide(text) : FromAnsi(text);
    at += 2 + bytes;
  };
  string_data(kHasName, link.description, "description");
  string_data(kHasRelativePath, link.relative_path, "relative path");
  string_data(kHasWorkingDir, link.working_folder, "working folder");
  string_data(kHasArguments, link.arguments, "arguments");
  string_data(kHasIconLocation, link.icon_location, "icon location");

  // Extra data blocks run to a terminal block; the target path never depends on one that is
  // damaged, so reading simply stops there.
  std::string environment_path;
  while (at + 4 <= view.size()) {
    uint32_t block_size = view.U32(at, "extra data");
    // A size below 8, or one running past the file, ends the walk quietly and keeps what was read
    // so far.
    if (block_size < 8 || block_size > view.size() - at) break;
    if (view.U32(at + 4, "extra data") == kEnvironmentBlockSignature &&
        block_size >= kEnvironmentBlockSize && (flags & kHasExpString)) {
      // A later environment block replaces an earlier one.
      environment_path = EnvironmentTarget(view, at);
    }
    at += block_size;
  }

  // When every source is empty, target_path stays empty.
  if (!info.network.empty()) {
    link.target_path = info.network;
  } else if (!info.local.empty()) {
    link.target_path = info.local;
  } else if (!id_list_path.empty()) {
    link.target_path = id_list_path;
  } else {
    link.target_path = environment_path;
  }
  return link;
}

}  // namespace

std::optional<ShellLink> ParseShellLink(std::string_view bytes, std::string* error) {
  try {
    return Parse(View(bytes));
  } catch (const Damaged& damaged) {
    // `error` may be null and is written only on failure.
    if (error) *error = damaged.what;
    return std::nullopt;
  }
}

ShellLink ResolveShortcut(const Machine& machine, std::string_view path) {
  const std::string shown(path);
  // Reading one byte past the cap tells an oversized file apart from one exactly at the cap,
  // without reading all of it.
  auto bytes = ReadWholeFile(machine, path, kMaxShellLinkFile + 1);
  if (!bytes) {
    throw Error("Cannot read the shortcut " + shown + ": " + std::strerror(errno));
  }
  if (bytes->size() > kMaxShellLinkFile) {
    throw Error("The file " + shown + " is too large to be a shortcut");
  }
  std::string damaged;
  auto link = ParseShellLink(*bytes, &damaged);
  if (!link) {
    throw Error("The shortcut " + shown + " is damaged (" + damaged + ")");
  }
  // `link_path` holds the path text exactly as it was passed in.
  link->link_path = shown;
  return *link;
}

}  // namespace tvx
