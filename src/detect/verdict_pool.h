// The verdicts of a walk, given on every core. The walk lists on its own thread and opens each
// file relative to the folder it holds; workers read the file through that descriptor, look its
// content up in the verdict cache and otherwise ask the one shared engine and the folder-icon
// test. Answers come back on the walk's thread in the order the files were handed in, so a walk
// with many workers reports exactly what a walk with one does, in the same order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/walk_counts.h"
#include "data/verdict_cache.h"
#include "detect/folder_icon.h"
#include "platform/fd.h"

namespace tvx {

class Context;
class JobControl;
class TClamAV;
class ExtraSources;

// The settings of the scans in UserSettings.ini.
inline constexpr std::string_view kScanSection = "Scan";
inline constexpr std::string_view kScanWorkers = "Workers";            // 0 (default): one per core
inline constexpr std::string_view kScanVerdictCache = "VerdictCache";  // default 1; 0: off
inline constexpr std::string_view kScanVerdictCacheEntries = "VerdictCacheEntries";  // 200000

// The engine workers the settings ask for: Workers=N, or one per core for 0, missing or bad.
size_t ConfiguredWorkers(const Context& ctx);

// One file handed to the workers: a name the walk listed in a folder it holds. The file is
// opened below that folder's handle when its turn comes, never through a link.
struct ExamineRequest {
  std::shared_ptr<const UniqueFd> folder;
  std::string native_name;   // the file's name in that folder
  bool engine_type = false;  // of a type the engine is given (its size is checked here)
  // Given to the engines beside ours (clamd, the ClamAV database) within their own limits.
  bool outside_type = false;
  bool need_code = false;  // the caller wants the file code whatever the verdict needs
};

struct Examination {
  bool gone = false;        // removed since the listing: nothing to judge, nothing unread
  bool readable = false;    // opened and read through
  bool to_engine = false;   // given to the engine in this run
  bool to_outside = false;  // given to clamd or the ClamAV database in this run
  bool too_large = false;   // wanted by an engine, past the size limit of each that wanted it
  // Of our own engine's types (or needing the file code) and left too large: not examined.
  bool too_large_unread = false;
  bool unanswered = false;  // given to it, and no verdict came back: as good as unread
  bool from_cache = false;  // everything the verdict needed came from the cache
  uint64_t size = 0;
  uint64_t inode = 0;  // of the file read: what acts on the verdict acts on this object
  std::string code;    // the file code, when asked for or needed for the skip list
  std::string threat;  // the finding's name; empty for a clean file
};

// Counts a delivered examination of the file at `path` and reports the file to the job as
// examined; true when the file was there and read through, so its threat and code say something.
// A file gone since the listing counts nowhere; one the engine gave no answer on counts unread,
// one too large to be read for the engines or for its code counts too large.
bool CountExamination(const Examination& examination, const std::string& path, WalkCounts& counts,
                      JobControl& job);

// The verdict on one file, the same on every thread: the engine's answer for a file of the
// engine's types below its size limit and off the skip list, and for a program the engine
// calls clean or only encrypted the folder-icon test; each taken from the cache when the cache
// holds it for this content under the current signatures. The file is read once: the engine
// and the icon test judge the very bytes that were hashed. Nothing is read beyond the limit of
// the engines in use (kFileCodeReadLimit where only the file code is wanted).
class FileExaminer {
 public:
  // Reads the skip list, prepares the folder-icon test and opens the cache unless the settings
  // turn it off (raises tvx::Error when the icon test's data folder is not safe).
  explicit FileExaminer(Context& ctx);
  // The same with the cache given (nullptr: none).
  FileExaminer(Context& ctx, std::unique_ptr<VerdictCache> cache);
  ~FileExaminer();

  bool has_engine() const { return engine_ != nullptr; }
  // clamd or the ClamAV database is attached: every file goes to them, within their limits.
  bool has_outside_engines() const { return extra_ != nullptr; }
  int64_t size_limit() const { return size_limit_; }
  VerdictCache* cache() const { return cache_.get(); }
  Examination Examine(ExamineRequest& request) const;

 private:
  std::shared_ptr<TClamAV> engine_;
  std::shared_ptr<const ExtraSources> extra_;  // nullptr when none is used
  int64_t outside_size_limit_ = 0;
  FolderIconTest icon_test_;
  std::unordered_set<std::string> skip_codes_;
  int64_t size_limit_;  // our engine's: files this large or larger are not read for it
  std::unique_ptr<VerdictCache> cache_;
};

// The key the cache keeps answers under: the loaded signatures with the folder-icon codes.
std::string VerdictDigest(const Context& ctx);
// The cache the settings ask for, at its place beside the user's store; nullptr when off.
std::unique_ptr<VerdictCache> OpenConfiguredVerdictCache(const Context& ctx);

class VerdictPool {
 public:
  using Deliver = std::function<void(Examination& examination)>;

  // `workers` threads (1 or fewer: every file is examined on the calling thread as it comes).
  // A stop ends it within a file per worker: from then on no file is started or handed in and
  // no answer delivered, so what a walk reports (on delivery) is exactly what was examined.
  VerdictPool(const FileExaminer& examiner, size_t workers, std::stop_token stop = {});
  // Waits for the files being examined; those not started and all answers not yet delivered are
  // dropped (a walk left by an exception).
  ~VerdictPool();
  VerdictPool(const VerdictPool&) = delete;
  VerdictPool& operator=(const VerdictPool&) = delete;

  // Hands a file in. `deliver` is called on this thread, in the order of Submit, during a later
  // Submit or Finish. Blocks while too many files are under way, so memory and descriptors stay
  // bounded whatever the size of the tree.
  void Submit(ExamineRequest request, Deliver deliver);
  // Waits for and delivers every answer still due.
  void Finish();

 private:
  struct Slot {
    ExamineRequest request;
    Deliver deliver;
    Examination result;
    bool done = false;
    bool skipped = false;
  };

  void Work();
  // Waits until the head and `slot` (the head or a later one) are answered.
  void WaitFor(std::unique_lock<std::mutex>& lock, const Slot* slot);
  // Called by a worker, with the lock, after answering: wakes the walk when it can go on.
  void WakeWalk();
  // Delivers the finished answers at the head; waits for the head first when `wait`.
  void DeliverReady(std::unique_lock<std::mutex>& lock, bool wait);

  const FileExaminer& examiner_;
  std::stop_token stop_;
  size_t capacity_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable slot_done_;
  const Slot* awaited_ = nullptr;  // what the waiting walk needs answered, besides the head
  std::deque<std::unique_ptr<Slot>> order_;  // every slot not yet delivered, in Submit order
  std::deque<Slot*> waiting_;                // slots no worker has taken yet
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tvx
