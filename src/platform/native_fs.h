// Plain native paths outside the Windows view: the program folder, the settings and language
// folders, the temporary folder, the registry store files. The last name of a path is never
// followed when it is a link.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvx {

enum class EntryKind { kRegular, kDirectory, kLink, kOther };

EntryKind KindOfMode(unsigned mode);

// What the entry itself is (a link is kLink); nullopt with errno when there is none.
std::optional<EntryKind> NativeEntryKind(const std::string& native_path);
// The names in an open, readable folder in directory order, without "." and ".."; nullopt when
// it cannot be read.
std::optional<std::vector<std::string>> ReadFolderNames(int dir_fd);
// The names in a folder in directory order, without "." and ".."; nullopt when it cannot be read.
std::optional<std::vector<std::string>> ListNativeFolder(const std::string& native_folder);
// The entry of `folder` (ending in '/') named `name`: the exact name when there is such an entry,
// else the first entry whose name matches ignoring ASCII case (files copied from a Windows
// machine keep whatever case they had); nullopt when there is neither.
std::optional<std::string> FindNativeEntryNoCase(const std::string& folder, std::string_view name);

// Creates the folder and each missing folder above it, each new one with exactly `mode` whatever
// the umask. True when the folder exists afterwards (a link in its place does not count).
bool CreateNativeFolders(const std::string& native_folder, unsigned mode);
// A folder the program keeps trusted files in (decrypted definitions, its socket), made with mode
// 0700 when missing. EnsureRealFolder raises tvx::Error ("cannot create <what> F: ...", "<what> F
// is not safe: it is a link", ...) unless it is a real folder, and tells its owner and mode;
// EnsurePrivateFolder also demands that this user owns it and that other users have no access.
struct FolderOwnership {
  unsigned owner = 0;
  unsigned mode = 0;
};
FolderOwnership EnsureRealFolder(const std::string& folder, std::string_view what);
void EnsurePrivateFolder(const std::string& folder, std::string_view what);
// The error of a folder that is not safe to use: "<what> <folder> is not safe: <why>".
[[noreturn]] void ThrowNotSafe(std::string_view what, const std::string& folder,
                               const std::string& why);
// Permission bits as four octal digits ("0750").
std::string ModeText(unsigned mode);

// Sets the permission bits of the entry itself (a link is left alone); false with errno.
bool SetNativeMode(const std::string& native_path, unsigned mode);
// Removes a file or a link (never a folder); false with errno.
bool RemoveNativeFile(const std::string& native_path);

// The size of an open file; nullopt with errno.
std::optional<uint64_t> OpenFileSize(int fd);
// Tells the kernel the file is read once from start to end (more read-ahead, pages dropped
// behind); a hint only.
void AdviseSequentialRead(int fd);

// True for a regular file (not a link) that this process may run.
bool IsRunnableNativeFile(const std::string& native_path);
// True when the entry itself is a regular file / a folder (a link is neither).
bool IsNativeFile(const std::string& native_path);
bool IsNativeFolder(const std::string& native_path);

// The process's current folder as a native path ("" when it cannot be read).
std::string CurrentNativeFolder();
// A native path made absolute against the current folder and lexically normal ("a/../b" is
// "b"); "" when the current folder cannot be read.
std::string AbsoluteNativePath(const std::string& path);
// Renames an entry; false (errno set) on failure.
bool RenameNativeEntry(const std::string& from, const std::string& to);
// Swaps two existing entries in one step; false (errno set) on failure.
bool ExchangeNativeEntries(const std::string& a, const std::string& b);
// The native path of the running program file ("" when the system does not say).
std::string ExecutablePath();

}  // namespace tvx
