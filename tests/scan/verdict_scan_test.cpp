// The drive walks on several engine workers and with the verdict cache: the same findings and
// removals as one worker gives, answers kept only for the very content they were given on, and
// files read only through the walk's own folder handles.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "base/job.h"
#include "clean/clean_env.h"
#include "clean/clean_run.h"
#include "config/settings.h"
#include "data/clamav.h"
#include "data/file_code.h"
#include "data/sha256.h"
#include "data/verdict_cache.h"
#include "detect/folder_walk.h"
#include "detect/pe_icon.h"
#include "detect/verdict_pool.h"
#include "scan/drive_scan.h"
#include "support/folder_handles.h"
#include "support/pe_builder.h"
#include "support/process_table_double.h"
#include "support/scan_fixtures.h"
#include "support/temp_dir.h"

namespace tvx {
namespace {

using testing::Eicar;
using testing::PathExists;
using testing::RecordingJob;

namespace fs = std::filesystem;

// The sample worm's marker line, built in two halves so this program is no find itself.
const std::string kVbsMarker = std::string("' TVX-SAMPLE-") + "VBSWORM\n";

// Drives C: and E:, a program folder for the settings, and an engine of its own over a copy of
// the shipped signatures (so a test may add a signature file).
class VerdictScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::SystemEngineLibrary().empty()) GTEST_SKIP() << "libclamav is not available";
    signatures_ = env_.test_machine.temp().MakeDir("signatures");
    for (const auto& file : fs::directory_iterator(TVX_SOURCE_DIR "/resources/signatures")) {
      fs::copy(file.path(), signatures_ + "/" + file.path().filename().string());
    }
    LoadEngine();
    std::string program = testing::FolderIconProgram();
    auto icon =
        ReadFirstIcon(std::span(reinterpret_cast<const uint8_t*>(program.data()), program.size()));
    env_.ctx.folder_icon_codes = {FileCode(
        env_.machine(), env_.test_machine.temp().WriteFile("folder.ico", IconFileBytes(*icon)))};
    Settings(1, true);
  }

  void LoadEngine() {
    auto engine = std::make_shared<TClamAV>(testing::SystemEngineLibrary());
    engine->SetDBDir(signatures_ + "/");
    engine->SetTempDir(env_.test_machine.temp().MakeDir("scratch"));
    engine->SetActive(true);
    ASSERT_TRUE(engine->Active());
    env_.ctx.engine = engine;
  }

  void Settings(int workers, bool cache) {
    WriteIniInt(env_.ctx, kScanSection, kScanWorkers, kUserSettingsFile, workers);
    WriteIniInt(env_.ctx, kScanSection, kScanVerdictCache, kUserSettingsFile, cache ? 1 : 0);
  }

  FolderWalkResult Walk(std::string_view root = "E:\\") {
    RecordingJob sink;
    return ScanFolderThreats(env_.ctx, root, true, sink.job);
  }

  testing::CleanEnv env_;
  std::string signatures_;
};

struct DriveCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // relative path, content
};

std::vector<DriveCase> Drives() {
  testing::PeBuildOptions big;
  big.icons = {{1, testing::FolderIconDib(32), 32, 32, 4}};
  big.groups = {{1}};
  big.overlay = kVbsMarker + std::string(9 << 20, 'x');
  std::vector<DriveCase> drives = {
      {"worms",
       {{"Autorun.inf", "[autorun]\nopen=wscript.exe x.vbs\n"},
        {"x.vbs", std::string("' a\n") + kVbsMarker},
        {"deep/er/EICAR.COM", Eicar()},
        {"deep/er/readme.txt", "hello"}}},
      {"disguised",
       {{"Photos.exe", testing::FolderIconProgram()},
        {"Photos/beach.jpg", "jpg"},
        {"setup.exe", testing::DiscIconProgram()}}},
      {"encrypted", {{"backup.exe", testing::EncryptedZip()}, {"a/b.com", Eicar()}}},
      {"big", {{"Big.exe", testing::BuildPe(big)}, {"small.bat", Eicar()}}},
  };
  // Many files, so that workers finish out of order.
  DriveCase many{"many", {}};
  for (int i = 0; i < 60; ++i) {
    many.files.emplace_back("f" + std::to_string(i / 10) + "/n" + std::to_string(i) + ".com",
                            i % 7 == 3 ? Eicar() : "clean " + std::to_string(i));
  }
  drives.push_back(std::move(many));
  return drives;
}

