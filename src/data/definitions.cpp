/*
 * Reads values from INI files. It sends the twelve data file names to their decrypted copies in
 * the native temporary folder and any other name to the program folder, and it refuses names that
 * carry path parts. It also splits list values into upper-case pieces. The Context overloads only
 * unpack the machine and program folder and forward to the Machine versions.
 */
#include "data/definitions.h"

#include "base/ascii.h"
#include "base/context.h"
#include "data/definition_files.h"
#include "platform/ini.h"
#include "platform/machine.h"

namespace tvx {
namespace {

// A file name only: anything that could lead out of its folder is refused.
bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find("..") == std::string_view::npos;
}

// The data files are read as decrypted into the temporary folder, under their upper-case names.
std::string DefinitionPath(const Machine& machine, const std::string& program_folder,
                           std::string_view file_name) {
  // Any case maps to the upper-case name. For example "kernel.dll" and "Kernel.Dll" both become
  // NativeTempFolder() + "KERNEL.DLL", the name PrepareDefinitionFiles writes it under.
  if (IsDataFileName(file_name)) return machine.NativeTempFolder() + UpperCase(file_name);
  return program_folder + std::string(file_name);
}

}  // namespace

std::string ReadDefinition(const Machine& machine, const std::string& program_folder,
                           std::string_view section, std::string_view key,
                           std::string_view default_value, std::string_view file_name) {
  if (!IsPlainFileName(file_name)) return std::string(default_value);
  return IniReadString(DefinitionPath(machine, program_folder, file_name), section, key,
                       default_value);
}

std::string ReadDefinition(const Context& context, std::string_view section, std::string_view key,
                           std::string_view default_value, std::string_view file_name) {
  return ReadDefinition(context.machine(), context.program_folder(), section, key, default_value,
                        file_name);
}

TextList SplitList(std::string_view text, std::string_view separator) {
  TextList pieces;
  // "None" must match exactly, so "none" is split as text and gives the one piece "NONE".
  if (text.empty() || text == "None") return pieces;
  if (separator.empty()) {
    pieces.push_back(UpperCase(text));
    return pieces;
  }
  // Only one trailing separator goes. "a,b," gives "A","B", while "a,b,," gives "A","B","" and ","
  // gives the empty list.
  if (text.ends_with(separator)) text.remove_suffix(separator.size());
  if (text.empty()) return pieces;
  for (;;) {
    size_t end = text.find(separator);
    pieces.push_back(UpperCase(text.substr(0, end)));
    // When no separator is left, substr(0, npos) takes the rest, so the last piece is pushed
    // before the loop ends. For example, "a,,b" gives "A","","B".
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + separator.size());
  }
  return pieces;
}

TextList ListDefinitionKeys(const Machine& machine, std::string_view section) {
  // The program folder can be "" because kDefinitionFile is a data file name, so DefinitionPath
  // always resolves it to the temporary folder.
  return IniKeys(DefinitionPath(machine, "", kDefinitionFile), section);
}

TextList ListDefinitionKeys(const Context& context, std::string_view section) {
  return ListDefinitionKeys(context.machine(), section);
}

}  // namespace tvx
