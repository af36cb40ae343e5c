/*
 * Keeps removed files and links in a private store folder, each as masked content plus a text
 * record, and restores, deletes, lists and purges them. Keep and KeepAt copy an entry in chunks,
 * leaving zero blocks as holes, and write its record under a pending name. Commit syncs and
 * renames pending records into place, and the destructor forgets what was never committed. An
 * in-memory index of bytes held per id is loaded on first use; it enforces the size limit and
 * expires old items by the time encoded in their ids. Restore checks the record, the destination
 * and the content's SHA-256 before creating anything.
 */
#include "clean/quarantine.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <random>

#include "base/ascii.h"
#include "base/error.h"
#include "base/percent_escape.h"
#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/native_fs.h"
#include "platform/store_folder.h"

namespace tvx {
namespace {

// The first line of every record; ParseQuarantineRecord rejects text that does not start with it
// followed by a newline.
constexpr std::string_view kRecordHeader = "tornavex-quarantine 1";
constexpr std::string_view kRecordSuffix = ".rec";
constexpr std::string_view kContentSuffix = ".item";
// Records longer than this are never parsed, and record reads from the store are capped at it.
constexpr size_t kMaxRecordBytes = 256 * 1024;
constexpr size_t kMaxIdBytes = 64;
// The source is read 1 MiB at a time, and each chunk is then split into kSparseBlock blocks.
constexpr size_t kChunkBytes = 1 << 20;
// A file's content is stored in blocks of this size; a block of zeros is left as a hole.
constexpr size_t kSparseBlock = 4096;

// Every stored byte is masked with this cycle, so the content is never the program it was:
// nothing can run it, and no viewer or scanner opening the store meets the worm itself.
constexpr unsigned char kMask[16] = {0x5A, 0xC3, 0x19, 0xE7, 0x42, 0x9D, 0x71, 0x0F,
                                     0xB8, 0x26, 0xD4, 0x6B, 0x83, 0x3E, 0xF1, 0x57};

// XOR with the cycle indexed by the absolute offset in the content. Masking a block at any offset
// therefore lines up with masking the whole file, and masking twice gives back the bytes. The byte
// at offset 20 uses the cycle's entry 4, whether it is masked alone or inside a chunk starting at
// 0.
void Mask(std::string& bytes, uint64_t offset) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(static_cast<unsigned char>(bytes[i]) ^ kMask[(offset + i) % 16]);
  }
}

bool IsAllZero(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

// Ids become file names, so only ASCII letters, digits and '-' are allowed, 1 to 64 bytes: no '/',
// no '.', no empty name.
bool IsSafeIdText(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdBytes) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// An item is up to three files named from its id: the record, the content, and the record under
// its pending name until Commit.
std::string RecordName(const std::string& id) { return id + std::string(kRecordSuffix); }
std::string ContentName(const std::string& id) { return id + std::string(kContentSuffix); }
std::string PendingName(const std::string& id) { return RecordName(id) + ".pending"; }

// Values are one line each: '%', CR, LF and NUL are written as %XX.
std::string Escape(std::string_view text) {
  // The explicit length 3 puts the NUL into the set; a plain literal would end before it.
  return PercentEscape(text, std::string_view("\n\r\0", 3));
}
std::optional<std::string> Unescape(std::string_view text) { return PercentUnescape(text); }

template <typename T>
bool ParseNumber(std::string_view text, T& value, int base = 10) {
  if (text.empty()) return false;
  // The whole text must be a number in `base`. Empty text, leading spaces or '+', trailing
  // characters, or a value outside T's range all fail.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size();
}

// Lowercase, two digits per byte, high nibble first.
std::string ToHex(const unsigned char* bytes, size_t size) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    // Any failure to get a digest context throws Error. Hex finalizes the digest, so each object
    // yields one digest.
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
      throw Error("SHA-256 is not available");
    }
  }
  void Update(std::string_view bytes) {
    EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
  }
  std::string Hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context_.get(), digest, &size);
    return ToHex(digest, size);
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

