#include "config/program_registry.h"

#include "base/context.h"
#include "base/error.h"
#include "platform/machine.h"
#include "platform/registry.h"

namespace tvx {
bool IsFirstRunPending(Machine& machine) {
  Registry& registry = machine.registry();
  std::optional<RegKey> key;
  try {
    key = registry.OpenKey(RegRoot::kCurrentUser, kProgramKey, true);
  } catch (const Error&) {
    // A user store that cannot be written cannot create the key: read what is there.
    key = registry.OpenKey(RegRoot::kCurrentUser, kProgramKey, false);
  }
  if (!key) return false;
  return key->GetValue("FirstRun").has_value() && !key->GetValue("NonFirst").has_value();
}

void MarkFirstRunDone(Machine& machine) {
  std::optional<RegKey> key = machine.registry().OpenKey(RegRoot::kCurrentUser, kProgramKey, true);
  if (!key || !key->SetValue(RegValue::MakeString("NonFirst", "None"))) {
    throw Error("Failed to set data for 'NonFirst'");
  }
}

std::string MainPathValue(const Machine& machine, const std::string& program_folder) {
  std::string path = machine.ToWindows(program_folder);
  bool windows_view = path.size() >= 2 && path[1] == ':';
  char separator = windows_view ? '\\' : '/';
  if (path.empty() || path.back() != separator) path += separator;
  return path;
}

void PublishInstallInfo(Machine& machine, const std::string& program_folder,
                        uint32_t window_handle) {
  std::string main_path = MainPathValue(machine, program_folder);
  for (RegRoot root : {RegRoot::kCurrentUser, RegRoot::kLocalMachine}) {
    try {
      std::optional<RegKey> key = machine.registry().OpenKey(root, kProgramKey, true);
      if (!key) continue;
      (void)key->SetValue(RegValue::MakeString("MainPath", main_path));
      (void)key->SetValue(RegValue::MakeDword("Handle", window_handle));
    } catch (const Error&) {
      // Without write access to a hive (HKLM for an ordinary user) the program simply is not
      // published there; it runs on.
    }
  }
}

void PublishInstallInfo(Context& ctx, uint32_t window_handle) {
  PublishInstallInfo(ctx.machine(), ctx.program_folder(), window_handle);
}

}  // namespace tvx
