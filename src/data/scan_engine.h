// Start-up of the scanning engine: the engine object over the signature folder in the private
// temporary folder, the folder-icon code list, and the messages when either part fails to load.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/text_list.h"

namespace tvx {

class Context;
class TClamAV;
class Ui;

inline constexpr char kLibraryFailedMessage[] = "动态库文件加载失败";
inline constexpr char kSignaturesFailedMessage[] = "病毒库文件加载失败";

// Splits a comma text: items are separated by commas or blanks, an item may be enclosed in
// double quotes ("" inside stands for one quote), letter case stays as written. Two commas in a
// row give an empty item; a trailing comma gives none.
TextList ParseCommaText(std::string_view text);

// The engine object with the library of `program_folder` (native, trailing '/'), its signature
// folder SDB24AX and its temporary files in `native_temp_folder`, and the 8 MiB scan limit.
// Not activated yet.
std::shared_ptr<TClamAV> CreateScanEngine(const std::string& program_folder,
                                          const std::string& native_temp_folder);

// Activates the engine and tells the user, once, when the library did not load or no signature
// loaded. `caption` is the application title.
void StartScanEngine(TClamAV& engine, Ui& ui, const std::string& caption);

// Start-up: creates the engine into ctx.engine, reads the folder-icon codes ("FolderList" of
// section "FolderVirus" of the definition database) into ctx.folder_icon_codes and starts the
// engine. The temporary folder must be safe (tvx::Error otherwise).
void InitScanEngine(Context& ctx);

}  // namespace tvx
