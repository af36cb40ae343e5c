// The program's encrypted data files: an 8-byte little-endian signed plaintext size, then the
// plaintext zero-filled to whole 16-byte blocks and encrypted with AES in ECB mode.
#pragma once

#include <string>
#include <string_view>

namespace tvx {

// The key text and key mode of every data file the program ships.
inline constexpr std::string_view kDataFileKey = "zelk";
inline constexpr int kDataFileKeyMode = 0;

// Key mode 0, 1, 2: AES-128, -192, -256. The key is the key text's bytes in a zero-filled
// buffer of 16, 24 or 32 bytes; a longer text is cut to that length.
//
// Decrypts `source` into `target` (native paths). The target is written under a temporary name
// and renamed into place, so a failure leaves an existing target as it was. Raises tvx::Error
// with "Invalid buffer size for decryption" (ciphertext not whole blocks, or a plaintext size
// that is negative or more than 64 MiB beyond the ciphertext), "Stream read error",
// "Stream write error", or the system's text when a file cannot be opened or created.
void DecryptFile(const std::string& source, const std::string& target, std::string_view key,
                 int key_mode);

// Writes `source` encrypted into `target` in the same layout; an empty source gives one block
// of zeros, so it decrypts to nothing.
void EncryptFile(const std::string& source, const std::string& target, std::string_view key,
                 int key_mode);

}  // namespace tvx
