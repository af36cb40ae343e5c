// The first icon of a Windows program, read from its PE resources (RT_GROUP_ICON -> RT_ICON),
// and the icon file the folder-icon codes are computed over. Every byte read is outside data.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tvx {

// One icon image as a program carries it: a DIB (bitmap information header with the doubled
// height, colour table or bit-field masks, colour pixels, mask pixels).
struct IconImage {
  uint32_t width = 0;
  uint32_t height = 0;  // of the icon, not the doubled height of the DIB
  uint16_t planes = 0;
  uint16_t bit_count = 0;
  // The 40-byte header, then the table (or masks), the colour rows and the mask rows.
  std::vector<uint8_t> dib;
};

// Random access to the bytes of a program. Read fails (false) for any range it does not hold.
class PeSource {
 public:
  virtual ~PeSource() = default;
  virtual bool Read(uint64_t offset, std::span<uint8_t> out) = 0;
};

// A program already in memory.
class SpanPeSource : public PeSource {
 public:
  explicit SpanPeSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool Read(uint64_t offset, std::span<uint8_t> out) override;

 private:
  std::span<const uint8_t> bytes_;
};

// A program read from an open regular file, front to back and only as far as a read asks
// for; never beyond `limit` bytes.
class FilePeSource : public PeSource {
 public:
  FilePeSource(int fd, uint64_t limit) : fd_(fd), limit_(limit) {}
  bool Read(uint64_t offset, std::span<uint8_t> out) override;

 private:
  int fd_;
  uint64_t limit_;
  std::vector<uint8_t> buffer_;
  bool at_end_ = false;
};

// How far into a program file the icon reader goes: resources beyond it are not looked for.
inline constexpr uint64_t kIconReadLimit = 64ull * 1024 * 1024;

// The program's first icon: the first RT_GROUP_ICON in resource order (first name, first
// language), its 32x32 image when it has one, else its first image. nullopt when the bytes are
// no PE file, have no icon, or the chosen image is malformed or not a DIB (a PNG image).
std::optional<IconImage> ReadFirstIcon(PeSource& source);
std::optional<IconImage> ReadFirstIcon(std::span<const uint8_t> program);

// The icon file of one image, in the layout the folder-icon codes are computed over:
// a 6-byte header, one 16-byte entry (width, height, planes x bits per pixel, the size of the
// image and its offset 22), then the DIB.
std::string IconFileBytes(const IconImage& image);

}  // namespace tvx