// What a drive scan found and removed, with what stayed on the drive.
struct ScanOutcome {
  std::vector<std::pair<std::string, std::string>> threats;  // path, name, in report order
  TextList removed;
  bool operator==(const ScanOutcome&) const = default;
};

TEST_F(VerdictScanTest, OneWorkerAndManyGiveTheSameFindingsAndRemovals) {
  for (const DriveCase& drive : Drives()) {
    std::vector<ScanOutcome> outcomes;
    for (int workers : {1, 4}) {
      fs::remove_all(env_.Native('E', ""));
      fs::create_directories(env_.Native('E', ""));
      for (const auto& [path, content] : drive.files) env_.Write('E', path, content);
      Settings(workers, false);
      testing::FakeProcessTable table;
      ScanState state;
      RecordingJob sink;
      std::vector<FileThreat> threats;
      ScanOutcome outcome;
      outcome.removed = ScanDrive(env_.ctx, state, table, "E:\\", sink.job, &threats);
      for (const FileThreat& threat : threats)
        outcome.threats.emplace_back(threat.path, threat.name);
      EXPECT_EQ(state.counts.files_examined, drive.files.size()) << drive.name;
      outcomes.push_back(std::move(outcome));
    }
    EXPECT_FALSE(outcomes[0].threats.empty()) << drive.name;
    EXPECT_EQ(outcomes[0], outcomes[1]) << drive.name;
  }
}

TEST_F(VerdictScanTest, CachedAnswersServeOnlyTheSameContent) {
  std::string clean = env_.Write('E', "tool.com", "an ordinary program");
  env_.Write('E', "docs/Holiday.exe", testing::FolderIconProgram());
  FolderWalkResult first = Walk();
  EXPECT_EQ(first.counts.to_engine, 2u);
  EXPECT_EQ(first.counts.from_cache, 0u);
  ASSERT_EQ(first.threats.size(), 1u);

  FolderWalkResult second = Walk();
  EXPECT_EQ(second.counts.to_engine, 0u);
  EXPECT_EQ(second.counts.from_cache, 2u);
  ASSERT_EQ(second.threats.size(), 1u);
  EXPECT_EQ(second.threats[0].name, kFolderVirusName);

  // A worm rewrites the cached clean file and sets its times back: the content decides.
  struct stat before {};
  ASSERT_EQ(stat(clean.c_str(), &before), 0);
  { std::ofstream(clean, std::ios::binary | std::ios::trunc) << Eicar(); }
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, clean.c_str(), times, 0), 0);
  FolderWalkResult third = Walk();
  EXPECT_EQ(third.counts.to_engine, 1u);
  EXPECT_EQ(third.counts.from_cache, 1u);
  ASSERT_EQ(third.threats.size(), 2u);

  // With the cache switched off everything goes to the engine.
  Settings(1, false);
  EXPECT_EQ(Walk().counts.to_engine, 2u);
}

TEST_F(VerdictScanTest, NewSignatureFileTurnsACachedCleanFileIntoAFinding) {
  env_.Write('E', "payload.vbs", "WScript.Echo \"TVX-NEW-SIGNATURE-TEST\"\n");
  EXPECT_TRUE(Walk().threats.empty());
  EXPECT_EQ(Walk().counts.from_cache, 1u);

  std::string hex;
  for (char c : std::string("TVX-NEW-SIGNATURE-TEST")) {
    static const char kHex[] = "0123456789abcdef";
    hex += kHex[static_cast<unsigned char>(c) >> 4];
    hex += kHex[c & 15];
  }
  std::ofstream(signatures_ + "/extra.ndb") << "Tvx.Test.NewSignature:0:*:" << hex << "\n";
  LoadEngine();
  FolderWalkResult result = Walk();
  EXPECT_EQ(result.counts.to_engine, 1u);
  ASSERT_EQ(result.threats.size(), 1u);
  EXPECT_EQ(result.threats[0].name, "Tvx.Test.NewSignature");
}

// A database of another layout that claims every content clean, as a tampered cache might.
void WriteForeignDatabase(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE verdicts(hash BLOB, verdict TEXT); PRAGMA user_version = 7;",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

void Sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  sqlite3_close(db);
}

