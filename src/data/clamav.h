// The scanning engine: libclamav loaded at run time from the program folder as "wipob.bin", its
// signature folder, and the one question it answers: which virus, if any, is in a file.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace tvx {

class ExtraSources;

// The file name of the engine library in the program folder.
inline constexpr char kEngineLibraryName[] = "wipob.bin";
// The scans give the engine only files smaller than this; the engine itself does not use it.
inline constexpr int64_t kScanSizeLimit = 8 * 1024 * 1024;
// ClamAV's own limits on what it reads of one file: clamd's from its clamd.conf, the database
// engine's clamscan's defaults. A file larger than `max_file_size` is not examined.
struct ClamLimits {
  int64_t max_file_size = 100 * 1024 * 1024;  // MaxFileSize
  int64_t max_scan_size = 400 * 1024 * 1024;  // MaxScanSize
  int64_t max_recursion = 17;                 // MaxRecursion
  int64_t max_files = 10000;                  // MaxFiles
};

// The answer of one engine scan.
struct ScanVerdict {
  int result = -1;         // libclamav's return code; -1 when the engine was not asked
  std::string virus_name;  // empty when clean or on any failure
  // Our engine read the file again instead of the content it was given: the answer may be on
  // other bytes than the caller holds.
  bool reread = false;

  // The engine read the file and gave a verdict: clean (0) or a virus (1), in libclamav's codes.
  bool answered() const { return result == 0 || result == 1; }
};

class TClamAV {
 public:
  // Loads the library file (RTLD_NOW | RTLD_LOCAL) and looks up its entry points by name; a
  // library that does not load leaves the object inactive for good.
  explicit TClamAV(const std::string& library_path);
  ~TClamAV();
  TClamAV(const TClamAV&) = delete;
  TClamAV& operator=(const TClamAV&) = delete;

  bool library_loaded() const;
  // Why the library did not load (the loader's own text), empty when it did.
  const std::string& library_error() const { return library_error_; }
  // The engine's version text, empty when unknown.
  std::string EngineVersion() const;

  // The engine is loaded and compiled and answers questions.
  bool Active() const;
  // true: loads the signatures of DBDir and compiles the engine, unless it is active already;
  // false: only clears the flag (the engine stays in memory).
  void SetActive(bool active);

  // The native signature folder (a trailing '/' is allowed).
  const std::string& DBDir() const { return db_dir_; }
  void SetDBDir(std::string db_dir) { db_dir_ = std::move(db_dir); }
  // A private native folder for the engine's own temporary files; used from the next load on.
  void SetTempDir(std::string temp_dir) { temp_dir_ = std::move(temp_dir); }

  // Signatures the last load counted; 0 before loading.
  uint32_t signature_count() const { return signature_count_; }
  // Signature files of DBDir the last load had to leave out because they are malformed.
  const std::vector<std::string>& rejected_files() const { return rejected_files_; }
  // SHA-256 (hex) of the signature files the last load read, names and contents, with the
  // engine's version and scan options: any changed, added or removed file changes it. Empty
  // before a load.
  const std::string& signature_digest() const { return signature_digest_; }

  int64_t scan_size_limit() const { return scan_size_limit_; }
  void set_scan_size_limit(int64_t limit) { scan_size_limit_ = limit; }

  // From the next load on, scans as clamscan does by default: every parser the library has, its
  // default heuristics and the encrypted-archive alert, within `limits` (also the scan size
  // limit). Without it the engine keeps our own narrower options (archives, mail, OLE2, HTML).
  void UseClamscanDefaults(const ClamLimits& limits);
  bool clamscan_defaults() const { return clamscan_defaults_; }
  const ClamLimits& clam_limits() const { return clam_limits_; }

  // Asks the engine about the open regular file `fd` (read from its current offset; `name` is
  // only what the engine may quote). The one way a file reaches the engine: callers open the file
  // themselves, relative to a folder they hold, so the engine never resolves a path. Keeps no
  // state between calls: any number of threads may scan at once with the one compiled engine.
  ScanVerdict ScanDescriptor(int fd, const std::string& name) const;
  // The same for a file whose whole content was read from `fd` already: the engine reads those
  // bytes instead of the file again (the sources beside ours still get the descriptor).
  ScanVerdict ScanContent(int fd, std::span<const unsigned char> content,
                          const std::string& name) const;
  // The same for a native path: a regular file reached without a link; anything else (a FIFO, a
  // device, a link, a missing file) is never opened and gets an empty answer.
  ScanVerdict Scan(const std::string& native_path) const;
  // The virus name of Scan, empty when clean, inactive or on any failure.
  std::string ScanFile(const std::string& native_path) const;

  // The system database and the daemon, asked about a file our own signatures call clean.
  void SetExtraSources(std::shared_ptr<const ExtraSources> extra);
  std::shared_ptr<const ExtraSources> extra_sources() const;

 private:
  struct Library;
  struct Engine;

  void Load();
  std::shared_ptr<Engine> NewEngine() const;
  // Loads the signature files of `dir` one at a time into `engine`; the signatures they added.
  unsigned int LoadEachFile(const std::string& dir, Engine& engine);
  std::string DigestSignatureFolder(const std::string& dir) const;
  // The one question to the engine in use, asked by `ask` (given the engine, where the name goes,
  // the count and the options; libclamav's return code), and then to the sources beside ours.
  template <typename Ask>
  ScanVerdict AskEngine(int fd, const std::string& name, const Ask& ask) const;

  std::unique_ptr<Library> library_;
  std::string library_error_;
  // The engine and the flag are swapped under the lock; a scan keeps its own reference to the
  // engine it started with. Declared after the library, so freed before it is unloaded.
  mutable std::mutex mutex_;
  std::shared_ptr<const Engine> engine_;
  bool active_ = false;
  std::string db_dir_;
  std::string temp_dir_;
  uint32_t signature_count_ = 0;
  std::vector<std::string> rejected_files_;
  std::string signature_digest_;
  int64_t scan_size_limit_ = kScanSizeLimit;
  bool clamscan_defaults_ = false;
  ClamLimits clam_limits_;
  std::shared_ptr<const ExtraSources> extra_;  // under mutex_
};

}  // namespace tvx
