// A client of the ClamAV daemon (clamd) on this machine: files are handed to it as open
// descriptors passed over its local socket (FILDES with SCM_RIGHTS), never as paths, so the daemon
// reads exactly the file the caller opened and a path swapped in between cannot lead it elsewhere.
// Whoever answers on the socket sees every file a scan examines and decides what is removed, so
// the socket, its folders and the process that answers must belong to root, the user clamd runs as
// or the caller itself; anything else is refused, never used quietly.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tvx {

inline constexpr char kClamdConfig[] = "/etc/clamav/clamd.conf";

// The last value of `key` in a clamd.conf ("LocalSocket", "User", "MaxFileSize"), unquoted; ""
// when the file is missing or does not set it.
std::string ClamdConfigValue(const std::string& config_path, const std::string& key);

// The daemon's local socket as its configuration names it ("LocalSocket"); "" when the file is
// missing or names none.
std::string ClamdSocketFromConfig(const std::string& config_path = kClamdConfig);

// A size as clamd.conf writes it ("25M", "400m", "1024k", "2048"); nullopt for anything else.
std::optional<int64_t> ParseClamdSize(const std::string& text);

// Who may own the daemon's socket and the folders above it, and who may answer on it.
struct ClamdTrust {
  std::vector<uid_t> owners;
  std::vector<uid_t> peers;
  bool TrustsOwner(uid_t uid) const;
  bool TrustsPeer(uid_t uid) const;
};

// root, the caller's own user, and the user clamd.conf's "User" names (when the machine knows it),
// for both.
ClamdTrust ClamdTrustFromConfig(const std::string& config_path = kClamdConfig);

// Why the socket at `socket_path` may not be trusted: "" when it is a socket owned by a trusted
// user in a folder only trusted users can change (its own folder writable by no one else, every
// folder above owned by a trusted user and writable by others only with the sticky bit).
std::string ClamdSocketDistrust(const std::string& socket_path, const ClamdTrust& trust);

// The daemon's answer for one file.
struct ClamdVerdict {
  enum class Kind { kClean, kVirus, kError };
  Kind kind = Kind::kError;
  std::string virus_name;  // for kVirus
  std::string error;       // for kError: the daemon's or the connection's complaint
  bool refused = false;    // for kError: the socket or the peer failed the trust check
};

// The daemon's reply to a scan ("fd[7]: Eicar-Signature FOUND", "fd[7]: OK", "... ERROR").
ClamdVerdict ParseClamdReply(const std::string& reply);

// Whether the daemon can be used: it answers, nothing listens, or it failed the trust check.
struct ClamdProbe {
  enum class State { kAnswers, kAbsent, kRefused };
  State state = State::kAbsent;
  std::string problem;  // for kAbsent and kRefused, as shown to the user
};

class ClamdClient {
 public:
  // One connection per request, so a client may be shared by threads. Every request checks the
  // socket's place and the answering process against `trust`.
  ClamdClient(std::string socket_path, ClamdTrust trust,
              std::chrono::milliseconds scan_timeout = std::chrono::minutes(2));

  const std::string& socket_path() const { return socket_path_; }
  // PING: whether the daemon answers, and why not.
  ClamdProbe Probe() const;
  // True when the daemon answers PING.
  bool Alive() const;
  // The daemon's VERSION text ("ClamAV 1.0.7/27480/Thu Dec 12 ..."): engine, database version and
  // date; nullopt when it does not answer.
  std::optional<std::string> Version() const;
  // Passes `fd` (open for reading) to the daemon and waits for its verdict.
  ClamdVerdict ScanDescriptor(int fd) const;

 private:
  struct Failure {
    std::string error;
    bool refused = false;
  };
  // Sends a command and returns the daemon's NUL-terminated reply; nullopt on any failure.
  std::optional<std::string> Request(const char* command, int fd_to_pass,
                                     std::chrono::milliseconds timeout, Failure* failure) const;

  std::string socket_path_;
  ClamdTrust trust_;
  std::chrono::milliseconds scan_timeout_;
};

}  // namespace tvx
