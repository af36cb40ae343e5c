#include "net/updater.h"

#include "platform/native_fs.h"
#include "platform/spawn.h"

namespace tvx {

bool StartUpdater(const std::string& program_folder) {
  std::string updater = program_folder + std::string(kUpdaterProgram);
  if (!IsRunnableNativeFile(updater)) return false;
  // env -C starts it in the program folder without a shell between.
  return LaunchDetached({"env", "-C", program_folder, updater, std::string(kUpdaterParameter)});
}

}  // namespace tvx
