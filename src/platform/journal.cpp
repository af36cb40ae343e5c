/*
 * Builds datagrams of journald's native protocol from ordered key/value fields and sends them
 * through a datagram socket that the writer connects once at construction. EncodeJournalEntry does
 * the encoding; Send only passes its result on and retries interrupted sends. VolumeUuidOf finds a
 * filesystem's UUID by matching device numbers.
 */
#include "platform/journal.h"

#include <dirent.h>
#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "base/error.h"
#include "platform/block_device.h"

namespace tvx {
namespace {

constexpr size_t kMaxKeyLength = 64;

// The zeroed address supplies the terminating NUL, so a path must leave at least one byte of
// sun_path free; empty paths are refused too.
sockaddr_un JournalAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(address.sun_path)) {
    throw Error("the journal socket path " + path + " is too long");
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

// Eight bytes, least significant first: 300 gives 0x2C, 0x01, then six zero bytes.
void AppendLength(std::string& out, uint64_t length) {
  for (int byte = 0; byte < 8; ++byte) {
    out.push_back(static_cast<char>((length >> (8 * byte)) & 0xFF));
  }
}

}  // namespace

bool IsJournalKey(const std::string& key) {
  if (key.empty() || key.size() > kMaxKeyLength || key[0] == '_') return false;
  // Lowercase letters fail below, so "Message" or "9KEY" is refused.
  if (key[0] >= '0' && key[0] <= '9') return false;
  for (char c : key) {
    bool allowed = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!allowed) return false;
  }
  return true;
}

std::string EncodeJournalEntry(const JournalEntry& entry) {
  std::string out;
  for (const auto& [key, value] : entry) {
    // Such fields vanish silently; an entry with none left gives an empty datagram.
    if (!IsJournalKey(key) || value.empty()) continue;
    out += key;
    if (value.find('\n') == std::string::npos) {
      out += '=';
      out += value;
    } else {
      // A line break would end the field early: such values travel with their length.
      out += '\n';
      // The length counts the value's bytes only, not the '\n' appended after it.
      AppendLength(out, value.size());
      out += value;
    }
    out += '\n';
  }
  return out;
}

JournalWriter::JournalWriter(const std::string& socket_path)
    : socket_path_(socket_path), fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
  if (!fd_) throw Error(std::string("cannot open a socket for the journal: ") + strerror(errno));
  sockaddr_un address = JournalAddress(socket_path_);
  // Connecting checks at once that a journal listens there, instead of at the first finding.
  if (connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    throw Error("cannot reach the journal at " + socket_path_ + ": " + strerror(errno));
  }
}

void JournalWriter::Send(const JournalEntry& entry) {
  std::string datagram = EncodeJournalEntry(entry);
  ssize_t sent;
  do {
    // MSG_NOSIGNAL turns a vanished journal into an error return instead of a SIGPIPE.
    sent = send(fd_.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    throw Error("cannot write to the journal at " + socket_path_ + ": " + strerror(errno));
  }
}

std::string VolumeUuidOf(const std::string& native_root, const std::string& by_uuid_folder) {
  struct stat root {};
  // Without the root's device number nothing can be matched.
  if (stat(native_root.c_str(), &root) != 0) return "";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(by_uuid_folder.c_str()), closedir);
  // An unopenable folder yields no entries and falls through to the fallback.
  while (dirent* item = dir ? readdir(dir.get()) : nullptr) {
    std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    // The entries are links to the device nodes; following them is the point here.
    struct stat node {};
    if (stat((by_uuid_folder + "/" + name).c_str(), &node) != 0) continue;
    if (S_ISBLK(node.st_mode) && node.st_rdev == root.st_dev) return name;
  }
  // Where udev made no links (a system without udev, a container), libblkid reads the volume.
  if (by_uuid_folder == kByUuidFolder) return VolumeOfFolder(native_root).uuid;
  return "";
}

}  // namespace tvx
