// The desktop's own start-with-the-session list: an entry in $XDG_CONFIG_HOME/autostart/ that
// starts a program when the user logs in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tvx {

inline constexpr std::string_view kAutostartEntryName = "tornavex.desktop";

// $XDG_CONFIG_HOME/autostart/ (default ~/.config/autostart/) with a trailing '/'; "" when
// neither XDG_CONFIG_HOME nor HOME is an absolute path.
std::string XdgAutostartFolder();

// The text of an entry that starts `program` (native path) with `args`.
std::string XdgAutostartEntry(const std::string& program, const std::vector<std::string>& args);

// Writes our entry (through a temporary file and a rename). Raises tvx::Error
// "Unable to write to <path>" when it cannot.
void WriteXdgAutostartEntry(const std::string& program, const std::vector<std::string>& args);
// Removes our entry; a missing one is fine. Raises tvx::Error when it exists and stays.
void RemoveXdgAutostartEntry();
// True when our entry exists.
bool XdgAutostartEntryExists();

}  // namespace tvx
