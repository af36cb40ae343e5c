#include "net/sample_archive.h"

#include <zip.h>

#include <memory>
#include <set>
#include <utility>

#include "base/ascii.h"
#include "base/error.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/native_fs.h"

namespace tvx {

namespace {

constexpr int kDeflateLevel = 6;
// libzip reads the sources only when the archive is closed, so every file added holds a
// descriptor until then; the archive is written in passes to stay far below the process limit.
constexpr size_t kFilesPerPass = 256;

struct ZipDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipDiscard>;

// A file opened when it was listed (never through a link, regular files only), read by libzip
// at close time from that descriptor, so the archive holds exactly the file that was checked.
struct OpenedSource {
  UniqueFd fd;
  // The size seen when the file was listed: with it libzip writes plain entries, without it
  // ZIP64 ones, which older unpackers on the service's side may refuse.
  uint64_t size = 0;
  zip_error_t error;
  bool read_started = false;
};

zip_int64_t ReadOpenedSource(void* userdata, void* data, zip_uint64_t length,
                             zip_source_cmd_t command) {
  auto* source = static_cast<OpenedSource*>(userdata);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      // The descriptor cannot be rewound here: a second reading would store a truncated file.
      if (source->read_started) {
        zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
      }
      source->read_started = true;
      return 0;
    case ZIP_SOURCE_READ: {
      int64_t count = ReadFully(source->fd.get(), data, static_cast<size_t>(length));
      if (count < 0) {
        zip_error_set(&source->error, ZIP_ER_READ, errno);
        return -1;
      }
      return count;
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source->error);
      if (stat == nullptr) return -1;
      zip_stat_init(stat);
      stat->size = source->size;
      stat->valid |= ZIP_STAT_SIZE;
      return sizeof(*stat);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&source->error);
      delete source;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

struct PendingFile {
  ArchivedFile entry;
  UniqueFd fd;
  uint64_t size = 0;
};

std::string LastComponent(std::string_view native_path) {
  size_t slash = native_path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? native_path : native_path.substr(slash + 1));
}

// "name.ext" -> "name (2).ext", ...; a leading dot does not start an extension.
std::string DistinctEntryName(const std::string& name, const std::set<std::string>& taken) {
  if (!taken.contains(UpperCase(name))) return name;
  size_t dot = name.find_last_of('.');
  if (dot == 0 || dot == std::string::npos) dot = name.size();
  for (int number = 2;; ++number) {
    std::string candidate =
        name.substr(0, dot) + " (" + std::to_string(number) + ")" + name.substr(dot);
    if (!taken.contains(UpperCase(candidate))) return candidate;
  }
}

std::string ArchiveError(const std::string& archive_path, const std::string& detail) {
  return "Cannot write the archive " + archive_path + ": " + detail;
}

// Adds one pass of files to the archive (created anew by the first pass) and closes it.
void WritePass(const std::string& archive_path, bool first_pass, std::vector<PendingFile>& files) {
  int open_error = 0;
  int flags = ZIP_CREATE | (first_pass ? ZIP_TRUNCATE : 0);
  ZipHandle archive(zip_open(archive_path.c_str(), flags, &open_error));
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, open_error);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw Error(ArchiveError(archive_path, text));
  }
  for (PendingFile& file : files) {
    auto* state = new OpenedSource{std::move(file.fd), file.size, {}, false};
    zip_error_init(&state->error);
    zip_source_t* source = zip_source_function(archive.get(), ReadOpenedSource, state);
    if (source == nullptr) {
      zip_error_fini(&state->error);
      delete state;
      throw Error(ArchiveError(archive_path, zip_strerror(archive.get())));
    }
    zip_int64_t index =
        zip_file_add(archive.get(), file.entry.name.c_str(), source, ZIP_FL_ENC_GUESS);
    if (index < 0) {
      zip_source_free(source);
      throw Error(ArchiveError(archive_path, zip_strerror(archive.get())));
    }
    if (zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                 kDeflateLevel) != 0) {
      throw Error(ArchiveError(archive_path, zip_strerror(archive.get())));
    }
  }
  if (zip_close(archive.get()) != 0) {
    throw Error(ArchiveError(archive_path, zip_strerror(archive.get())));
  }
  archive.release();  // zip_close freed it
}

}  // namespace

std::vector<ArchivedFile> ZipFiles(const Machine& machine, const TextList& files,
                                   const std::string& archive_native_path) {
  // The archive is made anew; none there before is fine.
  RemoveNativeFile(archive_native_path);

  std::vector<ArchivedFile> stored;
  std::set<std::pair<uint64_t, uint64_t>> seen_files;  // device, inode
  std::set<std::string> taken_names;                   // upper-cased
  std::vector<PendingFile> pass;
  bool first_pass = true;
  auto flush = [&] {
    if (pass.empty()) return;
    WritePass(archive_native_path, first_pass, pass);
    first_pass = false;
    for (PendingFile& file : pass) stored.push_back(std::move(file.entry));
    pass.clear();
  };

  for (const std::string& path : files) {
    // Files that vanished or are not plain files are left out: the archive holds what exists.
    std::optional<ResolvedPath> resolved = machine.Resolve(path);
    std::optional<FileInfo> info = GetFileInfo(machine, path);
    if (!resolved || !info || info->kind != EntryKind::kRegular) continue;
    if (!seen_files.insert({info->device, info->inode}).second) continue;
    std::string native_name = LastComponent(resolved->native);
    if (native_name.empty()) continue;
    UniqueFd fd = OpenFileForRead(machine, path);
    if (!fd) continue;
    std::string name = DistinctEntryName(NameToWindows(native_name), taken_names);
    taken_names.insert(UpperCase(name));
    pass.push_back({{path, name}, std::move(fd), info->size});
    if (pass.size() == kFilesPerPass) flush();
  }
  flush();
  return stored;
}

}  // namespace tvx
