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

// The file of a complete signature set that lists its signature files, one name a line.
inline constexpr std::string_view kSignatureSetList = "SETLIST";

// Decrypts every data file present in the program folder to its place in the temporary folder.
// The engine files make a new signature set in a private folder beside SDB24AX, which replaces
// SDB24AX whole, with its list, once every file is in it (SDB24AX exists only when an engine file
// is shipped). A decryption error raises tvx::Error: the files after it are left alone, and the
// set in use stays as it was. A missing "kernel.dll" shows the data-lost message through `ui`
// and sets must_exit.
PrepareResult PrepareDefinitionFiles(const Machine& machine, Ui& ui,
                                     const std::string& program_folder);
PrepareResult PrepareDefinitionFiles(Context& context);

// True when the native `data_folder` is a real folder holding its set's list and every file the
// list names: a set prepared whole. A folder filled any other way is no complete set.
bool IsCompleteSignatureSet(const std::string& data_folder);
// Raises tvx::Error naming the folder when the machine's data folder holds no complete set: a
// scan then fails instead of judging files with part of the signatures.
void RequireCompleteSignatureSet(const Machine& machine);

}  // namespace tvx
