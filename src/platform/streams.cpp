/*
 * Builds the Win32 backup byte sequence of a file or folder and deletes named streams.
 * OpenBackupStreams lays out a list of Parts, a data header and the file's bytes for a regular
 * file, then a header and a value per user.* attribute when KeepsStreamsInXattrs accepts the
 * volume. NativeStreamSource walks that list with a part index and an offset into the current
 * part, reading file data by pread and loading attribute values only when first read.
 * DeleteAlternateStream removes the attribute that stands for a stream.
 */
#include "platform/streams.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fd.h"
#include "platform/files.h"
#include "platform/text.h"

namespace tvx {
namespace {

// Compared with the f_type that fstatfs reports in KeepsStreamsInXattrs.
constexpr int64_t kFuseMagic = 0x65735546;
// ntfs-3g keeps the DOS attribute word here; other FUSE file systems do not.
constexpr const char* kNtfs3gAttributeName = "system.ntfs_attrib_be";
// ntfs-3g (streams_interface=xattr) shows each named data stream as user.<name>.
constexpr std::string_view kStreamPrefix = "user.";

void PutLe(std::string& out, uint64_t value, int bytes) {
  // Writes the lowest `bytes` bytes, least significant first: value 0x0102 with 4 bytes gives 02
  // 01 00 00.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string StreamHeader(uint32_t kind, uint64_t size, std::string_view utf16_name) {
  // 4 + 4 + 8 + 4 bytes make kStreamHeaderSize; with an empty name the header is exactly 20 bytes.
  std::string header;
  PutLe(header, kind, 4);
  PutLe(header, 0, 4);  // stream attributes
  PutLe(header, size, 8);
  PutLe(header, utf16_name.size(), 4);
  header.append(utf16_name);
  return header;
}

// One piece of the backup sequence: header bytes, the file's data, or a stream's value.
struct Part {
  enum class Kind { kBytes, kFileData, kXattr };
  Kind kind = Kind::kBytes;
  uint64_t size = 0;
  std::string bytes;       // kBytes; a kXattr value once read
  std::string xattr_name;  // kXattr
  // True once `bytes` holds the part's content; kBytes parts start loaded.
  bool loaded = false;
};

// The names of the open file's user.* attributes; nullopt when they cannot be listed.
std::optional<std::vector<std::string>> ListStreamXattrs(int fd) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    // The first call asks only for the needed size; the list is then fetched into a buffer of that
    // size.
    ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string names(static_cast<size_t>(size), '\0');
    ssize_t got = size == 0 ? 0 : flistxattr(fd, names.data(), names.size());
    if (got < 0 && errno == ERANGE) continue;  // a stream was added meanwhile
    if (got < 0) return std::nullopt;
    names.resize(static_cast<size_t>(got));
    std::vector<std::string> result;
    size_t start = 0;
    // Names are NUL-separated: "user.foo\0system.x\0" gives only "user.foo"; a bare "user." is
    // skipped as it names no stream.
    while (start < names.size()) {
      size_t end = names.find('\0', start);
      if (end == std::string::npos) end = names.size();
      std::string_view name(names.data() + start, end - start);
      if (name.size() > kStreamPrefix.size() && name.starts_with(kStreamPrefix)) {
        result.emplace_back(name);
      }
      start = end + 1;
    }
    return result;
  }
  // Four attempts each lost a race with a growing list.
  errno = EAGAIN;
  return std::nullopt;
}

class NativeStreamSource : public BackupStreamSource {
 public:
  NativeStreamSource(UniqueFd fd, std::vector<Part> parts)
      : fd_(std::move(fd)), parts_(std::move(parts)) {}

  int64_t Read(void* buffer, size_t size) override {
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < size && part_ < parts_.size()) {
      Part& part = parts_[part_];
      uint64_t left = part.size - offset_;
      // A finished or zero-sized part is passed over, so Read never returns 0 before the last
      // part.
      if (left == 0) {
        NextPart();
        continue;
      }
      size_t n = static_cast<size_t>(std::min<uint64_t>(left, size - done));
      // An error returns -1 even when bytes were already copied in this call.
      if (!CopyFrom(part, out + done, n)) return -1;
      done += n;
      offset_ += n;
    }
    return static_cast<int64_t>(done);
  }

  // Offsets move without touching the data, so an attribute value skipped over is never loaded.
  bool Skip(uint64_t count) override {
    while (count > 0) {
      if (part_ >= parts_.size()) return false;
      uint64_t left = parts_[part_].size - offset_;
      uint64_t n = std::min(left, count);
      offset_ += n;
      count -= n;
      if (offset_ == parts_[part_].size) NextPart();
    }
    return true;
  }

 private:
  void NextPart() {
    ++part_;
    offset_ = 0;
  }

  bool CopyFrom(Part& part, char* out, size_t n) {
    switch (part.kind) {
      case Part::Kind::kBytes:
        std::memcpy(out, part.bytes.data() + offset_, n);
        return true;
      case Part::Kind::kFileData: {
        size_t done = 0;
        while (done < n) {
          // The file data part starts at file offset 0, so the part offset is also the file
          // offset.
          ssize_t got = pread(fd_.get(), out + done, n - done, static_cast<off_t>(offset_ + done));
          if (got < 0 && errno == EINTR) continue;
          if (got <= 0) {
            if (got == 0) errno = EIO;  // the file shrank while it was read
            return false;
          }
          done += static_cast<size_t>(got);
        }
        return true;
      }
      case Part::Kind::kXattr:
        if (!part.loaded) {
          // The whole value is read once on first access and then served from memory for later
          // reads at any offset.
          part.bytes.assign(static_cast<size_t>(part.size), '\0');
          ssize_t got =
              fgetxattr(fd_.get(), part.xattr_name.c_str(), part.bytes.data(), part.bytes.size());
          if (got < 0) return false;
          if (static_cast<uint64_t>(got) != part.size) {
            errno = EIO;  // the stream changed since it was listed
            return false;
          }
          part.loaded = true;
        }
        std::memcpy(out, part.bytes.data() + offset_, n);
        return true;
    }
    return false;
  }

  UniqueFd fd_;
  std::vector<Part> parts_;
  size_t part_ = 0;
  uint64_t offset_ = 0;
};

