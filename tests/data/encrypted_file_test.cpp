/*
 * Checks the encrypted data file format: an 8-byte size header followed by whole 16-byte AES-ECB
 * blocks. The key mode chooses a 16-, 24- or 32-byte key. Helpers build deterministic plaintexts
 * and headers, and can forge a file whose header disagrees with its ciphertext. ErrorOf turns a
 * DecryptFile exception into its message. The tests cover round trips, key truncation, agreement
 * with the openssl command, how the header size trims or pads the output, and damaged inputs that
 * must leave the target untouched.
 */
#include "data/encrypted_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/error.h"
#include "support/temp_dir.h"

namespace tvx {
namespace {

using testing::TempDir;

// Deterministic lowercase text of any length, so encrypted and decrypted output can be compared
// byte for byte.
std::string Pattern(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return text;
}

// Writes the size as eight bytes, least significant first. Through the unsigned cast, -1 becomes
// eight 0xFF bytes.
std::string Header(int64_t size) {
  std::string header(8, '\0');
  auto value = static_cast<uint64_t>(size);
  for (int i = 0; i < 8; ++i) header[i] = static_cast<char>(value >> (8 * i));
  return header;
}

// An encrypted file whose header claims `claimed` bytes while the ciphertext holds `plaintext`.
std::string EncryptedWithClaim(const TempDir& dir, const std::string& plaintext, int64_t claimed) {
  // Encrypts normally, then overwrites only the first 8 bytes with the forged claim and keeps the
  // ciphertext.
  std::string source = dir.WriteFile("plain", plaintext);
  std::string encrypted = dir / "claimed.bin";
  EncryptFile(source, encrypted, kDataFileKey, kDataFileKeyMode);
  std::string bytes = dir.ReadFile("claimed.bin");
  return dir.WriteFile("claimed.bin", Header(claimed) + bytes.substr(8));
}

std::string ErrorOf(const std::string& source, const std::string& target) {
  try {
    DecryptFile(source, target, kDataFileKey, kDataFileKeyMode);
  } catch (const Error& e) {
    return e.what();
  }
  // An empty result means DecryptFile succeeded.
  return "";
}

TEST(EncryptedFile, RoundTripsEverySizeAndKeyMode) {
  TempDir dir;
  struct Case {
    size_t size;
    std::string key;
    int mode;
  };
  // The sizes sit around the 16-byte block edge and just past 64 KiB. Modes 1 and 2 are tried with
  // a one-byte key and with a key longer than 32 bytes.
  const Case cases[] = {{0, "zelk", 0},  {1, "zelk", 0},
                        {15, "zelk", 0}, {16, "zelk", 0},
                        {17, "zelk", 0}, {65536 + 5, "zelk", 0},
                        {33, "k", 1},    {100, "a longer key of more than 32 bytes!", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, mode " + std::to_string(c.mode));
    std::string plain = Pattern(c.size);
    std::string source = dir.WriteFile("source", plain);
    EncryptFile(source, dir / "enc", c.key, c.mode);
    std::string encrypted = dir.ReadFile("enc");
    // For example, 17 bytes gives header 17, then (17 + 15) / 16 * 16 = 32 bytes of ciphertext, 40
    // bytes in all. Size 0 still gets one 16-byte block.
    EXPECT_EQ(encrypted.substr(0, 8), Header(static_cast<int64_t>(c.size)));
    // Whole blocks, and at least one even for an empty source.
    EXPECT_EQ(encrypted.size(), 8 + std::max<size_t>(16, (c.size + 15) / 16 * 16));
    DecryptFile(dir / "enc", dir / "dec", c.key, c.mode);
    EXPECT_EQ(dir.ReadFile("dec"), plain);
  }
}

TEST(EncryptedFile, KeyTextIsCutToTheKeyLength) {
  TempDir dir;
  std::string source = dir.WriteFile("source", Pattern(40));
  // Mode 0 uses 16 key bytes, so the four trailing bytes are dropped and both outputs match.
  EncryptFile(source, dir / "long", "0123456789abcdefTAIL", 0);
  EncryptFile(source, dir / "cut", "0123456789abcdef", 0);
  EXPECT_EQ(dir.ReadFile("long"), dir.ReadFile("cut"));
  // In mode 1 the same text keeps 20 of its bytes: a different key.
  EncryptFile(source, dir / "mode1", "0123456789abcdefTAIL", 1);
  EXPECT_NE(dir.ReadFile("mode1"), dir.ReadFile("cut"));
}

TEST(EncryptedFile, MatchesOpenSslAesEcb) {
  // The test is skipped where the openssl command cannot be run.
  if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl command";
  TempDir dir;
  struct Case {
    int mode;
    std::string cipher;
    size_t key_bytes;
  };
  const Case cases[] = {{0, "aes-128-ecb", 16}, {1, "aes-192-ecb", 24}, {2, "aes-256-ecb", 32}};
  std::string plain = Pattern(1000);
  std::string source = dir.WriteFile("source", plain);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cipher);
    // "zelk" in a zero-filled key buffer.
    std::string hex_key = "7a656c6b" + std::string(2 * c.key_bytes - 8, '0');
    EncryptFile(source, dir / "enc", "zelk", c.mode);
    // The header is stripped, and -nopad makes openssl take the blocks as they are. Only the first
    // 1000 bytes are compared, because the last block of the 1008 bytes runs past the plaintext.
    dir.WriteFile("body", dir.ReadFile("enc").substr(8));
    std::string command = "openssl enc -d -" + c.cipher + " -nopad -K " + hex_key + " -in " +
                          (dir / "body") + " -out " + (dir / "dec") + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(dir.ReadFile("dec").substr(0, plain.size()), plain);
  }
}

TEST(EncryptedFile, HeaderSizeCutsOrExtendsThePlaintext) {
  TempDir dir;
  struct Case {
    size_t blocks_of;  // plaintext bytes encrypted (a multiple of 16)
    int64_t claimed;
    size_t expected_size;
  };
  // Cases: a claim equal to the data; a shorter claim (48 bytes encrypted, 33 kept); a claim of 0,
  // giving an empty file; and 100 over 16 encrypted bytes, giving 16 real bytes and then 84 zero
  // bytes.
  const Case cases[] = {{32, 32, 32}, {48, 33, 33}, {16, 0, 0}, {16, 100, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.blocks_of) + " bytes claimed as " + std::to_string(c.claimed));
    std::string plain = Pattern(c.blocks_of);
    DecryptFile(EncryptedWithClaim(dir, plain, c.claimed), dir / "out", kDataFileKey,
                kDataFileKeyMode);
    std::string out = dir.ReadFile("out");
    ASSERT_EQ(out.size(), c.expected_size);
    size_t kept = std::min(plain.size(), c.expected_size);
    EXPECT_EQ(out.substr(0, kept), plain.substr(0, kept));
    EXPECT_EQ(out.substr(kept), std::string(c.expected_size - kept, '\0'));
  }
}

