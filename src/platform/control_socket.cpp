/*
 * Locates, frames and carries the desktop program's control messages over a local stream socket. A
 * sender encodes one message, connects to the path from ControlSocketPath, writes the whole
 * message and closes. The message is four magic bytes, then the version, kind and body size as
 * little-endian integers, then the body. ControlListener binds that path after clearing away a
 * socket nobody answers on. For each accepted connection it checks the peer's uid, reads the
 * 12-byte header under a receive time-out, then reads exactly the declared body. The listener
 * records the device and inode of the socket file it bound, so that its destructor removes only
 * that file.
 */
#include "platform/control_socket.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "base/error.h"
#include "platform/machine.h"
#include "platform/native_fs.h"

namespace tvx {
namespace {

constexpr char kMagic[4] = {'T', 'V', 'X', 'C'};
constexpr std::string_view kSocketName = "control.sock";

std::string SystemText(int error) { return std::strerror(error); }

// The runtime folder's own subfolder, made private and checked before every use.
std::string RuntimeFolder(const char* runtime) {
  std::string folder = std::string(runtime);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  folder += "/tornavex";
  EnsurePrivateFolder(folder, "the folder");
  return folder + "/";
}

std::optional<sockaddr_un> SocketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold a terminating NUL; the zero-initialized address supplies it when the
  // path is shorter than the field (108 bytes on Linux, so at most 107 characters).
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

sockaddr_un CheckedAddress(const std::string& path) {
  std::optional<sockaddr_un> address = SocketAddress(path);
  if (!address) throw Error("the socket path " + path + " is too long");
  return *address;
}

UniqueFd NewSocket() {
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw Error("cannot create a local socket: " + SystemText(errno));
  return fd;
}

// connect is retried on EINTR, and errno is left untouched on failure because SendControlMessage
// reads it straight after the call.
bool Connect(int fd, const sockaddr_un& address) {
  int result;
  do {
    result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

void SetTimeout(int fd, int option, int timeout_ms) {
  timeval tv{};
  tv.tv_sec = timeout_ms / 1000;
  // The milliseconds are split into seconds and microseconds: 2500 becomes 2 s and 500000 µs.
  tv.tv_usec = (timeout_ms % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, option, &tv, sizeof(tv));
}

// Reads exactly `size` bytes unless the peer ends, times out or fails; the count read.
size_t ReceiveFully(int fd, char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = recv(fd, buffer + done, size - done, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed; a negative result other than EINTR includes the receive
    // time-out, so the caller sees a short count.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

void PutU16(std::string& out, uint16_t value) {
  // Low byte first: 0x0102 is written as 0x02, 0x01.
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

void PutU32(std::string& out, uint32_t value) {
  // Shifts 0, 8, 16 and 24 write the four bytes low first: 70000 (0x00011170) becomes 0x70, 0x11,
  // 0x01, 0x00.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

uint32_t GetLittleEndian(std::string_view bytes, size_t offset, size_t count) {
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i) {
    // Each byte goes through unsigned char first, so a byte such as 0xFF does not sign-extend and
    // set the high bits of the result.
    value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
  }
  return value;
}

}  // namespace

std::string ControlSocketFolder(const Machine& machine) {
  // A runtime folder someone else owns or may write (a user's, in root's environment) is passed
  // over: the socket then lies in this user's private temporary folder.
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  // Only an absolute runtime path is considered; a relative or missing one falls through to the
  // temporary folder.
  if (runtime && runtime[0] == '/') {
    struct stat st {};
    if (stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
        (st.st_mode & 022) == 0) {
      return RuntimeFolder(runtime);
    }
  }
  return machine.NativeTempFolder();
}

std::string ControlSocketPath(const Machine& machine) {
  return ControlSocketFolder(machine) + std::string(kSocketName);
}

std::string EncodeControlMessage(ControlKind kind, std::string_view body) {
  // The limit is checked before anything is built: a body of exactly 65536 bytes passes, 65537
  // throws.
  if (body.size() > kControlBodyLimit) {
    throw Error("the message is too long (" + std::to_string(body.size()) + " bytes; at most " +
                std::to_string(kControlBodyLimit) + ")");
  }
  // The fields are laid out at offsets 0, 4, 6 and 8, the same offsets DecodeControlHeader reads,
  // for 12 bytes in all.
  std::string message(kMagic, sizeof(kMagic));
  PutU16(message, kControlVersion);
  PutU16(message, static_cast<uint16_t>(kind));
  PutU32(message, static_cast<uint32_t>(body.size()));
  message.append(body);
  return message;
}

std::optional<ControlHeader> DecodeControlHeader(std::string_view bytes) {
  if (bytes.size() < kControlHeaderSize) return std::nullopt;
  // Only the length and magic are judged; Receive rejects a wrong version and an oversize body
  // itself.
  if (bytes.substr(0, sizeof(kMagic)) != std::string_view(kMagic, sizeof(kMagic))) {
    return std::nullopt;
  }
  ControlHeader header;
  header.version = static_cast<uint16_t>(GetLittleEndian(bytes, 4, 2));
  header.kind = static_cast<uint16_t>(GetLittleEndian(bytes, 6, 2));
  header.size = GetLittleEndian(bytes, 8, 4);
  return header;
}

void SendControlMessage(const std::string& socket_path, ControlKind kind, std::string_view body) {
  std::string message = EncodeControlMessage(kind, body);
  sockaddr_un address = CheckedAddress(socket_path);
  UniqueFd fd = NewSocket();
  if (!Connect(fd.get(), address)) {
    // errno is copied at once, because building the error strings below may change it.
    int error = errno;
    // ENOENT means no file at the path, and ECONNREFUSED means a socket file with no listener
    // behind it; both are reported as the program not running.
    if (error == ENOENT || error == ECONNREFUSED) {
      throw Error("the desktop program is not running (nothing listens on " + socket_path + ")");
    }
    throw Error("cannot reach the desktop program at " + socket_path + ": " + SystemText(error));
  }
  // The five-second send limit keeps a listener that stops reading from holding the sender, and
  // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE.
  SetTimeout(fd.get(), SO_SNDTIMEO, 5000);
  size_t done = 0;
  while (done < message.size()) {
    ssize_t n = send(fd.get(), message.data() + done, message.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A send that writes zero bytes is reported as EPIPE, since errno says nothing then.
    if (n <= 0) {
      throw Error("cannot send to the desktop program at " + socket_path + ": " +
                  SystemText(n < 0 ? errno : EPIPE));
    }
    done += static_cast<size_t>(n);
  }
}

ControlListener::ControlListener(std::string socket_path) : path_(std::move(socket_path)) {
  sockaddr_un address = CheckedAddress(path_);
  struct stat st {};
  // lstat does not follow a link, so a symbolic link at the path counts as "not a socket" and is
  // refused.
  if (lstat(path_.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      throw Error("cannot listen on " + path_ + ": a file that is not a socket is in the way");
    }
    UniqueFd probe = NewSocket();
    // A successful probe connection proves a live listener; any failure leads to the leftover
    // socket being removed.
    if (Connect(probe.get(), address)) {
      throw Error("cannot listen on " + path_ + ": another program already listens there");
    }
    // Left behind by a program that has ended: nobody answers on it any more.
    unlink(path_.c_str());
  }
  // The listening socket is non-blocking so that accept4 after poll returns at once if the peer
  // has already gone.
  fd_ = UniqueFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd_) throw Error("cannot create a local socket: " + SystemText(errno));
  if (bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    throw Error("cannot listen on " + path_ + ": " + SystemText(errno));
  }
  // Only our own user may connect (the folder is private too); the peer's uid is still checked
  // on every message.
  chmod(path_.c_str(), 0600);
  if (listen(fd_.get(), 16) != 0) {
    int error = errno;
    // The bound file is removed on failure so the next start does not find a leftover socket.
    unlink(path_.c_str());
    throw Error("cannot listen on " + path_ + ": " + SystemText(error));
  }
  // These values are compared in the destructor; if lstat fails they stay 0.
  if (lstat(path_.c_str(), &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
}

ControlListener::~ControlListener() {
  // Only our own socket goes: a later listener may have taken the name over.
  struct stat st {};
  if (lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == device_ &&
      st.st_ino == inode_) {
    unlink(path_.c_str());
  }
}

std::vector<ReceivedMessage> ControlListener::ReceiveReady(int read_timeout_ms) {
  std::vector<ReceivedMessage> messages;
  // Receive with a zero wait only polls, so the loop ends at the first empty poll or after sixteen
  // messages.
  while (messages.size() < kControlBatch) {
    std::optional<ReceivedMessage> message = Receive(0, read_timeout_ms);
    if (!message) break;
    messages.push_back(std::move(*message));
  }
  return messages;
}

std::optional<ReceivedMessage> ControlListener::Receive(int timeout_ms, int read_timeout_ms) {
  pollfd waiting{fd_.get(), POLLIN, 0};
  int ready;
  do {
    ready = poll(&waiting, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  // Zero is a poll time-out; a negative result is an error other than EINTR.
  if (ready <= 0) return std::nullopt;
  // On Linux the accepted socket does not inherit O_NONBLOCK, so its reads block and are bounded
  // only by SO_RCVTIMEO.
  UniqueFd connection(accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  // The peer may have gone between the poll and the accept.
  if (!connection) return std::nullopt;

  ReceivedMessage message;
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return message;  // kMalformed: a peer we cannot identify is not trusted
  }
  message.peer_uid = credentials.uid;
  // peer_uid is kept even for a refused peer, so the caller can say whose message it was.
  if (credentials.uid != geteuid()) {
    message.status = ReceiveStatus::kOtherUser;
    return message;
  }
  // Each recv waits at most read_timeout_ms, so a peer that sends five header bytes and stalls is
  // dropped after that time.
  SetTimeout(connection.get(), SO_RCVTIMEO, read_timeout_ms);
  char header_bytes[kControlHeaderSize];
  if (ReceiveFully(connection.get(), header_bytes, sizeof(header_bytes)) != sizeof(header_bytes)) {
    return message;
  }
  std::optional<ControlHeader> header =
      DecodeControlHeader(std::string_view(header_bytes, sizeof(header_bytes)));
  if (!header || header->version != kControlVersion) return message;
  // The kind is passed on as a bare number; unknown kinds are not rejected here.
  message.kind = header->kind;
  // The size is checked before resize, so a declared size such as 0xFFFFFFFF never allocates.
  if (header->size > kControlBodyLimit) {
    message.status = ReceiveStatus::kTooLarge;
    return message;
  }
  message.body.resize(header->size);
  if (ReceiveFully(connection.get(), message.body.data(), header->size) != header->size) {
    // A short body is cleared so a malformed message never carries partial data.
    message.body.clear();
    return message;
  }
  message.status = ReceiveStatus::kAccepted;
  return message;
}

}  // namespace tvx
