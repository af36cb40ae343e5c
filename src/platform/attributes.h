// DOS file attributes (read-only, hidden, system, archive) kept in each file system's own store:
// the FAT attribute ioctls, the NTFS drivers' attribute xattrs, else Samba's user.DOSATTRIB.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct stat;

namespace tvx {

class FilePlace;
class Machine;

inline constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x04;
inline constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// The bits a store keeps; the directory bit always follows the entry's kind.
inline constexpr uint32_t kStoredAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// The text shown when a file system has nowhere to keep DOS attributes.
inline constexpr std::string_view kNoAttributeStoreText =
    "cannot store DOS attributes on this file system";

// The system calls the stores are built on; tests replace them to play a vfat or NTFS volume.
class AttributeCalls {
 public:
  virtual ~AttributeCalls() = default;
  // statfs f_type of the file system holding fd.
  virtual int64_t FileSystemType(int fd) const;
  // FAT_IOCTL_GET_ATTRIBUTES / FAT_IOCTL_SET_ATTRIBUTES; 0 or -1 with errno.
  virtual int GetFatAttributes(int fd, uint32_t* attributes) const;
  virtual int SetFatAttributes(int fd, uint32_t attributes) const;
  // fgetxattr / fsetxattr, also on O_PATH descriptors; like the system calls.
  virtual ssize_t GetXattr(int fd, const char* name, void* value, size_t size) const;
  virtual int SetXattr(int fd, const char* name, const void* value, size_t size) const;
};

// The real system calls.
const AttributeCalls& SystemAttributeCalls();

// Where one file system keeps the attribute bits of its files.
class AttributeStore {
 public:
  virtual ~AttributeStore() = default;
  // The stored bits (kStoredAttributes and the directory bit) of an open entry; nullopt when
  // nothing is stored for it.
  virtual std::optional<uint32_t> Get(int fd) const = 0;
  // Stores `attributes` & kStoredAttributes; false with errno (ENOTSUP: no store here).
  virtual bool Set(int fd, uint32_t attributes) const = 0;
  // True when the file system turns READONLY into the file's mode itself (FAT, NTFS); elsewhere
  // the write bits are changed beside the stored word.
  virtual bool MapsReadOnlyToMode() const { return false; }
};

// The store of the file system holding fd: vfat and exFAT (the FAT ioctls), ntfs-3g
// (system.ntfs_attrib_be), ntfs3 (system.dos_attrib), else user.DOSATTRIB.
std::unique_ptr<AttributeStore> AttributeStoreFor(int fd, const AttributeCalls& calls);

// The attribute word of the entry `name` in an open folder, given its lstat: the stored bits,
// FILE_ATTRIBUTE_DIRECTORY for a folder, READONLY for a file without write bits, NORMAL when
// none. Links and special files have no store and read as NORMAL.
uint32_t AttributesOfEntry(int dir_fd, const std::string& name, const struct stat& st,
                           const AttributeCalls& calls = SystemAttributeCalls());
// The same after an lstat of the entry; INVALID_FILE_ATTRIBUTES (errno set) when it is missing.
uint32_t GetAttributesAt(int dir_fd, const std::string& name,
                         const AttributeCalls& calls = SystemAttributeCalls());
// Stores the attributes of the entry; READONLY also clears the write bits of a file where the
// store does not do so itself, clearing it gives the owner write access back. False with errno
// for a link or special file (EPERM), or a file system without a store (ENOTSUP).
bool SetAttributesAt(int dir_fd, const std::string& name, uint32_t attributes,
                     const AttributeCalls& calls = SystemAttributeCalls());

// SetAttributesAt for an entry of a drive that shares its file system with this machine
// (DriveSharesMachineFileSystem): a regular file with more than one link is refused (EMLINK),
// since its mode and attributes are those of a file outside the drive as well.
bool SetAttributesOnSharedDriveAt(int dir_fd, const std::string& name, uint32_t attributes);

// GetFileAttributes / SetFileAttributes on a Windows-view or native path; a link is never
// followed. SetFileAttributes refuses a shared link on a drive (IsSharedLinkOnDrive) with EMLINK.
uint32_t GetFileAttributes(const Machine& machine, std::string_view path);
bool SetFileAttributes(const Machine& machine, std::string_view path, uint32_t attributes);
// SetFileAttributes on the entry of an open place.
bool SetPlaceAttributes(const Machine& machine, const FilePlace& place, uint32_t attributes);

// The user's text for a failed attribute change.
std::string AttributeErrorText(int errnum);

}  // namespace tvx
