/*
 * Listens on a Unix datagram socket inside a private temporary folder and decodes entries in
 * journald's native protocol. The socket path is made inside dir_, so dir_ must be built before
 * socket_path_ and fd_. ReceiveRaw waits up to a second for one datagram, Receive decodes it and
 * fails the test otherwise, and Close releases the socket and removes its file so that later sends
 * find no journal.
 */
#include "support/journal_listener.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace tvx::testing {

JournalListener::JournalListener()
    : socket_path_(dir_ / "journal.sock"), fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // No terminator is copied; the zeroed address supplies it as long as the path is shorter than
  // sun_path.
  std::memcpy(address.sun_path, socket_path_.data(), socket_path_.size());
  EXPECT_EQ(bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0)
      << std::strerror(errno);
}

std::optional<std::string> JournalListener::ReceiveRaw() {
  pollfd ready{fd_.get(), POLLIN, 0};
  if (poll(&ready, 1, 1000) != 1) return std::nullopt;
  // A 64 KiB buffer; recv cuts a longer datagram to this size.
  std::string buffer(1 << 16, '\0');
  ssize_t size = recv(fd_.get(), buffer.data(), buffer.size(), 0);
  if (size < 0) return std::nullopt;
  buffer.resize(static_cast<size_t>(size));
  return buffer;
}

std::map<std::string, std::string> JournalListener::Receive() {
  std::optional<std::string> raw = ReceiveRaw();
  if (!raw) {
    ADD_FAILURE() << "no journal entry arrived";
    return {};
  }
  std::optional<std::map<std::string, std::string>> fields = DecodeJournalDatagram(*raw);
  if (!fields) {
    ADD_FAILURE() << "malformed journal entry: " << *raw;
    return {};
  }
  return *fields;
}

void JournalListener::Close() {
  fd_.Reset();
  unlink(socket_path_.c_str());
}

std::optional<std::map<std::string, std::string>> DecodeJournalDatagram(const std::string& data) {
  std::map<std::string, std::string> fields;
  size_t at = 0;
  while (at < data.size()) {
    size_t line_end = data.find('\n', at);
    // Every field must end in a newline; an unterminated last line makes the whole datagram
    // malformed.
    if (line_end == std::string::npos) return std::nullopt;
    std::string line = data.substr(at, line_end - at);
    size_t equals = line.find('=');
    if (equals != std::string::npos) {
      // The "KEY=value" form; a repeated key keeps its last value.
      fields[line.substr(0, equals)] = line.substr(equals + 1);
      at = line_end + 1;
      continue;
    }
    // KEY\n, 64-bit little-endian length, value, \n
    size_t value_at = line_end + 1 + 8;
    if (value_at > data.size()) return std::nullopt;
    uint64_t length = 0;
    // Reads the eight length bytes from the last one back, so bytes 05 00 00 00 00 00 00 00 give
    // 5.
    for (int byte = 7; byte >= 0; --byte) {
      length = (length << 8) | static_cast<unsigned char>(data[line_end + 1 + byte]);
    }
    // Compared by subtraction from data.size(), so a huge length cannot overflow; the value must
    // be followed by a newline.
    if (length > data.size() - value_at || data.size() - value_at - length < 1 ||
        data[value_at + length] != '\n') {
      return std::nullopt;
    }
    fields[line] = data.substr(value_at, length);
    at = value_at + length + 1;
  }
  return fields;
}

}  // namespace tvx::testing
