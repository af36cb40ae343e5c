// The local socket of the desktop program: where it lives, the message other programs of the same
// user send to it (a small versioned header, then the body), the sending side, and the listening
// side, which takes messages only from its own user and only up to a size limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.h"

namespace tvx {

class Machine;

// The largest body a message may declare.
inline constexpr uint32_t kControlBodyLimit = 64 * 1024;
// The header: "TVXC", version (u16), kind (u16), body size (u32), little-endian.
inline constexpr size_t kControlHeaderSize = 12;
inline constexpr uint16_t kControlVersion = 1;
// The most connections ReceiveReady takes in one call; the rest wake the loop again.
inline constexpr size_t kControlBatch = 16;

// What a message asks for; each kind has its own body.
enum class ControlKind : uint16_t {
  kPluginReport = 1,  // body: the intercepted plug-in's name as 8-bit text
  kEndRequest = 2,    // reserved for the request that ends the desktop program
};

// The folder of the socket with a trailing '/': $XDG_RUNTIME_DIR/tornavex/, else the machine's
// private temporary folder. Created with mode 0700 and checked to be ours (owner, mode, not a
// link); raises tvx::Error when it is not safe.
std::string ControlSocketFolder(const Machine& machine);
// The socket's path in that folder.
std::string ControlSocketPath(const Machine& machine);

// The header and body of one message. Raises tvx::Error for a body over the limit.
std::string EncodeControlMessage(ControlKind kind, std::string_view body);

struct ControlHeader {
  uint16_t version = 0;
  uint16_t kind = 0;
  uint32_t size = 0;
};
// The header of `bytes` (at least kControlHeaderSize of them); nullopt for a wrong magic or too
// few bytes. The version and size are not judged here.
std::optional<ControlHeader> DecodeControlHeader(std::string_view bytes);

// Connects to the socket, sends one message and closes. Raises tvx::Error when nothing listens
// there ("the desktop program is not running"), when the body is over the limit, or when the
// message cannot be written.
void SendControlMessage(const std::string& socket_path, ControlKind kind, std::string_view body);

enum class ReceiveStatus {
  kAccepted,   // from our own user, well formed: kind and body are set
  kOtherUser,  // the peer runs as another user: nothing was read
  kTooLarge,   // the header declared a body over the limit: the body was not read
  kMalformed,  // wrong magic or version, or the connection ended before the declared size
};

struct ReceivedMessage {
  ReceiveStatus status = ReceiveStatus::kMalformed;
  uint16_t kind = 0;
  std::string body;
  uint32_t peer_uid = 0;
};

// The listening socket. Binding replaces a socket left behind by a program that is gone, but
// never another listener that still answers, nor a file that is not a socket.
class ControlListener {
 public:
  // Raises tvx::Error when the socket cannot be made.
  explicit ControlListener(std::string socket_path);
  ~ControlListener();
  ControlListener(const ControlListener&) = delete;
  ControlListener& operator=(const ControlListener&) = delete;

  const std::string& path() const { return path_; }
  // Readable when a connection waits (for an event loop's notifier).
  int fd() const { return fd_.get(); }

  // Waits up to `timeout_ms` for one connection and reads its one message; nullopt when no
  // connection came. A peer that stops sending mid-message is given up after `read_timeout_ms`.
  std::optional<ReceivedMessage> Receive(int timeout_ms, int read_timeout_ms = 2000);
  // For an event loop, when fd() is readable: the messages of the connections waiting now, at
  // most kControlBatch of them, without waiting for more. A peer that stops mid-message is given
  // up after `read_timeout_ms`, so the loop is never held longer than that per connection.
  std::vector<ReceivedMessage> ReceiveReady(int read_timeout_ms = 250);

 private:
  std::string path_;
  UniqueFd fd_;
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
};

}  // namespace tvx
