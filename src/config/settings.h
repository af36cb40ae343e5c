// The settings store: typed INI reads and writes on the program folder's files (with the
// per-user copy of UserSettings.ini and Process.dat when the program folder cannot be written),
// and the keys and defaults of UserSettings.ini.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tvx {

class Context;

inline constexpr std::string_view kUserSettingsFile = "UserSettings.ini";
inline constexpr std::string_view kProcessListFile = "Process.dat";
inline constexpr std::string_view kSettingsSection = "Settings";
inline constexpr std::string_view kShowDiagSection = "ShowDiag";

// The keys of section "Settings".
inline constexpr std::string_view kNeedShowSelDiag = "NeedShowSelDiag";
inline constexpr std::string_view kUserChoice = "UserChoice";
inline constexpr std::string_view kEntireUSBDrive = "EntireUSBDrive";
inline constexpr std::string_view kAutoScanUSB = "AutoScanUSB";
inline constexpr std::string_view kHideIcon = "HideIcon";
inline constexpr std::string_view kBlockPlugInstall = "BlockPlugInstall";

enum class SettingType { kBool, kInt };

struct SettingSpec {
  std::string_view key;
  SettingType type;
  int default_value;
  std::string_view meaning;
};

// Section "Settings" of UserSettings.ini, in the order the settings window saves them.
std::span<const SettingSpec> UserSettingsTable();
// The entry of a key (ASCII case ignored), or nullptr.
const SettingSpec* FindSetting(std::string_view key);

// Where a program-folder file is read. `file_name` is a plain name (no '/', '\' or ".."; reads
// give their default and writes raise tvx::Error otherwise), found without regard to case.
// UserSettings.ini and Process.dat have a per-user copy in $XDG_CONFIG_HOME/tornavex/ (default
// ~/.config/tornavex/): once it exists it is read and written instead of the program folder's file;
// it is made, from the program folder's file, when that cannot be written.
std::string SettingsReadPath(const std::string& program_folder, std::string_view file_name);
// The per-user folder of those copies (trailing '/'), or "" when neither XDG_CONFIG_HOME nor
// HOME is set.
std::string UserConfigFolder();
// True for the files that get a per-user copy.
bool HasUserCopy(std::string_view file_name);

// Reads never fail: a missing file, section or key, or a value that is not a number, gives the
// default. Integers: "0x1F" hexadecimal, else signed decimal (out of the int range: the default);
// bools: any non-zero number is true. `program_folder` is native with a trailing '/'.
std::string ReadIniString(const std::string& program_folder, std::string_view section,
                          std::string_view key, std::string_view default_value,
                          std::string_view file_name);
int ReadIniInt(const std::string& program_folder, std::string_view section, std::string_view key,
               std::string_view file_name, int default_value);
bool ReadIniBool(const std::string& program_folder, std::string_view section, std::string_view key,
                 std::string_view file_name, bool default_value);

// Writes create the file on first use. A file that cannot be written (nor, for the files with
// one, its per-user copy) raises tvx::Error "Unable to write to <path>"; a value with CR, LF or
// NUL is refused.
void WriteIniString(const std::string& program_folder, std::string_view section,
                    std::string_view key, std::string_view value, std::string_view file_name);
void WriteIniInt(const std::string& program_folder, std::string_view section, std::string_view key,
                 std::string_view file_name, int value);
void WriteIniBool(const std::string& program_folder, std::string_view section, std::string_view key,
                  std::string_view file_name, bool value);

// The same on the Context's program folder.
std::string ReadIniString(const Context& ctx, std::string_view section, std::string_view key,
                          std::string_view default_value, std::string_view file_name);
int ReadIniInt(const Context& ctx, std::string_view section, std::string_view key,
               std::string_view file_name, int default_value);
bool ReadIniBool(const Context& ctx, std::string_view section, std::string_view key,
                 std::string_view file_name, bool default_value);
void WriteIniString(const Context& ctx, std::string_view section, std::string_view key,
                    std::string_view value, std::string_view file_name);
void WriteIniInt(const Context& ctx, std::string_view section, std::string_view key,
                 std::string_view file_name, int value);
void WriteIniBool(const Context& ctx, std::string_view section, std::string_view key,
                  std::string_view file_name, bool value);

// A setting of section "Settings" with its default from the table (a bool as 0 or 1); raises
// tvx::Error for a key the table lacks.
int ReadSetting(const Context& ctx, std::string_view key);
int ReadSetting(const std::string& program_folder, std::string_view key);
// Stores a setting: a bool as "1"/"0" (any non-zero number is true), an int in decimal.
void WriteSetting(const std::string& program_folder, std::string_view key, int value);

}  // namespace tvx
