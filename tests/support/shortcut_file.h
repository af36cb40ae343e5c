// Shortcut (.lnk) files for tests: a minimal shell link with a local target path and arguments,
// as Windows writes one for a program on a drive.
#pragma once

#include <string>
#include <string_view>

namespace tvx::testing {

// The bytes of a shortcut to `target` (a full Windows path, "C:\Windows\System32\cmd.exe")
// started with `arguments` (none when empty).
std::string ShortcutBytes(std::string_view target, std::string_view arguments = "");

}  // namespace tvx::testing
