#include "detect/verdict_pool.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "base/ascii.h"
#include "base/context.h"
#include "base/job.h"
#include "config/settings.h"
#include "data/clamav.h"
#include "data/engine_sources.h"
#include "data/file_code.h"
#include "data/sha256.h"
#include "detect/suspect_file.h"
#include "platform/fd.h"

namespace tvx {
namespace {

// Files under way per worker (queued or being examined): enough that the walk's listing runs
// ahead of workers whose answers come fast (from the cache, most of them), few enough that the
// folders held open and the answers waiting stay bounded. A stop drops the files not started.
constexpr size_t kSlotsPerWorker = 16;

enum class ReadEnd { kWhole, kFailed, kTooLarge };

// One pass over the file from its start, whatever the descriptor's position, for its code and
// its content hash, reading at most `limit` bytes and one more to see that it ends there; `size`
// is the file's size when it was opened. With `keep`, the bytes are kept there whole: the engine
// and the folder-icon test then judge exactly the bytes that were hashed.
ReadEnd ReadThrough(int fd, uint64_t size, uint64_t limit, bool want_code, uint32_t& crc,
                    Sha256* hash, std::vector<unsigned char>* keep) {
  crc = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
  static thread_local std::vector<unsigned char> chunk(1 << 18);
  if (keep) keep->clear();
  for (uint64_t offset = 0;;) {
    unsigned char* at = chunk.data();
    uint64_t room = chunk.size();
    if (keep) {
      // Room for the whole file as opened and a byte more, so that its end shows at once.
      keep->resize(std::max<uint64_t>(keep->size() + (1 << 16), std::min(size, limit) + 1));
      at = keep->data() + offset;
      room = keep->size() - offset;
    }
    room = std::min(room, limit + 1 - offset);
    int64_t n = ReadAt(fd, at, static_cast<size_t>(room), offset);
    if (n < 0) return ReadEnd::kFailed;
    if (keep) keep->resize(offset + static_cast<uint64_t>(std::max<int64_t>(n, 0)));
    if (n == 0) return ReadEnd::kWhole;
    offset += static_cast<uint64_t>(n);
    // A file that grows past the limit while it is read is cut off there, as one larger at once.
    if (offset > limit) return ReadEnd::kTooLarge;
    if (want_code) crc = static_cast<uint32_t>(crc32(crc, at, static_cast<uInt>(n)));
    if (hash) hash->Update(at, static_cast<size_t>(n));
    // A short read ending where the file ended when opened is its end; a file that grew since
    // reads on (and its answer is not kept: its stamp changed).
    if (static_cast<uint64_t>(n) < room && offset == size) return ReadEnd::kWhole;
  }
}

}  // namespace

bool CountExamination(const Examination& examination, const std::string& path, WalkCounts& counts,
                      JobControl& job) {
  if (examination.gone) return false;
  job.Examining(path);
  ++counts.files_examined;
  if (!examination.readable) {
    counts.AddUnreadable(path, false);
    return false;
  }
  // A file the engine failed on has no verdict, whatever else was found in it.
  if (examination.unanswered) counts.AddUnreadable(path, false);
  if (examination.to_engine) ++counts.to_engine;
  if (examination.to_outside) ++counts.to_outside;
  if (examination.too_large) counts.AddTooLarge(path, examination.too_large_unread);
  if (examination.from_cache) ++counts.from_cache;
  return true;
}

size_t ConfiguredWorkers(const Context& ctx) {
  int workers = ReadIniInt(ctx, kScanSection, kScanWorkers, kUserSettingsFile, 0);
  if (workers > 0) return static_cast<size_t>(std::min(workers, 256));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::string VerdictDigest(const Context& ctx) {
  if (!ctx.engine || !ctx.engine->Active() || ctx.engine->signature_digest().empty()) return "";
  Sha256 digest;
  digest.Update(ctx.engine->signature_digest());
  // The folder-icon codes of the definitions decide the icon half of each answer.
  for (const std::string& code : ctx.folder_icon_codes) {
    digest.Update(std::string_view("\n", 1));
    digest.Update(UpperCase(code));
  }
  return digest.HexFinal();
}

std::unique_ptr<VerdictCache> OpenConfiguredVerdictCache(const Context& ctx) {
  if (!ReadIniBool(ctx, kScanSection, kScanVerdictCache, kUserSettingsFile, true)) return nullptr;
  // A clamd or system database changes under us with every update, and nothing here would know:
  // with them attached every file goes to the engines again.
  if (ctx.engine) {
    std::shared_ptr<const ExtraSources> extra = ctx.engine->extra_sources();
    if (extra && (extra->system_engine() || extra->clamd())) return nullptr;
  }
  std::string digest = VerdictDigest(ctx);
  if (digest.empty()) return nullptr;
  int entries = ReadIniInt(ctx, kScanSection, kScanVerdictCacheEntries, kUserSettingsFile,
                           static_cast<int>(VerdictCache::kDefaultMaxEntries));
  if (entries <= 0) return nullptr;
  return VerdictCache::Open(DefaultVerdictCachePath(ctx.machine()), std::move(digest),
                            static_cast<size_t>(entries));
}

FileExaminer::FileExaminer(Context& ctx) : FileExaminer(ctx, OpenConfiguredVerdictCache(ctx)) {}

FileExaminer::FileExaminer(Context& ctx, std::unique_ptr<VerdictCache> cache)
    : engine_(ctx.engine),
      icon_test_(ctx),
      skip_codes_(LoadSkipCodeList(ctx.machine())),
      size_limit_(ctx.engine ? ctx.engine->scan_size_limit() : kScanSizeLimit),
      cache_(std::move(cache)) {
  std::shared_ptr<const ExtraSources> extra = engine_ ? engine_->extra_sources() : nullptr;
  if (extra && extra->any()) {
    extra_ = std::move(extra);
    outside_size_limit_ = extra_->size_limit();
  }
}

FileExaminer::~FileExaminer() = default;

Examination FileExaminer::Examine(ExamineRequest& request) const {
  Examination result;
  FileStamp opened;
  const UniqueFd file =
      request.folder ? OpenRegularForReadAt(request.folder->get(), request.native_name, opened)
                     : UniqueFd();
  if (!file) {
    result.gone = errno == ENOENT;
    return result;
  }
  const int fd = file.get();
  result.size = opened.size;
  result.inode = opened.inode;

  // The most that is read of one file for our engine, and kept in memory for it.
  const uint64_t engine_bytes = static_cast<uint64_t>(std::max<int64_t>(size_limit_, 1)) - 1;
  const bool engine_asked = engine_ && request.engine_type;
  bool want_engine = engine_asked && opened.size <= engine_bytes;
  // The engines beside ours take every file the walk offers them, up to their own limits, and
  // read it through the descriptor themselves.
  const bool offered_outside = extra_ && (request.outside_type || request.engine_type);
  const bool want_outside =
      offered_outside && static_cast<int64_t>(opened.size) <= outside_size_limit_;
  // A file too large for every engine that wanted it is neither read nor hashed for them, and
  // has no verdict of theirs: it is counted as not examined.
  result.too_large = !want_engine && !want_outside && (engine_asked || offered_outside);
  result.too_large_unread = result.too_large && engine_asked;
  const bool is_program = IsProgramName(request.native_name);
  bool need_code = request.need_code || (want_engine && !skip_codes_.empty());
  // Whatever is tested is read once, whole, into memory: the engine and the folder-icon test
  // judge those very bytes, and only an answer on them is ever remembered.
  const bool keep = want_engine || (is_program && opened.size <= engine_bytes);
  if (need_code && !keep && opened.size > kFileCodeReadLimit) {
    need_code = false;
    result.too_large = result.too_large_unread = true;
  }
  const bool use_cache = cache_ && keep;

  uint32_t crc = 0;
  std::optional<Sha256> hash;
  if (use_cache) hash.emplace();
  static thread_local std::vector<unsigned char> content;
  if (need_code || keep) {
    const ReadEnd end =
        ReadThrough(fd, opened.size, keep ? engine_bytes : kFileCodeReadLimit, need_code, crc,
                    hash ? &*hash : nullptr, keep ? &content : nullptr);
    if (end == ReadEnd::kFailed) return result;
    if (end == ReadEnd::kTooLarge) {
      result.readable = true;
      result.too_large = result.too_large_unread = true;
      return result;
    }
  }
  result.readable = true;
  if (need_code) result.code = FormatFileCode(crc);
  if (want_engine && !skip_codes_.empty() && skip_codes_.contains(result.code)) {
    want_engine = false;
  }
  if (!want_engine && !want_outside && !is_program) return result;

  ContentHash key{};
  CachedVerdict known;
  if (use_cache) {
    key = hash->Final();
    if (std::optional<CachedVerdict> found = cache_->Find(key, result.size)) known = *found;
  }
  CachedVerdict fresh;
  bool asked = false;         // some part of the answer was asked in this run
  bool remember = use_cache;  // every part asked was asked of the bytes hashed
  std::string name;
  if (want_engine) {
    if (known.engine) {
      name = *known.engine;
    } else {
      ScanVerdict verdict = engine_->ScanContent(fd, content, request.native_name);
      asked = result.to_engine = true;
      result.to_outside = want_outside;
      if (verdict.reread) remember = false;
      name = verdict.virus_name;
      if (verdict.answered()) {
        fresh.engine = name;
      } else {
        result.unanswered = true;
      }
    }
  } else if (want_outside) {
    ScanVerdict clean;
    clean.result = 0;
    ScanVerdict verdict = extra_->Scan(fd, request.native_name, clean);
    result.to_outside = true;
    name = verdict.virus_name;
    if (!verdict.answered()) result.unanswered = true;
  }
  // A file the engine only calls encrypted may still be a disguised program.
  if (is_program && (name.empty() || IsEncryptedOnlyFinding(name))) {
    bool icon = false;
    if (known.folder_icon) {
      icon = *known.folder_icon;
    } else if (keep) {
      icon = icon_test_.IsFolderIconExeBytes(content, request.native_name);
      fresh.folder_icon = icon;
      asked = true;
    } else {
      // A program larger than the engines take is tested by its own bounded read; that answer
      // is on other bytes than any hash and is never remembered.
      icon = RewindFd(fd) && icon_test_.IsFolderIconExeFd(fd, request.native_name);
      asked = true;
    }
    if (icon) name = kFolderVirusName;
  }
  result.from_cache = !asked;
  result.threat = std::move(name);

  // An answer is kept only for the content that was hashed: a file written to while it was
  // read is judged, but its answer is not remembered.
  if (remember && (fresh.engine || fresh.folder_icon) && StampOfOpenFile(fd) == opened) {
    cache_->Store(key, result.size, fresh);
  }
  return result;
}

VerdictPool::VerdictPool(const FileExaminer& examiner, size_t workers, std::stop_token stop)
    : examiner_(examiner), stop_(std::move(stop)), capacity_(kSlotsPerWorker * workers) {
  if (workers <= 1) return;
  threads_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
}

VerdictPool::~VerdictPool() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    for (Slot* slot : waiting_) slot->skipped = slot->done = true;
    waiting_.clear();
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void VerdictPool::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [&] { return closing_ || !waiting_.empty(); });
    if (waiting_.empty()) return;
    Slot* slot = waiting_.front();
    waiting_.pop_front();
    if (stop_.stop_requested()) {
      slot->skipped = slot->done = true;
      slot->request.folder.reset();
      WakeWalk();
      continue;
    }
    lock.unlock();
    Examination result = examiner_.Examine(slot->request);
    slot->request.folder.reset();
    lock.lock();
    slot->result = std::move(result);
    slot->done = true;
    WakeWalk();
  }
}

