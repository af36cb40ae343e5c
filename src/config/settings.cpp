/*
 * Reads and writes the program's INI settings, sending a write to a per-user copy under the XDG
 * config folder when the program folder refuses it. Only the user settings file and the process
 * list file have such a copy. Reads prefer an existing copy and otherwise use the program folder's
 * file, found without regard to case. Every write passes through WriteProgramFile, which tries an
 * existing copy, then the program folder, and on failure seeds a new copy from the program
 * folder's file before writing there. ReadSetting and WriteSetting apply a fixed table of six
 * known keys, each with its type and default, on top of the plain INI calls.
 */
#include "config/settings.h"

#include <array>
#include <cstdlib>

#include "base/ascii.h"
#include "base/context.h"
#include "base/error.h"
#include "config/language.h"
#include "platform/fd.h"
#include "platform/ini.h"
#include "platform/native_fs.h"

namespace tvx {
namespace {

// Each entry gives key, type, default and a description; FindSetting matches keys without regard
// to case, e.g. kUserChoice reads as 3 when absent.
constexpr std::array<SettingSpec, 6> kUserSettings = {{
    {kUserChoice, SettingType::kInt, 3,
     "arrival action: 1 remove the malware, 2 open the drive, 3 both"},
    {kNeedShowSelDiag, SettingType::kBool, 1,
     "ask with the action choice when a drive with malware arrives"},
    {kBlockPlugInstall, SettingType::kBool, 0, "plug-in installation blocking is on"},
    {kHideIcon, SettingType::kBool, 0, "the notification-area icon is hidden"},
    {kEntireUSBDrive, SettingType::kBool, 0, "the arrival scan includes the drive's sub-folders"},
    {kAutoScanUSB, SettingType::kBool, 1, "kept by the settings window; not consulted"},
}};

bool IsPlainFileName(std::string_view file_name) {
  // The three-character view makes the NUL part of the searched set; a plain literal would end
  // before it.
  return !file_name.empty() &&
         file_name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
         file_name.find("..") == std::string_view::npos;
}

void CheckFileName(std::string_view file_name) {
  if (!IsPlainFileName(file_name)) {
    throw Error("'" + std::string(file_name) + "' is not a file name of the program folder");
  }
}

// The per-user copy keeps the program's own spelling of the name, whatever the caller wrote.
std::string UserCopyName(std::string_view file_name) {
  // Only called for names HasUserCopy accepts, so any name other than the user settings file is
  // the process list.
  return std::string(EqualsNoCase(file_name, kUserSettingsFile) ? kUserSettingsFile
                                                                : kProcessListFile);
}

bool HasLineBreakOrNul(std::string_view text) {
  // The explicit length keeps the NUL in the searched set, as in IsPlainFileName.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// An entry of any kind counts as existing.
bool EntryExists(const std::string& path) { return NativeEntryKind(path).has_value(); }

// The file a write goes to, making the per-user copy when the program folder refuses the write.
// `write` performs the INI write on a path and raises tvx::Error when it cannot.
template <typename Write>
void WriteProgramFile(const std::string& program_folder, std::string_view file_name,
                      bool refused_text, Write write) {
  // Invalid names raise before any path is built or written.
  CheckFileName(file_name);
  std::string program_path = FindEntryNoCase(program_folder, file_name);
  std::string user_folder = HasUserCopy(file_name) ? UserConfigFolder() : std::string();
  // Text with a line break or NUL, or an empty user folder, goes only to the program path, so such
  // a write never creates or touches the user copy.
  if (user_folder.empty() || refused_text) {
    write(program_path);
    return;
  }
  std::string user_path = user_folder + UserCopyName(file_name);
  // An existing copy takes every write, matching SettingsReadPath, which reads the copy first.
  if (EntryExists(user_path)) {
    write(user_path);
    return;
  }
  try {
    write(program_path);
    return;
  } catch (const Error&) {
    // An installed program folder is read-only: the user's copy takes over, starting from
    // the program folder's settings so that none of them is lost.
  }
  // A failure shows when the copy is written.
  CreateNativeFolders(user_folder, 0700);
  std::optional<std::string> current = ReadFileContent(program_path, size_t{64} << 20);
  // A program file that cannot be read leaves the copy unseeded, and the write below creates it
  // holding just the new key.
  if (current && !WriteFileAtomic(user_path, *current, 0600)) {
    throw Error("Unable to write to " + user_path);
  }
  write(user_path);
}

}  // namespace

// Returns the six-entry table as a read-only span over static storage.
std::span<const SettingSpec> UserSettingsTable() { return kUserSettings; }

// Linear scan without regard to case; nullptr for an unknown key, which ReadSetting and
// WriteSetting turn into tvx::Error.
const SettingSpec* FindSetting(std::string_view key) {
  for (const SettingSpec& spec : kUserSettings) {
    if (EqualsNoCase(spec.key, key)) return &spec;
  }
  return nullptr;
}

bool HasUserCopy(std::string_view file_name) {
  return EqualsNoCase(file_name, kUserSettingsFile) || EqualsNoCase(file_name, kProcessListFile);
}

// XDG_CONFIG_HOME is tried before HOME; when neither is an absolute path, "" is returned and
// writes fall back to the program folder only.
std::string UserConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the XDG rules say.
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/tornavex/";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.config/tornavex/";
  return "";
}

std::string SettingsReadPath(const std::string& program_folder, std::string_view file_name) {
  CheckFileName(file_name);
  // A copy is preferred only when it exists; otherwise the program folder's file is used even when
  // a user folder is configured.
  if (HasUserCopy(file_name)) {
    std::string user_folder = UserConfigFolder();
    if (!user_folder.empty()) {
      std::string user_path = user_folder + UserCopyName(file_name);
      if (EntryExists(user_path)) return user_path;
    }
  }
  return FindEntryNoCase(program_folder, file_name);
}

std::string ReadIniString(const std::string& program_folder, std::string_view section,
                          std::string_view key, std::string_view default_value,
                          std::string_view file_name) {
  // An invalid name returns the default instead of raising, unlike the write calls.
  if (!IsPlainFileName(file_name)) return std::string(default_value);
  return IniReadString(SettingsReadPath(program_folder, file_name), section, key, default_value);
}

int ReadIniInt(const std::string& program_folder, std::string_view section, std::string_view key,
               std::string_view file_name, int default_value) {
  if (!IsPlainFileName(file_name)) return default_value;
  return IniReadInt(SettingsReadPath(program_folder, file_name), section, key, default_value);
}

bool ReadIniBool(const std::string& program_folder, std::string_view section, std::string_view key,
                 std::string_view file_name, bool default_value) {
  // An invalid name reaches CheckFileName in SettingsReadPath and raises tvx::Error.
  return IniReadBool(SettingsReadPath(program_folder, file_name), section, key, default_value);
}

void WriteIniString(const std::string& program_folder, std::string_view section,
                    std::string_view key, std::string_view value, std::string_view file_name) {
  // A line break or NUL in any part would split the INI line, so such a write is kept off the user
  // copy.
  bool refused = HasLineBreakOrNul(section) || HasLineBreakOrNul(key) || HasLineBreakOrNul(value);
  WriteProgramFile(program_folder, file_name, refused,
                   [&](const std::string& path) { IniWriteString(path, section, key, value); });
}

void WriteIniInt(const std::string& program_folder, std::string_view section, std::string_view key,
                 std::string_view file_name, int value) {
  // Stored as decimal text, e.g. -5 as "-5".
  WriteIniString(program_folder, section, key, std::to_string(value), file_name);
}

void WriteIniBool(const std::string& program_folder, std::string_view section, std::string_view key,
                  std::string_view file_name, bool value) {
  // Stored as "1" or "0".
  WriteIniString(program_folder, section, key, value ? "1" : "0", file_name);
}

std::string ReadIniString(const Context& ctx, std::string_view section, std::string_view key,
                          std::string_view default_value, std::string_view file_name) {
  return ReadIniString(ctx.program_folder(), section, key, default_value, file_name);
}

int ReadIniInt(const Context& ctx, std::string_view section, std::string_view key,
               std::string_view file_name, int default_value) {
  return ReadIniInt(ctx.program_folder(), section, key, file_name, default_value);
}

bool ReadIniBool(const Context& ctx, std::string_view section, std::string_view key,
                 std::string_view file_name, bool default_value) {
  return ReadIniBool(ctx.program_folder(), section, key, file_name, default_value);
}

void WriteIniString(const Context& ctx, std::string_view section, std::string_view key,
                    std::string_view value, std::string_view file_name) {
  WriteIniString(ctx.program_folder(), section, key, value, file_name);
}

void WriteIniInt(const Context& ctx, std::string_view section, std::string_view key,
                 std::string_view file_name, int value) {
  WriteIniInt(ctx.program_folder(), section, key, file_name, value);
}

void WriteIniBool(const Context& ctx, std::string_view section, std::string_view key,
                  std::string_view file_name, bool value) {
  WriteIniBool(ctx.program_folder(), section, key, file_name, value);
}

// Bool settings come back as 0 or 1 and int settings as read, e.g. kHideIcon gives 0 when the file
// lacks it.
int ReadSetting(const std::string& program_folder, std::string_view key) {
  const SettingSpec* spec = FindSetting(key);
  if (!spec) throw Error("unknown setting '" + std::string(key) + "'");
  if (spec->type == SettingType::kBool) {
    return ReadIniBool(program_folder, kSettingsSection, spec->key, kUserSettingsFile,
                       spec->default_value != 0)
               ? 1
               : 0;
  }
  return ReadIniInt(program_folder, kSettingsSection, spec->key, kUserSettingsFile,
                    spec->default_value);
}

int ReadSetting(const Context& ctx, std::string_view key) {
  return ReadSetting(ctx.program_folder(), key);
}

void WriteSetting(const std::string& program_folder, std::string_view key, int value) {
  const SettingSpec* spec = FindSetting(key);
  if (!spec) throw Error("unknown setting '" + std::string(key) + "'");
  if (spec->type == SettingType::kBool) {
    // Any nonzero value of a bool setting is written as "1", e.g. 5 for kHideIcon; an int setting
    // is written as given, with no range check.
    WriteIniBool(program_folder, kSettingsSection, spec->key, kUserSettingsFile, value != 0);
  } else {
    WriteIniInt(program_folder, kSettingsSection, spec->key, kUserSettingsFile, value);
  }
}

}  // namespace tvx
