/*
 * Client for clamd over its local Unix socket, plus helpers that read clamd.conf and decide
 * whether the socket may be used. ClamdTrustFromConfig builds the allowed uid lists, and
 * ClamdSocketDistrust checks the socket file and every folder above it, both as written and after
 * realpath. Each ClamdClient request opens a new connection, repeats that check, checks the peer's
 * credentials, sends a NUL-terminated "z" command (with a descriptor for scans), and reads one
 * NUL-terminated reply. Probe, Version and ScanDescriptor map that reply or failure to their own
 * result types.
 */
#include "platform/clamd_client.h"

#include <pwd.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/fd.h"

namespace tvx {
namespace {

// Time limit for PING and VERSION. Scans use the constructor's scan_timeout instead.
constexpr auto kShortTimeout = std::chrono::seconds(5);
// Upper size passed to ReadFileContent when reading clamd.conf.
constexpr size_t kConfigLimit = 1024 * 1024;
// A reply growing past this without a NUL ends the request as a failure.
constexpr size_t kReplyLimit = 64 * 1024;

// Newline is left out so line splitting stays separate.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Strips blanks from both ends, plus trailing newlines and NULs, so a reply read up to and
// including its terminator trims to bare text.
std::string Trim(std::string text) {
  while (!text.empty() && (IsBlank(text.back()) || text.back() == '\n' || text.back() == '\0')) {
    text.pop_back();
  }
  size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  return text.substr(start);
}

// Sets both receive and send timeouts, so a stalled peer makes send or recv fail with an error
// rather than block forever.
void SetTimeout(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  // setsockopt results are ignored. On failure the socket simply has no timeout.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

// Loops because stream sockets may accept fewer bytes than asked, and returns false on any error
// or zero-byte send.
bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end the
    // process.
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    // Retries sends interrupted by a signal.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Passes an open descriptor to the peer as SCM_RIGHTS ancillary data.
bool SendDescriptor(int socket_fd, int fd) {
  // Ancillary data must ride on at least one byte of normal data, so a single zero byte is sent
  // with it.
  char byte = 0;
  iovec iov{&byte, 1};
  // Aligned and sized with CMSG_SPACE for exactly one int, so CMSG_FIRSTHDR is non-null and
  // CMSG_DATA has room.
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
  // memcpy rather than a cast, since CMSG_DATA need not be aligned for int.
  std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
  for (;;) {
    ssize_t n = sendmsg(socket_fd, &message, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // Success means the single byte went out, and with it the descriptor.
    return n == 1;
  }
}

}  // namespace

// Reads clamd.conf lines of the form "Key value" and returns the value of the last line whose key
// matches exactly. A missing file, or a key that never appears, gives "".
std::string ClamdConfigValue(const std::string& config_path, const std::string& key) {
  std::optional<std::string> text = ReadFileContent(config_path, kConfigLimit);
  if (!text) return "";
  std::string value;
  size_t pos = 0;
  // Splits on '\n'. The last line needs no newline, because `end` falls back to the text's size.
  while (pos < text->size()) {
    size_t end = text->find('\n', pos);
    if (end == std::string::npos) end = text->size();
    // Trim also removes a trailing '\r', so files with CRLF line ends parse the same.
    std::string line = Trim(text->substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == '#') continue;
    // The key is the first run of non-blank characters. For "LocalSocket /run/x.ctl", blank stops
    // at 11.
    size_t blank = 0;
    while (blank < line.size() && !IsBlank(line[blank])) ++blank;
    // The last one counts, as in clamd; the value may be quoted.
    if (line.substr(0, blank) == key) {
      // A key with nothing after it sets value to "", which also clears an earlier match.
      value = Trim(line.substr(blank));
      // Strips one pair of surrounding double quotes; a lone quote character is kept.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
    }
  }
  return value;
}

std::string ClamdSocketFromConfig(const std::string& config_path) {
  return ClamdConfigValue(config_path, "LocalSocket");
}

// Accepts decimal digits with an optional k/K (×1024) or m/M (×1048576) suffix. For example, "25M"
// gives 25 × 1048576 = 26214400.
std::optional<int64_t> ParseClamdSize(const std::string& text) {
  // The 18-character cap keeps the digit run within what std::stoll parses as int64_t.
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t factor = 1;
  std::string digits = text;
  switch (digits.back()) {
    case 'k':
    case 'K':
      factor = 1024;
      digits.pop_back();
      break;
    case 'm':
    case 'M':
      factor = 1024 * 1024;
      digits.pop_back();
      break;
    default:
      break;
  }
  // Rejects a bare suffix ("M"), signs, spaces and any other suffix letter.
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::stoll(digits) * factor;
}

// Linear search, since the list holds at most three uids.
bool ClamdTrust::TrustsOwner(uid_t uid) const {
  return std::find(owners.begin(), owners.end(), uid) != owners.end();
}

bool ClamdTrust::TrustsPeer(uid_t uid) const {
  return std::find(peers.begin(), peers.end(), uid) != peers.end();
}

// Builds one uid list used for both socket owners and answering peers.
ClamdTrust ClamdTrustFromConfig(const std::string& config_path) {
  // Root is always listed.
  std::vector<uid_t> users{0};
  // A user's own daemon sees nothing that user could not read anyway.
  if (geteuid() != 0) users.push_back(geteuid());
  // A "User" that getpwnam_r cannot resolve adds nothing, leaving root and the caller.
  std::string user = ClamdConfigValue(config_path, "User");
  if (!user.empty()) {
    passwd entry{};
    passwd* found = nullptr;
    // Fixed buffer for getpwnam_r. If the entry does not fit, the call fails and the user is
    // skipped.
    std::vector<char> buffer(16384);
    if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
      users.push_back(found->pw_uid);
    }
  }
  // The same list serves as both `owners` and `peers`.
  return ClamdTrust{users, users};
}

namespace {

// Why the folder `folder` (absolute) and those above it may not be trusted for a socket in it;
// "" when they may. A link on the way is passed over: its own folder is checked next.
std::string FolderChainDistrust(std::string folder, const ClamdTrust& trust) {
  // Only the socket's own folder is checked strictly. Higher folders may be writable by others
  // when sticky.
  bool own_folder = true;
  for (;;) {
    // After the walk strips the last component of "/var", `folder` is "", which stands for the
    // root folder.
    const std::string shown = folder.empty() ? "/" : folder;
    struct stat info {};
    // lstat, so a symlink on the way is seen as a link and not followed.
    if (lstat(shown.c_str(), &info) != 0) {
      return "the folder " + shown + " of the clamd socket cannot be read";
    }
    // Links get no owner or mode check of their own: their containing folder is checked on the
    // next pass.
    if (!S_ISLNK(info.st_mode)) {
      if (!S_ISDIR(info.st_mode)) return shown + " on the way to the clamd socket is no folder";
      // The folder's owner must be in trust.owners.
      if (!trust.TrustsOwner(info.st_uid)) {
        return "the folder " + shown + " of the clamd socket belongs to user " +
               std::to_string(info.st_uid) + ", not to root or the user clamd runs as";
      }
      // Group write counts only when the group is not gid 0, so root-group-writable folders pass.
      const bool others_write =
          (info.st_mode & S_IWOTH) || ((info.st_mode & S_IWGRP) && info.st_gid != 0);
      // Above its own folder a sticky folder (/tmp) keeps others from replacing what is root's.
      if (others_write && (own_folder || !(info.st_mode & S_ISVTX))) {
        // Example: /run/clamav with mode 0777 fails here as the own folder, while /tmp above it
        // with 1777 passes as a sticky higher folder.
        return "others can write to the folder " + shown + " of the clamd socket";
      }
    }
    // Stops after the root folder passes its checks.
    if (folder.empty() || folder == "/") return "";
    // Drops the last component: "/var/run/clamav" becomes "/var/run", then "/var", then "".
    folder.resize(folder.rfind('/'));
    own_folder = false;
  }
}

}  // namespace

// Returns a reason the socket must not be used, or "" when it passes every check.
std::string ClamdSocketDistrust(const std::string& socket_path, const ClamdTrust& trust) {
  if (socket_path.empty() || socket_path.front() != '/') {
    return "the clamd socket '" + socket_path + "' is not an absolute path";
  }
  struct stat info {};
  // A missing socket is not refused: the connect that follows fails and is reported as no answer.
  if (lstat(socket_path.c_str(), &info) != 0) return "";  // nothing there: it does not answer
  // lstat, so a symlink in place of the socket is refused here rather than followed.
  if (!S_ISSOCK(info.st_mode)) return socket_path + " is not a socket";
  // The socket's owner must be in trust.owners, just like its folders.
  if (!trust.TrustsOwner(info.st_uid)) {
    return socket_path + " belongs to user " + std::to_string(info.st_uid) +
           ", not to root or the user clamd runs as";
  }
  // Whoever can change a folder on the way can put a socket of their own in its place: the
  // folders as written (a link there, like /var/run, cannot be changed when its own folder is
  // trusted) and where they really lead.
  std::string folder = socket_path.substr(0, socket_path.rfind('/'));
  // First pass: the path as written, where a link such as /var/run is judged by its containing
  // folder.
  if (std::string why = FolderChainDistrust(folder.empty() ? "/" : folder, trust); !why.empty()) {
    return why;
  }
  // A socket directly under "/" gives an empty folder, which stands for the root folder.
  char* real = realpath(folder.empty() ? "/" : folder.c_str(), nullptr);
  if (!real) return "the folder " + folder + " of the clamd socket cannot be resolved";
  std::string real_folder(real);
  free(real);
  // Second pass: the resolved folders, which catches a link that leads into a folder others can
  // change.
  return FolderChainDistrust(real_folder, trust);
}

// Turns clamd's text reply into a verdict.
ClamdVerdict ParseClamdReply(const std::string& reply) {
  std::string text = Trim(reply);
  // The reply names the file first ("fd[7]: "); the verdict follows.
  size_t colon = text.find(": ");
  // Without ": ", the whole trimmed reply is taken as the verdict.
  std::string verdict = colon == std::string::npos ? text : text.substr(colon + 2);
  ClamdVerdict out;
  // Only an exact "OK" counts as kClean.
  if (verdict == "OK") {
    out.kind = ClamdVerdict::Kind::kClean;
  } else if (verdict.size() > 6 && verdict.ends_with(" FOUND")) {
    // The size check needs at least one character before " FOUND". For "fd[7]: Eicar-Signature
    // FOUND", the name is "Eicar-Signature".
    out.kind = ClamdVerdict::Kind::kVirus;
    // Removes the six characters of " FOUND".
    out.virus_name = verdict.substr(0, verdict.size() - 6);
  } else {
    // ERROR replies and anything unexpected keep the full trimmed text, file prefix included.
    out.error = text.empty() ? "no answer" : text;
  }
  return out;
}

ClamdClient::ClamdClient(std::string socket_path, ClamdTrust trust,
                         std::chrono::milliseconds scan_timeout)
    : socket_path_(std::move(socket_path)), trust_(std::move(trust)), scan_timeout_(scan_timeout) {}

// Runs one command on a new connection. Any failure fills `failure` when given and yields nullopt.
std::optional<std::string> ClamdClient::Request(const char* command, int fd_to_pass,
                                                std::chrono::milliseconds timeout,
                                                Failure* failure) const {
  // `refused` marks failures of the ownership and credential checks, as against plain connection
  // errors.
  auto failed = [&](const std::string& why, bool refused = false) -> std::optional<std::string> {
    if (failure) *failure = Failure{why, refused};
    return std::nullopt;
  };
  // The socket is rechecked on every request, because the file or its folders may change between
  // calls.
  if (std::string distrust = ClamdSocketDistrust(socket_path_, trust_); !distrust.empty()) {
    return failed("refused: " + distrust, true);
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path needs room for the terminating NUL, so a path of exactly sizeof(sun_path) bytes is
  // rejected.
  if (socket_path_.empty() || socket_path_.size() >= sizeof(address.sun_path)) {
    return failed("no usable clamd socket path");
  }
  // address was zero-filled, so the copied path stays NUL-terminated.
  std::memcpy(address.sun_path, socket_path_.data(), socket_path_.size());
  UniqueFd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return failed(std::string("socket: ") + strerror(errno));
  // The timeout is set before connect, so it covers the send and the reply wait.
  SetTimeout(sock.get(), timeout);
  // A refused connection or missing listener lands here as a plain, not-refused failure, which
  // Probe reports as absent.
  if (connect(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    return failed("cannot connect to " + socket_path_ + ": " + strerror(errno));
  }
  // The process that answers, not only the file it answers at: a socket can be passed on.
  ucred peer{};
  // SO_PEERCRED returns the credentials of the process that created the listening socket.
  socklen_t peer_size = sizeof(peer);
  // Without peer credentials the process cannot be checked, so the request is refused outright.
  if (getsockopt(sock.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0) {
    return failed(std::string("refused: no credentials of the process at ") + socket_path_, true);
  }
  // The peer's uid must be in trust.peers.
  if (!trust_.TrustsPeer(peer.uid)) {
    return failed("refused: the process answering at " + socket_path_ + " runs as user " +
                      std::to_string(peer.uid) + ", not as root or the user clamd runs as",
                  true);
  }
  // "z" commands end with a NUL, and so do their replies.
  if (!SendAll(sock.get(), command, std::strlen(command) + 1)) {
    // Sends strlen+1 bytes so the command's terminating NUL goes too.
    return failed(std::string("send: ") + strerror(errno));
  }
  // The descriptor follows the command as a separate one-byte message. fd_to_pass below zero sends
  // none, as PING and VERSION do.
  if (fd_to_pass >= 0 && !SendDescriptor(sock.get(), fd_to_pass)) {
    return failed(std::string("passing the descriptor: ") + strerror(errno));
  }
  std::string reply;
  char buffer[512];
  // Reads until a NUL arrives, the peer closes, the size limit is passed, or a timeout makes recv
  // fail.
  for (;;) {
    ssize_t n = recv(sock.get(), buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    // A receive timeout shows up here, with recv failing and errno set.
    if (n < 0) return failed(std::string("no answer from clamd: ") + strerror(errno));
    if (n == 0) break;
    reply.append(buffer, static_cast<size_t>(n));
    // A NUL means the reply is complete, even if the peer keeps the connection open.
    if (reply.find('\0') != std::string::npos) break;
    // The limit is checked after appending, so a reply may exceed kReplyLimit by up to one buffer
    // before failing.
    if (reply.size() > kReplyLimit) return failed("clamd's answer is too long");
  }
  // Anything from the NUL on is dropped. A reply that ended by close, with no NUL, is kept whole.
  if (size_t nul = reply.find('\0'); nul != std::string::npos) reply.resize(nul);
  return reply;
}

// Sends PING and reports whether the daemon answers, was refused by the checks, or is absent.
ClamdProbe ClamdClient::Probe() const {
  Failure failure;
  std::optional<std::string> reply = Request("zPING", -1, kShortTimeout, &failure);
  // Only an exact "PONG" counts as answering.
  if (reply && Trim(*reply) == "PONG") return {ClamdProbe::State::kAnswers, ""};
  // Any failure not marked refused, and any unexpected reply, reports the daemon as absent.
  if (failure.refused)
    return {ClamdProbe::State::kRefused, "clamd at " + socket_path_ + " " + failure.error};
  return {ClamdProbe::State::kAbsent, "clamd does not answer at " + socket_path_};
}

// Refused and absent both count as not alive.
bool ClamdClient::Alive() const { return Probe().state == ClamdProbe::State::kAnswers; }

// Returns nullopt on any failure, with the reason discarded.
std::optional<std::string> ClamdClient::Version() const {
  std::optional<std::string> reply = Request("zVERSION", -1, kShortTimeout, nullptr);
  // An empty reply is treated like no answer.
  if (!reply || reply->empty()) return std::nullopt;
  return Trim(*reply);
}

// Sends `fd` to the daemon with the zFILDES command and parses its answer.
ClamdVerdict ClamdClient::ScanDescriptor(int fd) const {
  Failure failure;
  std::optional<std::string> reply = Request("zFILDES", fd, scan_timeout_, &failure);
  // Connection and check failures become a kError verdict carrying the reason and the refused
  // flag.
  if (!reply) return ClamdVerdict{ClamdVerdict::Kind::kError, "", failure.error, failure.refused};
  return ParseClamdReply(*reply);
}

}  // namespace tvx