// Sortable by the time it was made, to the nanosecond: the oldest item has the smallest id.
std::string NewIdText() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds);
  // The id is built as "YYYYMMDD-HHMMSS-NNNNNNNNN-xxxxxxxx" in UTC: nine zero-padded nanosecond
  // digits, then eight hex digits from four random bytes, 34 characters in all. That is within
  // kMaxIdBytes and passes IsSafeIdText.
  std::time_t time = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  gmtime_r(&time, &utc);
  char stamp[48];
  std::size_t length = std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &utc);
  std::snprintf(stamp + length, sizeof(stamp) - length, "-%09lld",
                static_cast<long long>(nanoseconds.count()));
  // The random suffix tells apart two ids made in the same nanosecond.
  std::random_device random;
  unsigned char bytes[4];
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
  return std::string(stamp) + "-" + ToHex(bytes, sizeof(bytes));
}

// The time an id was made (its leading "YYYYMMDD-HHMMSS"); nullopt for another form.
std::optional<int64_t> IdTime(std::string_view id) {
  std::tm utc{};
  // Only the length and the '-' at index 8 are checked. The fields sit at fixed offsets: year 0-3,
  // month 4-5, day 6-7, hour 9-10, minute 11-12, second 13-14.
  if (id.size() < 15 || id[8] != '-') return std::nullopt;
  int fields[6];
  const size_t starts[6] = {0, 4, 6, 9, 11, 13};
  const size_t sizes[6] = {4, 2, 2, 2, 2, 2};
  for (int i = 0; i < 6; ++i) {
    if (!ParseNumber(id.substr(starts[i], sizes[i]), fields[i])) return std::nullopt;
  }
  utc.tm_year = fields[0] - 1900;
  utc.tm_mon = fields[1] - 1;
  utc.tm_mday = fields[2];
  utc.tm_hour = fields[3];
  utc.tm_min = fields[4];
  utc.tm_sec = fields[5];
  // timegm reads the fields as UTC and normalizes out-of-range values instead of rejecting them.
  return static_cast<int64_t>(timegm(&utc));
}

std::string LastName(std::string_view native_path) {
  size_t slash = native_path.rfind('/');
  // The text after the last '/', or the whole path when there is none.
  return std::string(slash == std::string_view::npos ? native_path : native_path.substr(slash + 1));
}

std::string FolderOf(std::string_view native_path) {
  size_t slash = native_path.rfind('/');
  // Gives "." for a bare name and "/" for a name directly under the root.
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? "/" : std::string(native_path.substr(0, slash));
}

std::string JoinNative(std::string folder, std::string_view name) {
  // A slash is added only when missing, so an empty folder gives "/name".
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + std::string(name);
}

// Why the folder reached for an original-place restore is not the one the item was taken from;
// nullopt when it is. A record without the folder's identity (kept by an older version) is not
// guessed at. A drive mounted again may show another device number, and some file systems
// (FAT) number their folders anew at each mount: there the drive's volume id, checked before,
// and the link-free way down stand for the folder.
std::optional<std::string> OriginalFolderMismatch(const QuarantineRecord& record,
                                                  const FilePlace& place) {
  // Both fields zero is the form FormatQuarantineRecord writes without them.
  if (record.folder_device == 0 && record.folder_inode == 0) {
    return "the record does not say which folder it came from (kept by an older version)";
  }
  std::optional<FolderId> folder = place.Folder();
  if (!folder) return std::string("its folder cannot be looked at: ") + std::strerror(errno);
  // A changed device is forgiven only when the record's volume is a "uuid:" id, and the inode is
  // then not compared. Otherwise device and inode must both match: the same device with another
  // inode is a mismatch.
  const bool remounted =
      folder->device != record.folder_device && record.volume.starts_with("uuid:");
  if (!remounted &&
      (folder->device != record.folder_device || folder->inode != record.folder_inode)) {
    return "the folder at " + FolderOf(record.native_path) +
           " is no longer the folder it came from";
  }
  return std::nullopt;
}

}  // namespace

std::string NewStoreId() { return NewIdText(); }
bool IsSafeStoreId(std::string_view id) { return IsSafeIdText(id); }