// The entry a path names, opened for reading: a regular file or a folder, never a link.
UniqueFd OpenStreamOwner(const Machine& machine, std::string_view path, struct stat* st) {
  auto place = FilePlace::Open(machine, path);
  if (!place || !place->Stat(st)) return UniqueFd();
  if (S_ISREG(st->st_mode)) return OpenRegularForReadAt(place->dir_fd(), place->name());
  // A folder is opened so its streams can be listed; it gets no data part.
  if (S_ISDIR(st->st_mode)) return OpenFolder(*place);
  // A link gives ELOOP, any other entry type EINVAL.
  errno = S_ISLNK(st->st_mode) ? ELOOP : EINVAL;
  return UniqueFd();
}

}  // namespace

bool StreamCalls::KeepsStreamsInXattrs(int fd) const {
  struct statfs info {};
  if (fstatfs(fd, &info) != 0 || static_cast<int64_t>(info.f_type) != kFuseMagic) return false;
  unsigned char probe[4];
  // Only a volume that answers with exactly the four bytes of that attribute counts as ntfs-3g.
  return fgetxattr(fd, kNtfs3gAttributeName, probe, sizeof(probe)) == sizeof(probe);
}

const StreamCalls& SystemStreamCalls() {
  // One instance, built on first use and shared by every caller.
  static const StreamCalls kCalls;
  return kCalls;
}

std::unique_ptr<BackupStreamSource> OpenBackupStreams(const Machine& machine, std::string_view path,
                                                      const StreamCalls& calls) {
  struct stat st {};
  UniqueFd fd = OpenStreamOwner(machine, path, &st);
  if (!fd) return nullptr;
  std::vector<Part> parts;
  if (S_ISREG(st.st_mode)) {
    // The size is fixed here; a file that shrinks later fails the read with EIO.
    uint64_t size = static_cast<uint64_t>(st.st_size);
    parts.push_back(
        {Part::Kind::kBytes, kStreamHeaderSize, StreamHeader(BACKUP_DATA, size, ""), "", true});
    parts.push_back({Part::Kind::kFileData, size, "", "", false});
  }
  if (calls.KeepsStreamsInXattrs(fd.get())) {
    auto names = ListStreamXattrs(fd.get());
    if (!names) return nullptr;
    for (const std::string& xattr : *names) {
      ssize_t size = fgetxattr(fd.get(), xattr.c_str(), nullptr, 0);
      // A stream whose size cannot be read is still listed, so it can be deleted.
      uint64_t data_size = size < 0 ? 0 : static_cast<uint64_t>(size);
      // Attribute "user.foo" becomes ":foo:$DATA", 10 UTF-16LE characters of 20 bytes, so its
      // header is 40 bytes.
      std::string name = EncodeUtf16Le(":" + xattr.substr(kStreamPrefix.size()) + ":$DATA");
      std::string header = StreamHeader(BACKUP_ALTERNATE_DATA, data_size, name);
      uint64_t header_size = header.size();
      parts.push_back({Part::Kind::kBytes, header_size, std::move(header), "", true});
      // A stream of size 0 is listed with its header but its value is never fetched, since Read
      // passes over empty parts.
      parts.push_back({Part::Kind::kXattr, data_size, "", xattr, false});
    }
  }
  return std::make_unique<NativeStreamSource>(std::move(fd), std::move(parts));
}

bool DeleteAlternateStream(const Machine& machine, std::string_view path, std::string_view name,
                           const StreamCalls& calls) {
  // A NUL inside the name would cut the attribute name short when passed as a C string.
  if (name.empty() || name.find('\0') != std::string_view::npos) {
    errno = EINVAL;
    return false;
  }
  struct stat st {};
  UniqueFd fd = OpenStreamOwner(machine, path, &st);
  if (!fd) return false;
  // Elsewhere user.* attributes are no streams (user.DOSATTRIB keeps the DOS attributes there).
  if (!calls.KeepsStreamsInXattrs(fd.get())) {
    errno = ENOTSUP;
    return false;
  }
  std::string xattr = std::string(kStreamPrefix) + std::string(name);
  if (fremovexattr(fd.get(), xattr.c_str()) == 0) return true;
  // A missing attribute reports ENODATA; it is turned into ENOENT as promised to callers.
  if (errno == ENODATA) errno = ENOENT;
  return false;
}

}  // namespace tvx
