// The access password that guards quitting and the protection settings: its stored form (a
// salted PBKDF2 hash in HKLM "Software\Microsoft\Sec" value "Right"), the gate that asks for it,
// and the rules of the password window's confirm button.
#pragma once

#include <string>
#include <string_view>

namespace tvx {

class Context;
class Machine;

inline constexpr std::string_view kPasswordKey = "Software\\Microsoft\\Sec";
inline constexpr std::string_view kPasswordValue = "Right";
inline constexpr std::string_view kPasswordHashScheme = "pbkdf2-sha256";
inline constexpr int kPasswordIterations = 200000;

// The stored form of a password: "pbkdf2-sha256$ITERATIONS$SALT-HEX$HASH-HEX" over the
// upper-cased text (the password ignores ASCII letter case), with a fresh random salt; "" for
// the empty text.
std::string HashPassword(std::string_view password);
// Whether `entered` opens the stored form. A stored text without the scheme prefix is a
// password kept in plain text by older versions, compared without regard to case. Empty input
// never matches; a damaged hash matches nothing.
bool StoredPasswordMatches(std::string_view stored, std::string_view entered);

// The stored value ("" when missing). The key is read without being created, so a user who
// cannot write HKLM still sees the password.
std::string ReadPassword(Machine& machine);
bool IsPasswordSet(Machine& machine);
// Stores the hash of the password; the empty text stores the empty value (no password).
// Raises tvx::Error when the machine store cannot be written.
void WritePassword(Machine& machine, std::string_view password);
// Whether `entered` is the password. A plain-text value that matches is replaced by its hash
// (when the store can be written).
bool PasswordMatches(Machine& machine, std::string_view entered);

// The gate before quitting and saving protection settings: true without a password; otherwise
// asks with the password box (caption message 7, prompt message 28). Cancel or an empty entry
// refuses silently, a wrong one with the warning message 29.
bool CheckPassword(Context& ctx);

// The fields of the password window.
struct PasswordChange {
  std::string current;       // ignored while no password is set
  std::string new_password;  // empty: remove the password
  std::string confirmation;
};

// The password window's confirm button: checks the current password (message 34) and the
// confirmation (message 33, compared without regard to case), stores the new password and
// reports it (message 32, or 31 when a password was removed). True when the window closes.
// A store that cannot be written raises tvx::Error and nothing is reported as done.
bool ApplyPasswordChange(Context& ctx, const PasswordChange& change);

}  // namespace tvx