std::string FormatQuarantineRecord(const QuarantineRecord& r) {
  std::string out(kRecordHeader);
  out += '\n';
  auto line = [&out](std::string_view key, std::string_view value) {
    out += key;
    out += '=';
    out += Escape(value);
    out += '\n';
  };
  char octal[16];
  // mode is written in octal and attributes in uppercase hex, matching the bases the parser reads
  // them in.
  std::snprintf(octal, sizeof(octal), "%o", r.mode);
  char attributes[16];
  std::snprintf(attributes, sizeof(attributes), "%X", r.attributes);
  line("id", r.id);
  line("run", r.run);
  line("kind", r.is_link ? "link" : "file");
  line("windows_path", r.windows_path);
  line("native_path", r.native_path);
  line("volume", r.volume);
  line("relative", r.relative);
  line("size", std::to_string(r.size));
  line("sha256", r.sha256);
  line("threat", r.threat);
  line("rule", r.rule);
  line("time", std::to_string(r.time));
  line("mode", octal);
  line("uid", std::to_string(r.uid));
  line("gid", std::to_string(r.gid));
  line("attributes", attributes);
  // The folder identity is omitted when both values are zero, which OriginalFolderMismatch reads
  // as a record without one.
  if (r.folder_device != 0 || r.folder_inode != 0) {
    line("folder_device", std::to_string(r.folder_device));
    line("folder_inode", std::to_string(r.folder_inode));
  }
  out += "end\n";  // a record cut short lacks it
  return out;
}

std::optional<QuarantineRecord> ParseQuarantineRecord(std::string_view text) {
  // Oversized text, a wrong header, or a header with no newline after it gives nullopt.
  if (text.size() > kMaxRecordBytes) return std::nullopt;
  if (!text.starts_with(kRecordHeader) || text.size() == kRecordHeader.size() ||
      text[kRecordHeader.size()] != '\n') {
    return std::nullopt;
  }
  text.remove_prefix(kRecordHeader.size() + 1);
  QuarantineRecord r;
  bool ended = false, has_id = false, has_path = false, has_size = false, has_sha = false,
       has_time = false;
  while (!text.empty()) {
    size_t end = text.find('\n');
    // Parsing stops at the "end" line, and anything after it is ignored. A repeated key overwrites
    // the earlier value.
    if (end == std::string_view::npos) return std::nullopt;  // every line ends
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (line == "end") {
      ended = true;
      break;
    }
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    std::string_view key = line.substr(0, equals);
    std::optional<std::string> value = Unescape(line.substr(equals + 1));
    if (!value) return std::nullopt;
    const std::string& v = *value;
    bool ok = true;
    if (key == "id") {
      r.id = v;
      // An id that is not safe file-name text rejects the whole record.
      has_id = IsSafeIdText(v);
      ok = has_id;
    } else if (key == "run") {
      r.run = v;
    } else if (key == "kind") {
      ok = v == "file" || v == "link";
      r.is_link = v == "link";
    } else if (key == "windows_path") {
      r.windows_path = v;
    } else if (key == "native_path") {
      r.native_path = v;
      // An empty native path does not fail here but leaves has_path false, so the record is
      // rejected at the end.
      has_path = !v.empty();
    } else if (key == "volume") {
      r.volume = v;
    } else if (key == "relative") {
      r.relative = v;
    } else if (key == "size") {
      ok = has_size = ParseNumber(v, r.size);
    } else if (key == "sha256") {
      r.sha256 = v;
      // Exactly 64 lowercase hex digits, the form Sha256::Hex produces.
      ok = has_sha = v.size() == 64 && std::all_of(v.begin(), v.end(), [](char c) {
                       return HexDigitValue(c) >= 0 && !(c >= 'A' && c <= 'F');
                     });
    } else if (key == "threat") {
      r.threat = v;
    } else if (key == "rule") {
      r.rule = v;
    } else if (key == "time") {
      ok = has_time = ParseNumber(v, r.time);
    } else if (key == "mode") {
      // Values above 07777 are refused, keeping only permission, set-id and sticky bits.
      ok = ParseNumber(v, r.mode, 8) && r.mode <= 07777;
    } else if (key == "uid") {
      ok = ParseNumber(v, r.uid);
    } else if (key == "gid") {
      ok = ParseNumber(v, r.gid);
    } else if (key == "attributes") {
      ok = ParseNumber(v, r.attributes, 16);
    } else if (key == "folder_device") {
      ok = ParseNumber(v, r.folder_device);
    } else if (key == "folder_inode") {
      ok = ParseNumber(v, r.folder_inode);
    }  // keys of a later version are passed over
    if (!ok) return std::nullopt;
  }
  // id, native_path, size, sha256, time and the closing "end" are required; every other key may be
  // missing and keeps its default.
  if (!ended || !has_id || !has_path || !has_size || !has_sha || !has_time) return std::nullopt;
  return r;
}

