#include "platform/find.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/ascii.h"
#include "platform/attributes.h"
#include "platform/machine.h"

namespace tvx {
namespace {

// The length of the UTF-8 character at `at`; a byte that starts no valid sequence counts alone,
// so '?' always consumes something.
size_t CharLength(std::string_view text, size_t at) {
  auto lead = static_cast<unsigned char>(text[at]);
  size_t length = lead < 0x80         ? 1
                  : (lead >> 5) == 6  ? 2
                  : (lead >> 4) == 14 ? 3
                  : (lead >> 3) == 30 ? 4
                                      : 1;
  if (at + length > text.size()) return 1;
  for (size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

// '*' and '?' with backtracking to the last star only: linear in practice, never exponential.
bool WildcardMatch(std::string_view mask, std::string_view name) {
  size_t m = 0;
  size_t n = 0;
  size_t star_mask = std::string_view::npos;
  size_t star_name = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      star_mask = ++m;
      star_name = n;
      continue;
    }
    if (m < mask.size()) {
      size_t name_length = CharLength(name, n);
      if (mask[m] == '?') {
        ++m;
        n += name_length;
        continue;
      }
      size_t mask_length = CharLength(mask, m);
      if (mask_length == name_length &&
          EqualsNoCase(mask.substr(m, mask_length), name.substr(n, name_length))) {
        m += mask_length;
        n += name_length;
        continue;
      }
    }
    if (star_mask == std::string_view::npos) return false;
    star_name += CharLength(name, star_name);
    n = star_name;
    m = star_mask;
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

bool IsMountRoot(int dir_fd, const std::string& name) {
  struct statx info {};
  return statx(dir_fd, name.c_str(), AT_SYMLINK_NOFOLLOW, 0, &info) == 0 &&
         (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// One entry of an open folder, seen without following it; its attributes (an open and reads)
// when asked; false when it is gone. The entry itself says what it is: the type a listing gives
// can be made to call a folder a file (or a file a link) on a drive written by hand, and a
// folder taken for a file of no scanned type, or a file taken for a link, would be passed over
// unread.
bool DescribeEntry(int dir_fd, std::string native_name, bool with_attributes, FindData& entry) {
  struct stat st {};
  // An entry removed since the listing is simply not there.
  if (fstatat(dir_fd, native_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  entry = FindData();
  entry.kind = KindOfMode(st.st_mode);
  entry.is_directory = entry.kind == EntryKind::kDirectory;
  entry.size = entry.is_directory ? 0 : static_cast<uint64_t>(st.st_size);
  if (with_attributes) entry.attributes = AttributesOfEntry(dir_fd, native_name, st);
  entry.is_mount_point = entry.is_directory && IsMountRoot(dir_fd, native_name);
  entry.name = NameToWindows(native_name);
  entry.native_name = std::move(native_name);
  return true;
}

std::vector<FindData> ListEntriesAt(int dir_fd, bool with_attributes) {
  std::vector<FindData> entries;
  auto names = ReadFolderNames(dir_fd);
  if (!names) return entries;
  entries.reserve(names->size());
  for (std::string& native_name : *names) {
    FindData entry;
    if (DescribeEntry(dir_fd, std::move(native_name), with_attributes, entry)) {
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

}  // namespace

bool MaskMatches(std::string_view mask, std::string_view name) {
  if (mask.empty()) return false;
  if (WildcardMatch(mask, name)) return true;
  // "name.*" also names "name" itself, as FindFirstFile has it.
  return mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*" &&
         WildcardMatch(mask.substr(0, mask.size() - 2), name);
}

std::vector<FindData> ListFolderAt(int dir_fd) { return ListEntriesAt(dir_fd, true); }

std::vector<FindData> ListFolderKindsAt(int dir_fd) { return ListEntriesAt(dir_fd, false); }

struct FolderLister::Stream {
  DIR* dir = nullptr;
  ~Stream() {
    if (dir) closedir(dir);
  }
};

FolderLister::FolderLister(int dir_fd, bool attributes, std::string_view mask)
    : dir_fd_(dir_fd), attributes_(attributes), mask_(mask), stream_(std::make_unique<Stream>()) {
  // A descriptor of its own: the listing's position is not the folder handle's.
  int copy = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return;
  stream_->dir = fdopendir(copy);
  if (!stream_->dir) close(copy);
}

FolderLister::~FolderLister() = default;

bool FolderLister::Next(std::vector<FindData>& batch, size_t max) {
  batch.clear();
  if (!stream_->dir) return false;
  while (batch.size() < max) {
    errno = 0;
    dirent* found = readdir(stream_->dir);
    if (!found) {
      // The end, or a folder that cannot be read further: either way nothing more comes.
      closedir(stream_->dir);
      stream_->dir = nullptr;
      break;
    }
    std::string_view name = found->d_name;
    if (name == "." || name == "..") continue;
    if (!mask_.empty() && !MaskMatches(mask_, NameToWindows(std::string(name)))) continue;
    FindData entry;
    if (DescribeEntry(dir_fd_, std::string(name), attributes_, entry)) {
      batch.push_back(std::move(entry));
    }
  }
  return !batch.empty();
}

namespace {

// Only the entries that match are kept: a mask over a folder of a million names holds what it
// finds, not the folder.
std::vector<FindData> ListMatching(const Machine& machine, std::string_view folder,
                                   std::string_view mask) {
  auto place = FilePlace::Open(machine, folder);
  if (!place) return {};
  UniqueFd dir = OpenFolder(*place);
  if (!dir) return {};
  if (mask.empty()) return ListFolderAt(dir.get());
  std::vector<FindData> matching;
  FolderLister lister(dir.get(), true, mask);
  for (std::vector<FindData> batch; lister.Next(batch, 1024);) {
    for (FindData& entry : batch) matching.push_back(std::move(entry));
  }
  return matching;
}

}  // namespace

std::vector<FindData> FindFiles(const Machine& machine, std::string_view folder,
                                std::string_view mask) {
  if (mask.empty()) return {};
  return ListMatching(machine, folder, mask);
}

std::vector<FindData> FindFiles(const Machine& machine, std::string_view pattern) {
  // A native pattern splits at its last '/' only: '\' is an ordinary character in a Linux name.
  size_t split = pattern.starts_with('/') ? pattern.rfind('/') : pattern.find_last_of("\\/");
  if (split == std::string_view::npos) return {};
  std::string folder(pattern.substr(0, split + 1));
  std::string_view mask = pattern.substr(split + 1);
  if (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\') &&
      folder[folder.size() - 2] != ':') {
    folder.pop_back();
  }
  return FindFiles(machine, folder, mask);
}

std::vector<FindData> ListFolder(const Machine& machine, std::string_view folder) {
  return ListMatching(machine, folder, {});
}

}  // namespace tvx
