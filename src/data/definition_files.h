// The encrypted data files beside the executable and their decrypted copies in the private
// temporary folder: the definition database as KERNEL.DLL, the engine signatures in SDB24AX.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tvx {

class Context;
class Machine;
class Ui;

// The folder below the temporary folder that holds the engine's signature files.
inline constexpr std::string_view kDataFolderName = "SDB24AX";

struct DataFile {
  std::string_view encrypted_name;  // in the program folder ("kernel.dll", "tol003.bin")
  std::string_view target_name;     // "KERNEL.DLL" in the temporary folder, else in SDB24AX
  bool in_data_folder;
};

// The twelve data files in the order they are prepared.
const std::vector<DataFile>& DataFiles();
// True for one of the twelve encrypted names, letter case ignored.
bool IsDataFileName(std::string_view name);

// The temporary folder in the Windows view with a trailing '\'.
std::string GetTempDir(const Machine& machine);
// The native data folder (temporary folder + "SDB24AX/"), with a trailing '/'.
std::string NativeDataFolder(const Machine& machine);

struct PrepareResult {
  std::vector<std::string> written;  // native paths of the decrypted copies, in order
  // "kernel.dll" is missing beside the executable: the user was told, and the program ends.
  bool must_exit = false;
};

// Decrypts every data file present in the program folder to its place in the temporary folder
// (creating SDB24AX when an engine file needs it). A decryption error raises tvx::Error and the
// files after it are left alone. A missing "kernel.dll" shows the data-lost message through `ui`
// and sets must_exit.
PrepareResult PrepareDefinitionFiles(const Machine& machine, Ui& ui,
                                     const std::string& program_folder);
PrepareResult PrepareDefinitionFiles(Context& context);

}  // namespace tvx