struct QuarantineStore::Index {
  // Values are the bytes each content file really holds, not its length. Ids begin with their UTC
  // stamp, so map order is age order.
  std::map<std::string, uint64_t> sizes;  // by id: oldest first
  uint64_t total = 0;
};

QuarantineStore::QuarantineStore(std::string folder, QuarantineLimits limits)
    : folder_(std::move(folder)), limits_(limits), dir_(OpenPrivateFolder(folder_)) {}
QuarantineStore::QuarantineStore(QuarantineStore&&) noexcept = default;
QuarantineStore::~QuarantineStore() {
  // Kept but never committed: their files were not removed, their copies go.
  if (dir_) {
    // A copy of pending_ is iterated because Forget erases from pending_.
    for (const std::string& id : std::vector<std::string>(pending_)) Forget(id);
  }
}

std::string QuarantineStore::DefaultFolder(const Machine& machine) {
  const HostConfig& config = machine.config();
  // Root uses the machine store, anyone else the user store. The quarantine folder sits in that
  // store's parent: "/a/store" gives "/a/quarantine", "/store" gives "/quarantine", and a bare
  // name gives "./quarantine".
  const std::string& store = RunsAsRoot() ? config.machine_store : config.user_store;
  size_t slash = store.rfind('/');
  std::string base = slash == std::string::npos ? std::string(".") : store.substr(0, slash);
  return JoinNative(base.empty() ? "/" : base, "quarantine");
}

void QuarantineStore::LoadIndex() {
  if (index_) return;
  index_ = std::make_unique<Index>();
  // Pending records end in ".pending", not ".rec", so they are skipped. A record whose content
  // cannot be statted is left out of the total.
  for (const std::string& name : ReadFolderNames(dir_.get()).value_or(std::vector<std::string>())) {
    if (!name.ends_with(kRecordSuffix)) continue;
    std::string id = name.substr(0, name.size() - kRecordSuffix.size());
    if (!IsSafeIdText(id)) continue;
    auto content = StatStoreFile(dir_.get(), ContentName(id));
    if (!content) continue;
    index_->sizes[id] = content->held;
    index_->total += content->held;
  }
  if (limits_.keep_days <= 0) return;
  // Expired items go when the store is first used; the id tells their age without reading them.
  const int64_t cutoff = NowSeconds() - static_cast<int64_t>(limits_.keep_days) * 86400;
  std::vector<std::string> expired;
  for (const auto& [id, size] : index_->sizes) {
    std::optional<int64_t> made = IdTime(id);
    if (made && *made < cutoff) expired.push_back(id);
  }
  for (const std::string& id : expired) DropFiles(id);
}

bool QuarantineStore::HasRoom(uint64_t size) const {
  // index_ must be loaded. The item must fit alone, and the total with it added must stay within
  // the limit.
  return size <= limits_.max_bytes && index_->total + size <= limits_.max_bytes;
}

void QuarantineStore::DropFiles(const std::string& id) {
  // The record goes first: content without a record is an orphan, never a record without content.
  RemoveStoreFile(dir_.get(), RecordName(id));
  RemoveStoreFile(dir_.get(), PendingName(id));
  RemoveStoreFile(dir_.get(), ContentName(id));
  if (index_) {
    auto found = index_->sizes.find(id);
    if (found != index_->sizes.end()) {
      index_->total -= found->second;
      index_->sizes.erase(found);
    }
  }
}

