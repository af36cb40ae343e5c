#include "data/clamav.h"

#include <clamav.h>

#include <algorithm>
#include <iterator>
#include <string_view>

#include "base/ascii.h"
#include "data/engine_sources.h"
#include "data/sha256.h"
#include "platform/dynamic_library.h"
#include "platform/fd.h"
#include "platform/native_fs.h"

namespace tvx {
namespace {

// Phishing, phishing URLs, PUA with its mode and include/exclude lists, official. The signature
// files are our own, so they load as official: names come out as written, without libclamav's
// ".UNOFFICIAL" suffix. The old "compiled" bit is internal to libclamav now and left out.
constexpr unsigned int kLoadOptions = CL_DB_PHISHING | CL_DB_PHISHING_URLS | CL_DB_PUA |
                                      CL_DB_OFFICIAL | CL_DB_PUA_MODE | CL_DB_PUA_INCLUDE |
                                      CL_DB_PUA_EXCLUDE;

// Our own engine: archives, mail, OLE2 and HTML are parsed; encrypted archives and documents are
// blocked. PE files are not parsed, so PE section signatures (.mdb) do not fire.
// With clamscan's defaults (the ClamAV database): every parser the library has, so packed
// programs are unpacked and installers opened, with the general heuristics; encrypted archives
// and documents are findings there too.
cl_scan_options ScanOptions(bool clamscan_defaults) {
  cl_scan_options options{};
  options.heuristic = CL_SCAN_HEURISTIC_ENCRYPTED_ARCHIVE | CL_SCAN_HEURISTIC_ENCRYPTED_DOC;
  if (clamscan_defaults) {
    options.parse = ~0u;
    options.general = CL_SCAN_GENERAL_HEURISTICS;
    return options;
  }
  options.parse =
      CL_SCAN_PARSE_ARCHIVE | CL_SCAN_PARSE_MAIL | CL_SCAN_PARSE_OLE2 | CL_SCAN_PARSE_HTML;
  return options;
}

// The file kinds libclamav reads from a signature folder. Other files there (the icon work files
// of the folder-icon test) are never given to it: it would take them for old-style signatures.
constexpr std::string_view kSignatureExtensions[] = {
    ".db",  ".hdb",  ".hdu",  ".hsb", ".hsu",  ".mdb", ".mdu", ".msb", ".msu", ".ndb",
    ".ndu", ".ldb",  ".ldu",  ".sdb", ".zmd",  ".rmd", ".pdb", ".gdb", ".wdb", ".cbc",
    ".ftm", ".cfg",  ".cvd",  ".cld", ".cud",  ".cdb", ".cat", ".crb", ".idb", ".ioc",
    ".yar", ".yara", ".pwdb", ".ign", ".ign2", ".fp",  ".sfp", ".mfp", ".imp"};

bool IsSignatureFile(const std::string& name) {
  std::string lower = LowerCase(name);
  return std::any_of(std::begin(kSignatureExtensions), std::end(kSignatureExtensions),
                     [&](std::string_view ext) { return lower.ends_with(ext); });
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// libclamav writes its complaints to stderr by default; the program reports a failed load itself.
void QuietMessage(enum cl_msg, const char*, const char*, void*) {}

}  // namespace

struct TClamAV::Library {
  DynamicLibrary library;
  decltype(&cl_init) init = nullptr;
  decltype(&cl_engine_new) engine_new = nullptr;
  decltype(&cl_load) load = nullptr;
  decltype(&cl_engine_compile) engine_compile = nullptr;
  decltype(&cl_scandesc) scandesc = nullptr;
  decltype(&cl_fmap_open_memory) fmap_open_memory = nullptr;
  decltype(&cl_fmap_close) fmap_close = nullptr;
  decltype(&cl_scanmap_callback) scanmap = nullptr;
  decltype(&cl_retver) retver = nullptr;
  decltype(&cl_engine_free) engine_free = nullptr;
  decltype(&cl_engine_set_str) engine_set_str = nullptr;
  decltype(&cl_engine_set_num) engine_set_num = nullptr;
  decltype(&cl_set_clcb_msg) set_clcb_msg = nullptr;

