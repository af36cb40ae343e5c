#include "platform/desktop_autorun.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/spawn.h"

namespace tvx {
namespace {

constexpr const char* kSchema = "org.gnome.desktop.media-handling";
constexpr const char* kKey = "autorun-never";
constexpr auto kLimit = std::chrono::seconds(5);

// Without a session bus gsettings falls back to a memory store and the change is lost at once.
bool HasSessionBus() {
  const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && address[0] != '\0') return true;
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return false;
  struct stat st {};
  return stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

bool GnomeAutorunSwitch::SetNeverAutorun(bool never) {
  if (!HasSessionBus() || !ProgramExists("gsettings")) return false;
  // Exit status 1 (and no "true") when the schema is not installed or the key is locked down.
  ProgramResult writable = RunProgram({"gsettings", "writable", kSchema, kKey}, kLimit);
  if (writable.exit_code != 0 || writable.output.rfind("true", 0) != 0) return false;
  ProgramResult set =
      RunProgram({"gsettings", "set", kSchema, kKey, never ? "true" : "false"}, kLimit);
  return set.exit_code == 0;
}

}  // namespace tvx
