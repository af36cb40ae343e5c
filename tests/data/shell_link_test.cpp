/*
 * Builds shell link (.lnk) files byte by byte and checks what ParseShellLink reads from them: the
 * target, the texts and the header fields. It also checks that truncated or inconsistent data is
 * refused with an error text. The target comes from the LinkInfo block when there is one, else
 * from the item ID list, else from an environment extra-data block. The builders compute every
 * little-endian size and offset from the parts, so a test can corrupt one field at a known
 * position. ResolveShortcut is tried on files of a simulated drive.
 */
#include "data/shell_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "platform/text.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::TestMachine;

std::string Le(uint64_t value, int bytes) {
  std::string out;
  // Lowest byte first; bits above 8*bytes are dropped, so Le(0x10000, 2) gives two zero bytes.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// UTF-16LE text plus a two-byte terminator; Ansi adds a single zero byte.
std::string Wide(std::string_view utf8) { return EncodeUtf16Le(utf8) + std::string(2, '\0'); }
std::string Ansi(std::string_view bytes) { return std::string(bytes) + std::string(1, '\0'); }

// The parts of a shortcut; the builder adds the header, the sizes and the terminators.
struct LinkParts {
  std::vector<std::string> items;  // item IDs without their size field; none: no ID list
  std::string link_info;           // a whole LinkInfo block; empty: none
  std::string description, working_folder, arguments, icon_location;
  bool unicode = true;
  std::string extra;  // extra data blocks before the terminal block
  bool has_exp_string = false;
};

// BuildLink sets these flags, and also 0x1 when there are items and 0x2 when there is link
// information.
constexpr uint32_t kHasName = 0x4, kHasWorkingDir = 0x10, kHasArguments = 0x20,
                   kHasIconLocation = 0x40, kIsUnicode = 0x80, kHasExpString = 0x200;

std::string BuildLink(const LinkParts& p) {
  uint32_t flags = 0;
  if (!p.items.empty()) flags |= 0x1;
  if (!p.link_info.empty()) flags |= 0x2;
  if (!p.description.empty()) flags |= kHasName;
  if (!p.working_folder.empty()) flags |= kHasWorkingDir;
  if (!p.arguments.empty()) flags |= kHasArguments;
  if (!p.icon_location.empty()) flags |= kHasIconLocation;
  if (p.unicode) flags |= kIsUnicode;
  if (p.has_exp_string) flags |= kHasExpString;
  // The header is 4+16+4+4+24+4+4+4+2+10 = 76 = 0x4C bytes, which is why the tests find the next
  // block at offset 0x4C.
  std::string out =
      Le(0x4C, 4) +
      std::string("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16) +
      Le(flags, 4) + Le(0x20, 4) +                       // attributes: archive
      Le(1, 8) + Le(2, 8) + Le(3, 8) +                   // creation, access, write times
      Le(4096, 4) + Le(static_cast<uint32_t>(-3), 4) +   // size, icon index
      Le(7, 4) + Le(0x0341, 2) + std::string(10, '\0');  // show, hot key
  if (!p.items.empty()) {
    std::string list;
    // Each item's size counts its own two bytes, hence +2 (DriveItem("E:\\") is 5 bytes, so its
    // size is 7). A zero size ends the list, and the list's size prefix covers the items and that
    // terminator but not itself.
    for (const std::string& item : p.items) list += Le(item.size() + 2, 2) + item;
    list += Le(0, 2);
    out += Le(list.size(), 2) + list;
  }
  out += p.link_info;
  // Strings follow in this fixed order, and an empty one is skipped along with its flag. The count
  // is in characters, so a unicode string's byte length is halved.
  for (const std::string* text :
       {&p.description, &p.working_folder, &p.arguments, &p.icon_location}) {
    if (text->empty()) continue;
    std::string bytes = p.unicode ? EncodeUtf16Le(*text) : *text;
    out += Le(p.unicode ? bytes.size() / 2 : bytes.size(), 2) + bytes;
  }
  // The four zero bytes end the extra data, so cutting at size - 4 still keeps every string.
  return out + p.extra + Le(0, 4);
}

// A LinkInfo block with a local path (ANSI, or unicode with the 0x24 header).
std::string LocalLinkInfo(std::string_view base, std::string_view suffix, bool unicode = false) {
  // The ANSI header has six 4-byte fields, 0x1C bytes; the unicode form adds two offsets, 0x1C + 8
  // = 0x24. In that form the ANSI base and suffix are written empty, so only the wide copies carry
  // the path.
  uint32_t header = unicode ? 0x24 : 0x1C;
  std::string volume = Le(0x11, 4) + Le(3, 4) + Le(0x1234, 4) + Le(0x10, 4) + Ansi("");
  std::string base_ansi = Ansi(unicode ? "" : base);
  std::string suffix_ansi = Ansi(unicode ? "" : suffix);
  uint32_t volume_at = header;
  uint32_t base_at = volume_at + static_cast<uint32_t>(volume.size());
  uint32_t suffix_at = base_at + static_cast<uint32_t>(base_ansi.size());
  uint32_t wide_base_at = suffix_at + static_cast<uint32_t>(suffix_ansi.size());
  std::string wide_base = unicode ? Wide(base) : "";
  uint32_t wide_suffix_at = wide_base_at + static_cast<uint32_t>(wide_base.size());
  std::string body = volume + base_ansi + suffix_ansi + wide_base + (unicode ? Wide(suffix) : "");
  std::string head =
      Le(header, 4) + Le(0x1, 4) + Le(volume_at, 4) + Le(base_at, 4) + Le(0, 4) + Le(suffix_at, 4);
  if (unicode) head += Le(wide_base_at, 4) + Le(wide_suffix_at, 4);
  // The block size counts its own four-byte field, hence the 4.
  return Le(4 + head.size() + body.size(), 4) + head + body;
}

std::string NetworkLinkInfo(std::string_view net_name, std::string_view suffix) {
  std::string network = Le(0x14 + net_name.size() + 1, 4) + Le(0, 4) + Le(0x14, 4) + Le(0, 4) +
                        Le(0x20000, 4) + Ansi(net_name);
  // The volume and base offsets are zero, the network block starts right after the 0x1C header
  // with its name at 0x14 inside it, and the suffix follows the network block.
  std::string head =
      Le(0x1C, 4) + Le(0x2, 4) + Le(0, 4) + Le(0, 4) + Le(0x1C, 4) + Le(0x1C + network.size(), 4);
  std::string body = network + Ansi(suffix);
  return Le(4 + head.size() + body.size(), 4) + head + body;
}

std::string DriveItem(std::string_view root) { return "\x2F" + Ansi(root); }
// A file item (folder 0x31, file 0x32) with its short name and, when given, the long name of a
// version 9 extension block.
std::string FileItem(uint8_t type, std::string_view short_name, std::string_view long_name) {
  std::string item = std::string(1, static_cast<char>(type)) + std::string(1, '\0') + Le(0, 4) +
                     Le(0, 4) + Le(0x10, 2) + Ansi(short_name);
  // The item is padded so its length with the size field is even: "DOCUME~1" gives 12 + 9 = 21
  // bytes, plus 2 makes 23, so one byte is added.
  if ((item.size() + 2) % 2) item.push_back('\0');
  if (long_name.empty()) return item;
  size_t extension_at = item.size() + 2;  // from the start of the item, its size field included
  std::string extension = Le(9, 2) + Le(0xBEEF0004, 4) + std::string(38, '\0') + Wide(long_name);
  // The extension's size covers its own two bytes and the trailing two-byte offset, hence +4.
  extension = Le(extension.size() + 4, 2) + extension + Le(extension_at, 2);
  return item + extension;
}

std::string EnvironmentBlock(std::string_view target) {
  std::string ansi = Ansi(target);
  ansi.resize(260, '\0');
  std::string wide = Wide(target);
  wide.resize(520, '\0');
  // 8 header bytes plus 260 ANSI and 520 wide bytes make 788 = 0x314; resize pads the fields with
  // zeros and cuts a longer target.
  return Le(0x314, 4) + Le(0xA0000001, 4) + ansi + wide;
}

TEST(ShellLinkTest, ReadsTheTargetFromEachPartOfTheLink) {
  struct Case {
    const char* what;
    LinkParts parts;
    std::string target;
  };
  // The ANSI path holds GBK bytes and must come back as UTF-8.
  const std::string gbk_name = EncodeGbk("脚本.vbs");
  // A leading item that adds nothing to the expected target; the path starts at the drive item
  // after it.
  const std::string root_item = "\x1F\x50" + std::string(16, '\x11');
  // In the ID list a folder's long name replaces its short name, while a file without one keeps
  // its short name. A link with no list, no link information and no environment block still
  // parses, with an empty target.
  const Case cases[] = {
      {"local path and suffix",
       {.link_info = LocalLinkInfo("C:\\Users\\", "run.vbs")},
       "C:\\Users\\run.vbs"},
      {"unicode local path",
       {.link_info = LocalLinkInfo("E:\\照片\\", "看我.VBE", true)},
       "E:\\照片\\看我.VBE"},
      {"GBK local path", {.link_info = LocalLinkInfo("E:\\", gbk_name)}, "E:\\脚本.vbs"},
      {"network path first",
       {.link_info = NetworkLinkInfo("\\\\server\\share", "a.vbe")},
       "\\\\server\\share\\a.vbe"},
      {"item-ID list",
       {.items = {root_item, DriveItem("E:\\"), FileItem(0x31, "DOCUME~1", "Documents"),
                  FileItem(0x32, "run.vbs", "")}},
       "E:\\Documents\\run.vbs"},
      {"link information wins over the ID list",
       {.items = {DriveItem("D:\\")}, .link_info = LocalLinkInfo("C:\\", "x.js")},
       "C:\\x.js"},
      {"environment block",
       {.extra = EnvironmentBlock("%TEMP%\\x.vbs"), .has_exp_string = true},
       "%TEMP%\\x.vbs"},
      {"nothing names a target", {.description = "only a text"}, ""},
  };
  for (const Case& c : cases) {
    std::string error;
    auto link = ParseShellLink(BuildLink(c.parts), &error);
    ASSERT_TRUE(link) << c.what << ": " << error;
    EXPECT_EQ(link->target_path, c.target) << c.what;
  }
}

TEST(ShellLinkTest, ReadsTextsAndHeaderFields) {
  // With unicode off, the strings are written as raw bytes; being ASCII, they read back the same.
  for (bool unicode : {true, false}) {
    LinkParts parts{.link_info = LocalLinkInfo("C:\\Windows\\System32\\", "wscript.exe"),
                    .description = "Photos",
                    .working_folder = "E:\\",
                    .arguments = "//B E:\\.sys\\run.vbs",
                    .icon_location = "%SystemRoot%\\system32\\SHELL32.dll",
                    .unicode = unicode};
    auto link = ParseShellLink(BuildLink(parts));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->target_path, "C:\\Windows\\System32\\wscript.exe");
    EXPECT_EQ(link->description, "Photos");
    EXPECT_EQ(link->working_folder, "E:\\");
    EXPECT_EQ(link->arguments, "//B E:\\.sys\\run.vbs");
    EXPECT_EQ(link->icon_location, "%SystemRoot%\\system32\\SHELL32.dll");
    // Written as the 32-bit pattern of -3 and read back signed; write_time is the third of the
    // three times.
    EXPECT_EQ(link->icon_index, -3);
    EXPECT_EQ(link->hot_key, 0x0341);
    EXPECT_EQ(link->show_command, 7u);
    EXPECT_EQ(link->file_size, 4096u);
    EXPECT_EQ(link->file_attributes, 0x20u);
    EXPECT_EQ(link->write_time, 3u);
  }

  // Texts are cut to 1,024 bytes, never inside a character.
  std::string chinese;
  // 600 three-byte characters make 1800 bytes. Cutting at 1024 would split a character, since 341
  // * 3 = 1023, so 1023 bytes, 341 whole characters, remain.
  for (int i = 0; i < 600; ++i) chinese += "中";
  auto link =
      ParseShellLink(BuildLink({.description = std::string(3000, 'a'), .arguments = chinese}));
  ASSERT_TRUE(link);
  EXPECT_EQ(link->description.size(), kMaxShellLinkText);
  EXPECT_EQ(link->arguments.size(), 1023u);
  EXPECT_TRUE(IsValidUtf8(link->arguments));
}

TEST(ShellLinkTest, RefusesDamagedLinks) {
  const std::string good = BuildLink({.items = {DriveItem("E:\\"), FileItem(0x32, "A.VBS", "")},
                                      .link_info = LocalLinkInfo("E:\\", "a.vbs", true),
                                      .description = "d",
                                      .arguments = "args"});
  // Cut anywhere before its last string, the link is damaged; never is anything read past the end.
  const size_t strings_end = good.size() - 4;
  // Every cut shorter than size - 4 loses part of a string or block, down to the empty input.
  for (size_t size = 0; size < strings_end; ++size) {
    EXPECT_FALSE(ParseShellLink(good.substr(0, size))) << "cut at " << size;
  }
  // Lacking only the terminal four bytes, the link is still accepted.
  EXPECT_TRUE(ParseShellLink(good.substr(0, strings_end)));

  auto with = [](std::string bytes, size_t at, const std::string& value) {
    return bytes.replace(at, value.size(), value);
  };
  const std::string info_link = BuildLink({.link_info = LocalLinkInfo("C:\\", "x.vbs")});
  // The first byte after the header, where the ID list size or the LinkInfo size sits.
  const size_t info = 0x4C;
  const std::string id_link = BuildLink({.items = {DriveItem("E:\\"), FileItem(0x32, "A", "")}});
  struct Case {
    const char* what;
    std::string bytes;
  };
  // In id_link, info + 2 is the first item's size, and an item of one byte is smaller than its own
  // size field. In info_link, info + 4 is the LinkInfo header size and info + 0x10 the base path
  // offset. With only a description, offset info holds that string's count.
  const Case cases[] = {
      {"header size", with(info_link, 0, Le(0x50, 4))},
      {"class id", with(info_link, 4, "\x02")},
      {"ID list larger than the file", with(id_link, info, Le(0xFFFF, 2))},
      {"item of one byte", with(id_link, info + 2, Le(1, 2))},
      {"item past its list", with(id_link, info + 2, Le(0x300, 2))},
      {"link information larger than the file", with(info_link, info, Le(0xFFFFFFF0, 4))},
      {"link information smaller than its header", with(info_link, info, Le(8, 4))},
      {"offset back into the header", with(info_link, info + 0x10, Le(4, 4))},
      {"offset past the block", with(info_link, info + 0x10, Le(0x7FFFFFFF, 4))},
      {"path without its end", with(info_link, info + 4, Le(0x7FFFFFFF, 4))},
      {"string count past the end",
       BuildLink({.description = "abc"}).replace(info, 2, Le(0xFFFF, 2))},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseShellLink(c.bytes, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }

  // A damaged extra-data block ends the extra data only; the target stays readable.
  std::string absurd = info_link;
  // The terminal block becomes a block claiming 0xFFFFFFFF bytes that starts with the signature
  // EnvironmentBlock writes.
  absurd.replace(absurd.size() - 4, 4, Le(0xFFFFFFFF, 4) + Le(0xA0000001, 4));
  auto link = ParseShellLink(absurd);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->target_path, "C:\\x.vbs");
}

TEST(ShellLinkTest, ResolveShortcutReadsTheFileOrSaysWhatIsWrong) {
  TestMachine m({{'E', DRIVE_REMOVABLE}});
  // Drive E: is backed by drives/E in the machine's temporary folder.
  m.temp().WriteFile("drives/E/Photos.lnk",
                     BuildLink({.link_info = LocalLinkInfo("E:\\", "Photos.vbs")}));
  m.temp().WriteFile("drives/E/broken.lnk", "not a shortcut at all, just some text here....");
  // One byte more than kMaxShellLinkFile.
  m.temp().WriteFile("drives/E/huge.lnk", std::string(kMaxShellLinkFile + 1, '\0'));

  ShellLink link = ResolveShortcut(m.machine(), "E:\\photos.lnk");
  // The name is asked in another case than the file's, yet the file is found, and link_path keeps
  // the spelling asked for.
  EXPECT_EQ(link.target_path, "E:\\Photos.vbs");
  EXPECT_EQ(link.link_path, "E:\\photos.lnk");

  for (const char* path : {"E:\\missing.lnk", "E:\\broken.lnk", "E:\\huge.lnk"}) {
    try {
      ResolveShortcut(m.machine(), path);
      ADD_FAILURE() << path << " was read";
    } catch (const Error& error) {
      // Each failure raises an Error whose text names the path that was asked for.
      EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace tvx