KeepOutcome QuarantineStore::Keep(const Machine& machine, std::string_view path,
                                  std::string_view run, std::string_view threat,
                                  std::string_view rule) {
  std::optional<FilePlace> place = FilePlace::Open(machine, path);
  if (!place) return {std::nullopt, std::string("cannot read it: ") + std::strerror(errno)};
  return KeepAt(machine, *place, run, threat, rule);
}

KeepOutcome QuarantineStore::KeepAt(const Machine& machine, const FilePlace& place,
                                    std::string_view run, std::string_view threat,
                                    std::string_view rule) {
  // The entry is taken before the index is loaded, so an unreadable entry fails without touching
  // the store.
  std::optional<TakenEntry> entry = TakeEntryAt(place);
  if (!entry) return {std::nullopt, std::string("cannot read it: ") + std::strerror(errno)};
  LoadIndex();
  // Its length bounds the time the copy takes; what it really holds is what it costs the store.
  // Nothing kept earlier is ever evicted for it: those may be other owners' files.
  if (entry->size > limits_.max_bytes) {
    return {std::nullopt, "larger than the quarantine's size limit"};
  }
  // Links are charged their length, regular files the bytes they really hold.
  if (!HasRoom(entry->is_link ? entry->size : entry->held)) {
    return {std::nullopt, "the quarantine is full (what it keeps is never given up for new items)"};
  }

  QuarantineRecord record;
  record.id = NewStoreId();
  record.run = run;
  record.is_link = entry->is_link;
  record.native_path = place.native_path();
  // volume and relative are set only when the path resolves onto a drive; an empty volume makes
  // Restore use native_path as it stands.
  std::optional<ResolvedPath> resolved = machine.Resolve(record.native_path);
  record.windows_path = machine.ToWindows(record.native_path);
  if (resolved && resolved->drive) {
    record.volume = VolumeId(*resolved->drive);
    record.relative = resolved->relative;
  }
  record.size = entry->size;
  record.threat = threat;
  record.rule = rule;
  record.time = NowSeconds();
  record.mode = entry->mode;
  record.uid = entry->uid;
  record.gid = entry->gid;
  record.attributes = entry->attributes;
  record.folder_device = entry->folder_device;
  record.folder_inode = entry->folder_inode;

  const std::string content_name = ContentName(record.id);
  // The content file is made before any record, so a failure up to the pending record leaves at
  // most content to remove.
  UniqueFd out = CreateStoreFile(dir_.get(), content_name);
  if (!out)
    return {std::nullopt, std::string("the quarantine cannot take it: ") + std::strerror(errno)};
  // Closes and removes the content file; no pending record exists yet on these paths.
  auto fail = [&](int errnum) -> KeepOutcome {
    out.Reset();
    RemoveStoreFile(dir_.get(), content_name);
    return {std::nullopt, std::string("the quarantine cannot take it: ") + std::strerror(errnum)};
  };
  Sha256 sha;
  uint64_t done = 0;
  uint64_t held = 0;  // the bytes written: runs of zeros stay holes
  if (entry->is_link) {
    // A link's target text is hashed and stored as its content, masked from offset 0.
    sha.Update(entry->link_target);
    std::string bytes = entry->link_target;
    Mask(bytes, 0);
    if (!WriteFully(out.get(), bytes.data(), bytes.size())) return fail(errno);
    done = held = bytes.size();
  } else {
    std::string chunk;
    while (true) {
      chunk.resize(kChunkBytes);
      int64_t got = ReadFully(entry->fd.get(), chunk.data(), chunk.size());
      if (got < 0) {
        int saved = errno;
        out.Reset();
        RemoveStoreFile(dir_.get(), content_name);
        return {std::nullopt, std::string("cannot read it: ") + std::strerror(saved)};
      }
      if (got == 0) break;
      chunk.resize(static_cast<size_t>(got));
      sha.Update(chunk);
      // Measured by length against max_bytes: a file that grows past the limit while being read is
      // refused.
      if (done + chunk.size() > limits_.max_bytes) return fail(EFBIG);  // it grew while read
      // Blocks of zeros (a sparse file's holes) are left as holes: they take nothing.
      for (size_t at = 0; at < chunk.size(); at += kSparseBlock) {
        // The last block of a short chunk may be shorter than kSparseBlock.
        std::string block = chunk.substr(at, kSparseBlock);
        if (IsAllZero(block)) continue;
        Mask(block, done + at);
        // Written at its own offset, so the skipped zero blocks remain holes between written ones.
        if (!WriteFullyAt(out.get(), block.data(), block.size(), done + at)) return fail(errno);
        held += block.size();
      }
      done += chunk.size();
      // held counts only this item, since the index is updated only after success.
      if (!HasRoom(held)) return fail(ENOSPC);  // it filled up while being read
    }
    // Setting the length makes trailing zero blocks exist as holes and makes the stored length
    // equal done.
    if (!SetFileSize(out.get(), done)) return fail(errno);
  }
  out.Reset();
  // The bytes actually read replace the length taken at the start, which may differ if the file
  // changed.
  record.size = done;
  record.sha256 = sha.Hex();
  // The record waits under a temporary name until Commit has made the content durable.
  const std::string text = FormatQuarantineRecord(record);
  UniqueFd pending = CreateStoreFile(dir_.get(), PendingName(record.id));
  // A pending record that cannot be written is removed together with the content.
  if (!pending || !WriteFully(pending.get(), text.data(), text.size())) {
    int saved = errno;
    RemoveStoreFile(dir_.get(), PendingName(record.id));
    return fail(saved);
  }
  pending_.push_back(record.id);
  // The index counts the item at once, so later keeps of the same batch see the room it takes.
  index_->sizes[record.id] = held;
  index_->total += held;
  return {record, ""};
}

