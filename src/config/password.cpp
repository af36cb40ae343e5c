/*
 * Keeps the access password as a salted PBKDF2-SHA256 hash in a machine-wide registry value and
 * runs the prompts that check or change it. HashPassword produces the
 * "scheme$iterations$salt$hash" text that ParseHash takes apart again. StoredPasswordMatches
 * accepts either that form or a plain-text value, and PasswordMatches replaces a matching plain
 * value with its hash when the store allows it. CheckPassword and ApplyPasswordChange sit on top
 * of these, reading through the Machine's registry and reporting with language messages from the
 * Context. Letter case never matters, because each text is upper-cased before it is hashed or
 * compared.
 */
#include "config/password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <optional>
#include <vector>

#include "base/ascii.h"
#include "base/context.h"
#include "base/error.h"
#include "base/ui.h"
#include "config/messages.h"
#include "data/sha256.h"
#include "platform/machine.h"
#include "platform/registry.h"

namespace tvx {
namespace {

// Size of the fresh random salt drawn for each new hash.
constexpr size_t kSaltBytes = 16;
// SHA-256 output size; a stored hash must decode to exactly this many bytes.
constexpr size_t kHashBytes = 32;
// A stored hash asking for more work than this is damaged (or planted to stall the gate).
constexpr long kMaxIterations = 10'000'000;
// Largest decoded salt ParseHash accepts.
constexpr size_t kMaxSaltBytes = 64;

// Accepts digits in either letter case and refuses an odd length; e.g. "0aFF" gives {0x0A, 0xFF},
// and "" gives an empty vector, which ParseHash then refuses as a salt.
std::optional<std::vector<unsigned char>> FromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<unsigned char> bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = digit(hex[i]);
    int low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<unsigned char>(high * 16 + low));
  }
  return bytes;
}

std::array<unsigned char, kHashBytes> Derive(std::string_view password,
                                             const std::vector<unsigned char>& salt,
                                             int iterations) {
  // Upper-casing first makes "abc" and "ABC" derive the same hash.
  std::string upper = UpperCase(password);
  std::array<unsigned char, kHashBytes> out{};
  if (PKCS5_PBKDF2_HMAC(upper.data(), static_cast<int>(upper.size()), salt.data(),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(out.size()), out.data()) != 1) {
    // The upper-cased copy is wiped on both paths, including before the throw.
    OPENSSL_cleanse(upper.data(), upper.size());
    throw Error("The password could not be hashed");
  }
  OPENSSL_cleanse(upper.data(), upper.size());
  return out;
}

struct ParsedHash {
  int iterations = 0;
  std::vector<unsigned char> salt;
  std::vector<unsigned char> hash;
};

// Splits on every '$', so an extra '$' anywhere yields more than four parts and the text is
// refused.
std::optional<ParsedHash> ParseHash(std::string_view stored) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dollar = stored.find('$', start);
    parts.push_back(stored.substr(start, dollar - start));
    if (dollar == std::string_view::npos) break;
    start = dollar + 1;
  }
  if (parts.size() != 4 || parts[0] != kPasswordHashScheme) return std::nullopt;
  // At most nine digits keeps the long accumulator from overflowing before the range check.
  if (parts[1].empty() || parts[1].size() > 9) return std::nullopt;
  long iterations = 0;
  for (char c : parts[1]) {
    if (c < '0' || c > '9') return std::nullopt;
    iterations = iterations * 10 + (c - '0');
  }
  if (iterations < 1 || iterations > kMaxIterations) return std::nullopt;
  auto salt = FromHex(parts[2]);
  auto hash = FromHex(parts[3]);
  if (!salt || salt->empty() || salt->size() > kMaxSaltBytes || !hash ||
      hash->size() != kHashBytes) {
    return std::nullopt;
  }
  // The cast to int holds the value, since it was checked to lie between 1 and 10000000.
  return ParsedHash{static_cast<int>(iterations), std::move(*salt), std::move(*hash)};
}

// Tests for the scheme followed by '$'; a stored text shorter than that simply compares unequal.
bool IsHashed(std::string_view stored) {
  return stored.substr(0, kPasswordHashScheme.size() + 1) == std::string(kPasswordHashScheme) + "$";
}

void ShowPasswordMessage(Context& ctx, Msg message, MsgIcon icon) {
  MessageRequest request;
  request.caption = GetLangString(ctx, Msg::kTitle);
  request.text = GetLangString(ctx, message);
  request.icon = icon;
  ctx.ui().ShowMessage(request);
}

}  // namespace

