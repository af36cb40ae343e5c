/*
 * Checks how ReadFirstIcon picks one image out of a PE program's icon resources, and how
 * IconFileBytes wraps that image as an icon file. Programs come from the support PE builder. It
 * takes image resources and icon groups, which are lists of image ids, and can report where it
 * placed the headers and the resource section. The hostile-input tests use those offsets to patch
 * fields in place. Images are compared as raw DIB bytes through DibOf. FilePeSource is exercised
 * on a real file with a read limit.
 */
#include "detect/pe_icon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "platform/fd.h"
#include "support/pe_builder.h"
#include "support/temp_dir.h"

namespace tvx {
namespace {

using testing::BuildPe;
using testing::PeBuildOptions;
using testing::PeIcon;
using testing::PeLayout;

// Views the string's bytes as an unsigned span without copying. A test can therefore hand a
// truncated substr straight to the reader.
std::optional<IconImage> IconOf(const std::string& program) {
  return ReadFirstIcon(std::span(reinterpret_cast<const uint8_t*>(program.data()), program.size()));
}

// Copies the DIB into a string so gtest can compare it with the builder's input and print any
// difference.
std::string DibOf(const IconImage& image) {
  return std::string(reinterpret_cast<const char*>(image.dib.data()), image.dib.size());
}

// Writes value little-endian into the four bytes starting at at, so at + 4 must not exceed
// bytes.size(). Example: Set32(p, 14, 744) stores 0xE8, 0x02, 0, 0 at bytes 14 to 17.
void Set32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

TEST(PeIconTest, TakesTheGroupsThirtyTwoPixelImageElseItsFirst) {
  std::string small = testing::FolderIconDib(16);
  std::string large = testing::FolderIconDib(32);
  struct Case {
    std::vector<std::vector<uint16_t>> groups;
    bool pe32_plus;
    uint32_t expected_side;
  };
  // Image 1 is the 16-pixel DIB and image 2 the 32-pixel one. Each case lists the group's image
  // ids, and expected_side tells which of the two images must come back.
  for (const Case& c : std::vector<Case>{
           {{{1, 2}}, false, 32},    // 32x32 listed second
           {{{1}}, false, 16},       // no 32x32: the first image
           {{{1}, {2}}, false, 16},  // only the first group counts
           {{{2, 1}}, true, 32},     // PE32+
       }) {
    PeBuildOptions options;
    options.icons = {{1, small, 16, 16, 4}, {2, large, 32, 32, 4}};
    options.groups = c.groups;
    options.pe32_plus = c.pe32_plus;
    auto icon = IconOf(BuildPe(options));
    // The side is streamed so a failing case can be told apart from the others.
    ASSERT_TRUE(icon) << c.expected_side;
    EXPECT_EQ(icon->width, c.expected_side);
    EXPECT_EQ(icon->height, c.expected_side);
    EXPECT_EQ(icon->bit_count, 4);
    // A resource DIB with a 40-byte header is the icon file's image as it stands.
    EXPECT_EQ(DibOf(*icon), c.expected_side == 32 ? large : small);
  }
}

TEST(PeIconTest, IconFileHasTheComparedLayout) {
  auto icon = IconOf(testing::FolderIconProgram());
  ASSERT_TRUE(icon);
  // With the sizes in the comment below, image_size is 40 + 64 + 512 + 128 = 744 bytes.
  std::string file = IconFileBytes(*icon);
  // 40-byte header, 16 colours, 32 rows of 16 bytes, 32 mask rows of 4 bytes.
  const uint32_t image_size = 40 + 16 * 4 + 32 * 16 + 32 * 4;
  // The prefix is built with an explicit length because it contains NUL bytes, where a plain char*
  // constructor would stop.
  std::string header("\0\0\1\0\1\0\x20\x20\4\0\0\0\0\0", 14);
  header += std::string(4, '\0');
  // Bytes 14 to 17 of the expected prefix hold the image size, written with Set32 rather than
  // spelt out.
  Set32(header, 14, image_size);
  header += std::string("\x16\0\0\0", 4);
  EXPECT_EQ(file.substr(0, 22), header);
  // The file is exactly the 22 prefix bytes followed by the image: 22 + 744 = 766 bytes.
  EXPECT_EQ(file.size(), 22 + image_size);
  EXPECT_EQ(file.substr(22), testing::FolderIconDib(32));
}

TEST(PeIconTest, ProgramsWithoutAUsableIconHaveNone) {
  PeBuildOptions group_without_image;
  group_without_image.icons = {{5, testing::FolderIconDib(32), 32, 32, 4}};
  group_without_image.groups = {{7}};
  PeBuildOptions png;
  png.icons = {{1, std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200, 'x'), 0, 0, 32}};
  png.groups = {{1}};
  // None of these may yield an icon. The programs are: one without icon resources, one whose group
  // names image 7 while only image 5 exists, one whose image is PNG data rather than a DIB, and
  // inputs too short or zero-filled to hold a PE header.
  for (const std::string& program :
       {testing::ProgramWithoutIcon(), BuildPe(group_without_image), BuildPe(png),
        std::string("MZ"), std::string(), std::string(4096, '\0')}) {
    EXPECT_FALSE(IconOf(program));
  }
}

// Damage done to the folder program; none may crash, hang or read outside the bytes.
struct Damage {
  const char* what;
  // Patches a copy of the built program in place. The lambdas capture layout offsets by reference.
  std::function<void(std::string&)> apply;
  // When true, the reader must still return the undamaged program's DIB. When false, it must
  // return no icon at all.
  bool icon_left;
};

TEST(PeIconTest, HostileHeadersAndDirectoriesAreReadSafely) {
  PeBuildOptions options;
  options.icons = {{1, testing::FolderIconDib(32), 32, 32, 4}};
  options.groups = {{1}};
  PeLayout layout;
  // layout receives where the builder put the PE header, optional header, section table and
  // resource section, so the damages can address fields without parsing.
  const std::string program = BuildPe(options, &layout);
  const auto full = IconOf(program);
  ASSERT_TRUE(full);
  const size_t rsrc = layout.resource_offset;
  const size_t optional = layout.optional_header;
  const size_t sections = layout.section_table;
  // The builder's resource section: the root (RT_ICON, RT_GROUP_ICON) at 0, their name
  // directories at 32 and 56, the language directories at 80 and 104, data entries at 128, 144.
  const size_t icon_entry = rsrc + 128;
  const size_t group_entry = rsrc + 144;

  // Offsets follow the PE format. 0x3C holds the PE header offset, optional + 92 the data
  // directory count of a PE32 optional header, and optional + 96 + 16 the resource directory's
  // RVA. A section header keeps its raw data offset at 20. A resource directory keeps its id-entry
  // count at 14, its 8-byte entries start at 16, and the high bit of an entry's offset marks a
  // subdirectory.
  const std::vector<Damage> damages = {
      {"PE header beyond the file", [](std::string& p) { Set32(p, 0x3C, 0xFFFFFFF0); }, false},
      {"too few data directories", [&](std::string& p) { Set32(p, optional + 92, 2); }, false},
      {"resource RVA in no section",
       [&](std::string& p) { Set32(p, optional + 96 + 16, 0x7FFFF000); }, false},
      {"section data beyond the file",
       [&](std::string& p) { Set32(p, sections + 40 + 20, 0xFFFFFE00); }, false},
      {"65535 sections claimed",
       [&](std::string& p) { Set32(p, layout.pe_header + 4, 0xFFFF014C); }, false},
      {"65535 type entries claimed", [&](std::string& p) { Set32(p, rsrc + 12, 0xFFFF0000); },
       true},
      {"group's directory is the root",
       [&](std::string& p) { Set32(p, rsrc + 16 + 8 + 4, 0x80000000u); }, false},
      {"language entry leads to a directory",
       [&](std::string& p) { Set32(p, rsrc + 104 + 20, 0x80000000u | 104); }, false},
      {"name entry leads to data", [&](std::string& p) { Set32(p, rsrc + 56 + 20, 104); }, false},
      {"image data RVA outside the section",
       [&](std::string& p) { Set32(p, icon_entry, 0xFFFFFFF0); }, false},
      {"group and image claim 4 GiB",
       [&](std::string& p) {
         // Both data entries now claim 0xFFFFFFFF bytes, yet the icon is still expected intact.
         Set32(p, icon_entry + 4, 0xFFFFFFFF);
         Set32(p, group_entry + 4, 0xFFFFFFFF);
       },
       true},
      {"group claims 65535 images",
       [&](std::string& p) {
         // The group's data RVA is read back from its data entry. It becomes a file offset by
         // subtracting the resource section's RVA and adding the section's file offset. Bytes 4
         // and 5 at that offset are the group's image count, set to 65535, while the group's size
         // is raised to 0x100000.
         uint32_t group_rva = 0;
         std::memcpy(&group_rva, p.data() + group_entry, 4);
         Set32(p, group_entry + 4, 0x100000);
         p[rsrc + (group_rva - layout.resource_rva) + 4] = '\xFF';
         p[rsrc + (group_rva - layout.resource_rva) + 5] = '\xFF';
       },
       true},
  };
  // Each damage starts from a fresh copy of the intact program, so one patch never carries into
  // the next.
  for (const Damage& damage : damages) {
    std::string damaged = program;
    damage.apply(damaged);
    auto icon = IconOf(damaged);
    EXPECT_EQ(icon.has_value(), damage.icon_left) << damage.what;
    if (icon) {
      EXPECT_EQ(DibOf(*icon), DibOf(*full)) << damage.what;
    }
  }
  // Cut short anywhere, the file gives the whole icon or none.
  for (size_t length = 0; length < program.size(); length += 3) {
    // Every third length from 0 up is tried. Any icon found in a prefix must be the full DIB,
    // never a partial one.
    auto cut = IconOf(program.substr(0, length));
    if (cut) {
      EXPECT_EQ(DibOf(*cut), DibOf(*full)) << length;
    }
  }
  // A cut 0x60 bytes into the resource section ends before the data entries at 128 and 144, so no
  // icon can be found.
  EXPECT_FALSE(IconOf(program.substr(0, rsrc + 0x60)));
}

TEST(PeIconTest, AbsurdImageHeadersAreRefused) {
  struct Case {
    const char* what;
    size_t field;  // offset in the bitmap information header
    uint32_t value;
  };
  // Each case breaks one field of the 32-pixel DIB's header: the size at 0, the width at 4, the
  // height at 8, the bit count at 14 or the compression at 16. The height case uses an odd value,
  // 33.
  for (const Case& c : std::vector<Case>{{"width 100000", 4, 100000},
                                         {"negative height", 8, 0xFFFFFFC0},
                                         {"odd height", 8, 33},
                                         {"header size 4 GiB", 0, 0xFFFFFFFF},
                                         {"run-length compression", 16, 2},
                                         {"7 bits per pixel", 14, 7}}) {
    std::string dib = testing::FolderIconDib(32);
    // The bit count is a 16-bit field, so only its low byte is replaced. The other fields are 32
    // bits wide.
    if (c.field == 14) {
      dib[14] = static_cast<char>(c.value);
    } else {
      Set32(dib, c.field, c.value);
    }
    PeBuildOptions options;
    options.icons = {{1, dib, 32, 32, 4}};
    options.groups = {{1}};
    EXPECT_FALSE(IconOf(BuildPe(options))) << c.what;
  }
}

TEST(PeIconTest, FileSourceReadsOnlyAsFarAsTheResources) {
  PeBuildOptions options;
  options.icons = {{1, testing::FolderIconDib(32), 32, 32, 4}};
  options.groups = {{1}};
  options.overlay = std::string(3 << 20, 'z');  // an installer's appended archive
  PeLayout layout;
  std::string program = BuildPe(options, &layout);
  testing::TempDir dir;
  std::string path = dir.WriteFile("setup.exe", program);

  UniqueFd fd = OpenRegularForRead(path);
  // The limit given to FilePeSource caps how far into the file it may read. The 3 MiB overlay lies
  // past resource_offset + resource_size, so the icon must be found without reading it.
  ASSERT_TRUE(fd);
  // A limit that ends with the resource section still finds the icon.
  FilePeSource source(fd.get(), layout.resource_offset + layout.resource_size);
  auto icon = ReadFirstIcon(source);
  ASSERT_TRUE(icon);
  EXPECT_EQ(DibOf(*icon), testing::FolderIconDib(32));

  UniqueFd again = OpenRegularForRead(path);
  // A limit 0x40 bytes into the resource section cuts off the data entries at 128 and 144, so
  // nothing is found.
  FilePeSource short_source(again.get(), layout.resource_offset + 0x40);
  EXPECT_FALSE(ReadFirstIcon(short_source));
}

}  // namespace
}  // namespace tvx
