// `tvx settings`: the program's settings in UserSettings.ini.
#include "config/settings.h"

#include <cstdint>
#include <string>
#include <utility>

#include "base/ascii.h"
#include "cli/commands/commands.h"

namespace tvx {

extern const char kSettingsUsage[] =
    "tvx settings [KEY [VALUE]] [--json]\n"
    "Lists the settings of section \"Settings\" of UserSettings.ini, one per line: the key, its\n"
    "type (bool or int), its default and its value now. With KEY, that setting only. With\n"
    "VALUE, stores it first: for a bool 0/1, on/off, true/false or yes/no; for UserChoice 1, 2\n"
    "or 3 (decimal, or hexadecimal after 0x). A value out of range is refused and nothing is\n"
    "stored. When the program folder cannot be written, the settings live in\n"
    "$XDG_CONFIG_HOME/tornavex/UserSettings.ini.";

namespace {

// The value column re-reads the stored setting from the program folder. After a write, it
// therefore shows what was actually stored.
void PrintSetting(CommandEnv& env, const SettingSpec& spec) {
  env.Row({{"key", std::string(spec.key)},
           {"type", spec.type == SettingType::kBool ? "bool" : "int"},
           {"default", std::to_string(spec.default_value)},
           {"value", std::to_string(ReadSetting(env.program_folder(), spec.key))}});
}

// Turns text into an int or throws UsageError. The range is checked separately, by
// CheckedSettingValue. Words are matched after lower-casing and only for bool settings. A bool
// also takes plain digits, so "1" falls through to the number parsing below.
int ParseSettingValue(const SettingSpec& spec, const std::string& text) {
  std::string lower = LowerCase(text);
  if (spec.type == SettingType::kBool) {
    if (lower == "on" || lower == "true" || lower == "yes") return 1;
    if (lower == "off" || lower == "false" || lower == "no") return 0;
  }
  // The size > 2 test keeps a bare "0x" out of hex. It falls to decimal, where the 'x' fails the
  // digit check and the text is refused.
  bool hex = lower.size() > 2 && lower.compare(0, 2, "0x") == 0;
  std::string digits = hex ? lower.substr(2) : lower;
  // A sign is accepted only in decimal. "+5" loses the plus and stays positive, while "-5" sets
  // negative after the erase.
  bool negative = !hex && !digits.empty() && (digits[0] == '-' || digits[0] == '+');
  if (negative) {
    negative = digits[0] == '-';
    digits.erase(0, 1);
  }
  const char* allowed = hex ? "0123456789abcdef" : "0123456789";
  // The length caps keep stoll in range. Eight hex digits fill at most 32 bits, and ten decimal
  // digits stay far below the long long limit.
  if (!digits.empty() && digits.size() <= (hex ? 8u : 10u) &&
      digits.find_first_not_of(allowed) == std::string::npos) {
    long long value = std::stoll(digits, nullptr, hex ? 16 : 10);
    // Hex is taken as an unsigned 32-bit pattern, so 0xffffffff wraps to -1 as an int.
    if (hex) return static_cast<int>(static_cast<uint32_t>(value));
    if (negative) value = -value;
    // A decimal value outside the signed 32-bit range, such as 9999999999, falls through to the
    // error.
    if (value >= INT32_MIN && value <= INT32_MAX) return static_cast<int>(value);
  }
  throw UsageError("'" + text + "' is not a value for " + std::string(spec.key));
}

// The values a setting may take: a bool 0 or 1, the arrival action 1 to 3.
std::pair<int, int> SettingRange(const SettingSpec& spec) {
  if (spec.type == SettingType::kBool) return {0, 1};
  if (EqualsNoCase(spec.key, kUserChoice)) return {1, 3};
  // Any other int setting accepts the whole signed 32-bit range.
  return {INT32_MIN, INT32_MAX};
}

int CheckedSettingValue(const SettingSpec& spec, const std::string& text) {
  const int value = ParseSettingValue(spec, text);
  const auto [low, high] = SettingRange(spec);
  // For UserChoice, the text "4" parses as 4 but is refused here with the message "1 to 3". This
  // happens before anything is written.
  if (value < low || value > high) {
    throw UsageError("'" + text + "' is out of range for " + std::string(spec.key) + " (" +
                     std::to_string(low) + " to " + std::to_string(high) + ")");
  }
  return value;
}

}  // namespace

int RunSettings(CommandEnv& env, std::vector<std::string>& args) {
  if (args.size() > 2) throw UsageError("unexpected argument '" + args[2] + "'");
  if (args.empty()) {
    for (const SettingSpec& spec : UserSettingsTable()) PrintSetting(env, spec);
    return 0;
  }
  const SettingSpec* spec = FindSetting(args[0]);
  if (!spec) throw UsageError("unknown setting '" + args[0] + "'");
  // The value is parsed and range-checked before WriteSetting, so a refused value leaves the file
  // untouched.
  if (args.size() == 2)
    WriteSetting(env.program_folder(), spec->key, CheckedSettingValue(*spec, args[1]));
  // Printed whether or not a value was written, so the same form serves both reading and storing.
  PrintSetting(env, *spec);
  return 0;
}

}  // namespace tvx
