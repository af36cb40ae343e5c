// Reading the definition database (the decrypted KERNEL.DLL) and the program folder's other
// INI files, and splitting their list values.
#pragma once

#include <string>
#include <string_view>

#include "base/text_list.h"

namespace tvx {

class Context;
class Machine;

inline constexpr std::string_view kDefinitionFile = "kernel.dll";

// The value of `key` in `section` of `file_name`, or `default_value`. One of the twelve data
// file names (any case) is read from the temporary folder, any other name from the program
// folder (native, trailing '/'). The file is read anew on every call. A name that holds '/',
// '\' or ".." is no file name: the default is returned.
std::string ReadDefinition(const Machine& machine, const std::string& program_folder,
                           std::string_view section, std::string_view key,
                           std::string_view default_value,
                           std::string_view file_name = kDefinitionFile);
std::string ReadDefinition(const Context& context, std::string_view section, std::string_view key,
                           std::string_view default_value,
                           std::string_view file_name = kDefinitionFile);

// Splits a list value: "" and "None" are the empty list; one trailing separator is dropped;
// pieces are not trimmed (empty pieces stay) and come out in upper case.
TextList SplitList(std::string_view text, std::string_view separator = ",");

// The key names of a section of the definition database, in file order.
TextList ListDefinitionKeys(const Machine& machine, std::string_view section);
TextList ListDefinitionKeys(const Context& context, std::string_view section);

}  // namespace tvx
