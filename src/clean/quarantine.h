// The quarantine: every file the program removes is first kept here, so that a file taken by
// mistake can be put back. A private folder (mode 0700) holds per item its content, transformed
// so that it can never be run or opened by accident (no executable bit, not under its own name,
// every byte masked), and a record of where it came from. Records are written crash-safely: a
// record never names missing content, and content without a record is found and reported.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.h"

namespace tvx {

class FilePlace;
class Machine;

// A new id for an item or a clean run: the UTC time it was made and random digits, so that
// ids sort oldest first ("20261212-193416-9f02c4aa01be").
std::string NewStoreId();
// True for a text usable as an id (and as a file name): 1-64 of [0-9A-Za-z-].
bool IsSafeStoreId(std::string_view id);

// What the store knows of one item.
struct QuarantineRecord {
  std::string id;            // also the base of its file names: [0-9A-Za-z-] only
  std::string run;           // the clean run that removed it
  bool is_link = false;      // a symbolic link: its content is the link's target text
  std::string windows_path;  // "E:\Photos.exe", or the native path off every drive
  std::string native_path;
  std::string volume;    // VolumeId of its drive, "" off every drive
  std::string relative;  // the path below the drive's folder
  uint64_t size = 0;
  std::string sha256;  // of the original content, lower-case hex
  std::string threat;  // the name it was found under ("" when the caller named none)
  std::string rule;    // the rule or action that removed it
  int64_t time = 0;    // seconds since the epoch
  uint32_t mode = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint32_t attributes = 0;  // the DOS attribute word before the removal
  // The folder it was taken from, to put it back into that very folder (0, 0: not recorded).
  uint64_t folder_device = 0;
  uint64_t folder_inode = 0;
};

// The record as stored, and back. The reader takes any bytes: nullopt for anything but a whole
// record of this version with a safe id.
std::string FormatQuarantineRecord(const QuarantineRecord& record);
std::optional<QuarantineRecord> ParseQuarantineRecord(std::string_view text);

struct QuarantineLimits {
  // All items together, counted by the bytes they really take; a file longer than this is never
  // kept, and nothing kept is evicted to make room: what does not fit is removed, not kept.
  uint64_t max_bytes = uint64_t{1} << 30;
  int keep_days = 30;  // older items are purged; 0 keeps them forever
};

// Why something was not kept, for "removed, not kept".
struct KeepOutcome {
  std::optional<QuarantineRecord> item;  // set when kept
  std::string reason;                    // why not, when not
};

// What one restore or delete did.
struct QuarantineResult {
  std::string id;
  bool ok = false;
  std::string path;     // where it went (restore)
  std::string message;  // what went wrong, or a note beside success
};

// A whole listing: the items oldest first, and what does not belong (content without a
// record, a record that cannot be read or names missing content, leftovers of cut writes).
struct QuarantineListing {
  std::vector<QuarantineRecord> items;
  std::vector<std::string> orphans;  // file names in the store folder
};

class QuarantineStore {
 public:
  // Opens (creating) the store at a native folder; raises tvx::Error when it is not safe.
  QuarantineStore(std::string folder, QuarantineLimits limits);
  QuarantineStore(QuarantineStore&&) noexcept;
  ~QuarantineStore();

  // The store of this machine: "quarantine" beside the machine's registry store for root,
  // beside the user's store otherwise ($XDG_DATA_HOME/tornavex/quarantine by default).
  static std::string DefaultFolder(const Machine& machine);

  const std::string& folder() const { return folder_; }
  const QuarantineLimits& limits() const { return limits_; }

  // Copies the file or link at `path` (Windows view or native) into the store before it is
  // removed. Not kept (with the reason) when it is longer than the cap, when the store cannot take
  // it (full: nothing kept earlier is evicted for it; read-only) or it cannot be read;
  // the caller removes it all the same. The item is whole only after Commit: the caller keeps a
  // batch, commits it, and only then removes the originals.
  KeepOutcome Keep(const Machine& machine, std::string_view path, std::string_view run,
                   std::string_view threat, std::string_view rule);
  // The same for the entry of an open place (a judged file: exactly that object is kept).
  KeepOutcome KeepAt(const Machine& machine, const FilePlace& place, std::string_view run,
                     std::string_view threat, std::string_view rule);
  // Makes the items kept since the last Commit durable and visible (one file-system sync for the
  // batch). False with errno when that fails: the batch is dropped, its files must stay.
  bool Commit();
  // Takes back an item whose file was not removed after all.
  void Forget(const std::string& id);

  QuarantineListing List() const;
  std::optional<QuarantineRecord> Find(const std::string& id) const;

  // Puts an item back: to `to_folder` (Windows view or native) when given, else to its original
  // place, only when its drive is present, its folder (reached without following a link) is the
  // very folder it was taken from, and nothing stands there. Never overwrites. The permission
  // bits (never set-user-ID, set-group-ID or sticky) and DOS attributes come back; the file
  // belongs to the user who restores it, except in its original folder when that folder is its
  // owner's (a restore as root then gives it back to that owner). The item leaves the store.
  QuarantineResult Restore(Machine& machine, const std::string& id,
                           const std::optional<std::string>& to_folder);
  QuarantineResult Delete(const std::string& id);
  // Deletes the items older than `days` (all items for 0) and the orphans; returns what went.
  std::vector<QuarantineResult> Purge(int days);

  // The content of an item as it was, checked against its size and SHA-256.
  std::optional<std::string> ReadContent(const QuarantineRecord& record) const;

 private:
  struct Index;
  void LoadIndex();
  bool HasRoom(uint64_t size) const;
  void DropFiles(const std::string& id);

  std::string folder_;
  QuarantineLimits limits_;
  UniqueFd dir_;
  std::unique_ptr<Index> index_;      // sizes by id, read on the first Keep
  std::vector<std::string> pending_;  // kept, not yet committed
};

}  // namespace tvx
