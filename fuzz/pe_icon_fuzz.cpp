// Feeds arbitrary bytes as a program to the icon reader: no crash, no hang, no read outside the
// bytes, and an icon that comes out always lays out as its own size says.
#include <stdlib.h>

#include <cstdint>
#include <span>

#include "detect/pe_icon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<tvx::IconImage> icon = tvx::ReadFirstIcon(std::span(data, size));
  if (!icon) return 0;
  if (icon->width == 0 || icon->width > 256 || icon->height == 0 || icon->height > 256) abort();
  std::string file = tvx::IconFileBytes(*icon);
  if (file.size() != 22 + icon->dib.size()) abort();
  return 0;
}
