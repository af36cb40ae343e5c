#include "data/definition_files.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "base/ascii.h"
#include "base/context.h"
#include "base/error.h"
#include "base/ui.h"
#include "data/encrypted_file.h"
#include "platform/machine.h"
#include "platform/native_fs.h"

namespace tvx {
namespace {

// A folder already there must be a real folder: the files written into it must not follow a link.
void EnsureFolder(const std::string& folder) {
  if (!CreateNativeFolders(folder, 0700)) {
    throw Error("Cannot create the folder '" + folder + "': " + std::strerror(errno));
  }
}

}  // namespace

const std::vector<DataFile>& DataFiles() {
  static const std::vector<DataFile> kFiles = {
      {"kernel.dll", "KERNEL.DLL", false}, {"def001.bin", "DEF.hdb", true},
      {"def002.bin", "DEF.mdb", true},     {"tol001.bin", "TOL.hdb", true},
      {"tol002.bin", "TOL.mdb", true},     {"tol003.bin", "TOL.ndb", true},
      {"tol004.bin", "TOL.db", true},      {"tol005.bin", "TOL.fp", true},
      {"tol006.bin", "TOL.ldb", true},     {"tol007.bin", "TOL.mdu", true},
      {"tol008.bin", "TOL.ndu", true},     {"tol009.bin", "TOL.mfp", true},
  };
  return kFiles;
}

bool IsDataFileName(std::string_view name) {
  for (const DataFile& file : DataFiles()) {
    if (EqualsNoCase(file.encrypted_name, name)) return true;
  }
  return false;
}

std::string GetTempDir(const Machine& machine) {
  std::string folder = machine.TempFolder();
  // Off every drive the folder keeps its native form and its '/'.
  if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += '\\';
  return folder;
}

std::string NativeDataFolder(const Machine& machine) {
  return machine.NativeTempFolder() + std::string(kDataFolderName) + "/";
}

PrepareResult PrepareDefinitionFiles(const Machine& machine, Ui& ui,
                                     const std::string& program_folder) {
  PrepareResult result;
  const std::string temp_folder = machine.NativeTempFolder();
  const std::string data_folder = temp_folder + std::string(kDataFolderName) + "/";
  bool have_definitions = false;
  for (const DataFile& file : DataFiles()) {
    // Files copied from a Windows machine keep whatever case they had.
    std::optional<std::string> found = FindNativeEntryNoCase(program_folder, file.encrypted_name);
    // A missing engine file is no error: the engine loads what is there.
    if (!found) continue;
    const std::string& source = *found;
    if (!file.in_data_folder) have_definitions = true;
    std::string target;
    if (file.in_data_folder) {
      EnsureFolder(data_folder);
      target = data_folder + std::string(file.target_name);
    } else {
      target = temp_folder + std::string(file.target_name);
    }
    DecryptFile(source, target, kDataFileKey, kDataFileKeyMode);
    result.written.push_back(target);
  }
  if (!have_definitions) {
    MessageRequest request;
    request.caption = "提示";
    request.text = "数据文件已经丢失，请将软件解压到文件夹之后再使用";
    request.icon = MsgIcon::kInformation;
    ui.ShowMessage(request);
    result.must_exit = true;
  }
  return result;
}

PrepareResult PrepareDefinitionFiles(Context& context) {
  return PrepareDefinitionFiles(context.machine(), context.ui(), context.program_folder());
}

}  // namespace tvx