// The empty password maps to "", the stored form of no password.
std::string HashPassword(std::string_view password) {
  if (password.empty()) return "";
  std::vector<unsigned char> salt(kSaltBytes);
  // Without random bytes no hash is produced at all; the caller gets tvx::Error.
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
    throw Error("No random salt is available for the password");
  }
  std::array<unsigned char, kHashBytes> hash = Derive(password, salt, kPasswordIterations);
  return std::string(kPasswordHashScheme) + "$" + std::to_string(kPasswordIterations) + "$" +
         HexText(salt.data(), salt.size()) + "$" + HexText(hash.data(), hash.size());
}

bool StoredPasswordMatches(std::string_view stored, std::string_view entered) {
  // An empty stored value never opens, so a missing password cannot be matched here.
  if (entered.empty() || stored.empty()) return false;
  if (!IsHashed(stored)) {
    std::string a = UpperCase(stored);
    std::string b = UpperCase(entered);
    // Sizes are compared first, then the bytes with CRYPTO_memcmp, whose running time does not
    // depend on where they differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
  }
  std::optional<ParsedHash> parsed = ParseHash(stored);
  if (!parsed) return false;
  // The stored salt and iteration count are reused, so hashes made with another count still
  // verify.
  std::array<unsigned char, kHashBytes> hash = Derive(entered, parsed->salt, parsed->iterations);
  return CRYPTO_memcmp(hash.data(), parsed->hash.data(), kHashBytes) == 0;
}

std::string ReadPassword(Machine& machine) {
  std::optional<RegValue> value =
      machine.registry().GetValue(RegRoot::kLocalMachine, kPasswordKey, kPasswordValue);
  // A missing value reads as "", which the callers treat as no password set.
  return value ? value->AsText() : std::string();
}

bool IsPasswordSet(Machine& machine) { return !ReadPassword(machine).empty(); }

void WritePassword(Machine& machine, std::string_view password) {
  // Hashing comes before the key is opened, so a failed salt raises before anything is written.
  std::string stored = HashPassword(password);
  std::optional<RegKey> key =
      machine.registry().OpenKey(RegRoot::kLocalMachine, kPasswordKey, true);
  if (!key || !key->SetValue(RegValue::MakeString(std::string(kPasswordValue), stored))) {
    throw Error("Failed to set data for '" + std::string(kPasswordValue) + "'");
  }
}

bool PasswordMatches(Machine& machine, std::string_view entered) {
  std::string stored = ReadPassword(machine);
  if (!StoredPasswordMatches(stored, entered)) return false;
  if (!IsHashed(stored)) {
    try {
      // Rehashing the entered text gives the same result as the stored plain text, since both
      // match regardless of case and Derive upper-cases.
      WritePassword(machine, entered);
    } catch (const Error&) {
      // An ordinary user cannot write HKLM: the plain value stays until an administrator's
      // check replaces it. The entry was right either way.
    }
  }
  return true;
}

bool CheckPassword(Context& ctx) {
  // With no password stored, the gate is open without asking.
  if (!IsPasswordSet(ctx.machine())) return true;
  std::optional<std::string> entered = ctx.ui().PasswordBox(
      GetLangString(ctx, Msg::kTitle), GetLangString(ctx, Msg::kEnterPassword));
  // Cancel (no value) and an empty entry refuse without showing a message.
  if (!entered || entered->empty()) return false;
  if (PasswordMatches(ctx.machine(), *entered)) return true;
  ShowPasswordMessage(ctx, Msg::kWrongPassword, MsgIcon::kWarning);
  return false;
}

bool ApplyPasswordChange(Context& ctx, const PasswordChange& change) {
  bool was_set = IsPasswordSet(ctx.machine());
  // The current-password field is checked only when a password exists.
  if (was_set && !PasswordMatches(ctx.machine(), change.current)) {
    ShowPasswordMessage(ctx, Msg::kCurrentPasswordWrong, MsgIcon::kWarning);
    return false;
  }
  // The confirmation is compared after upper-casing, so "Abc" confirms "aBC".
  if (UpperCase(change.new_password) != UpperCase(change.confirmation)) {
    ShowPasswordMessage(ctx, Msg::kPasswordsDiffer, MsgIcon::kWarning);
    return false;
  }
  // Stored first, reported after: a store that refuses the write never shows a success.
  WritePassword(ctx.machine(), change.new_password);
  // Removal is reported only when a password existed; an empty new password with none set reports
  // message 32.
  bool removed = was_set && change.new_password.empty();
  ShowPasswordMessage(ctx, removed ? Msg::kPasswordRemoved : Msg::kPasswordSet,
                      MsgIcon::kInformation);
  return true;
}

}  // namespace tvx
