// The program's own private folders (the quarantine, the undo journal): mode 0700, owned by this
// user, never reached through a link; files in them written crash-safely; and the native steps
// the quarantine takes on a drive's file (reading it exactly, putting it back without ever
// replacing what stands there).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.h"

namespace tvx {

class FilePlace;
class Machine;
struct DriveInfo;

// Opens (creating it and its missing parents) a folder of our own. Raises tvx::Error when it is a
// link, not a folder, owned by another user, or open to others and not ours to close.
UniqueFd OpenPrivateFolder(const std::string& native_path);

// Opens an existing folder of our own that no one else can change: never a link, owned by this
// user, and closed to the writes of group and others (their write bits are cleared when set).
// Invalid (errno EPERM for a folder of another user or one that cannot be closed) otherwise.
UniqueFd OpenOwnedFolder(const std::string& native_path);

// True when `name` in the folder is missing or a regular file of this user with one link (its
// mode is closed to 0600 when it was open to others): a file such a folder may hold.
bool IsOwnStoreFile(int dir_fd, const std::string& name);

// A secret of `size` random bytes kept in the file `name` (mode 0600) of an owned folder: read
// when the file is ours (IsOwnStoreFile, closed to others, of that size), else made afresh and
// written durably in its place. nullopt when no secret can be had there.
std::optional<std::string> ReadOrMakeSecret(int dir_fd, const std::string& name, size_t size);

struct StoreEntry {
  uint64_t size = 0;
  uint64_t held = 0;  // the bytes it really takes: no more than its blocks (a sparse file's holes
                      // take none)
  int64_t mtime = 0;
};
// A regular file of a store folder (never through a link); nullopt when there is none.
std::optional<StoreEntry> StatStoreFile(int dir_fd, const std::string& name);

// Creates a new file (mode 0600, never replacing one); invalid with errno on failure.
UniqueFd CreateStoreFile(int dir_fd, const std::string& name);
// Opens a regular store file for reading.
UniqueFd OpenStoreFile(int dir_fd, const std::string& name);
// Opens a store file for appending, creating it (0600) when missing.
UniqueFd OpenStoreFileForAppend(int dir_fd, const std::string& name);
// The whole content, at most `limit` bytes (nullopt when missing, unreadable or larger).
std::optional<std::string> ReadStoreFile(int dir_fd, const std::string& name, size_t limit);
// Writes `content` under a temporary name, syncs it, renames it to `name` and syncs the folder:
// after a crash the name holds either nothing (or its old content) or the whole new content.
bool WriteStoreFileDurably(int dir_fd, const std::string& name, std::string_view content);
// Renames within the folder without replacing (EEXIST).
bool RenameStoreFile(int dir_fd, const std::string& from, const std::string& to);
bool RemoveStoreFile(int dir_fd, const std::string& name);
// Makes what was written to the file, or the folder's names, durable.
bool SyncFile(int fd);
// Makes everything written to the file system holding fd durable (one sync for many files).
bool SyncFileSystem(int fd);

// True when this process runs as root.
bool RunsAsRoot();
// Seconds since the epoch.
int64_t NowSeconds();

// An entry of a drive as the quarantine sees it: exactly the file named, never followed.
struct TakenEntry {
  bool is_link = false;  // a symbolic link (its target text is its content)
  uint64_t size = 0;
  uint64_t held = 0;  // of a regular file, the bytes it really holds (see StoreEntry)
  uint32_t mode = 0;  // the permission bits
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t folder_device = 0;  // the folder that holds it
  uint64_t folder_inode = 0;
  uint32_t attributes = 0;  // its DOS attribute word (0 for a link)
  std::string link_target;
  UniqueFd fd;  // a regular file, open for reading; the same file lstat saw
};
// Opens a regular file or reads a link of a Windows-view or native path; nullopt with errno for
// anything else.
std::optional<TakenEntry> TakeEntry(const Machine& machine, std::string_view path);
// The same for the entry of an open place.
std::optional<TakenEntry> TakeEntryAt(const FilePlace& place);

// Where a drive's content comes from: "uuid:<filesystem UUID>" for a drive on a block device
// with one, else "drive:<letter>:<native folder>" (a host-file drive).
std::string VolumeId(const DriveInfo& drive);

// Creates a new regular file at a native path (its folder must exist; nothing standing there is
// ever replaced: EEXIST), mode 0600 until the caller sets the real one.
UniqueFd CreateNewFile(const Machine& machine, std::string_view path);
// The same for the entry of an open place.
UniqueFd CreateNewFileAt(const FilePlace& place);
// Creates a symbolic link at a path where nothing stands.
bool CreateNewLink(const Machine& machine, std::string_view path, const std::string& target);
bool CreateNewLinkAt(const FilePlace& place, const std::string& target);
// The owner of the folder holding a place's entry; nullopt with errno.
std::optional<uint32_t> FolderOwner(const FilePlace& place);
// Gives a restored file its permission bits (never set-user-ID, set-group-ID or sticky) and,
// when `owner` is given and this process runs as root, that owner; false with errno.
struct FileOwner {
  uint32_t uid = 0;
  uint32_t gid = 0;
};
bool SetRestoredModeAndOwner(int fd, uint32_t mode, const std::optional<FileOwner>& owner);

}  // namespace tvx
