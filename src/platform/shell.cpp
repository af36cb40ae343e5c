/*
 * Hands targets to the desktop. ShellOpen passes a path or address to xdg-open through
 * LaunchDetached when a display variable is set. ShowItemInFileManager calls the file manager's
 * ShowItems method through gdbus with a five-second limit. Failing that, it opens the parent
 * folder through ShellOpen.
 */
#include "platform/shell.h"

#include <cstdlib>

#include "platform/spawn.h"

namespace tvx {

namespace {

// A file URI for the file manager: every byte outside the unreserved set and '/' is escaped.
std::string FileUri(const std::string& native_path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : native_path) {
    // Only the unreserved characters and '/' pass as they are; a space, for example, becomes %20.
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      // High nibble, then low nibble: byte 0xC3 becomes "%C3".
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

// "a/b" gives "a", "/x" gives "/", and a bare "x" gives ".".
std::string ParentFolder(const std::string& native_path) {
  size_t slash = native_path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return native_path.substr(0, slash);
}

}  // namespace

bool HasDesktopSession() {
  const char* display = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  return (display != nullptr && *display != '\0') || (wayland != nullptr && *wayland != '\0');
}

bool ShellOpen(const std::string& target) {
  if (target.empty() || !HasDesktopSession()) return false;
  // A leading '-' would be read as an option by the handler.
  if (target.front() == '-') return false;
  return LaunchDetached({"xdg-open", target});
}

bool ShowItemInFileManager(const std::string& native_path) {
  if (native_path.empty() || !HasDesktopSession()) return false;
  // The array holds the single file URI; the trailing empty argument is ShowItems' second,
  // startup-id parameter.
  ProgramResult shown =
      RunProgram({"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1",
                  "--object-path", "/org/freedesktop/FileManager1", "--method",
                  "org.freedesktop.FileManager1.ShowItems", "['" + FileUri(native_path) + "']", ""},
                 std::chrono::seconds(5));
  // Anything else falls back to opening the folder: gdbus not found or not started, a non-zero
  // exit, or a time-out.
  if (shown.started && shown.exit_code == 0) return true;
  return ShellOpen(ParentFolder(native_path));
}

}  // namespace tvx
