// A client of the ClamAV daemon (clamd) on this machine: files are handed to it as open
// descriptors passed over its local socket (FILDES with SCM_RIGHTS), never as paths, so the daemon
// reads exactly the file the caller opened and a path swapped in between cannot lead it elsewhere.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tvx {

inline constexpr char kClamdConfig[] = "/etc/clamav/clamd.conf";

// The daemon's local socket as its configuration names it ("LocalSocket"); "" when the file is
// missing or names none.
std::string ClamdSocketFromConfig(const std::string& config_path = kClamdConfig);

// The daemon's answer for one file.
struct ClamdVerdict {
  enum class Kind { kClean, kVirus, kError };
  Kind kind = Kind::kError;
  std::string virus_name;  // for kVirus
  std::string error;       // for kError: the daemon's or the connection's complaint
};

// The daemon's reply to a scan ("fd[7]: Eicar-Signature FOUND", "fd[7]: OK", "... ERROR").
ClamdVerdict ParseClamdReply(const std::string& reply);

class ClamdClient {
 public:
  // One connection per request, so a client may be shared by threads.
  explicit ClamdClient(std::string socket_path,
                       std::chrono::milliseconds scan_timeout = std::chrono::minutes(2));

  const std::string& socket_path() const { return socket_path_; }
  // True when the daemon answers PING.
  bool Alive() const;
  // The daemon's VERSION text ("ClamAV 1.0.7/27480/Thu Dec 12 ..."): engine, database version and
  // date; nullopt when it does not answer.
  std::optional<std::string> Version() const;
  // Passes `fd` (open for reading) to the daemon and waits for its verdict.
  ClamdVerdict ScanDescriptor(int fd) const;

 private:
  // Sends a command and returns the daemon's NUL-terminated reply; nullopt on any failure.
  std::optional<std::string> Request(const char* command, int fd_to_pass,
                                     std::chrono::milliseconds timeout, std::string* error) const;

  std::string socket_path_;
  std::chrono::milliseconds scan_timeout_;
};

}  // namespace tvx
