// SHA-256 through OpenSSL, fed piece by piece: the fingerprint of a file's content that the
// verdict cache and the signature digest are keyed on.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tvx {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, size_t size);
  void Update(std::string_view data) { Update(data.data(), data.size()); }
  // Feeds the rest of an open file from its current offset; false on a read error, and when
  // more than `limit` bytes follow (the rest is then not read).
  bool UpdateFromFd(int fd, uint64_t limit = UINT64_MAX);
  // The digest; the object is spent afterwards.
  std::array<uint8_t, 32> Final();
  std::string HexFinal();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string HexText(const uint8_t* data, size_t size);

// HMAC-SHA-256 of `data` under `key`: a seal that only the holder of the key can make.
std::array<uint8_t, 32> HmacSha256(std::string_view key, std::string_view data);

}  // namespace tvx
