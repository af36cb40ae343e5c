// Starting the separate updater, "Update.exe" of the program folder, on the user's request.
#pragma once

#include <string>
#include <string_view>

namespace tvx {

inline constexpr std::string_view kUpdaterProgram = "Update.exe";
// The updater's one parameter: the product's name as one word.
inline constexpr std::string_view kUpdaterParameter = "Tornavex";

// Starts program_folder + "Update.exe" with the parameter "Tornavex" in the program folder and
// does not wait for it. A missing or failing updater is not reported (false, for tests).
bool StartUpdater(const std::string& program_folder);

}  // namespace tvx