bool QuarantineStore::Commit() {
  if (pending_.empty()) return true;
  std::vector<std::string> batch;
  batch.swap(pending_);
  // One sync for the whole batch: the contents and pending records reach the disk, then the
  // records are renamed in and the folder synced. A record never names content that is not there.
  bool ok = SyncFileSystem(dir_.get());
  for (size_t i = 0; ok && i < batch.size(); ++i) {
    ok = RenameStoreFile(dir_.get(), PendingName(batch[i]), RecordName(batch[i]));
  }
  ok = ok && SyncFile(dir_.get());
  if (ok) return true;
  int saved = errno;
  // On failure, every item of the batch is dropped, including those already renamed in. errno is
  // put back for the caller, which CommitKept uses for its reason text.
  for (const std::string& id : batch) DropFiles(id);
  errno = saved;
  return false;
}

void QuarantineStore::Forget(const std::string& id) {
  // Removes the id from pending_ as well as its files, so neither Commit nor the destructor
  // touches it again.
  std::erase(pending_, id);
  DropFiles(id);
}

QuarantineListing QuarantineStore::List() const {
  QuarantineListing listing;
  // Read from the folder itself, not the index, so items made or dropped outside this object are
  // seen too.
  std::vector<std::string> names = ReadFolderNames(dir_.get()).value_or(std::vector<std::string>());
  std::sort(names.begin(), names.end());
  // Folders (lost+found of a store on its own file system) are no part of the store.
  std::erase_if(names,
                [this](const std::string& name) { return !StatStoreFile(dir_.get(), name); });
  // Every content file starts unclaimed, and records claim theirs as they are read.
  std::map<std::string, bool> content_claimed;
  for (const std::string& name : names) {
    if (name.ends_with(kContentSuffix)) content_claimed[name] = false;
  }
  for (const std::string& name : names) {
    if (name.ends_with(kContentSuffix)) continue;
    // Any other name, such as a record still pending, is listed as an orphan.
    if (!name.ends_with(kRecordSuffix)) {
      listing.orphans.push_back(name);  // leftovers of a write cut short
      continue;
    }
    auto text = ReadStoreFile(dir_.get(), name, kMaxRecordBytes);
    auto record = text ? ParseQuarantineRecord(*text) : std::nullopt;
    // A record counts only if it parses, its id gives back its own file name, and its content file
    // exists.
    if (!record || RecordName(record->id) != name ||
        !content_claimed.contains(ContentName(record->id))) {
      listing.orphans.push_back(name);
      continue;
    }
    content_claimed[ContentName(record->id)] = true;
    listing.items.push_back(std::move(*record));
  }
  // Content that no valid record claimed is an orphan.
  for (const auto& [name, claimed] : content_claimed) {
    if (!claimed) listing.orphans.push_back(name);
  }
  std::stable_sort(listing.items.begin(), listing.items.end(),
                   [](const QuarantineRecord& a, const QuarantineRecord& b) {
                     // Ordered by the record's time, then by id for equal times.
                     return a.time != b.time ? a.time < b.time : a.id < b.id;
                   });
  return listing;
}

