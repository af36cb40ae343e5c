// The verdict cache: what the engine and the folder-icon test said about a file's content, kept
// across runs so that a drive seen before is not read by the engine again. Entries are keyed by
// the content's SHA-256 and size together with the digest of the signatures and definitions
// they were given under; never by names, inodes or times, which a drive's writer controls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace tvx {

class Machine;

// What the cache knows about one content; a part not yet asked is nullopt.
struct CachedVerdict {
  std::optional<std::string> engine;  // the engine's answer: a virus name, "" for clean
  std::optional<bool> folder_icon;    // the folder-icon test on a program of this content
};

using ContentHash = std::array<uint8_t, 32>;

class VerdictCache {
 public:
  static constexpr size_t kDefaultMaxEntries = 200000;
  static constexpr std::string_view kFileName = "verdict-cache.db";

  // Opens (or creates) the cache at `native_path` for answers given under `digest`; entries of
  // any other digest are dropped. The folder must be this user's own and closed to others, and
  // the file a regular file of this user with one name; its entries are sealed with the secret
  // of the key file beside it (made, mode 0600, when missing). A file that is damaged, of
  // another layout, no database at all or not ours alone is removed and made afresh. nullptr
  // when no cache can be had there.
  static std::unique_ptr<VerdictCache> Open(const std::string& native_path, std::string digest,
                                            size_t max_entries = kDefaultMaxEntries);
  // Writes what is pending and trims the cache to its bound.
  ~VerdictCache();
  VerdictCache(const VerdictCache&) = delete;
  VerdictCache& operator=(const VerdictCache&) = delete;

  // Safe from any thread.
  std::optional<CachedVerdict> Find(const ContentHash& hash, uint64_t size);
  void Store(const ContentHash& hash, uint64_t size, const CachedVerdict& verdict);
  // Makes the entries stored so far durable.
  void Flush();

  // The file was found damaged and made afresh by Open.
  bool rebuilt() const { return rebuilt_; }

 private:
  struct Entry {
    CachedVerdict verdict;
    long long used = 0;
  };

  using SealValue = std::array<uint8_t, 32>;

  VerdictCache(sqlite3* db, std::string path, std::string digest, std::string key,
               size_t max_entries);
  bool Prepare();
  // The check value an entry is stored with: a MAC under this store's own secret of its key,
  // the signatures and its answer, so that an entry changed on disk, made by hand, copied from
  // another store's file, or one a damaged index leads to, is no answer.
  SealValue Seal(const ContentHash& hash, uint64_t size, const CachedVerdict& verdict) const;
  std::optional<Entry> FindLocked(const ContentHash& hash, uint64_t size);
  void FlushLocked();
  // A step failed in a way that says the file is damaged: nothing more is read from it, and it
  // goes when the cache closes, so the next run starts afresh.
  void CheckDamage(int rc);
  // Damage found while in use: the file is made afresh once per run at the next lookup or
  // store, so what the rest of the run learns is kept. False when that was done or failed.
  bool RebuildLocked();

  std::mutex mutex_;
  sqlite3* db_;
  std::string path_;
  std::string digest_;
  std::string key_;  // the store's secret, from the key file beside the cache
  size_t max_entries_;
  sqlite3_stmt* find_ = nullptr;
  sqlite3_stmt* store_ = nullptr;
  sqlite3_stmt* touch_ = nullptr;
  long long next_use_ = 1;
  size_t pending_ = 0;
  size_t stored_ = 0;  // entries stored by this run
  bool in_transaction_ = false;
  bool damaged_ = false;
  bool rebuilt_in_use_ = false;
  bool rebuilt_ = false;
};

// The cache's place beside the user's registry store (the machine's for root).
std::string DefaultVerdictCachePath(const Machine& machine);

}  // namespace tvx
