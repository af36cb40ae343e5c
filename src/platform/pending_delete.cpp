#include "platform/pending_delete.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>

#include "base/error.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/registry.h"

namespace tvx {
namespace {

// A delete-at-restart record: "device:inode:size:mtime:native path". Size and modification time
// guard against another drive that got the same device number and a file at the same place.
struct PendingDelete {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtime = 0;
  std::string native_path;
};

std::string FormatPendingDelete(const PendingDelete& entry) {
  return std::to_string(entry.device) + ":" + std::to_string(entry.inode) + ":" +
         std::to_string(entry.size) + ":" + std::to_string(entry.mtime) + ":" + entry.native_path;
}

std::optional<PendingDelete> ParsePendingDelete(std::string_view text) {
  PendingDelete entry;
  auto field = [&text](auto& value) {
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + colon, value);
    if (error != std::errc() || end != text.data() + colon) return false;
    text.remove_prefix(colon + 1);
    return true;
  };
  if (!field(entry.device) || !field(entry.inode) || !field(entry.size) || !field(entry.mtime)) {
    return std::nullopt;
  }
  if (text.empty() || text.front() != '/') return std::nullopt;
  entry.native_path = text;
  return entry;
}

constexpr std::string_view kSessionManagerKey =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr std::string_view kPendingValue = "PendingFileRenameOperations";

}  // namespace

std::optional<std::string> PendingDeleteRecord(const Machine& machine, std::string_view path) {
  auto place = FilePlace::Open(machine, path);
  if (!place) return std::nullopt;
  return PendingDeleteRecord(*place);
}

std::optional<std::string> PendingDeleteRecord(const FilePlace& place) {
  struct stat st {};
  if (!place.Stat(&st)) return std::nullopt;
  if (S_ISDIR(st.st_mode) || place.names_folder_itself()) {
    errno = EISDIR;
    return std::nullopt;
  }
  PendingDelete entry;
  entry.device = st.st_dev;
  entry.inode = st.st_ino;
  entry.size = static_cast<uint64_t>(st.st_size);
  entry.mtime = st.st_mtim.tv_sec;
  entry.native_path = place.native_path();
  return FormatPendingDelete(entry);
}

std::vector<std::string> CarryOutPendingDeletes(const std::vector<std::string>& records) {
  std::vector<std::string> kept;
  for (const std::string& record : records) {
    auto entry = ParsePendingDelete(record);
    if (!entry) {
      kept.push_back(record);  // not ours: left as it was
      continue;
    }
    auto place = FilePlace::Native(entry->native_path);
    struct stat st {};
    if (!place || place->names_folder_itself() || !place->Stat(&st)) continue;  // gone
    bool same = !S_ISDIR(st.st_mode) && st.st_dev == entry->device && st.st_ino == entry->inode &&
                static_cast<uint64_t>(st.st_size) == entry->size &&
                st.st_mtim.tv_sec == entry->mtime;
    if (!same) continue;  // another file now lives there: it is not ours to delete
    if (unlinkat(place->dir_fd(), place->name().c_str(), 0) != 0 && errno != ENOENT) {
      kept.push_back(record);  // still held (read-only mount, ...): tried again at the next start
    }
  }
  return kept;
}

bool DeleteFileAtRestart(Machine& machine, std::string_view path) {
  auto place = FilePlace::Open(machine, path);
  return place && DeleteFileAtRestart(machine, *place);
}

bool DeleteFileAtRestart(Machine& machine, const FilePlace& place) try {
  auto record = PendingDeleteRecord(place);
  if (!record) return false;
  if (!machine.registry().OpenKey(RegRoot::kLocalMachine, kSessionManagerKey, true)) return false;
  // The list is read and written in one transaction: two processes scheduling at once both stay.
  return machine.registry().UpdateValue(
      RegRoot::kLocalMachine, kSessionManagerKey, kPendingValue,
      [&record](std::optional<RegValue> current) -> std::optional<RegValue> {
        std::vector<std::string> records;
        if (current && current->type == REG_MULTI_SZ) records = current->AsMulti();
        if (std::find(records.begin(), records.end(), *record) == records.end()) {
          records.push_back(*record);
        }
        return RegValue::MakeMultiString(std::string(kPendingValue), records);
      });
} catch (const Error&) {
  // HKLM that this user cannot write: the file is simply not scheduled.
  errno = EACCES;
  return false;
}

void RunPendingDeletes(Machine& machine) try {
  auto key = machine.registry().OpenKey(RegRoot::kLocalMachine, kSessionManagerKey, false);
  if (!key) return;
  auto value = key->GetValue(kPendingValue);
  if (!value || value->type != REG_MULTI_SZ) return;
  std::vector<std::string> records = value->AsMulti();
  std::vector<std::string> kept = CarryOutPendingDeletes(records);
  if (kept == records) return;
  // Another process may have added records while the files were deleted: only the records
  // carried out leave the value, read again and rewritten in one transaction.
  std::vector<std::string> done;
  for (const std::string& record : records) {
    if (std::find(kept.begin(), kept.end(), record) == kept.end()) done.push_back(record);
  }
  (void)machine.registry().UpdateValue(
      RegRoot::kLocalMachine, kSessionManagerKey, kPendingValue,
      [&done](std::optional<RegValue> now) -> std::optional<RegValue> {
        std::vector<std::string> left;
        if (now && now->type == REG_MULTI_SZ) {
          for (std::string& record : now->AsMulti()) {
            if (std::find(done.begin(), done.end(), record) == done.end()) left.push_back(record);
          }
        }
        if (left.empty()) return std::nullopt;
        return RegValue::MakeMultiString(std::string(kPendingValue), left);
      });
} catch (const Error&) {
  // A registry this user cannot write: the records stay for a start that can.
}

}  // namespace tvx