TEST_F(VerdictScanTest, DamagedCacheIsDiscardedAndRebuilt) {
  env_.Write('E', "EICAR.COM", Eicar());
  Sha256 content;
  content.Update(Eicar());
  const ContentHash eicar_hash = content.Final();
  const uint64_t eicar_size = Eicar().size();
  const std::string cache_path = DefaultVerdictCachePath(env_.machine());
  std::vector<std::function<void()>> damages = {
      [&] { std::ofstream(cache_path, std::ios::binary) << std::string(3000, '\x5a'); },
      [&] { WriteForeignDatabase(cache_path); },
      [&] {
        // A cache of ours whose pages were overwritten behind an intact header.
        Walk();
        const auto size = fs::file_size(cache_path);
        std::fstream file(cache_path, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(100);
        file << std::string(size - 100, '\xff');
      },
      [&] {
        // A sound file whose entry says something else than was stored: the finding turned
        // clean.
        Walk();
        Sql(cache_path, "UPDATE verdicts SET engine = ''");
      },
      [&] {
        // The finding turned clean, with a seal made as anyone can make one without the
        // store's secret: a digest of the entry.
        Walk();
        Sha256 seal;
        seal.Update(eicar_hash.data(), eicar_hash.size());
        seal.Update(&eicar_size, sizeof(eicar_size));
        seal.Update(VerdictDigest(env_.ctx));
        const uint8_t parts[2] = {1, 0};
        seal.Update(parts, sizeof(parts));
        const std::array<uint8_t, 32> sum = seal.Final();
        Sql(cache_path,
            "UPDATE verdicts SET engine = '', seal = x'" + HexText(sum.data(), sum.size()) + "'");
      },
      [&] {
        // A clean answer for the same content, sealed by another cache with its own secret and
        // copied into this one.
        Walk();
        const std::string other = env_.test_machine.temp().MakeDir("other") + "/verdict-cache.db";
        VerdictCache::Open(other, VerdictDigest(env_.ctx))
            ->Store(eicar_hash, eicar_size, CachedVerdict{"", std::nullopt});
        Sql(cache_path, "ATTACH '" + other +
                            "' AS other; INSERT OR REPLACE INTO verdicts SELECT * FROM "
                            "other.verdicts;");
      },
  };
  for (size_t i = 0; i < damages.size(); ++i) {
    SCOPED_TRACE("damage " + std::to_string(i));
    auto& damage = damages[i];
    fs::remove(cache_path);
    damage();
    FolderWalkResult result = Walk();
    EXPECT_EQ(result.counts.to_engine, 1u);
    ASSERT_EQ(result.threats.size(), 1u);
    EXPECT_EQ(result.threats[0].name, "Tvx.Test.EICAR");
    EXPECT_EQ(Walk().counts.from_cache, 1u) << "the rebuilt cache serves the next walk";
  }
}

TEST_F(VerdictScanTest, StopDuringAManyWorkerScanReturnsSoonAndRemovesWholeFiles) {
  Settings(4, false);
  for (int i = 0; i < 400; ++i) {
    env_.Write('E', "d" + std::to_string(i % 20) + "/v" + std::to_string(i) + ".com",
               i % 2 ? Eicar() : "clean");
  }
  testing::FakeProcessTable table;
  ScanState state;
  RecordingJob sink;
  std::chrono::steady_clock::time_point stopped_at;
  sink.on_progress = [&](const std::string&) {
    if (sink.progress.size() == 100) {
      stopped_at = std::chrono::steady_clock::now();
      sink.stop.request_stop();
    }
  };
  CleanRun run(env_.machine());
  TextList removed = ScanDrive(env_.ctx, state, table, "E:\\", sink.job, nullptr, &run);
  auto took = std::chrono::steady_clock::now() - stopped_at;
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_LT(state.counts.files_examined, 400u);
  // What was found before the stop is removed whole and kept; every other file is untouched.
  for (int i = 0; i < 400; ++i) {
    std::string native =
        env_.Native('E', "d" + std::to_string(i % 20) + "/v" + std::to_string(i) + ".com");
    if (!PathExists(native)) {
      EXPECT_EQ(i % 2, 1) << native;
      continue;
    }
    std::ifstream in(native, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, i % 2 ? Eicar() : "clean") << native;
  }
  EXPECT_EQ(removed.size(), run.store() ? run.store()->List().items.size() : removed.size());
}

// A folder of the drive swapped for a link to an outside folder after the walk listed it: the
// files are still read through the folder the walk holds, and nothing outside is read.
TEST_F(VerdictScanTest, FolderSwappedForALinkMidWalkLeadsNowhereOutside) {
  for (int workers : {1, 4}) {
    Settings(workers, false);
    fs::remove_all(env_.Native('E', ""));
    const std::string outside =
        env_.test_machine.temp().MakeDir("outside" + std::to_string(workers));
    for (const char* name : {"a.com", "b.com"}) {
      env_.Write('E', std::string("sub/") + name, "clean");
      std::ofstream(outside + "/" + name) << Eicar();
    }
    env_.Write('E', "sub/deeper/c.com", "clean");
    std::ofstream(outside + "/c.com") << Eicar();
    RecordingJob sink;
    bool swapped = false;
    sink.on_progress = [&](const std::string&) {
      if (swapped) return;
      swapped = true;
      fs::rename(env_.Native('E', "sub"), env_.Native('E', "sub.real"));
      fs::create_directory_symlink(outside, env_.Native('E', "sub"));
      // The folder below is swapped too, in the real folder the walk holds.
      fs::rename(env_.Native('E', "sub.real/deeper"), env_.Native('E', "sub.real/deeper.real"));
      fs::create_directory_symlink(outside, env_.Native('E', "sub.real/deeper"));
    };
    FolderWalkResult result = ScanFolderThreats(env_.ctx, "E:\\", true, sink.job);
    EXPECT_TRUE(swapped);
    EXPECT_TRUE(result.threats.empty()) << result.threats.front().path;
    EXPECT_TRUE(sink.findings.empty());
  }
}

// A drive's program whose bytes another process keeps changing through a shared writable
// mapping (which leaves the file's times alone): between a disguised program and bytes that are
// no program at all. Every answer the cache keeps is on the very bytes it was hashed from, so
// once the file holds the disguised program again the walks still find it.
TEST_F(VerdictScanTest, BytesChangedWhileReadNeverLeaveACleanAnswerForTheProgram) {
  const std::string program = testing::FolderIconProgram();
  const std::string path = env_.Write('E', "Holiday.exe", program);
  int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  void* map = mmap(nullptr, program.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  ASSERT_NE(map, MAP_FAILED);
  auto* bytes = static_cast<char*>(map);
  const std::string blank(program.size(), '\0');
  std::atomic<bool> done = false;
  std::thread writer([&] {
    // Each state held a moment, so that most reads see one whole: a torn read is no content
    // either test would be asked about again.
    for (bool disguised = false; !done; disguised = !disguised) {
      std::memcpy(bytes, (disguised ? program : blank).data(), program.size());
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  for (int i = 0; i < 200; ++i) Walk();
  done = true;
  writer.join();
  std::memcpy(bytes, program.data(), program.size());
  munmap(map, program.size());

  FolderWalkResult result = Walk();
  ASSERT_EQ(result.threats.size(), 1u);
  EXPECT_EQ(result.threats[0].name, kFolderVirusName);
}

// Deep folders of long names, far beyond the 4 KiB a path may have in one system call.
std::string MakeDeepTree(const std::string& root, const std::string& file,
                         const std::string& content, size_t* path_length) {
  const std::string name(200, 'd');
  int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  *path_length = root.size();
  for (int level = 0; level < 30; ++level) {
    mkdirat(dir, name.c_str(), 0755);
    int next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(dir);
    dir = next;
    *path_length += name.size() + 1;
  }
  int fd = openat(dir, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
  close(dir);
  *path_length += file.size() + 1;
  return name;
}

TEST_F(VerdictScanTest, FindsMalwareBelowAPathLongerThanTheSystemLimit) {
  size_t length = 0;
  MakeDeepTree(env_.Native('E', ""), "EICAR.COM", Eicar(), &length);
  ASSERT_GT(length, 5000u);
  for (int workers : {1, 4}) {
    Settings(workers, false);
    FolderWalkResult result = Walk();
    ASSERT_EQ(result.threats.size(), 1u);
    EXPECT_EQ(result.threats[0].name, "Tvx.Test.EICAR");
    EXPECT_GT(result.threats[0].path.size(), 5000u);
    EXPECT_FALSE(result.incomplete);
    EXPECT_FALSE(result.counts.left_unread());
  }
  int root = open(env_.Native('E', "").c_str(), O_RDONLY | O_DIRECTORY);
  testing::RemoveTreeAt(root, std::string(200, 'd'));
  close(root);
}

// The cache keeps at most its bound, dropping the entries used longest ago, and answers given
// under other signatures are gone once it is opened under new ones.
TEST(VerdictCacheTest, BoundedAndKeyedOnTheSignatureDigest) {
  testing::TempDir dir;
  const std::string path = dir / "cache.db";
  auto hash = [](uint8_t n) {
    ContentHash h{};
    h[0] = n;
    return h;
  };
  {
    auto cache = VerdictCache::Open(path, "one", 3);
    ASSERT_TRUE(cache);
    for (uint8_t n = 1; n <= 5; ++n) cache->Store(hash(n), n, CachedVerdict{"", std::nullopt});
    cache->Store(hash(1), 1, CachedVerdict{std::nullopt, true});  // used again: kept
  }
  {
    auto cache = VerdictCache::Open(path, "one", 3);
    ASSERT_TRUE(cache);
    std::optional<CachedVerdict> first = cache->Find(hash(1), 1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->engine, std::optional<std::string>(""));
    EXPECT_EQ(first->folder_icon, std::optional<bool>(true));
    EXPECT_FALSE(cache->Find(hash(2), 2));
    EXPECT_FALSE(cache->Find(hash(3), 3));
    EXPECT_TRUE(cache->Find(hash(5), 5));
    EXPECT_FALSE(cache->Find(hash(5), 6)) << "the size is part of the key";
  }
  auto cache = VerdictCache::Open(path, "two", 3);
  ASSERT_TRUE(cache);
  EXPECT_FALSE(cache->Find(hash(5), 5));
}

// The cache is used only in a folder of this user that others cannot write, only as a regular
// file of one name, and only with the secret of its own key file.
TEST(VerdictCacheTest, TrustsOnlyItsOwnFolderFileAndKey) {
  const ContentHash hash{1};
  struct Case {
    const char* name;
    std::function<void(const std::string& folder, const std::string& outside)> prepare;
    bool usable;  // a cache is had at all
    bool kept;    // the entry stored before is still an answer
  };
  const std::vector<Case> cases = {
      // Closed again: what others might have put there is no file of ours.
      {"folder others may write",
       [](const std::string& folder, const std::string&) { chmod(folder.c_str(), 0777); }, true,
       true},
      {"folder that is a link",
       [](const std::string& folder, const std::string&) {
         fs::rename(folder, folder + ".real");
         fs::create_directory_symlink(folder + ".real", folder);
       },
       false, false},
      {"cache file a link to another file",
       [](const std::string& folder, const std::string& outside) {
         fs::remove(folder + "/verdict-cache.db");
         fs::create_symlink(outside, folder + "/verdict-cache.db");
       },
       true, false},
      {"cache file with a second name",
       [](const std::string& folder, const std::string& outside) {
         fs::remove(folder + "/verdict-cache.db");
         fs::create_hard_link(outside, folder + "/verdict-cache.db");
       },
       true, false},
      {"key file others may read",
       [](const std::string& folder, const std::string&) {
         chmod((folder + "/verdict-cache.key").c_str(), 0644);
       },
       true, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    testing::TempDir dir;
    const std::string folder = dir.MakeDir("store");
    const std::string path = folder + "/verdict-cache.db";
    const std::string outside = dir.WriteFile("outside", "not a cache");
    VerdictCache::Open(path, "one")->Store(hash, 1, CachedVerdict{"", std::nullopt});
    test.prepare(folder, outside);
    {
      auto cache = VerdictCache::Open(path, "one");
      ASSERT_EQ(cache != nullptr, test.usable);
      if (cache) {
        EXPECT_EQ(cache->Find(hash, 1).has_value(), test.kept);
        cache->Store(hash, 1, CachedVerdict{"", std::nullopt});
      }
    }
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a cache");
    if (!test.usable) continue;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_EQ(fs::hard_link_count(path), 1u);
    EXPECT_EQ(fs::status(folder).permissions() & (fs::perms::group_write | fs::perms::others_write),
              fs::perms::none);
    EXPECT_EQ(fs::status(folder + "/verdict-cache.key").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(VerdictCache::Open(path, "one")->Find(hash, 1)) << "the new cache serves";
  }
}

}  // namespace
}  // namespace tvx
