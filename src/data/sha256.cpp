/*
 * Wraps an OpenSSL EVP digest context as an incremental SHA-256. The constructor starts the digest
 * with the algorithm fetched once. Update and UpdateFromFd feed bytes, and Final or HexFinal end
 * it. HexText and HmacSha256 are standalone helpers over the same algorithm.
 */
#include "data/sha256.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cerrno>
#include <new>

#include "platform/fd.h"

namespace tvx {

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
};

namespace {

// The algorithm fetched once: EVP_sha256() would be looked up in the providers at every start,
// under a lock the hashing threads share.
const EVP_MD* FetchedSha256() {
  // A function-local static is initialised once even with concurrent callers; EVP_sha256() is used
  // when the fetch fails.
  static const EVP_MD* const md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
  }();
  return md;
}

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, FetchedSha256(), nullptr) != 1) {
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(state_->ctx); }

void Sha256::Update(const void* data, size_t size) {
  if (size > 0) EVP_DigestUpdate(state_->ctx, data, size);
}

bool Sha256::UpdateFromFd(int fd, uint64_t limit) {
  char buffer[65536];
  for (uint64_t read = 0;;) {
    int64_t n = ReadFully(fd, buffer, sizeof(buffer));
    if (n < 0) return false;
    if (n == 0) return true;
    // The total is checked before hashing, so the chunk that crosses the limit is never fed. With
    // a limit of 100000, the second 65536-byte read brings the total to 131072 and returns false.
    read += static_cast<uint64_t>(n);
    if (read > limit) return false;
    Update(buffer, static_cast<size_t>(n));
  }
}

std::array<uint8_t, 32> Sha256::Final() {
  std::array<uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->ctx, digest.data(), &length);
  return digest;
}

std::string Sha256::HexFinal() {
  std::array<uint8_t, 32> digest = Final();
  return HexText(digest.data(), digest.size());
}

std::string HexText(const uint8_t* data, size_t size) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // High nibble first, in lower case: byte 0xAB becomes "ab", and 32 bytes become 64 characters.
    text += kHex[data[i] >> 4];
    text += kHex[data[i] & 15];
  }
  return text;
}

std::array<uint8_t, 32> HmacSha256(std::string_view key, std::string_view data) {
  std::array<uint8_t, 32> mac{};
  unsigned int length = 0;
  if (!HMAC(FetchedSha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac.data(),
            &length) ||
      length != mac.size()) {
    throw std::bad_alloc();
  }
  return mac;
}

}  // namespace tvx