void VerdictPool::WaitFor(std::unique_lock<std::mutex>& lock, const Slot* slot) {
  awaited_ = slot;
  slot_done_.wait(lock, [&] { return order_.front()->done && slot->done; });
  awaited_ = nullptr;
}

void VerdictPool::WakeWalk() {
  // Only the answer the walk waits for wakes it: a wake at every file would have the walk and
  // the workers take turns.
  if (awaited_ && awaited_->done && order_.front()->done) slot_done_.notify_one();
}

void VerdictPool::DeliverReady(std::unique_lock<std::mutex>& lock, bool wait) {
  for (;;) {
    if (order_.empty()) return;
    if (stop_.stop_requested()) {
      // Nothing more is reported after a stop: workers start no file still waiting, and the
      // answers not yet delivered are dropped with the pool.
      for (Slot* waiting : waiting_) waiting->skipped = waiting->done = true;
      waiting_.clear();
      return;
    }
    if (!order_.front()->done) {
      if (!wait) return;
      WaitFor(lock, order_.front().get());
    }
    std::unique_ptr<Slot> slot = std::move(order_.front());
    order_.pop_front();
    if (slot->skipped) continue;
    // The answer goes out without the lock: the caller reports it to its job.
    lock.unlock();
    slot->deliver(slot->result);
    lock.lock();
  }
}

void VerdictPool::Submit(ExamineRequest request, Deliver deliver) {
  if (stop_.stop_requested()) return;
  if (threads_.empty()) {
    Examination result = examiner_.Examine(request);
    deliver(result);
    return;
  }
  std::unique_lock lock(mutex_);
  // Room first. A full queue waits until its older half is answered, not just its oldest file:
  // the walk then lists on while the workers take the other half, instead of the two taking
  // turns at every file.
  while (order_.size() >= capacity_) {
    WaitFor(lock, order_[capacity_ / 2].get());
    DeliverReady(lock, false);
    if (stop_.stop_requested()) return;
  }
  auto slot = std::make_unique<Slot>();
  slot->request = std::move(request);
  slot->deliver = std::move(deliver);
  waiting_.push_back(slot.get());
  order_.push_back(std::move(slot));
  work_ready_.notify_one();
  DeliverReady(lock, false);
}

void VerdictPool::Finish() {
  std::unique_lock lock(mutex_);
  DeliverReady(lock, true);
}

}  // namespace tvx