TEST(EncryptedFile, DamagedFilesFailWithoutTouchingTheTarget) {
  TempDir dir;
  // Claims beyond the data are accepted up to some bound, as the 100-byte case shows. This claim,
  // one byte past 16 bytes plus 64 MiB, must be refused.
  const int64_t too_far = 16 + (int64_t{64} << 20) + 1;
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
  };
  // A 12-byte body is no whole block, and a bare header has no blocks at all. Inputs shorter than
  // the 8-byte header fail while the header is read, which gives a different message.
  const Case cases[] = {
      {"twenty bytes", Header(12) + std::string(12, 'x'), "Invalid buffer size for decryption"},
      {"header only", Header(0), "Invalid buffer size for decryption"},
      {"shorter than a header", "abcde", "Stream read error"},
      {"empty", "", "Stream read error"},
      {"negative size", Header(-1) + std::string(16, 'x'), "Invalid buffer size for decryption"},
      {"size far beyond the data", Header(too_far) + std::string(16, 'x'),
       "Invalid buffer size for decryption"},
      {"absurd size", Header(INT64_MAX) + std::string(16, 'x'),
       "Invalid buffer size for decryption"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string source = dir.WriteFile("damaged.bin", c.bytes);
    // The preset content shows that a failed decryption leaves the target as it was.
    std::string target = dir.WriteFile("out/target", "previous content");
    EXPECT_EQ(ErrorOf(source, target), c.error);
    EXPECT_EQ(dir.ReadFile("out/target"), "previous content");
    // No temporary file is left beside the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "out"),
                            std::filesystem::directory_iterator()),
              1);
  }
}

TEST(EncryptedFile, MissingSourceOrUncreatableTargetIsAnError) {
  TempDir dir;
  // The message names the missing source, and no target is created.
  EXPECT_NE(ErrorOf(dir / "missing.bin", dir / "out").find("missing.bin"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  std::string source = EncryptedWithClaim(dir, Pattern(16), 16);
  EXPECT_NE(ErrorOf(source, dir / "no/such/folder/out").find("Cannot create"), std::string::npos);
  // Key mode 3 lies outside the three modes tested above and throws.
  EXPECT_THROW(DecryptFile(source, dir / "out", "zelk", 3), Error);
}

}  // namespace
}  // namespace tvx
