/*
 * Reads and writes the DOS attribute bits of an entry named within an open folder, keeping them in
 * whichever store the entry's file system offers: FAT ioctls, an NTFS driver's attribute xattr, or
 * Samba's hex text xattr. Every path first takes an lstat, leaves links and special files alone,
 * and opens the entry with OpenForAttributes, which checks that the opened file is still the one
 * that was stat-ed. AttributeStoreFor then picks the store by the statfs type of that descriptor.
 * Beside the store, the write bits of a file's mode carry READONLY where the store does not do so
 * itself. All system calls go through AttributeCalls, so a test can play another file system.
 */
#include "platform/attributes.h"

#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/ascii.h"
#include "platform/fd.h"
#include "platform/files.h"

namespace tvx {
namespace {

// statfs f_type values that AttributeStoreFor compares against.
constexpr int64_t kMsdosMagic = 0x4d44;
constexpr int64_t kExfatMagic = 0x2011BAB0;
constexpr int64_t kNtfsMagic = 0x5346544e;   // the ntfs3 driver mounted as "ntfs"
constexpr int64_t kNtfs3Magic = 0x7366746e;  // ntfs3
constexpr int64_t kFuseMagic = 0x65735546;   // ntfs-3g (fuseblk), among others

// The xattr names of the two NTFS stores and of the Samba store.
constexpr const char* kNtfs3gName = "system.ntfs_attrib_be";
constexpr const char* kNtfs3Name = "system.dos_attrib";
constexpr const char* kSambaName = "user.DOSATTRIB";

// The mask every store applies to what it reads and writes: the stored bits plus the directory
// bit.
constexpr uint32_t kKeptBits = kStoredAttributes | FILE_ATTRIBUTE_DIRECTORY;

// The f-calls fail with EBADF on an O_PATH descriptor, so the path-based calls reach the same file
// through this /proc path.
std::string ProcFdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// vfat, and exFAT on kernels that offer the same ioctls. The kernel keeps the directory bit and
// turns READONLY into the write bits itself.
class FatStore : public AttributeStore {
 public:
  explicit FatStore(const AttributeCalls& calls) : calls_(calls) {}
  bool MapsReadOnlyToMode() const override { return true; }
  std::optional<uint32_t> Get(int fd) const override {
    uint32_t value = 0;
    if (calls_.GetFatAttributes(fd, &value) != 0) return std::nullopt;
    return value & kKeptBits;
  }
  bool Set(int fd, uint32_t attributes) const override {
    // Masked so that only the kept bits reach the ioctl. A kernel without the ioctl answers
    // ENOTTY, which becomes ENOTSUP, the store-less error that SetAttributesAt looks for.
    if (calls_.SetFatAttributes(fd, attributes & kKeptBits) == 0) return true;
    if (errno == ENOTTY) errno = ENOTSUP;  // exFAT before the ioctls existed
    return false;
  }

 private:
  const AttributeCalls& calls_;
};

// NTFS keeps the whole Windows attribute word (compressed, encrypted, sparse, ...): only our
// bits change, the driver's own stay as they were.
class NtfsStore : public AttributeStore {
 public:
  // big_endian_word selects the ntfs-3g form, a 4-byte big-endian word; otherwise the attribute is
  // a single byte.
  NtfsStore(const AttributeCalls& calls, const char* name, bool big_endian_word)
      : calls_(calls), name_(name), word_(big_endian_word) {}
  bool MapsReadOnlyToMode() const override { return true; }

  std::optional<uint32_t> Get(int fd) const override {
    auto raw = Raw(fd);
    if (!raw) return std::nullopt;
    return *raw & kKeptBits;
  }

