// A journal of the test's own: a datagram socket in a temporary folder that receives entries in
// journald's native protocol and decodes them.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/fd.h"
#include "support/temp_dir.h"

namespace tvx::testing {

class JournalListener {
 public:
  JournalListener();

  const std::string& socket_path() const { return socket_path_; }
  // The next datagram as received, or nullopt when none arrives within a second.
  std::optional<std::string> ReceiveRaw();
  // The next entry's fields; a malformed datagram fails the test and gives an empty map.
  std::map<std::string, std::string> Receive();
  // Stops listening: later sends find no journal.
  void Close();

 private:
  TempDir dir_;
  std::string socket_path_;
  UniqueFd fd_;
};

// Decodes one datagram of the native protocol; nullopt when it is malformed.
std::optional<std::map<std::string, std::string>> DecodeJournalDatagram(const std::string& data);

}  // namespace tvx::testing