std::optional<QuarantineRecord> QuarantineStore::Find(const std::string& id) const {
  if (!IsSafeIdText(id)) return std::nullopt;
  auto text = ReadStoreFile(dir_.get(), RecordName(id), kMaxRecordBytes);
  if (!text) return std::nullopt;
  auto record = ParseQuarantineRecord(*text);
  if (!record || record->id != id) return std::nullopt;
  return record;
}

std::optional<std::string> QuarantineStore::ReadContent(const QuarantineRecord& record) const {
  auto stored = StatStoreFile(dir_.get(), ContentName(record.id));
  // The content's length must equal the record's size before reading, and the read is capped at
  // that size.
  if (!stored || stored->size != record.size) return std::nullopt;
  auto bytes = ReadStoreFile(dir_.get(), ContentName(record.id), record.size);
  if (!bytes || bytes->size() != record.size) return std::nullopt;
  // A block that is all zeros was a hole, or zeros, in the original: no byte of it was masked.
  for (size_t at = 0; at < bytes->size(); at += kSparseBlock) {
    const size_t length = std::min(kSparseBlock, bytes->size() - at);
    if (IsAllZero(std::string_view(*bytes).substr(at, length))) continue;
    std::string block = bytes->substr(at, length);
    Mask(block, at);
    bytes->replace(at, length, block);
  }
  Sha256 sha;
  sha.Update(*bytes);
  // A digest differing from the record gives nullopt, so damaged content is never handed out.
  if (sha.Hex() != record.sha256) return std::nullopt;
  return bytes;
}