  // A missing entry point does not fail the load; a step that needs one is then not taken.
  template <typename Fn>
  void Find(Fn& fn, const char* name) {
    fn = library.Find<Fn>(name);
  }
};

struct TClamAV::Engine {
  Engine(cl_engine* e, decltype(&cl_engine_free) free) : engine(e), engine_free(free) {}
  ~Engine() {
    if (engine_free) engine_free(engine);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  cl_engine* engine;
  decltype(&cl_engine_free) engine_free;
};

TClamAV::TClamAV(const std::string& library_path) : library_(std::make_unique<Library>()) {
  library_->library = DynamicLibrary::Open(library_path);
  if (!library_->library.loaded()) {
    library_error_ = library_->library.error();
    return;
  }
  Library& lib = *library_;
  lib.Find(lib.init, "cl_init");
  lib.Find(lib.engine_new, "cl_engine_new");
  lib.Find(lib.load, "cl_load");
  lib.Find(lib.engine_compile, "cl_engine_compile");
  lib.Find(lib.scandesc, "cl_scandesc");
  lib.Find(lib.fmap_open_memory, "cl_fmap_open_memory");
  lib.Find(lib.fmap_close, "cl_fmap_close");
  lib.Find(lib.scanmap, "cl_scanmap_callback");
  lib.Find(lib.retver, "cl_retver");
  lib.Find(lib.engine_free, "cl_engine_free");
  lib.Find(lib.engine_set_str, "cl_engine_set_str");
  lib.Find(lib.engine_set_num, "cl_engine_set_num");
  lib.Find(lib.set_clcb_msg, "cl_set_clcb_msg");
  if (lib.set_clcb_msg) lib.set_clcb_msg(&QuietMessage);
}

TClamAV::~TClamAV() {
  std::lock_guard lock(mutex_);
  engine_.reset();
}

bool TClamAV::library_loaded() const { return library_->library.loaded(); }

std::string TClamAV::EngineVersion() const {
  const char* version = library_->retver ? library_->retver() : nullptr;
  return version ? version : "";
}

bool TClamAV::Active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

void TClamAV::SetActive(bool active) {
  {
    std::lock_guard lock(mutex_);
    if (!active || active_) {
      active_ = active;
      return;
    }
  }
  if (library_loaded()) Load();
}

std::shared_ptr<TClamAV::Engine> TClamAV::NewEngine() const {
  const Library& lib = *library_;
  cl_engine* engine = lib.engine_new();
  if (!engine) return nullptr;
  auto owned = std::make_shared<Engine>(engine, lib.engine_free);
  // Never the shared /tmp: the engine unpacks archives into its temporary folder.
  if (!temp_dir_.empty() && lib.engine_set_str) {
    lib.engine_set_str(engine, CL_ENGINE_TMPDIR, WithoutTrailingSlash(temp_dir_).c_str());
  }
  if (clamscan_defaults_ && lib.engine_set_num) {
    lib.engine_set_num(engine, CL_ENGINE_MAX_FILESIZE, clam_limits_.max_file_size);
    lib.engine_set_num(engine, CL_ENGINE_MAX_SCANSIZE, clam_limits_.max_scan_size);
    lib.engine_set_num(engine, CL_ENGINE_MAX_RECURSION, clam_limits_.max_recursion);
    lib.engine_set_num(engine, CL_ENGINE_MAX_FILES, clam_limits_.max_files);
  }
  return owned;
}

std::string TClamAV::DigestSignatureFolder(const std::string& dir) const {
  std::vector<std::string> names;
  for (std::string& name : ListNativeFolder(dir).value_or(std::vector<std::string>{})) {
    if (IsSignatureFile(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  Sha256 digest;
  // The engine's version and our scan options decide the answers as much as the files do.
  digest.Update(EngineVersion());
  digest.Update(clamscan_defaults_ ? std::string_view("\0options-clamscan-1\0", 20)
                                   : std::string_view("\0options-1\0", 11));
  for (const std::string& name : names) {
    digest.Update(name);
    digest.Update(std::string_view("\0", 1));
    UniqueFd fd = OpenRegularForRead(dir + "/" + name);
    if (!fd || !digest.UpdateFromFd(fd.get())) {
      // A file that cannot be read now may have been read at the load: the set is unknown.
      digest.Update(std::string_view("\0unreadable\0", 12));
    }
  }
  return digest.HexFinal();
}

void TClamAV::Load() {
  signature_count_ = 0;
  signature_digest_.clear();
  rejected_files_.clear();
  {
    std::lock_guard lock(mutex_);
    engine_.reset();
  }
  const Library& lib = *library_;
  if (db_dir_.empty() || !lib.init || !lib.engine_new || !lib.load || !lib.engine_compile) return;
  if (lib.init(CL_INIT_DEFAULT) != CL_SUCCESS) return;

  std::string dir = WithoutTrailingSlash(db_dir_);
  std::shared_ptr<Engine> engine = NewEngine();
  if (!engine) return;
  unsigned int count = 0;
  if (lib.load(dir.c_str(), engine->engine, &count, kLoadOptions) != CL_SUCCESS) {
    // libclamav refuses a whole folder for one malformed file (an empty one is enough), and what
    // it loaded before giving up is not a known state: a fresh engine takes the files one by one.
    engine = NewEngine();
    if (!engine) return;
    count = LoadEachFile(dir, *engine);
  }
  signature_count_ = count;
  signature_digest_ = DigestSignatureFolder(dir);
  bool compiled = lib.engine_compile(engine->engine) == CL_SUCCESS;
  std::lock_guard lock(mutex_);
  engine_ = std::move(engine);
  active_ = compiled;
}

unsigned int TClamAV::LoadEachFile(const std::string& dir, Engine& engine) {
  const Library& lib = *library_;
  std::vector<std::string> names;
  for (std::string& name : ListNativeFolder(dir).value_or(std::vector<std::string>{})) {
    if (IsSignatureFile(name) && NativeEntryKind(dir + "/" + name) == EntryKind::kRegular) {
      names.push_back(std::move(name));
    }
  }
  std::sort(names.begin(), names.end());
  unsigned int count = 0;
  for (const std::string& name : names) {
    std::string path = dir + "/" + name;
    // Each file is tried on a scratch engine first, so a bad one adds nothing, not half itself.
    std::shared_ptr<Engine> scratch = NewEngine();
    unsigned int scratch_count = 0;
    unsigned int file_count = 0;
    if (scratch &&
        lib.load(path.c_str(), scratch->engine, &scratch_count, kLoadOptions) == CL_SUCCESS &&
        lib.load(path.c_str(), engine.engine, &file_count, kLoadOptions) == CL_SUCCESS) {
      count += file_count;
    } else {
      rejected_files_.push_back(name);
    }
  }
  return count;
}

template <typename Ask>
ScanVerdict TClamAV::AskEngine(int fd, const std::string& name, const Ask& ask) const {
  std::shared_ptr<const Engine> engine;
  std::shared_ptr<const ExtraSources> extra;
  {
    std::lock_guard lock(mutex_);
    if (!active_) return {};
    engine = engine_;
    extra = extra_;
  }
  if (!engine || fd < 0) return {};
  // Any failure inside the call is an empty answer: a file the engine cannot read is not a find.
  try {
    cl_scan_options options = ScanOptions(clamscan_defaults_);
    const char* virus = nullptr;
    unsigned long scanned = 0;
    ScanVerdict verdict;
    verdict.result = ask(engine->engine, &virus, &scanned, &options);
    if (verdict.result == CL_VIRUS && virus) verdict.virus_name = virus;
    // Our signatures first; the others only about what they call clean.
    if (verdict.result == CL_CLEAN && extra) return extra->Scan(fd, name, verdict);
    return verdict;
  } catch (const std::exception&) {
    return {};
  }
}

ScanVerdict TClamAV::ScanDescriptor(int fd, const std::string& name) const {
  const Library& lib = *library_;
  if (!lib.scandesc) return {};
  return AskEngine(
      fd, name,
      [&](cl_engine* engine, const char** virus, unsigned long* scanned, cl_scan_options* options) {
        return lib.scandesc(fd, name.c_str(), virus, scanned, engine, options);
      });
}

ScanVerdict TClamAV::ScanContent(int fd, std::span<const unsigned char> content,
                                 const std::string& name) const {
  const Library& lib = *library_;
  if (!lib.fmap_open_memory || !lib.fmap_close || !lib.scanmap) {
    ScanVerdict verdict = RewindFd(fd) ? ScanDescriptor(fd, name) : ScanVerdict{};
    verdict.reread = true;
    return verdict;
  }
  return AskEngine(
      fd, name,
      [&](cl_engine* engine, const char** virus, unsigned long* scanned, cl_scan_options* options) {
        cl_fmap_t* map = lib.fmap_open_memory(content.data(), content.size());
        if (!map) return CL_EMEM;
        cl_error_t result =
            lib.scanmap(map, name.c_str(), virus, scanned, engine, options, nullptr);
        lib.fmap_close(map);
        return result;
      });
}

ScanVerdict TClamAV::Scan(const std::string& native_path) const {
  if (!Active()) return {};
  // A path that is, or has become, a link, a FIFO or a device is not opened at all.
  UniqueFd fd = OpenRegularForRead(native_path);
  if (!fd) return {};
  return ScanDescriptor(fd.get(), native_path);
}

void TClamAV::UseClamscanDefaults(const ClamLimits& limits) {
  clamscan_defaults_ = true;
  clam_limits_ = limits;
  scan_size_limit_ = limits.max_file_size;
}

void TClamAV::SetExtraSources(std::shared_ptr<const ExtraSources> extra) {
  std::lock_guard lock(mutex_);
  extra_ = std::move(extra);
}

std::shared_ptr<const ExtraSources> TClamAV::extra_sources() const {
  std::lock_guard lock(mutex_);
  return extra_;
}

std::string TClamAV::ScanFile(const std::string& native_path) const {
  return Scan(native_path).virus_name;
}

}  // namespace tvx
