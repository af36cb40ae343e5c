#include "detect/pe_icon.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/fd.h"

namespace tvx {
namespace {

constexpr uint32_t kRtIcon = 3;
constexpr uint32_t kRtGroupIcon = 14;
constexpr uint32_t kHighBit = 0x80000000u;
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;
constexpr size_t kInfoHeaderSize = 40;
constexpr size_t kIconFileHeaderSize = 22;
// Icons are at most 256 pixels a side; anything claiming more is not an icon we compare.
constexpr uint32_t kMaxIconSide = 256;
// A file grows by at least this much per read, so small reads do not become many system calls.
constexpr size_t kReadChunk = 64 * 1024;

uint16_t U16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

uint32_t U32(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
         static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

void Put16(std::string& out, uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

void Put32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void Set32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

struct Section {
  uint32_t virtual_address = 0;
  uint32_t raw_size = 0;
  uint32_t raw_offset = 0;
};

struct DataEntry {
  uint32_t rva = 0;
  uint32_t size = 0;
};

// The headers of a PE image and reads by relative virtual address through its section table.
class PeImage {
 public:
  explicit PeImage(PeSource& source) : source_(source) {}

  // False when the bytes are no PE image or it has no resource directory.
  bool ParseHeaders();

  // Reads `out.size()` bytes at an RVA that lies wholly in one section's file data.
  bool ReadRva(uint64_t rva, std::span<uint8_t> out);

  // The data entry of a resource: the type `type_id`, the name `name_id` (the first name when
  // none is given) and the first language. The resource tree has exactly three levels and each
  // step reads one fixed level, so a directory that points back at itself cannot loop.
  std::optional<DataEntry> FindResource(uint32_t type_id, std::optional<uint32_t> name_id);

 private:
  // The target of a directory entry: the ID entry `id`, or the first entry when none is given.
  // `want_directory` says whether the entry must lead to a further directory or to data.
  std::optional<uint32_t> FindEntry(uint32_t dir_offset, std::optional<uint32_t> id,
                                    bool want_directory);

  PeSource& source_;
  std::vector<Section> sections_;
  uint32_t resource_rva_ = 0;
};

bool PeImage::ParseHeaders() {
  std::array<uint8_t, 64> dos{};
  if (!source_.Read(0, dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
  uint64_t pe_at = U32(dos, 0x3C);
  std::array<uint8_t, 24> coff{};
  if (!source_.Read(pe_at, coff)) return false;
  if (coff[0] != 'P' || coff[1] != 'E' || coff[2] != 0 || coff[3] != 0) return false;
  uint16_t section_count = U16(coff, 6);
  uint16_t optional_size = U16(coff, 20);

  uint64_t optional_at = pe_at + coff.size();
  std::array<uint8_t, 2> magic{};
  if (!source_.Read(optional_at, magic)) return false;
  size_t count_at = 0;
  switch (U16(magic, 0)) {
    case 0x10B:
      count_at = 92;
      break;  // PE32
    case 0x20B:
      count_at = 108;
      break;  // PE32+
    default:
      return false;
  }
  size_t resource_dir_at = count_at + 4 + 2 * 8;  // data directory 2: resources
  if (optional_size < resource_dir_at + 8) return false;
  std::vector<uint8_t> optional(resource_dir_at + 8);
  if (!source_.Read(optional_at, optional)) return false;
  if (U32(optional, count_at) < 3) return false;
  resource_rva_ = U32(optional, resource_dir_at);
  if (resource_rva_ == 0) return false;

  uint64_t table_at = optional_at + optional_size;
  for (uint16_t i = 0; i < section_count; ++i) {
    std::array<uint8_t, 40> header{};
    if (!source_.Read(table_at + uint64_t{i} * header.size(), header)) return false;
    sections_.push_back({U32(header, 12), U32(header, 16), U32(header, 20)});
  }
  return true;
}

bool PeImage::ReadRva(uint64_t rva, std::span<uint8_t> out) {
  for (const Section& section : sections_) {
    uint64_t start = section.virtual_address;
    uint64_t end = start + section.raw_size;
    if (rva >= start && rva + out.size() <= end) {
      return source_.Read(section.raw_offset + (rva - start), out);
    }
  }
  return false;
}

std::optional<uint32_t> PeImage::FindEntry(uint32_t dir_offset, std::optional<uint32_t> id,
                                           bool want_directory) {
  uint64_t dir_rva = uint64_t{resource_rva_} + dir_offset;
  std::array<uint8_t, 16> header{};
  if (!ReadRva(dir_rva, header)) return std::nullopt;
  uint32_t named = U16(header, 12);
  uint32_t total = named + U16(header, 14);
  // Named entries come first; an ID is looked for among the ID entries only.
  for (uint32_t i = id ? named : 0; i < total; ++i) {
    std::array<uint8_t, 8> entry{};
    if (!ReadRva(dir_rva + header.size() + uint64_t{i} * entry.size(), entry)) return std::nullopt;
    if (id && U32(entry, 0) != *id) continue;
    uint32_t target = U32(entry, 4);
    if (((target & kHighBit) != 0) != want_directory) return std::nullopt;
    return target & ~kHighBit;
  }
  return std::nullopt;
}

std::optional<DataEntry> PeImage::FindResource(uint32_t type_id, std::optional<uint32_t> name_id) {
  auto names = FindEntry(0, type_id, true);
  if (!names) return std::nullopt;
  auto languages = FindEntry(*names, name_id, true);
  if (!languages) return std::nullopt;
  auto data = FindEntry(*languages, std::nullopt, false);
  if (!data) return std::nullopt;
  std::array<uint8_t, 16> entry{};
  if (!ReadRva(uint64_t{resource_rva_} + *data, entry)) return std::nullopt;
  return DataEntry{U32(entry, 0), U32(entry, 4)};
}

// The RT_ICON id of the group's 32x32 image, else of its first image.
std::optional<uint32_t> ChooseImage(PeImage& image, const DataEntry& group) {
  std::array<uint8_t, 6> header{};
  if (group.size < header.size() || !image.ReadRva(group.rva, header)) return std::nullopt;
  if (U16(header, 0) != 0 || U16(header, 2) != 1) return std::nullopt;
  constexpr size_t kEntrySize = 14;
  uint32_t count = std::min<uint32_t>(U16(header, 4), (group.size - 6) / kEntrySize);
  std::optional<uint32_t> first;
  for (uint32_t i = 0; i < count; ++i) {
    std::array<uint8_t, kEntrySize> entry{};
    if (!image.ReadRva(uint64_t{group.rva} + 6 + uint64_t{i} * kEntrySize, entry)) break;
    uint32_t id = U16(entry, 12);
    if (entry[0] == 32 && entry[1] == 32) return id;
    if (!first) first = id;
  }
  return first;
}

// Reads the DIB of an RT_ICON resource and lays it out as the icon file holds it.
std::optional<IconImage> ReadIconDib(PeImage& image, const DataEntry& data) {
  std::array<uint8_t, kInfoHeaderSize> header{};
  if (data.size < header.size() || !image.ReadRva(data.rva, header)) return std::nullopt;
  // PNG-compressed images start with the PNG signature where a header size would be.
  if (header[0] == 0x89 && header[1] == 'P' && header[2] == 'N' && header[3] == 'G') {
    return std::nullopt;
  }
  uint32_t header_size = U32(header, 0);
  auto width = static_cast<int32_t>(U32(header, 4));
  auto dib_height = static_cast<int32_t>(U32(header, 8));
  uint16_t planes = U16(header, 12);
  uint16_t bit_count = U16(header, 14);
  uint32_t compression = U32(header, 16);
  uint32_t colours_used = U32(header, 32);
  if (header_size < kInfoHeaderSize || header_size > data.size) return std::nullopt;
  if (width < 1 || static_cast<uint32_t>(width) > kMaxIconSide) return std::nullopt;
  if (dib_height < 2 || dib_height % 2 != 0 ||
      static_cast<uint32_t>(dib_height / 2) > kMaxIconSide) {
    return std::nullopt;
  }
  static constexpr std::array<uint16_t, 6> kDepths = {1, 4, 8, 16, 24, 32};
  if (std::find(kDepths.begin(), kDepths.end(), bit_count) == kDepths.end()) return std::nullopt;
  bool bit_fields = compression == kBiBitfields;
  if (compression != kBiRgb && !(bit_fields && (bit_count == 16 || bit_count == 32))) {
    return std::nullopt;
  }

  uint32_t w = static_cast<uint32_t>(width);
  uint32_t h = static_cast<uint32_t>(dib_height / 2);
  // Where the pixels start, by the rule the system itself uses for a packed DIB: the header (at
  // least 40 bytes plus the three masks for bit fields), then biClrUsed colours (at most 256),
  // or 2^depth colours up to 8 bits per pixel when biClrUsed is 0.
  uint32_t stored_colours = std::min<uint32_t>(colours_used, 256);
  if (stored_colours == 0 && bit_count <= 8) stored_colours = 1u << bit_count;
  uint64_t pixels_at = std::max<uint64_t>(header_size, bit_fields ? kInfoHeaderSize + 12 : 0) +
                       uint64_t{stored_colours} * 4;
  // The icon file holds 2^depth colours unless the header names fewer, and no table above 8.
  uint32_t table_colours = 0;
  if (bit_count <= 8) {
    table_colours = 1u << bit_count;
    if (colours_used != 0 && colours_used < table_colours) table_colours = colours_used;
  }
  uint64_t colour_stride = (uint64_t{w} * bit_count + 31) / 32 * 4;
  uint64_t mask_stride = (uint64_t{w} + 31) / 32 * 4;
  uint64_t colour_size = colour_stride * h;
  uint64_t mask_size = mask_stride * h;
  if (pixels_at + colour_size > data.size) return std::nullopt;

  IconImage icon;
  icon.width = w;
  icon.height = h;
  icon.planes = planes;
  icon.bit_count = bit_count;
  size_t extra_size = bit_fields ? 12 : size_t{table_colours} * 4;
  icon.dib.resize(kInfoHeaderSize + extra_size + colour_size + mask_size);
  std::copy(header.begin(), header.end(), icon.dib.begin());
  Set32(icon.dib, 0, kInfoHeaderSize);
  Set32(icon.dib, 8, 2 * h);
  std::span<uint8_t> out(icon.dib);
  if (bit_fields) {
    // The three masks follow a 40-byte header and are part of a longer one: bytes 40 to 51.
    if (!image.ReadRva(uint64_t{data.rva} + kInfoHeaderSize, out.subspan(kInfoHeaderSize, 12))) {
      return std::nullopt;
    }
  } else if (table_colours > 0) {
    uint64_t table_at = pixels_at - uint64_t{stored_colours} * 4;
    if (!image.ReadRva(uint64_t{data.rva} + table_at, out.subspan(kInfoHeaderSize, extra_size))) {
      return std::nullopt;
    }
  }
  size_t colour_at = kInfoHeaderSize + extra_size;
  if (!image.ReadRva(uint64_t{data.rva} + pixels_at, out.subspan(colour_at, colour_size))) {
    return std::nullopt;
  }
  // A mask cut short by the resource's size is completed with zero (opaque) bits: 32-bit images
  // that carry their transparency in the alpha channel often come without one.
  uint64_t mask_at = pixels_at + colour_size;
  uint64_t mask_present =
      data.size > mask_at ? std::min<uint64_t>(mask_size, data.size - mask_at) : 0;
  if (mask_present > 0 && !image.ReadRva(uint64_t{data.rva} + mask_at,
                                         out.subspan(colour_at + colour_size, mask_present))) {
    return std::nullopt;
  }
  return icon;
}

}  // namespace

bool SpanPeSource::Read(uint64_t offset, std::span<uint8_t> out) {
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
  std::copy_n(bytes_.begin() + static_cast<ptrdiff_t>(offset), out.size(), out.begin());
  return true;
}

bool FilePeSource::Read(uint64_t offset, std::span<uint8_t> out) {
  if (offset > limit_ || out.size() > limit_ - offset) return false;
  uint64_t end = offset + out.size();
  while (buffer_.size() < end && !at_end_) {
    uint64_t grow = std::max<uint64_t>(kReadChunk, end - buffer_.size());
    grow = std::min<uint64_t>(grow, limit_ - buffer_.size());
    size_t old_size = buffer_.size();
    buffer_.resize(old_size + grow);
    int64_t n = ReadFully(fd_, buffer_.data() + old_size, grow);
    buffer_.resize(old_size + static_cast<size_t>(std::max<int64_t>(n, 0)));
    if (n < 0 || static_cast<uint64_t>(n) < grow) at_end_ = true;
  }
  if (end > buffer_.size()) return false;
  std::copy_n(buffer_.begin() + static_cast<ptrdiff_t>(offset), out.size(), out.begin());
  return true;
}

std::optional<IconImage> ReadFirstIcon(PeSource& source) {
  PeImage image(source);
  if (!image.ParseHeaders()) return std::nullopt;
  auto group = image.FindResource(kRtGroupIcon, std::nullopt);
  if (!group) return std::nullopt;
  auto icon_id = ChooseImage(image, *group);
  if (!icon_id) return std::nullopt;
  auto data = image.FindResource(kRtIcon, *icon_id);
  if (!data) return std::nullopt;
  return ReadIconDib(image, *data);
}

std::optional<IconImage> ReadFirstIcon(std::span<const uint8_t> program) {
  SpanPeSource source(program);
  return ReadFirstIcon(source);
}

std::string IconFileBytes(const IconImage& image) {
  std::string out;
  out.reserve(kIconFileHeaderSize + image.dib.size());
  Put16(out, 0);
  Put16(out, 1);  // an icon
  Put16(out, 1);  // one image
  out += static_cast<char>(image.width & 0xFF);
  out += static_cast<char>(image.height & 0xFF);
  // Where the icon directory has colour count and reserved bytes, this layout holds one word:
  // planes times bits per pixel; the planes and bit count words stay 0.
  Put16(out, static_cast<uint16_t>(image.planes * image.bit_count));
  Put16(out, 0);
  Put16(out, 0);
  Put32(out, static_cast<uint32_t>(image.dib.size()));
  Put32(out, kIconFileHeaderSize);
  out.append(reinterpret_cast<const char*>(image.dib.data()), image.dib.size());
  return out;
}

}  // namespace tvx
