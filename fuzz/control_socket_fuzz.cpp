// Sends arbitrary bytes to the desktop program's control socket and checks what the listener
// makes of them: an accepted message is exactly what its header declared, within the limit.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "platform/control_socket.h"

namespace {

using tvx::fuzz::Check;
using tvx::fuzz::FuzzFolder;

// Connects, writes all of `bytes` and closes the sending side; the socket is returned open so
// the listener sees one whole connection.
int SendRaw(const std::string& path, const std::string& bytes) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) abort();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) abort();
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the listener may close early on a bad header
    sent += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;  // the socket buffer takes a whole input without a reader
  static const FuzzFolder folder("socket-fuzz");
  static tvx::ControlListener listener(folder.File("control.sock"));
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const int fd = SendRaw(listener.path(), bytes);
  std::optional<tvx::ReceivedMessage> message = listener.Receive(1000, 50);
  close(fd);
  Check(message.has_value(), "a connection went unnoticed");

  std::optional<tvx::ControlHeader> header = tvx::DecodeControlHeader(bytes);
  if (message->status == tvx::ReceiveStatus::kAccepted) {
    Check(header.has_value(), "accepted without a header");
    Check(header->size <= tvx::kControlBodyLimit, "accepted over the limit");
    Check(message->body.size() == header->size, "a body of another size than declared");
    Check(bytes.compare(tvx::kControlHeaderSize, header->size, message->body) == 0,
          "a body that is not the bytes sent");
    Check(message->kind == header->kind, "another kind than declared");
  }
  if (!header) Check(message->status != tvx::ReceiveStatus::kAccepted, "no header, accepted");
  return 0;
}
