// Small Windows programs for tests: a PE32 (or PE32+) image with one code section and, when
// asked, a resource section holding RT_ICON and RT_GROUP_ICON entries; and icon images to put
// in it (a folder picture and a plain one).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tvx::testing {

// One RT_ICON resource and the entry a group gives it.
struct PeIcon {
  uint16_t id = 1;
  std::string dib;  // bitmap information header (doubled height), table, colour rows, mask rows
  uint8_t width = 32;
  uint8_t height = 32;
  uint16_t bit_count = 4;
};

struct PeBuildOptions {
  std::vector<PeIcon> icons;
  // Each group is one RT_GROUP_ICON (ids 1, 2, ... in order) listing icon ids in entry order.
  std::vector<std::vector<uint16_t>> groups;
  bool pe32_plus = false;
  std::string overlay;  // bytes after the last section (an installer's appended archive)
};

// Where the builder put things, so tests can damage them on purpose.
struct PeLayout {
  size_t pe_header = 0;        // file offset of "PE\0\0"
  size_t optional_header = 0;  // file offset of the optional header
  size_t section_table = 0;
  size_t resource_offset = 0;  // file offset of the resource section (0 when there is none)
  uint32_t resource_rva = 0;
  size_t resource_size = 0;
};

std::string BuildPe(const PeBuildOptions& options, PeLayout* layout = nullptr);

// A 16-colour DIB of a yellow folder, `size` pixels a side.
std::string FolderIconDib(int size);
// A 16-colour DIB of something else (a blue disc), `size` pixels a side.
std::string DiscIconDib(int size);

// A program whose icon group holds a 16x16 and a 32x32 folder picture (in that order).
std::string FolderIconProgram();
// The same program with a disc picture instead.
std::string DiscIconProgram();
// A program without resources.
std::string ProgramWithoutIcon();

}  // namespace tvx::testing
