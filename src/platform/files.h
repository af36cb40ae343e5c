// Files and folders of the Windows view: open, read, write, copy, move, delete, folders, sizes,
// the current folder. On a drive every step acts beneath the
// drive's folder and on a link itself, never on where it points.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.h"
#include "platform/native_fs.h"

struct stat;

namespace tvx {

class Machine;

// A native path in the system's own folders (/usr, /etc, /boot, /bin, /lib, ...): what the
// system installed there, never what a drive brought.
bool IsInSystemFolder(std::string_view native_path);

// Which object a judged file is: its device and inode, and the inode of the folder that held it
// (on the same device). What a scan judged is acted on only while these still match.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t folder_inode = 0;
};

// Which object a folder is.
struct FolderId {
  uint64_t device = 0;
  uint64_t inode = 0;
};

// The identity of the file with `inode` that was opened through the open folder `folder_fd`;
// nullopt when the folder cannot be looked at.
std::optional<FileIdentity> IdentityInFolder(int folder_fd, uint64_t inode);

// Where a file lives: the folder holding it, opened (O_PATH) without leaving the file's drive,
// and the entry's name in it. The name is "." when the path names a folder by itself (a drive
// root, a path ending in ".."); such a place cannot be deleted or renamed.
class FilePlace {
 public:
  // A Windows-view or absolute native path; nullopt with errno when it cannot be resolved or its
  // folder cannot be opened (ENOENT, EXDEV for a path that would leave its drive, ...).
  static std::optional<FilePlace> Open(const Machine& machine, std::string_view path);
  // `relative` (a '/'-separated path, "" for the root itself) below an open drive root.
  static std::optional<FilePlace> Beneath(int root_fd, std::string_view relative,
                                          std::string native_path);
  // An absolute native path off every drive: the folder is opened as the system finds it, the
  // last component is never followed.
  static std::optional<FilePlace> Native(std::string_view native_path);
  // The place of a file a scan judged, reached without following any link on the way (a folder
  // swapped for a link since leads nowhere), and only while its folder and the entry in it are
  // still the objects `judged` names; nullopt with errno (ESTALE when another object stands
  // there now).
  static std::optional<FilePlace> Judged(const Machine& machine, std::string_view native_path,
                                         const FileIdentity& judged);
  // An absolute native path whose folders are each opened without following a link (beneath
  // the folder of the drive it lies on, else from "/"): a folder on the way that is a link
  // fails (ELOOP, ENOTDIR).
  static std::optional<FilePlace> WithoutLinks(const Machine& machine,
                                               std::string_view native_path);

  int dir_fd() const { return dir_.get(); }
  const std::string& name() const { return name_; }
  const std::string& native_path() const { return native_; }
  bool names_folder_itself() const { return name_ == "."; }
  // The folder's handle, for work on the entry that outlasts this object (dir_fd() is then -1).
  UniqueFd TakeFolder() { return std::move(dir_); }

  // lstat of the entry; false with errno.
  bool Stat(struct stat* st) const;
  // What the entry is, seen without following it; nullopt with errno when there is none.
  std::optional<EntryKind> Kind() const;
  // Which object the folder holding the entry is; nullopt with errno.
  std::optional<FolderId> Folder() const;

 private:
  FilePlace(UniqueFd dir, std::string name, std::string native)
      : dir_(std::move(dir)), name_(std::move(name)), native_(std::move(native)) {}
  UniqueFd dir_;
  std::string name_;
  std::string native_;
};

// What an entry is, seen without following it.
struct FileInfo {
  EntryKind kind = EntryKind::kOther;
  uint64_t size = 0;  // 0 for a folder
  uint32_t attributes = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
};
std::optional<FileInfo> GetFileInfo(const Machine& machine, std::string_view path);

// True when `path` lies on a drive whose folder is no file system of its own (a host-file drive
// on a folder of this machine, or a bind mount of one): a regular file there with more than one
// link may be the drive's name for a file outside it. False off every drive, and on a drive
// whose folder is a mount point of another device or the root itself.
bool DriveSharesMachineFileSystem(const Machine& machine, std::string_view path);
// True for a regular file with more than one link on such a drive: its mode and DOS attributes
// are never changed (they are the outside file's too), while its name on the drive may go.
bool IsSharedLinkOnDrive(const Machine& machine, std::string_view path, const struct stat& st);

// A regular file or a link (the link itself; nothing follows it).
bool FileExists(const Machine& machine, std::string_view path);
// A real folder, not a link to one.
bool DirectoryExists(const Machine& machine, std::string_view path);
// The entry's 64-bit size (0 for a folder), -1 when there is none.
int64_t FileSize(const Machine& machine, std::string_view path);

// Opens a regular file for reading (shared); FIFOs, devices, sockets and links are refused.
UniqueFd OpenFileForRead(const Machine& machine, std::string_view path);
// The whole content of a regular file, at most `limit` bytes.
std::optional<std::string> ReadWholeFile(const Machine& machine, std::string_view path,
                                         size_t limit = SIZE_MAX);
// Creates a regular file, or opens an existing one and empties it (CREATE_ALWAYS); anything but
// a regular file in its place is refused (errno EINVAL or ELOOP).
UniqueFd CreateFileForWrite(const Machine& machine, std::string_view path);
// Writes the whole file through a temporary name beside it and a rename.
bool WriteWholeFile(const Machine& machine, std::string_view path, std::string_view content,
                    unsigned mode = 0644);
bool SetFileSize(int fd, uint64_t size);

// Renames `from` to `to` (the entry itself, also a link); both on the same drive. Without
// `replace_existing` an existing `to` makes it fail (EEXIST).
bool MoveFile(const Machine& machine, std::string_view from, std::string_view to,
              bool replace_existing);
// CopyFile: the regular file `from` (never through a link) is copied with its mode and DOS
// attributes to a temporary name beside `to` and renamed into place. With `fail_if_exists` an
// existing `to` is left alone and the call fails (EEXIST); a folder at `to` is never replaced.
bool CopyFile(const Machine& machine, std::string_view from, std::string_view to,
              bool fail_if_exists);

bool CreateFolder(const Machine& machine, std::string_view path);
// Deletes a file or a link (never a folder, never a link's target). A file with the READONLY
// attribute is refused (EACCES), as on Windows: callers clear it first. A shared link on a drive
// (IsSharedLinkOnDrive), whose attributes cannot be cleared, loses its name on the drive all the
// same.
bool DeleteFile(const Machine& machine, std::string_view path);
// The same for the entry of an open place.
bool DeleteFileAt(const Machine& machine, const FilePlace& place);
// Removes an empty folder.
bool RemoveFolder(const Machine& machine, std::string_view path);
// Removes a folder with everything in it; links are removed themselves, other mounted file
// systems are never entered (the tree then stays, and the call fails).
bool RemoveTree(const Machine& machine, std::string_view path);

// Opens the folder a place names for listing (O_RDONLY); never through a link.
UniqueFd OpenFolder(const FilePlace& place);

// The process's current folder in the Windows view, and changing it.
std::string GetCurrentFolder(const Machine& machine);
bool SetCurrentFolder(const Machine& machine, std::string_view path);

}  // namespace tvx
