/*
 * Builds minimal Windows PE executables in memory for tests: a header page, one .text section
 * holding a single ret, an optional .rsrc section with icon and icon-group resources, and any
 * overlay bytes after. BuildPe gathers resources into a type, id, data tree, lays it out with
 * BuildResources, then writes the DOS, COFF and optional headers and the section table, reporting
 * offsets through PeLayout when asked. Dib4 draws 4-bit icon images from a pixel function; the
 * folder and disc icons and their two-size programs are built on it.
 */
#include "support/pe_builder.h"

#include <algorithm>
#include <map>

namespace tvx::testing {
namespace {

// Resource type ids of single icons and icon groups; 0x409 is the US English language id.
constexpr uint32_t kRtIcon = 3;
constexpr uint32_t kRtGroupIcon = 14;
constexpr uint32_t kFileAlignment = 0x200;
constexpr uint32_t kSectionAlignment = 0x1000;
constexpr uint32_t kLanguage = 0x409;

// Writes little-endian into bytes that already exist, so the caller must have sized the string.
void Put16(std::string& out, size_t at, uint16_t value) {
  out[at] = static_cast<char>(value & 0xFF);
  out[at + 1] = static_cast<char>(value >> 8);
}

void Put32(std::string& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void Append16(std::string& out, uint16_t value) {
  out.append(2, '\0');
  Put16(out, out.size() - 2, value);
}

void Append32(std::string& out, uint32_t value) {
  out.append(4, '\0');
  Put32(out, out.size() - 4, value);
}

// AlignUp(0x201, 0x200) gives 0x400; 0 stays 0.
uint32_t AlignUp(uint32_t value, uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// The resource section: the three directory levels (type, name, language), the data entries,
// then the data, with every offset relative to the section's start at `rva`.
std::string BuildResources(const std::map<uint32_t, std::map<uint32_t, std::string>>& tree,
                           uint32_t rva) {
  // A directory is a 16-byte header plus one 8-byte entry per child.
  auto dir_size = [](size_t entries) { return 16 + 8 * entries; };
  size_t leaves = 0;
  size_t type_dirs = 0;
  for (const auto& [type, names] : tree) {
    type_dirs += dir_size(names.size());
    leaves += names.size();
  }
  size_t root_size = dir_size(tree.size());
  // One type with two icons gives root 24 bytes, type directory 32, language directories at 56
  // (two of 24), data entries at 104 and data at 136.
  size_t lang_dirs_at = root_size + type_dirs;
  size_t entries_at = lang_dirs_at + leaves * dir_size(1);
  size_t data_at = entries_at + leaves * 16;

  std::string out(data_at, '\0');
  // Only the id-entry count at offset 14 is set; all other header fields stay zero.
  auto write_dir_header = [&](size_t at, size_t ids) { Put16(out, at + 14, uint16_t(ids)); };
  write_dir_header(0, tree.size());
  size_t type_at = root_size;
  size_t leaf = 0;
  size_t type_index = 0;
  for (const auto& [type, names] : tree) {
    Put32(out, 16 + 8 * type_index, type);
    // The high bit marks the offset as pointing to a subdirectory.
    Put32(out, 16 + 8 * type_index + 4, 0x80000000u | uint32_t(type_at));
    write_dir_header(type_at, names.size());
    size_t name_index = 0;
    for (const auto& [id, data] : names) {
      size_t lang_at = lang_dirs_at + leaf * dir_size(1);
      size_t entry_at = entries_at + leaf * 16;
      Put32(out, type_at + 16 + 8 * name_index, id);
      Put32(out, type_at + 16 + 8 * name_index + 4, 0x80000000u | uint32_t(lang_at));
      write_dir_header(lang_at, 1);
      Put32(out, lang_at + 16, kLanguage);
      // Without the high bit the language entry points to a data entry; offsets here are relative
      // to the section, while the data entry holds an RVA.
      Put32(out, lang_at + 20, uint32_t(entry_at));
      while (out.size() % 8 != 0) out += '\0';
      Put32(out, entry_at, rva + uint32_t(out.size()));
      Put32(out, entry_at + 4, uint32_t(data.size()));
      out += data;
      ++name_index;
      ++leaf;
    }
    type_at += dir_size(names.size());
    ++type_index;
  }
  return out;
}

// Builds an icon group: reserved 0, type 1, a count, then one 14-byte entry per id; an id with no
// matching icon gets a default PeIcon's fields, and width and height are cut to one byte.
std::string GroupData(const std::vector<uint16_t>& ids, const std::vector<PeIcon>& icons) {
  std::string out;
  Append16(out, 0);
  Append16(out, 1);
  Append16(out, uint16_t(ids.size()));
  for (uint16_t id : ids) {
    auto icon =
        std::find_if(icons.begin(), icons.end(), [&](const PeIcon& i) { return i.id == id; });
    PeIcon fallback;
    const PeIcon& entry = icon != icons.end() ? *icon : fallback;
    out += char(entry.width);
    out += char(entry.height);
    // The colour count is 2 to the bit count below 8 bits, so 4 bits give 16; 8 or more give 0.
    out += char(entry.bit_count < 8 ? 1 << entry.bit_count : 0);
    out += '\0';
    Append16(out, 1);
    Append16(out, entry.bit_count);
    Append32(out, uint32_t(entry.dib.size()));
    Append16(out, id);
  }
  return out;
}

// A 4-bit DIB with a 16-colour table; `colour_of(x, y)` gives the palette index of a pixel
// (y = 0 is the top row) or -1 for a transparent one.
template <typename ColourOf>
std::string Dib4(int size, const std::vector<uint32_t>& palette, ColourOf colour_of) {
  std::string out;
  // Rows are padded to 4 bytes: size 16 gives strides 8 and 4, size 32 gives 16 and 4.
  uint32_t colour_stride = (uint32_t(size) * 4 + 31) / 32 * 4;
  uint32_t mask_stride = (uint32_t(size) + 31) / 32 * 4;
  Append32(out, 40);
  Append32(out, uint32_t(size));
  // The height is doubled because an icon DIB stacks the colour image and the AND mask.
  Append32(out, uint32_t(2 * size));
  Append16(out, 1);
  Append16(out, 4);
  Append32(out, 0);  // BI_RGB
  Append32(out, (colour_stride + mask_stride) * uint32_t(size));
  Append32(out, 0);
  Append32(out, 0);
  Append32(out, 0);
  Append32(out, 0);
  for (int i = 0; i < 16; ++i) Append32(out, i < int(palette.size()) ? palette[i] : 0);
  std::string colour(colour_stride * size, '\0');
  std::string mask(mask_stride * size, '\0');
  for (int row = 0; row < size; ++row) {
    int y = size - 1 - row;  // rows are stored bottom-up
    for (int x = 0; x < size; ++x) {
      int index = colour_of(x, y);
      if (index < 0) {
        // A set mask bit makes the pixel transparent and its colour index 0; the leftmost pixel
        // takes the byte's top bit.
        mask[row * mask_stride + x / 8] |= char(0x80 >> (x % 8));
        index = 0;
      }
      char& byte = colour[row * colour_stride + x / 2];
      // Even columns take the high nibble, odd ones the low.
      byte |= char(x % 2 == 0 ? index << 4 : index);
    }
  }
  return out + colour + mask;
}

std::string TextSection() {
  std::string text(kFileAlignment, '\0');
  text[0] = char(0xC3);  // ret
  return text;
}

}  // namespace

std::string BuildPe(const PeBuildOptions& options, PeLayout* layout) {
  std::map<uint32_t, std::map<uint32_t, std::string>> tree;
  for (const PeIcon& icon : options.icons) tree[kRtIcon][icon.id] = icon.dib;
  for (size_t i = 0; i < options.groups.size(); ++i) {
    tree[kRtGroupIcon][uint32_t(i + 1)] = GroupData(options.groups[i], options.icons);
  }
  // With no icons and no groups there is no .rsrc and only one section.
  bool has_resources = !tree.empty();

  const uint32_t text_rva = kSectionAlignment;
  const uint32_t rsrc_rva = 2 * kSectionAlignment;
  std::string resources = has_resources ? BuildResources(tree, rsrc_rva) : "";
  uint32_t rsrc_raw_size = AlignUp(uint32_t(resources.size()), kFileAlignment);
  // Padded to the file alignment so the overlay starts right after the raw section.
  resources.resize(rsrc_raw_size, '\0');

  const size_t pe_at = 0x40;
  const size_t optional_at = pe_at + 24;
  const uint16_t optional_size = options.pe32_plus ? 240 : 224;
  const size_t table_at = optional_at + optional_size;
  const uint16_t sections = has_resources ? 2 : 1;
  const uint32_t headers_size = kFileAlignment;
  const uint32_t text_offset = headers_size;
  const uint32_t rsrc_offset = text_offset + kFileAlignment;
  // 0x2000 plus the resources rounded up to 0x1000; without resources 0x2000, the end of .text.
  const uint32_t image_size =
      rsrc_rva + (has_resources ? AlignUp(rsrc_raw_size, kSectionAlignment) : 0);

  std::string out(headers_size, '\0');
  out[0] = 'M';
  out[1] = 'Z';
  // Offset 0x3C holds the position of the PE signature, written at 0x40.
  Put32(out, 0x3C, uint32_t(pe_at));
  out.replace(pe_at, 4, std::string("PE\0\0", 4));
  // x64 or i386 machine; the characteristics mark an executable image, large-address-aware for
  // PE32+ and 32-bit for PE32.
  Put16(out, pe_at + 4, options.pe32_plus ? 0x8664 : 0x14C);
  Put16(out, pe_at + 6, sections);
  Put16(out, pe_at + 20, optional_size);
  Put16(out, pe_at + 22, options.pe32_plus ? 0x0022 : 0x0102);

  size_t o = optional_at;
  Put16(out, o, options.pe32_plus ? 0x20B : 0x10B);
  Put32(out, o + 4, kFileAlignment);  // size of code
  Put32(out, o + 16, text_rva);       // entry point
  Put32(out, o + 20, text_rva);       // base of code
  size_t count_at;
  if (options.pe32_plus) {
    Put32(out, o + 24, 0x40000000);  // image base (low half)
    // The data directory count sits 16 bytes later in PE32+ because its image base and stack and
    // heap sizes are 8 bytes wide.
    count_at = 108;
  } else {
    Put32(out, o + 28, 0x400000);  // image base
    count_at = 92;
  }
  Put32(out, o + 32, kSectionAlignment);
  Put32(out, o + 36, kFileAlignment);
  Put16(out, o + 40, 4);  // operating system version
  Put16(out, o + 48, 4);  // subsystem version
  Put32(out, o + 56, image_size);
  Put32(out, o + 60, headers_size);
  Put16(out, o + 68, 2);  // Windows GUI
  Put32(out, o + count_at, 16);
  if (has_resources) {
    // The resource table is data directory 2; each directory is 8 bytes and follows the 4-byte
    // count.
    Put32(out, o + count_at + 4 + 2 * 8, rsrc_rva);
    Put32(out, o + count_at + 4 + 2 * 8 + 4, rsrc_raw_size);
  }

  auto section = [&](size_t index, const char* name, uint32_t rva, uint32_t size, uint32_t offset,
                     uint32_t flags) {
    // Section headers are 40 bytes; names of up to 8 bytes go into zeroed space, and virtual and
    // raw size are the same.
    size_t at = table_at + 40 * index;
    out.replace(at, std::char_traits<char>::length(name), name);
    Put32(out, at + 8, size);
    Put32(out, at + 12, rva);
    Put32(out, at + 16, size);
    Put32(out, at + 20, offset);
    Put32(out, at + 36, flags);
  };
  // .text is code, executable and readable; .rsrc is readable initialised data.
  section(0, ".text", text_rva, kFileAlignment, text_offset, 0x60000020);
  if (has_resources) section(1, ".rsrc", rsrc_rva, rsrc_raw_size, rsrc_offset, 0x40000040);

  out += TextSection();
  out += resources;
  // The overlay follows the last section and belongs to none.
  out += options.overlay;
  if (layout) {
    layout->pe_header = pe_at;
    layout->optional_header = optional_at;
    layout->section_table = table_at;
    layout->resource_offset = has_resources ? rsrc_offset : 0;
    layout->resource_rva = has_resources ? rsrc_rva : 0;
    layout->resource_size = has_resources ? rsrc_raw_size : 0;
  }
  return out;
}

std::string FolderIconDib(int size) {
  // black, brown edge, yellow body, pale yellow tab
  std::vector<uint32_t> palette = {0x000000, 0x206080, 0x30C0F0, 0x90E8FF};
  // For size 32: margins at x 2 and 29, tab from row 6, body from row 10, bottom at row 27; the
  // tab spans only the left half.
  return Dib4(size, palette, [size](int x, int y) {
    int left = size / 16;
    int right = size - 1 - size / 16;
    int tab_top = size * 3 / 16;
    int body_top = size * 5 / 16;
    int bottom = size - 1 - size / 8;
    if (x < left || x > right || y > bottom) return -1;
    if (y < tab_top) return -1;
    if (y < body_top) return x <= size / 2 ? (y == tab_top || x == left ? 1 : 3) : -1;
    if (x == left || x == right || y == body_top || y == bottom) return 1;
    return 2;
  });
}

std::string DiscIconDib(int size) {
  std::vector<uint32_t> palette = {0x000000, 0x802000, 0xF08030};
  return Dib4(size, palette, [size](int x, int y) {
    // Doubled coordinates measured from the centre avoid half pixels: for size 16, pixel (0, 0)
    // gives dx = dy = -15.
    int dx = 2 * x + 1 - size;
    int dy = 2 * y + 1 - size;
    int r2 = dx * dx + dy * dy;
    int outer = size * size * 3 / 4;
    if (r2 > outer) return -1;
    // Pixels beyond three quarters of the limit form the edge ring with index 1.
    return r2 > outer * 3 / 4 ? 1 : 2;
  });
}

namespace {

std::string TwoSizeProgram(std::string (*dib)(int)) {
  PeBuildOptions options;
  // Icons 1 and 2 at 16 and 32 pixels with 4 bits each, joined in group 1.
  options.icons = {{1, dib(16), 16, 16, 4}, {2, dib(32), 32, 32, 4}};
  options.groups = {{1, 2}};
  return BuildPe(options);
}

}  // namespace

std::string FolderIconProgram() { return TwoSizeProgram(FolderIconDib); }
std::string DiscIconProgram() { return TwoSizeProgram(DiscIconDib); }
// Empty options give no resources, so the program has only .text.
std::string ProgramWithoutIcon() { return BuildPe({}); }

}  // namespace tvx::testing
