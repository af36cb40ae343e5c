// The package manager's record of the files it installed (dpkg's database: the md5sums of each
// package), asked which package owns a native path and whether a file's bytes are still the
// package's own.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tvx {

inline constexpr char kDpkgDatabase[] = "/var/lib/dpkg";

struct PackageFile {
  std::string package;       // "coreutils" (the architecture qualifier left out)
  bool bytes_match = false;  // the file's bytes have the md5 the package recorded
};

class PackageFiles {
 public:
  // `database` is dpkg's folder (its `info` folder holds PACKAGE.md5sums); `system_root` is the
  // root whose top-level links (/bin -> usr/bin) give a file a second name in the record.
  explicit PackageFiles(std::string database = kDpkgDatabase, std::string system_root = "/");
  ~PackageFiles();
  PackageFiles(PackageFiles&&) noexcept;
  PackageFiles& operator=(PackageFiles&&) noexcept;

  // The package that lists `native_path` (an absolute path as the kernel names it) and whether
  // the regular file open on `fd` holds that package's bytes; nullopt when no package lists it,
  // or the database cannot be trusted (not root's, or writable by others). The database is read
  // on the first call, once.
  std::optional<PackageFile> Owner(const std::string& native_path, int fd);
  // The same for the file at `native_path` (its last name never followed).
  std::optional<PackageFile> OwnerOfPath(const std::string& native_path);

 private:
  struct Entry {
    uint64_t key;  // hash of the path
    uint32_t package;
    std::array<uint8_t, 16> md5;
  };
  void Load();
  const Entry* Find(const std::string& path) const;

  std::string database_;
  std::string system_root_;
  bool loaded_ = false;
  std::vector<Entry> entries_;  // sorted by key
  std::vector<std::string> packages_;
  std::vector<std::pair<std::string, std::string>> aliases_;  // "/bin" <-> "/usr/bin"
};

// The MD5 of the rest of an open file from its start; nullopt on a read error.
std::optional<std::array<uint8_t, 16>> FileMd5(int fd);

}  // namespace tvx
