#include "platform/clamd_client.h"

#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fd.h"

namespace tvx {
namespace {

constexpr auto kShortTimeout = std::chrono::seconds(5);
constexpr size_t kConfigLimit = 1024 * 1024;
constexpr size_t kReplyLimit = 64 * 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string Trim(std::string text) {
  while (!text.empty() && (IsBlank(text.back()) || text.back() == '\n' || text.back() == '\0')) {
    text.pop_back();
  }
  size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  return text.substr(start);
}

void SetTimeout(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool SendDescriptor(int socket_fd, int fd) {
  char byte = 0;
  iovec iov{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &iov;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
  for (;;) {
    ssize_t n = sendmsg(socket_fd, &message, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return n == 1;
  }
}

}  // namespace

std::string ClamdSocketFromConfig(const std::string& config_path) {
  std::optional<std::string> text = ReadFileContent(config_path, kConfigLimit);
  if (!text) return "";
  std::string socket;
  size_t pos = 0;
  while (pos < text->size()) {
    size_t end = text->find('\n', pos);
    if (end == std::string::npos) end = text->size();
    std::string line = Trim(text->substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == '#') continue;
    size_t blank = 0;
    while (blank < line.size() && !IsBlank(line[blank])) ++blank;
    // The last one counts, as in clamd; the value may be quoted.
    if (line.substr(0, blank) == "LocalSocket") {
      socket = Trim(line.substr(blank));
      if (socket.size() >= 2 && socket.front() == '"' && socket.back() == '"') {
        socket = socket.substr(1, socket.size() - 2);
      }
    }
  }
  return socket;
}

ClamdVerdict ParseClamdReply(const std::string& reply) {
  std::string text = Trim(reply);
  // The reply names the file first ("fd[7]: "); the verdict follows.
  size_t colon = text.find(": ");
  std::string verdict = colon == std::string::npos ? text : text.substr(colon + 2);
  ClamdVerdict out;
  if (verdict == "OK") {
    out.kind = ClamdVerdict::Kind::kClean;
  } else if (verdict.size() > 6 && verdict.ends_with(" FOUND")) {
    out.kind = ClamdVerdict::Kind::kVirus;
    out.virus_name = verdict.substr(0, verdict.size() - 6);
  } else {
    out.error = text.empty() ? "no answer" : text;
  }
  return out;
}

ClamdClient::ClamdClient(std::string socket_path, std::chrono::milliseconds scan_timeout)
    : socket_path_(std::move(socket_path)), scan_timeout_(scan_timeout) {}

std::optional<std::string> ClamdClient::Request(const char* command, int fd_to_pass,
                                                std::chrono::milliseconds timeout,
                                                std::string* error) const {
  auto failed = [&](const std::string& why) -> std::optional<std::string> {
    if (error) *error = why;
    return std::nullopt;
  };
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path_.empty() || socket_path_.size() >= sizeof(address.sun_path)) {
    return failed("no usable clamd socket path");
  }
  std::memcpy(address.sun_path, socket_path_.data(), socket_path_.size());
  UniqueFd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return failed(std::string("socket: ") + strerror(errno));
  SetTimeout(sock.get(), timeout);
  if (connect(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    return failed("cannot connect to " + socket_path_ + ": " + strerror(errno));
  }
  // "z" commands end with a NUL, and so do their replies.
  if (!SendAll(sock.get(), command, std::strlen(command) + 1)) {
    return failed(std::string("send: ") + strerror(errno));
  }
  if (fd_to_pass >= 0 && !SendDescriptor(sock.get(), fd_to_pass)) {
    return failed(std::string("passing the descriptor: ") + strerror(errno));
  }
  std::string reply;
  char buffer[512];
  for (;;) {
    ssize_t n = recv(sock.get(), buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(std::string("no answer from clamd: ") + strerror(errno));
    if (n == 0) break;
    reply.append(buffer, static_cast<size_t>(n));
    if (reply.find('\0') != std::string::npos) break;
    if (reply.size() > kReplyLimit) return failed("clamd's answer is too long");
  }
  if (size_t nul = reply.find('\0'); nul != std::string::npos) reply.resize(nul);
  return reply;
}

bool ClamdClient::Alive() const {
  std::optional<std::string> reply = Request("zPING", -1, kShortTimeout, nullptr);
  return reply && Trim(*reply) == "PONG";
}

std::optional<std::string> ClamdClient::Version() const {
  std::optional<std::string> reply = Request("zVERSION", -1, kShortTimeout, nullptr);
  if (!reply || reply->empty()) return std::nullopt;
  return Trim(*reply);
}

ClamdVerdict ClamdClient::ScanDescriptor(int fd) const {
  std::string error;
  std::optional<std::string> reply = Request("zFILDES", fd, scan_timeout_, &error);
  if (!reply) return ClamdVerdict{ClamdVerdict::Kind::kError, "", error};
  return ParseClamdReply(*reply);
}

}  // namespace tvx
