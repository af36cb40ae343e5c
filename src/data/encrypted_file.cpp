#include "data/encrypted_file.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.h"
#include "platform/fd.h"
#include "platform/native_fs.h"

namespace tvx {
namespace {

constexpr char kInvalidSize[] = "Invalid buffer size for decryption";
constexpr char kReadError[] = "Stream read error";
constexpr char kWriteError[] = "Stream write error";

constexpr size_t kBlock = 16;
constexpr size_t kHeaderSize = 8;
// Whole blocks per read; the files are streamed, never held whole.
constexpr size_t kChunk = 4096 * kBlock;
// How far a plaintext size may reach beyond the ciphertext. The format lets the size extend the
// plaintext with zeros; a larger claim is a damaged or hostile file, not data.
constexpr uint64_t kMaxExtension = uint64_t{64} << 20;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::string SystemText(const char* what, const std::string& path) {
  return std::string(what) + " '" + path + "': " + std::strerror(errno);
}

CipherContext MakeCipher(std::string_view key_text, int key_mode, bool encrypt) {
  const EVP_CIPHER* cipher = nullptr;
  size_t key_length = 0;
  switch (key_mode) {
    case 0:
      cipher = EVP_aes_128_ecb();
      key_length = 16;
      break;
    case 1:
      cipher = EVP_aes_192_ecb();
      key_length = 24;
      break;
    case 2:
      cipher = EVP_aes_256_ecb();
      key_length = 32;
      break;
    default:
      throw Error("Invalid key mode " + std::to_string(key_mode) + " (0, 1 or 2)");
  }
  std::array<unsigned char, 32> key{};
  std::memcpy(key.data(), key_text.data(), std::min(key_length, key_text.size()));

  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!context ||
      EVP_CipherInit_ex(context.get(), cipher, nullptr, key.data(), nullptr, encrypt ? 1 : 0) !=
          1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
    throw Error("The AES cipher is not available");
  }
  return context;
}

// Runs whole blocks through the cipher; with padding off, output and input are the same size.
void RunBlocks(EVP_CIPHER_CTX* context, const unsigned char* in, size_t size, unsigned char* out) {
  int out_length = 0;
  if (EVP_CipherUpdate(context, out, &out_length, in, static_cast<int>(size)) != 1 ||
      static_cast<size_t>(out_length) != size) {
    throw Error("The AES cipher failed");
  }
}

int64_t ReadHeader(int fd) {
  std::array<unsigned char, kHeaderSize> header{};
  if (ReadFully(fd, header.data(), header.size()) != static_cast<int64_t>(header.size())) {
    throw Error(kReadError);
  }
  uint64_t value = 0;
  for (size_t i = kHeaderSize; i-- > 0;) value = (value << 8) | header[i];
  return static_cast<int64_t>(value);
}

void WriteZeros(int fd, uint64_t count) {
  std::vector<unsigned char> zeros(static_cast<size_t>(std::min<uint64_t>(count, kChunk)));
  while (count > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(count, zeros.size()));
    if (!WriteFully(fd, zeros.data(), n)) throw Error(kWriteError);
    count -= n;
  }
}

void Commit(AtomicFile& file, const std::string& target) {
  if (!file.Commit()) throw Error(SystemText("Cannot write", target));
}

}  // namespace

void DecryptFile(const std::string& source, const std::string& target, std::string_view key,
                 int key_mode) {
  CipherContext cipher = MakeCipher(key, key_mode, false);
  UniqueFd in = OpenRegularForRead(source);
  if (!in) throw Error(SystemText("Cannot open", source));
  const int64_t plain_size = ReadHeader(in.get());
  if (plain_size < 0) throw Error(kInvalidSize);

  AtomicFile out(target);
  if (!out.ok()) throw Error(SystemText("Cannot create", target));

  std::vector<unsigned char> cipher_text(kChunk);
  std::vector<unsigned char> plain_text(kChunk);
  uint64_t cipher_length = 0;
  uint64_t written = 0;
  const auto wanted = static_cast<uint64_t>(plain_size);
  for (;;) {
    int64_t n = ReadFully(in.get(), cipher_text.data(), cipher_text.size());
    if (n < 0) throw Error(kReadError);
    auto length = static_cast<size_t>(n);
    // A short read happens only at the end: a partial last block means the length after the
    // header is not whole blocks.
    if (length % kBlock != 0) throw Error(kInvalidSize);
    if (length == 0) break;
    cipher_length += length;
    RunBlocks(cipher.get(), cipher_text.data(), length, plain_text.data());
    // Only the header's size is kept: the filler of the last block is cut off.
    auto keep = static_cast<size_t>(std::min<uint64_t>(length, wanted - written));
    if (keep > 0 && !WriteFully(out.fd(), plain_text.data(), keep)) throw Error(kWriteError);
    written += keep;
    if (length < cipher_text.size()) break;
  }
  // A header-only file counts as 8 bytes of ciphertext, which is no whole block.
  if (cipher_length == 0) throw Error(kInvalidSize);
  if (wanted > cipher_length + kMaxExtension) throw Error(kInvalidSize);
  WriteZeros(out.fd(), wanted - written);
  Commit(out, target);
}

void EncryptFile(const std::string& source, const std::string& target, std::string_view key,
                 int key_mode) {
  CipherContext cipher = MakeCipher(key, key_mode, true);
  UniqueFd in = OpenRegularForRead(source);
  if (!in) throw Error(SystemText("Cannot open", source));
  // The size of the file opened, not of whatever the path names by now.
  const std::optional<uint64_t> size = OpenFileSize(in.get());
  if (!size) throw Error(SystemText("Cannot read", source));

  AtomicFile out(target);
  if (!out.ok()) throw Error(SystemText("Cannot create", target));
  std::array<unsigned char, kHeaderSize> header{};
  for (size_t i = 0; i < kHeaderSize; ++i) header[i] = static_cast<unsigned char>(*size >> (8 * i));
  if (!WriteFully(out.fd(), header.data(), header.size())) throw Error(kWriteError);

  std::vector<unsigned char> plain_text(kChunk);
  std::vector<unsigned char> cipher_text(kChunk);
  uint64_t remaining = *size;
  // An empty source still gets one block, so the file holds whole blocks after its header.
  bool first = true;
  while (remaining > 0 || first) {
    first = false;
    auto want = static_cast<size_t>(std::min<uint64_t>(remaining, kChunk));
    if (want > 0 && ReadFully(in.get(), plain_text.data(), want) != static_cast<int64_t>(want)) {
      throw Error(kReadError);
    }
    size_t padded = std::max(kBlock, (want + kBlock - 1) / kBlock * kBlock);
    std::fill(plain_text.begin() + static_cast<ptrdiff_t>(want),
              plain_text.begin() + static_cast<ptrdiff_t>(padded), 0);
    RunBlocks(cipher.get(), plain_text.data(), padded, cipher_text.data());
    if (!WriteFully(out.fd(), cipher_text.data(), padded)) throw Error(kWriteError);
    remaining -= want;
  }
  Commit(out, target);
}

}  // namespace tvx
