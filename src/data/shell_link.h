// Shortcut (.lnk) files: a bounds-checked reader of the shell-link format that gives the
// shortcut's target path, arguments, folders, icon and the target's find data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tvx {

class Machine;

// What a shortcut says. Texts are UTF-8 and at most kMaxShellLinkText bytes each.
struct ShellLink {
  std::string link_path;  // the shortcut file itself (ResolveShortcut)
  std::string target_path;
  std::string arguments;
  std::string working_folder;
  std::string description;
  std::string relative_path;
  std::string icon_location;
  int32_t icon_index = 0;
  uint16_t hot_key = 0;
  uint32_t show_command = 1;  // SW_SHOWNORMAL
  // The target's find data as the shortcut remembers it.
  uint32_t file_attributes = 0;
  uint32_t file_size = 0;
  uint64_t creation_time = 0;  // FILETIME
  uint64_t access_time = 0;
  uint64_t write_time = 0;
};

// The longest text kept (a buffer of 1,025 bytes with its terminating NUL); longer texts are cut
// at a character boundary.
inline constexpr size_t kMaxShellLinkText = 1024;
// Larger files are no shortcuts.
inline constexpr size_t kMaxShellLinkFile = 1 << 20;

// Reads the bytes of a shortcut. The target path comes from the link information (the network
// path first, then the local base path, each with the common suffix), else from the item-ID list
// (a drive and its file and folder items), else from the environment-variable block. nullopt
// when the bytes are no shell link or a part of it is damaged (a field that runs past its block,
// an offset outside the file or back into a header); `error` then says which.
std::optional<ShellLink> ParseShellLink(std::string_view bytes, std::string* error = nullptr);

// Reads a shortcut file (Windows view or native path, never through a link). Raises tvx::Error
// naming the file when it cannot be read or is no shortcut.
ShellLink ResolveShortcut(const Machine& machine, std::string_view path);

}  // namespace tvx