  bool Set(int fd, uint32_t attributes) const override {
    auto raw = Raw(fd);
    if (!raw) return false;
    // Read, modify, write: the driver's own bits stay as they are. A raw 0x121 set to HIDDEN gives
    // (0x121 & ~0x27) | 0x02 = 0x102.
    uint32_t value = (*raw & ~kStoredAttributes) | (attributes & kStoredAttributes);
    if (!word_) {
      // The single-byte form can hold only the low 8 bits of the word.
      auto byte = static_cast<unsigned char>(value & 0xFF);
      return calls_.SetXattr(fd, name_, &byte, 1) == 0;
    }
    unsigned char bytes[4] = {
        static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
        static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    return calls_.SetXattr(fd, name_, bytes, sizeof(bytes)) == 0;
  }

 private:
  std::optional<uint32_t> Raw(int fd) const {
    unsigned char bytes[4] = {};
    ssize_t n = calls_.GetXattr(fd, name_, bytes, sizeof(bytes));
    // The byte form takes the first byte of any non-empty value, while the word form needs exactly
    // 4 bytes. A failed call keeps getxattr's errno, and a value of the wrong length reads as
    // EINVAL.
    if (!word_ && n >= 1) return bytes[0];
    if (word_ && n == 4) {
      return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
             bytes[3];
    }
    if (n >= 0) errno = EINVAL;
    return std::nullopt;
  }

  const AttributeCalls& calls_;
  const char* name_;
  bool word_;
};

// Samba's user.DOSATTRIB. Its old form is the hex text "0x22"; its newer NDR blob starts with the
// same text, NUL-terminated, before the binary part, so reading the text serves both.
class SambaStore : public AttributeStore {
 public:
  explicit SambaStore(const AttributeCalls& calls) : calls_(calls) {}

  std::optional<uint32_t> Get(int fd) const override {
    char buffer[256];
    ssize_t n = calls_.GetXattr(fd, kSambaName, buffer, sizeof(buffer));
    // ERANGE means the value exceeds 256 bytes. It is read again into 64 KiB, and only its first
    // 256 bytes are kept, which is enough for the leading text.
    if (n < 0 && errno == ERANGE) {
      // A large NDR blob: the text at its start is all we read.
      std::string big(65536, '\0');
      n = calls_.GetXattr(fd, kSambaName, big.data(), big.size());
      if (n < 0) return std::nullopt;
      std::memcpy(buffer, big.data(), sizeof(buffer));
      n = static_cast<ssize_t>(sizeof(buffer));
    }
    // At least "0x" and one digit are needed.
    if (n < 3) return std::nullopt;
    std::string_view text(buffer, static_cast<size_t>(n));
    // The text ends at the first NUL, which drops the binary part; without a NUL, find returns
    // npos and the whole buffer is kept.
    text = text.substr(0, text.find('\0'));
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
      return std::nullopt;
    uint32_t value = 0;
    for (char c : text.substr(2)) {
      int digit = HexDigitValue(c);
      if (digit < 0) return std::nullopt;
      // Checked before shifting: a value above 0x0FFFFFFF would lose its top bits, so more than
      // eight significant hex digits are refused. Leading zeros still pass.
      if (value > 0x0FFFFFFF) return std::nullopt;
      value = value * 16 + static_cast<uint32_t>(digit);
    }
    return value & kKeptBits;
  }

  bool Set(int fd, uint32_t attributes) const override {
    char text[16];
    // Attributes 0x27 are written as "0x27". 16 bytes hold "0x", at most eight digits and the NUL,
    // and the stored length leaves the NUL out.
    int length = std::snprintf(text, sizeof(text), "0x%x", attributes & kKeptBits);
    return calls_.SetXattr(fd, kSambaName, text, static_cast<size_t>(length)) == 0;
  }

