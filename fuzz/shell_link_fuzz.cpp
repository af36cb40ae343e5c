// Feeds arbitrary bytes to the shortcut reader: it must refuse or read them without touching a
// byte outside the input, and every text it gives back stays within its cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "data/shell_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto link = tvx::ParseShellLink(bytes);
  if (link) {
    for (const std::string* text :
         {&link->target_path, &link->arguments, &link->working_folder, &link->description,
          &link->relative_path, &link->icon_location}) {
      if (text->size() > tvx::kMaxShellLinkText) std::abort();
    }
  }
  return 0;
}
