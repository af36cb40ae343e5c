#include "platform/xdg_autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/error.h"
#include "platform/fd.h"

namespace tvx {

namespace {

// One argument of an Exec line: quoted, with the characters the desktop-entry rules reserve
// escaped; '%' is doubled since a lone one starts a field code. The whole line is a string value,
// whose own escape doubles each backslash once more.
std::string ExecArgument(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";  // Exec's escaping backslash, escaped again
    } else if (c == '\\') {
      quoted += "\\\\\\\\";  // Exec's two backslashes, each escaped again
      continue;
    } else if (c == '%') {
      quoted += '%';
    }
    quoted += c;
  }
  return quoted + "\"";
}

// Names of the entry's value lines cannot hold line breaks; a program path with one is refused.
bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

std::string XdgAutostartFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/autostart/";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.config/autostart/";
  return "";
}

std::string XdgAutostartEntry(const std::string& program, const std::vector<std::string>& args) {
  std::string exec = ExecArgument(program);
  for (const std::string& arg : args) exec += " " + ExecArgument(arg);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tornavex\n"
         "Exec=" +
         exec +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

void WriteXdgAutostartEntry(const std::string& program, const std::vector<std::string>& args) {
  std::string folder = XdgAutostartFolder();
  std::string path = folder + std::string(kAutostartEntryName);
  bool bad_text = HasLineBreak(program);
  for (const std::string& arg : args) bad_text = bad_text || HasLineBreak(arg);
  if (folder.empty() || bad_text) throw Error("Unable to write to " + path);
  std::string parent = folder.substr(0, folder.size() - 1);
  parent = parent.substr(0, parent.rfind('/'));
  ::mkdir(parent.c_str(), 0700);
  ::mkdir(folder.c_str(), 0700);
  if (!WriteFileAtomic(path, XdgAutostartEntry(program, args), 0644)) {
    throw Error("Unable to write to " + path);
  }
}

void RemoveXdgAutostartEntry() {
  std::string folder = XdgAutostartFolder();
  if (folder.empty()) return;
  std::string path = folder + std::string(kAutostartEntryName);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw Error("Unable to delete " + path);
  }
}

bool XdgAutostartEntryExists() {
  std::string folder = XdgAutostartFolder();
  struct stat st {};
  return !folder.empty() && ::lstat((folder + std::string(kAutostartEntryName)).c_str(), &st) == 0;
}

}  // namespace tvx