QuarantineResult QuarantineStore::Restore(Machine& machine, const std::string& id,
                                          const std::optional<std::string>& to_folder) {
  // Fields as used below: id, ok, the target's Windows-view path, and a message.
  QuarantineResult result{id, false, "", ""};
  std::optional<QuarantineRecord> record = Find(id);
  if (!record) {
    result.message = "no such item in the quarantine";
    return result;
  }
  std::string target;
  // There are three targets: with --to, the named folder plus the original file name; without a
  // volume, the recorded native path; otherwise the drive's current root plus the recorded
  // relative path.
  if (to_folder) {
    std::string folder = machine.ToNative(*to_folder);
    if (folder.empty()) {
      result.message = "the folder " + *to_folder + " cannot be found";
      return result;
    }
    target = JoinNative(folder, LastName(record->native_path));
  } else if (record->volume.empty()) {
    target = record->native_path;
  } else {
    // The original drive: its letter now, and only when it is the same volume and ready.
    std::optional<DriveInfo> drive;
    // The drive letter is read from the Windows path only when it has the "X:" form; otherwise no
    // drive is found and the restore is refused.
    if (record->windows_path.size() >= 2 && record->windows_path[1] == ':') {
      drive = machine.Drive(record->windows_path[0]);
    }
    // The drive must exist, be ready, and carry the same volume id as when the item was kept.
    if (!drive || !machine.IsDriveReady(drive->letter) || VolumeId(*drive) != record->volume) {
      result.message = "the drive " + record->windows_path.substr(0, 2) + " that " +
                       record->windows_path +
                       " came from is not present; put it back elsewhere with --to DIR";
      return result;
    }
    target = record->relative.empty() ? drive->native_root
                                      : JoinNative(drive->native_root, record->relative);
  }
  // Set before the content check, so each later message can name the target.
  result.path = machine.ToWindows(target);

  // The content is verified before the target is touched, so damaged content never creates a file.
  std::optional<std::string> content = ReadContent(*record);
  if (!content) {
    result.message = "the kept content is damaged (its size or SHA-256 differs); nothing restored";
    return result;
  }
  // The folder named with --to is taken as the user names it; the original folder is reached
  // without following any link and must be the very folder the file was taken from.
  std::optional<FilePlace> place =
      to_folder ? FilePlace::Open(machine, target) : FilePlace::WithoutLinks(machine, target);
  if (!place) {
    result.message = "cannot reach the folder of " + result.path + ": " + std::strerror(errno);
    return result;
  }
  if (!to_folder) {
    if (std::optional<std::string> why = OriginalFolderMismatch(*record, *place)) {
      result.message = *why + "; put it back elsewhere with --to DIR";
      return result;
    }
  }
  if (record->is_link) {
    // An existing entry at the target gives EEXIST, reported as something standing there.
    if (!CreateNewLinkAt(*place, *content)) {
      result.message = errno == EEXIST
                           ? "something stands at " + result.path + " now; nothing was overwritten"
                           : "cannot create " + result.path + ": " + std::strerror(errno);
      return result;
    }
  } else {
    UniqueFd out = CreateNewFileAt(*place);
    if (!out) {
      result.message = errno == EEXIST
                           ? "something stands at " + result.path + " now; nothing was overwritten"
                           : "cannot create " + result.path + ": " + std::strerror(errno);
      return result;
    }
    // The write is synced; on any failure the partial file is deleted and the item stays in the
    // store.
    if (!WriteFully(out.get(), content->data(), content->size()) || !SyncFile(out.get())) {
      int saved = errno;
      out.Reset();
      DeleteFileAt(machine, *place);
      result.message = "cannot write " + result.path + ": " + std::strerror(saved);
      return result;
    }
    // A drive's file never comes back as a set-id program, and it belongs to whoever restores
    // it, except in its owner's own folder: a restore as root must not hand out root's rights.
    std::optional<FileOwner> owner;
    // The recorded owner is given back only on an original-place restore into a folder owned by
    // that same uid; otherwise no owner is passed.
    if (!to_folder && FolderOwner(*place) == record->uid)
      owner = FileOwner{record->uid, record->gid};
    // A failure here only sets the message: the file exists, so the restore still counts as done.
    if (!SetRestoredModeAndOwner(out.get(), record->mode, owner)) {
      result.message = std::string("its mode or owner could not be set: ") + std::strerror(errno);
    }
    out.Reset();
    // Only the bits in kStoredAttributes are set again, and none when they are all clear.
    const uint32_t attributes = record->attributes & kStoredAttributes;
    if (attributes != 0 && !SetPlaceAttributes(machine, *place, attributes)) {
      result.message = "its DOS attributes could not be set: " + AttributeErrorText(errno);
    }
  }
  result.ok = true;
  // The item leaves the store only after its file or link exists at the target.
  DropFiles(id);
  return result;
}

QuarantineResult QuarantineStore::Delete(const std::string& id) {
  // The record file must exist; content without a record is not found by Delete.
  if (!IsSafeIdText(id) || !StatStoreFile(dir_.get(), RecordName(id))) {
    return {id, false, "", "no such item in the quarantine"};
  }
  DropFiles(id);
  return {id, true, "", ""};
}

std::vector<QuarantineResult> QuarantineStore::Purge(int days) {
  std::vector<QuarantineResult> done;
  // With days 7, items recorded more than 604800 seconds ago are deleted. With days at 0 or below,
  // every item goes. Orphans are removed in either case.
  const int64_t cutoff = NowSeconds() - static_cast<int64_t>(days) * 86400;
  QuarantineListing listing = List();
  for (const QuarantineRecord& item : listing.items) {
    if (days > 0 && item.time >= cutoff) continue;
    done.push_back(Delete(item.id));
    // Delete returns no path, so the item's Windows path is filled in for the report.
    done.back().path = item.windows_path;
  }
  for (const std::string& orphan : listing.orphans) {
    RemoveStoreFile(dir_.get(), orphan);
    done.push_back({orphan, true, "", "orphan"});
  }
  return done;
}

}  // namespace tvx
