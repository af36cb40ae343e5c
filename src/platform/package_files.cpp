/*
 * Answers which Debian package a native file belongs to, and whether its bytes still match, from
 * dpkg's *.md5sums records. Load runs on the first Owner call. It reads each record in the
 * database's info folder into packages_ (names) and entries_ (path hash, package index, MD5),
 * sorts entries_ by hash for binary search, and reads the root's top-level folder links. Find
 * looks a path up under its own name, then under the name a folder link gives it. Owner names the
 * package and hashes the open file with FileMd5 to compare.
 */
#include "platform/package_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/fd.h"

namespace tvx {
namespace {

constexpr std::string_view kMd5sumsSuffix = ".md5sums";
// dpkg's largest md5sums files hold a few MiB; anything far above is not dpkg's.
constexpr size_t kMd5sumsLimit = size_t{64} << 20;
// Files are hashed 64 KiB at a time.
constexpr size_t kReadChunk = size_t{1} << 16;

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
struct DigestCloser {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Paths are indexed by this hash alone, and the keys are only compared within one run.
uint64_t PathKey(std::string_view path) { return std::hash<std::string_view>{}(path); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::array<uint8_t, 16>> ParseMd5(std::string_view hex) {
  if (hex.size() != 32) return std::nullopt;
  std::array<uint8_t, 16> md5{};
  for (size_t i = 0; i < 16; ++i) {
    int high = HexValue(hex[2 * i]);
    int low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // Two hex digits make one byte: "a5" is 10 * 16 + 5 = 165.
    md5[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return md5;
}

// A record only root (or this user, for a database of its own) can write: anyone else could
// make any file "the package's own".
bool IsTrustedFolder(const std::string& path) {
  struct stat st {};
  // lstat, so a link in place of the folder is refused; group or other write access also makes it
  // untrusted.
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The top-level links of `root` that name a folder of it: {"/bin", "/usr/bin"}.
std::vector<std::pair<std::string, std::string>> TopLevelAliases(const std::string& root) {
  std::vector<std::pair<std::string, std::string>> aliases;
  std::unique_ptr<DIR, DirCloser> dir(opendir(root.c_str()));
  if (!dir) return aliases;
  const std::string base = root.ends_with('/') ? root : root + "/";
  while (dirent* item = readdir(dir.get())) {
    std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    std::string target = ReadLink(base + name);
    // An empty link text, or one holding "..", is passed over.
    if (target.empty() || target.find("..") != std::string::npos) continue;
    while (target.size() > 1 && target.back() == '/') target.pop_back();
    // "usr/bin/" becomes "/usr/bin": trailing slashes are dropped and the target is made
    // root-relative, like the record paths.
    if (!target.starts_with('/')) target = "/" + target;
    struct stat st {};
    // stat follows the link, so only links that end at a folder are kept.
    if (stat((base + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    aliases.emplace_back("/" + name, target);
  }
  return aliases;
}

}  // namespace

std::optional<std::array<uint8_t, 16>> FileMd5(int fd) {
  std::unique_ptr<EVP_MD_CTX, DigestCloser> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return std::nullopt;
  std::vector<char> buffer(kReadChunk);
  uint64_t offset = 0;
  for (;;) {
    // Reads by explicit offset from 0 until ReadAt returns 0; a read error gives nullopt instead
    // of a partial digest.
    int64_t got = ReadAt(fd, buffer.data(), buffer.size(), offset);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(got));
    offset += static_cast<uint64_t>(got);
  }
  std::array<uint8_t, 16> md5{};
  unsigned size = 0;
  // MD5 yields 16 bytes; any other size is treated as a failure.
  if (EVP_DigestFinal_ex(ctx.get(), md5.data(), &size) != 1 || size != md5.size()) {
    return std::nullopt;
  }
  return md5;
}

PackageFiles::PackageFiles(std::string database, std::string system_root)
    : database_(std::move(database)), system_root_(std::move(system_root)) {}
PackageFiles::~PackageFiles() = default;
PackageFiles::PackageFiles(PackageFiles&&) noexcept = default;
PackageFiles& PackageFiles::operator=(PackageFiles&&) noexcept = default;

void PackageFiles::Load() {
  // Set first, so a database that fails the checks or cannot be opened is not tried again on later
  // calls.
  loaded_ = true;
  const std::string info = database_ + "/info";
  if (!IsTrustedFolder(database_) || !IsTrustedFolder(info)) return;
  std::unique_ptr<DIR, DirCloser> dir(opendir(info.c_str()));
  if (!dir) return;
  // The folder is opened again as a descriptor, refusing a link in its place, so that each record
  // is opened relative to it.
  UniqueFd info_fd(open(info.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!info_fd) return;
  std::vector<char> content;
  while (dirent* item = readdir(dir.get())) {
    std::string_view name = item->d_name;
    // A bare ".md5sums" names no package and is skipped.
    if (!name.ends_with(kMd5sumsSuffix) || name.size() == kMd5sumsSuffix.size()) continue;
    UniqueFd fd = OpenRegularForReadAt(info_fd.get(), std::string(name));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || static_cast<uint64_t>(st.st_size) > kMd5sumsLimit) {
      continue;  // a record that cannot be read vouches for nothing
    }
    // content is reused for every record, and only the got bytes actually read are parsed.
    content.resize(static_cast<size_t>(st.st_size));
    int64_t got = ReadFully(fd.get(), content.data(), content.size());
    if (got < 0) continue;
    std::string_view package = name.substr(0, name.size() - kMd5sumsSuffix.size());
    package = package.substr(0, package.find(':'));  // "libc6:amd64" -> "libc6"
    // The index is taken before the name is added, so it is the name's position; a record with no
    // valid line still takes a slot.
    const auto package_index = static_cast<uint32_t>(packages_.size());
    packages_.emplace_back(package);
    std::string_view rest(content.data(), static_cast<size_t>(got));
    std::string path;
    while (!rest.empty()) {
      size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      // "<32 hex>  path/below/root"; a malformed line is passed over.
      if (line.size() < 35 || line[32] != ' ') continue;
      std::optional<std::array<uint8_t, 16>> md5 = ParseMd5(line.substr(0, 32));
      if (!md5) continue;
      std::string_view file = line.substr(33);
      while (!file.empty() && (file.front() == ' ' || file.front() == '*')) file.remove_prefix(1);
      if (file.empty()) continue;
      path.assign(file.starts_with('/') ? "" : "/");
      path.append(file);
      entries_.push_back({PathKey(path), package_index, *md5});
    }
  }
  // Sorted once, after all records are read, so Find can binary-search by key.
  std::sort(entries_.begin(), entries_.end(),
            [](const Entry& a, const Entry& b) { return a.key < b.key; });
  aliases_ = TopLevelAliases(system_root_);
}

const PackageFiles::Entry* PackageFiles::Find(const std::string& path) const {
  auto lookup = [&](std::string_view candidate) -> const Entry* {
    const uint64_t key = PathKey(candidate);
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const Entry& entry, uint64_t k) { return entry.key < k; });
    return it != entries_.end() && it->key == key ? &*it : nullptr;
  };
  if (const Entry* entry = lookup(path)) return entry;
  // The record names a file by the path its package shipped it under: /bin/sleep on a machine
  // whose /bin is a link to /usr/bin, where the kernel names it /usr/bin/sleep.
  for (const auto& [link, target] : aliases_) {
    for (const auto& [from, to] : {std::pair(target, link), std::pair(link, target)}) {
      // With the alias {"/bin", "/usr/bin"}, "/usr/bin/sleep" is also tried as "/bin/sleep", and
      // "/bin/sleep" as "/usr/bin/sleep". The '/' test keeps "/binx" from matching "/bin".
      if (path.size() > from.size() && path.starts_with(from) && path[from.size()] == '/') {
        if (const Entry* entry = lookup(to + path.substr(from.size()))) return entry;
      }
    }
  }
  return nullptr;
}

std::optional<PackageFile> PackageFiles::Owner(const std::string& native_path, int fd) {
  if (!loaded_) Load();
  const Entry* entry = Find(native_path);
  if (!entry) return std::nullopt;
  PackageFile owner;
  owner.package = packages_[entry->package];
  std::optional<std::array<uint8_t, 16>> md5 = FileMd5(fd);
  // A file that cannot be hashed counts as changed, not as foreign: the package is still named.
  owner.bytes_match = md5 && *md5 == entry->md5;
  return owner;
}

std::optional<PackageFile> PackageFiles::OwnerOfPath(const std::string& native_path) {
  // Only a regular file that can be opened is checked; otherwise no owner is reported.
  UniqueFd fd = OpenRegularForRead(native_path);
  if (!fd) return std::nullopt;
  return Owner(native_path, fd.get());
}

}  // namespace tvx
