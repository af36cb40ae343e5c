// The small machine the cleaning tests work on: fixed drive C: (with the Windows, System32 and
// Temp folders) and removable drive E:, a program folder with private per-user settings, a
// scripted user, a Context, and the prepared definition database in the temporary folder.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "config/config_env.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

namespace tvx::testing {

struct CleanEnv {
  CleanEnv()
      : test_machine({{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}}),
        program_folder(test_machine.temp().MakeDir("prog") + "/"),
        xdg_env("XDG_CONFIG_HOME", test_machine.temp() / "xdg"),
        ctx(test_machine.machine(), ui, program_folder) {}

  Machine& machine() { return test_machine.machine(); }
  // Writes a file below a drive's folder and returns its native path.
  std::string Write(char letter, std::string_view relative, std::string_view content = "x") {
    return test_machine.temp().WriteFile(
        std::string("drives/") + letter + "/" + std::string(relative), content);
  }
  // Makes a folder below a drive's folder and returns its native path.
  std::string Dir(char letter, std::string_view relative) {
    return test_machine.temp().MakeDir(std::string("drives/") + letter + "/" +
                                       std::string(relative));
  }
  std::string Native(char letter, std::string_view relative) const {
    return test_machine.Native(letter, relative);
  }
  // The decrypted definition database, as `tvx prepare` leaves it.
  void WriteDefinitions(std::string_view ini) { Write('C', "Temp/KERNEL.DLL", ini); }

  TestMachine test_machine;
  std::string program_folder;  // native, trailing '/'
  ScopedEnv xdg_env;
  ScriptedUi ui;
  Context ctx;
};

}  // namespace tvx::testing
