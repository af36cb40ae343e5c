#include "data/definition_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "base/ascii.h"
#include "base/context.h"
#include "base/error.h"
#include "base/ui.h"
#include "data/encrypted_file.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/native_fs.h"

namespace tvx {
namespace {

// A signature set being prepared: a private folder beside the data folder that replaces it
// whole, or goes when it is dropped unfinished.
class SignatureSet {
 public:
  SignatureSet(const Machine& machine, const std::string& temp_folder) : machine_(machine) {
    std::string pattern = temp_folder + std::string(kDataFolderName) + ".XXXXXX";
    if (!mkdtemp(pattern.data())) {
      throw Error("Cannot create the folder '" + pattern + "': " + std::strerror(errno));
    }
    folder_ = pattern;
  }
  ~SignatureSet() {
    if (!folder_.empty()) RemoveTree(machine_, folder_);
  }
  SignatureSet(const SignatureSet&) = delete;
  SignatureSet& operator=(const SignatureSet&) = delete;

  const std::string& folder() const { return folder_; }
  void Add(std::string name) { names_ += name + "\n"; }

  // Writes the list that marks the set complete and puts the set in place of `data_folder` in
  // one step; the old set is removed after.
  void SwapInto(const std::string& data_folder) {
    if (!WriteFileAtomic(folder_ + "/" + std::string(kSignatureSetList), names_, 0600)) {
      throw Error("Cannot write the signature list in '" + folder_ + "': " + std::strerror(errno));
    }
    std::optional<EntryKind> kind = NativeEntryKind(data_folder);
    if (kind && *kind != EntryKind::kDirectory) {
      throw Error("The folder '" + data_folder + "' is not safe: it is no real folder");
    }
    if (kind) {
      if (!ExchangeNativeEntries(folder_, data_folder)) {
        throw Error("Cannot replace the folder '" + data_folder + "': " + std::strerror(errno));
      }
      return;  // folder_ now names the old set, which the destructor removes
    }
    if (!RenameNativeEntry(folder_, data_folder)) {
      throw Error("Cannot create the folder '" + data_folder + "': " + std::strerror(errno));
    }
    folder_.clear();
  }

 private:
  const Machine& machine_;
  std::string folder_;
  std::string names_;
};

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
  const std::string data_folder = temp_folder + std::string(kDataFolderName);
  bool have_definitions = false;
  std::optional<SignatureSet> set;  // the new set, built beside the one in use
  for (const DataFile& file : DataFiles()) {
    // Files copied from a Windows machine keep whatever case they had.
    std::optional<std::string> found = FindNativeEntryNoCase(program_folder, file.encrypted_name);
    // A missing engine file is no error: the engine loads what is there.
    if (!found) continue;
    const std::string& source = *found;
    if (!file.in_data_folder) {
      have_definitions = true;
      const std::string target = temp_folder + std::string(file.target_name);
      DecryptFile(source, target, kDataFileKey, kDataFileKeyMode);
      result.written.push_back(target);
      continue;
    }
    if (!set) set.emplace(machine, temp_folder);
    // A damaged file ends the preparation here: the set aside goes, the one in use stays.
    DecryptFile(source, set->folder() + "/" + std::string(file.target_name), kDataFileKey,
                kDataFileKeyMode);
    set->Add(std::string(file.target_name));
    result.written.push_back(data_folder + "/" + std::string(file.target_name));
  }
  if (set) set->SwapInto(data_folder);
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

bool IsCompleteSignatureSet(const std::string& data_folder) {
  std::string folder = data_folder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (NativeEntryKind(folder) != EntryKind::kDirectory) return false;
  std::optional<std::string> list =
      ReadFileContent(folder + "/" + std::string(kSignatureSetList), 64 * 1024);
  if (!list || list->empty() || list->back() != '\n') return false;
  size_t pos = 0;
  while (pos < list->size()) {
    const size_t end = list->find('\n', pos);
    const std::string name = list->substr(pos, end - pos);
    pos = end + 1;
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
      return false;
    }
    if (NativeEntryKind(folder + "/" + name) != EntryKind::kRegular) return false;
  }
  return true;
}

void RequireCompleteSignatureSet(const Machine& machine) {
  const std::string folder = NativeDataFolder(machine);
  if (IsCompleteSignatureSet(folder)) return;
  throw Error("no complete set of engine signatures in " + folder +
              " (run 'tvx prepare' beside the program's data files)");
}

PrepareResult PrepareDefinitionFiles(Context& context) {
  return PrepareDefinitionFiles(context.machine(), context.ui(), context.program_folder());
}

}  // namespace tvx