 private:
  const AttributeCalls& calls_;
};

// An entry opened for its attributes: O_RDONLY where we may (the FAT ioctls need it), else
// O_PATH (the xattr calls then go through /proc). Links and special files are never opened.
UniqueFd OpenForAttributes(int dir_fd, const std::string& name, const struct stat& st) {
  // O_DIRECTORY makes the open fail if a folder has been replaced by something that is not a
  // folder.
  int kind_flag = S_ISDIR(st.st_mode) ? O_DIRECTORY : 0;
  UniqueFd fd(openat(dir_fd, name.c_str(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | kind_flag));
  // Only permission errors fall back to O_PATH, which needs no read access. Every other error is
  // returned as it is.
  if (!fd && (errno == EACCES || errno == EPERM)) {
    fd.Reset(openat(dir_fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC | kind_flag));
  }
  if (!fd) return fd;
  struct stat now {};
  if (fstat(fd.get(), &now) != 0) return UniqueFd();
  // The opened file must be the one the caller stat-ed; otherwise it fails with EAGAIN.
  if (now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    errno = EAGAIN;  // replaced between the look and the open
    return UniqueFd();
  }
  return fd;
}

// fchmod fails with EBADF on an O_PATH descriptor, so the mode is changed through the /proc path
// instead.
int ChangeMode(int fd, mode_t mode) {
  if (fchmod(fd, mode) == 0) return 0;
  if (errno != EBADF) return -1;
  return chmod(ProcFdPath(fd).c_str(), mode);
}

}  // namespace

int64_t AttributeCalls::FileSystemType(int fd) const {
  struct statfs info {};
  // A failed statfs gives 0, which matches no type, so the Samba store is chosen.
  if (fstatfs(fd, &info) != 0) return 0;
  return static_cast<int64_t>(info.f_type);
}

int AttributeCalls::GetFatAttributes(int fd, uint32_t* attributes) const {
  return ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, attributes);
}

int AttributeCalls::SetFatAttributes(int fd, uint32_t attributes) const {
  return ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &attributes);
}

ssize_t AttributeCalls::GetXattr(int fd, const char* name, void* value, size_t size) const {
  ssize_t n = fgetxattr(fd, name, value, size);
  if (n < 0 && errno == EBADF) n = getxattr(ProcFdPath(fd).c_str(), name, value, size);
  return n;
}

int AttributeCalls::SetXattr(int fd, const char* name, const void* value, size_t size) const {
  int result = fsetxattr(fd, name, value, size, 0);
  if (result != 0 && errno == EBADF)
    result = setxattr(ProcFdPath(fd).c_str(), name, value, size, 0);
  return result;
}

const AttributeCalls& SystemAttributeCalls() {
  // Built once, on first use.
  static const AttributeCalls kCalls;
  return kCalls;
}

std::unique_ptr<AttributeStore> AttributeStoreFor(int fd, const AttributeCalls& calls) {
  int64_t type = calls.FileSystemType(fd);
  if (type == kMsdosMagic || type == kExfatMagic) return std::make_unique<FatStore>(calls);
  if (type == kNtfsMagic || type == kNtfs3Magic) {
    return std::make_unique<NtfsStore>(calls, kNtfs3Name, false);
  }
  // Many file systems run over FUSE. Only an existing 4-byte ntfs-3g attribute selects that store;
  // anything else falls through to Samba.
  if (type == kFuseMagic) {
    unsigned char probe[4];
    if (calls.GetXattr(fd, kNtfs3gName, probe, sizeof(probe)) == 4) {
      return std::make_unique<NtfsStore>(calls, kNtfs3gName, true);
    }
  }
  return std::make_unique<SambaStore>(calls);
}

uint32_t AttributesOfEntry(int dir_fd, const std::string& name, const struct stat& st,
                           const AttributeCalls& calls) {
  EntryKind kind = KindOfMode(st.st_mode);
  if (kind == EntryKind::kLink || kind == EntryKind::kOther) return FILE_ATTRIBUTE_NORMAL;
  uint32_t attributes = 0;
  // An entry that cannot be opened still has its kind and mode.
  if (UniqueFd fd = OpenForAttributes(dir_fd, name, st)) {
    // A store that cannot read counts as 0. The store's directory bit is masked off here and set
    // again from the entry's kind below.
    attributes = AttributeStoreFor(fd.get(), calls)->Get(fd.get()).value_or(0) & kStoredAttributes;
  }
  if (kind == EntryKind::kDirectory) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  // A file with no write bit reads as READONLY whatever the store says: mode 0444 gives READONLY.
  if (kind == EntryKind::kRegular && (st.st_mode & 0222) == 0)
    attributes |= FILE_ATTRIBUTE_READONLY;
  // A writable file with no stored bits reads as 0x80 (NORMAL), never as 0.
  return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

uint32_t GetAttributesAt(int dir_fd, const std::string& name, const AttributeCalls& calls) {
  struct stat st {};
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return INVALID_FILE_ATTRIBUTES;
  return AttributesOfEntry(dir_fd, name, st, calls);
}

bool SetAttributesAt(int dir_fd, const std::string& name, uint32_t attributes,
                     const AttributeCalls& calls) {
  struct stat st {};
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  EntryKind kind = KindOfMode(st.st_mode);
  if (kind == EntryKind::kLink) {
    errno = ELOOP;
    return false;
  }
  if (kind == EntryKind::kOther) {
    errno = ENOTSUP;
    return false;
  }
  UniqueFd fd = OpenForAttributes(dir_fd, name, st);
  if (!fd) return false;
  bool directory = kind == EntryKind::kDirectory;
  // The directory bit is passed on so that stores masking with kKeptBits keep it in place.
  uint32_t wanted = (attributes & kStoredAttributes) | (directory ? FILE_ATTRIBUTE_DIRECTORY : 0);
  auto store = AttributeStoreFor(fd.get(), calls);
  bool stored = store->Set(fd.get(), wanted);
  if (!stored) {
    // Without a store, clearing everything (or asking for read-only alone) is still done
    // through the write bits, so such files stay deletable.
    bool mode_is_enough =
        errno == ENOTSUP && (attributes & kStoredAttributes & ~FILE_ATTRIBUTE_READONLY) == 0;
    if (!mode_is_enough) return false;
  }
  // A folder's READONLY is only a mark, as on Windows: its mode stays.
  if (directory || (stored && store->MapsReadOnlyToMode())) return true;
  mode_t mode = st.st_mode & 07777;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    // The mode changes only when it has to: READONLY on 0644 gives 0444, and clearing it on 0444
    // gives 0644, since only the owner's write bit comes back.
    if ((mode & 0222) != 0) return ChangeMode(fd.get(), mode & ~0222) == 0;
  } else if ((mode & 0222) == 0) {
    return ChangeMode(fd.get(), mode | S_IWUSR) == 0;
  }
  return true;
}

uint32_t GetFileAttributes(const Machine& machine, std::string_view path) {
  auto place = FilePlace::Open(machine, path);
  if (!place) return INVALID_FILE_ATTRIBUTES;
  return GetAttributesAt(place->dir_fd(), place->name());
}

bool SetAttributesOnSharedDriveAt(int dir_fd, const std::string& name, uint32_t attributes) {
  struct stat st {};
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  // A regular file with more than one hard link is refused here before anything is changed.
  if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
    errno = EMLINK;
    return false;
  }
  return SetAttributesAt(dir_fd, name, attributes);
}

bool SetFileAttributes(const Machine& machine, std::string_view path, uint32_t attributes) {
  auto place = FilePlace::Open(machine, path);
  return place && SetPlaceAttributes(machine, *place, attributes);
}

bool SetPlaceAttributes(const Machine& machine, const FilePlace& place, uint32_t attributes) {
  struct stat st {};
  if (!place.Stat(&st)) return false;
  // An entry that IsSharedLinkOnDrive reports is refused with EMLINK before its attributes are
  // touched.
  if (IsSharedLinkOnDrive(machine, place.native_path(), st)) {
    errno = EMLINK;
    return false;
  }
  return SetAttributesAt(place.dir_fd(), place.name(), attributes);
}

// Turns the errno values set in this file into user text; any other value gets the system's own
// message.
std::string AttributeErrorText(int errnum) {
  if (errnum == ENOTSUP) return std::string(kNoAttributeStoreText);
  if (errnum == EMLINK) return "a file linked from outside the drive is left as it is";
  if (errnum == ELOOP) return "a link carries no DOS attributes of its own";
  return std::strerror(errnum);
}

}  // namespace tvx
