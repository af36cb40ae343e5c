// The desktop's own handlers: opening a folder, file or web address the way a double click would,
// and showing a file selected in the file manager.
#pragma once

#include <string>

namespace tvx {

// Opens a native folder or file, or an http(s) address, with `xdg-open`, without a shell and
// without waiting. False when no desktop handler could be started (no display, no xdg-open).
bool ShellOpen(const std::string& target);

// Shows a native file selected in the file manager (org.freedesktop.FileManager1.ShowItems over
// the session bus); where no file manager offers that, opens the file's folder instead.
bool ShowItemInFileManager(const std::string& native_path);

// True when a graphical session is reachable (DISPLAY or WAYLAND_DISPLAY is set).
bool HasDesktopSession();

}  // namespace tvx
