/*
 * Tests the quarantine store that DeleteFoundFile fills when it removes a found file. A removal
 * writes an item into QuarantineStore::DefaultFolder for the machine; List reads it back as
 * records plus orphans (content files without a record), Restore puts the bytes, mode and
 * attributes back, and Purge removes items by age. CleanRun carries the cause, the run id and the
 * QuarantineLimits, and collects in not_kept() each file that was removed without being kept. The
 * tests check that stored files cannot run and hide the original name and bytes, that a restore
 * never overwrites, that the cap evicts nothing, and that a killed or out-of-space removal leaves
 * no half-made item.
 */
#include "clean/quarantine.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "clean/clean_env.h"
#include "clean/clean_run.h"
#include "clean/removal.h"
#include "platform/attributes.h"
#include "support/scan_fixtures.h"

namespace tvx {
namespace {

using testing::CleanEnv;
using testing::PathExists;

// Returns the permission bits including setuid, setgid and sticky, using lstat so a link is judged
// itself; a failing lstat is a test failure and yields 0 from the zeroed struct.
uint32_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Reads the whole file in binary mode; a missing file gives an empty string.
std::string ReadNative(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Two runs of every byte value 0 to 255, 512 bytes in all, so the round trip must be byte-exact
// for content that is not text.
std::string AllBytes() {
  std::string bytes;
  for (int i = 0; i < 512; ++i) bytes += static_cast<char>(i & 0xFF);
  return bytes;
}

class QuarantineTest : public ::testing::Test {
 protected:
  // Opens a store on the same default folder the removals write to, with default limits unless
  // given.
  QuarantineStore Store(QuarantineLimits limits = {}) {
    return QuarantineStore(QuarantineStore::DefaultFolder(env_.machine()), limits);
  }
  // File names in the store folder as they are on disk, in directory order.
  std::vector<std::string> StoreNames() {
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(QuarantineStore::DefaultFolder(env_.machine()))) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  CleanEnv env_;
};

TEST_F(QuarantineTest, KeepsARemovedFileUnrunnableAndRestoresBytesModeAndAttributes) {
  const std::string bytes = AllBytes();
  const std::string file = env_.Write('E', "Photos.exe", bytes);
  // Mode 0750 carries execute bits, which the store must not keep on its files and the restore
  // must bring back.
  chmod(file.c_str(), 0750);
  ASSERT_TRUE(
      SetFileAttributes(env_.machine(), file, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));

  // The run's cause becomes the record's threat and its id the record's run.
  CleanRun run(env_.machine());
  run.SetCause("Worm.Folder", "disguised folder");
  EXPECT_EQ(DeleteFoundFile(env_.machine(), "E:\\Photos.exe", &run), DeleteOutcome::kDeleted);
  EXPECT_FALSE(PathExists(file));
  // An empty not_kept() means the removed file was kept in the store.
  EXPECT_TRUE(run.not_kept().empty());

  QuarantineStore store = Store();
  QuarantineListing listing = store.List();
  ASSERT_EQ(listing.items.size(), 1u);
  EXPECT_TRUE(listing.orphans.empty());
  const QuarantineRecord& item = listing.items[0];
  EXPECT_EQ(item.windows_path, "E:\\Photos.exe");
  EXPECT_EQ(item.native_path, file);
  EXPECT_EQ(item.run, run.id());
  EXPECT_EQ(item.threat, "Worm.Folder");
  EXPECT_EQ(item.size, bytes.size());
  EXPECT_EQ(item.mode, 0750u);
  // Masked with kStoredAttributes so only the attributes the store keeps are compared.
  EXPECT_EQ(item.attributes & kStoredAttributes, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);

  // Nothing in the store can run, carries the name, or holds the program's bytes as they were.
  const std::string folder = QuarantineStore::DefaultFolder(env_.machine());
  // The store folder itself is private to its owner.
  EXPECT_EQ(ModeOf(folder), 0700u);
  for (const std::string& name : StoreNames()) {
    // No stored file may carry the original name, any execute bit, or the first 64 bytes of the
    // content as a plain run.
    EXPECT_EQ(name.find("Photos"), std::string::npos) << name;
    EXPECT_EQ(ModeOf(folder + "/" + name) & 0111, 0u) << name;
    std::string stored = ReadNative(folder + "/" + name);
    EXPECT_EQ(stored.find(bytes.substr(0, 64)), std::string::npos) << name;
  }

  // nullopt restores to the recorded original place.
  QuarantineResult restored = store.Restore(env_.machine(), item.id, std::nullopt);
  ASSERT_TRUE(restored.ok) << restored.message;
  EXPECT_EQ(restored.path, "E:\\Photos.exe");
  EXPECT_EQ(env_.test_machine.temp().ReadFile("drives/E/Photos.exe"), bytes);
  EXPECT_EQ(ModeOf(file), 0750u);
  EXPECT_EQ(GetFileAttributes(env_.machine(), file) & kStoredAttributes,
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  // A successful restore takes the item out of the store.
  EXPECT_TRUE(store.List().items.empty());
}

TEST_F(QuarantineTest, RestoreNeverOverwritesAndNeedsTheSameDrivePresent) {
  env_.Write('E', "a.doc", "mine");
  env_.Write('E', "b.doc", "also mine");
  // Both files land in the store, listed in removal order, so items[0] is a.doc.
  ASSERT_EQ(DeleteFoundFiles(env_.machine(), {"E:\\a.doc", "E:\\b.doc"}).size(), 2u);
  QuarantineStore store = Store();
  QuarantineListing listing = store.List();
  ASSERT_EQ(listing.items.size(), 2u);
  const std::string a = listing.items[0].id;
  const std::string b = listing.items[1].id;

  // Something new stands where a.doc was: it stays, the item stays.
  env_.Write('E', "a.doc", "new");
  // The restore is refused rather than replacing the new file, and the item is still found
  // afterwards.
  QuarantineResult refused = store.Restore(env_.machine(), a, std::nullopt);
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.message.find("nothing was overwritten"), std::string::npos) << refused.message;
  EXPECT_EQ(env_.test_machine.temp().ReadFile("drives/E/a.doc"), "new");
  ASSERT_TRUE(store.Find(a));

  // --to a folder of the user's choice.
  env_.Dir('C', "Restored");
  // The target folder is given as a Windows path, and the file keeps its name inside it.
  QuarantineResult moved = store.Restore(env_.machine(), a, std::string("C:\\Restored"));
  ASSERT_TRUE(moved.ok) << moved.message;
  EXPECT_EQ(env_.test_machine.temp().ReadFile("drives/C/Restored/a.doc"), "mine");

  // The drive is taken away: its place is refused with a clear message, --to still works.
  const std::string root = env_.test_machine.drive_root('E');
  // Renaming the drive's folder makes E: absent to the machine without touching the store.
  std::filesystem::rename(root, root + ".away");
  QuarantineResult absent = store.Restore(env_.machine(), b, std::nullopt);
  EXPECT_FALSE(absent.ok);
  EXPECT_NE(absent.message.find("E: that E:\\b.doc came from is not present"), std::string::npos)
      << absent.message;
  std::filesystem::rename(root + ".away", root);
  // With the folder back, the same item restores to its own place.
  EXPECT_TRUE(store.Restore(env_.machine(), b, std::nullopt).ok);
  EXPECT_EQ(env_.test_machine.temp().ReadFile("drives/E/b.doc"), "also mine");
}

// Nothing kept is evicted for a new item, not even one of the same run: what does not fit, and
// a file over the cap, are removed, not kept.
TEST_F(QuarantineTest, CapEvictsNothingAndWhatDoesNotFitIsRemovedNotKept) {
  {
    // The braces end this earlier run before the next starts, so its item was kept by another run.
    CleanRun earlier(env_.machine(), QuarantineLimits{100, 30});
    env_.Write('E', "1.tmp", std::string(40, 'x'));
    EXPECT_EQ(DeleteFoundFile(env_.machine(), "E:\\1.tmp", &earlier), DeleteOutcome::kDeleted);
  }
  // Taking 100 as the byte cap: the earlier 40-byte item and 2.tmp make 80, 3.tmp would make 120,
  // and big.tmp at 101 is over the cap alone.
  CleanRun run(env_.machine(), QuarantineLimits{100, 30});
  for (const char* name : {"2.tmp", "3.tmp"}) env_.Write('E', name, std::string(40, 'x'));
  env_.Write('E', "big.tmp", std::string(101, 'x'));
  for (const char* path : {"E:\\2.tmp", "E:\\3.tmp", "E:\\big.tmp"}) {
    EXPECT_EQ(DeleteFoundFile(env_.machine(), path, &run), DeleteOutcome::kDeleted) << path;
  }
  std::vector<std::string> kept;
  for (const QuarantineRecord& item : Store().List().items) kept.push_back(item.windows_path);
  // 1.tmp from the earlier run stays: nothing is evicted to make room.
  EXPECT_EQ(kept, (std::vector<std::string>{"E:\\1.tmp", "E:\\2.tmp"}));
  ASSERT_EQ(run.not_kept().size(), 2u);
  // not_kept() holds native paths, in removal order.
  EXPECT_EQ(run.not_kept()[0].path, env_.Native('E', "3.tmp"));
  EXPECT_NE(run.not_kept()[0].reason.find("the quarantine is full"), std::string::npos);
  EXPECT_EQ(run.not_kept()[1].path, env_.Native('E', "big.tmp"));
  // Removed all the same, though not kept.
  EXPECT_FALSE(PathExists(env_.Native('E', "3.tmp")));
  EXPECT_FALSE(PathExists(env_.Native('E', "big.tmp")));
}

TEST_F(QuarantineTest, PurgeTakesOldItemsAndContentWithoutARecord) {
  env_.Write('E', "x.exe", "worm");
  // Without a CleanRun the removal still quarantines, as the single listed item shows.
  DeleteFoundFile(env_.machine(), "E:\\x.exe");
  const std::string folder = QuarantineStore::DefaultFolder(env_.machine());
  // A content file named like an item but with no record: List reports it as an orphan by file
  // name, not as an item.
  std::ofstream(folder + "/20200101-000000-000000000-00000000.item") << "half";
  QuarantineStore store = Store();
  QuarantineListing listing = store.List();
  EXPECT_EQ(listing.items.size(), 1u);
  EXPECT_EQ(listing.orphans, (std::vector<std::string>{"20200101-000000-000000000-00000000.item"}));

  // Each result names what was removed, "orphan" for a record-less file; Purge(0) below then takes
  // the new item too.
  std::vector<QuarantineResult> purged = store.Purge(1);  // the item is new: only the orphan
  ASSERT_EQ(purged.size(), 1u);
  EXPECT_EQ(purged[0].message, "orphan");
  EXPECT_EQ(store.List().items.size(), 1u);
  EXPECT_EQ(store.Purge(0).size(), 1u);
  EXPECT_TRUE(store.List().items.empty());
}

TEST(QuarantineRecordTest, ReadsWhatItWritesAndRejectsDamage) {
  QuarantineRecord record;
  record.id = "20261212-101010-000000001-0a0b0c0d";
  // The newline and '%' test the record's escaping; the newline is written as %0A, which the
  // broken-escape case below needs to find.
  record.native_path = "/media/usb/odd\nname%.exe";
  // The Windows path holds non-ASCII bytes and a '%'.
  record.windows_path = "E:\\odd\xEF\x80\x8Aname%.exe";
  record.size = 42;
  record.sha256 = std::string(64, 'a');
  record.time = 1765500000;
  // 04755 includes the setuid bit, which must survive the text form.
  record.mode = 04755;
  record.attributes = 0x27;
  const std::string text = FormatQuarantineRecord(record);
  std::optional<QuarantineRecord> back = ParseQuarantineRecord(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->native_path, record.native_path);
  EXPECT_EQ(back->windows_path, record.windows_path);
  EXPECT_EQ(back->mode, 04755u);
  EXPECT_EQ(back->attributes, 0x27u);

  // Replaces the first occurrence in a copy; from must be present, or find gives npos and replace
  // throws.
  auto replaced = [&text](std::string_view from, std::string_view to) {
    std::string changed = text;
    changed.replace(changed.find(from), from.size(), to);
    return changed;
  };
  struct Case {
    std::string name;
    std::string text;
  };
  // Each case breaks one rule of the format: its length, an id that would name a path outside the
  // store, the hash length, a numeric field, an escape, the header version, and a required field.
  const Case cases[] = {
      {"cut before its end", text.substr(0, text.size() - 4)},
      {"an id that leaves the folder", replaced("id=2026", "id=../2026")},
      {"a short hash", replaced(std::string(64, 'a'), "abc")},
      {"a size that is no number", replaced("size=42", "size=4x")},
      {"a broken escape", replaced("%0A", "%0")},
      {"another header", replaced("tornavex-quarantine 1", "tornavex-quarantine 9")},
      {"no size", replaced("size=42\n", "")},
  };
  for (const Case& c : cases) EXPECT_FALSE(ParseQuarantineRecord(c.text)) << c.name;
}

// Killed at any moment of quarantining, the store holds a whole item or none, and while it holds
// none the drive's file is still there.
TEST_F(QuarantineTest, KilledWhileKeepingLeavesAWholeItemOrNone) {
  // 8 MiB makes the copy slow enough for the kill delays to land at different stages.
  const std::string content(8 << 20, 'w');
  for (int delay_us : {0, 200, 1000, 3000, 10000, 30000}) {
    const std::string file = env_.Write('E', "worm.exe", content);
    // The child removes the file in its own process so it can be killed part way; _exit skips the
    // test framework's teardown there.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DeleteFoundFile(env_.machine(), "E:\\worm.exe");
      _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    QuarantineStore store = Store();
    QuarantineListing listing = store.List();
    // At most one item, and when there is none the original must still be on E.
    ASSERT_LE(listing.items.size(), 1u) << delay_us;
    if (listing.items.empty()) {
      EXPECT_TRUE(PathExists(file)) << "lost at " << delay_us << "us";
    } else {
      // Any listed item must hold the whole content.
      EXPECT_EQ(store.ReadContent(listing.items[0]), content) << delay_us;
    }
    // Clears the store and the file so each delay starts from nothing.
    store.Purge(0);
    std::filesystem::remove(file);
  }
}

// A store on a full file system: the worm goes all the same, "removed, not kept".
TEST_F(QuarantineTest, AFullStoreStillRemovesTheFile) {
  if (std::system("command -v mkfs.ext4 >/dev/null") != 0) GTEST_SKIP() << "no mkfs.ext4";
  const std::string image = env_.test_machine.temp().path() + "/small.img";
  // A 2 MiB ext4 image cannot hold the 4 MiB worm, so keeping it must fail for lack of space.
  const std::string mkfs =
      "truncate -s 2M '" + image + "' && mkfs.ext4 -q -F '" + image + "' >/dev/null 2>&1";
  if (std::system(mkfs.c_str()) != 0) GTEST_SKIP() << "cannot make an ext4 image";
  const std::string folder = QuarantineStore::DefaultFolder(env_.machine());
  std::filesystem::create_directories(folder);
  const std::string file = env_.Write('E', "worm.exe", std::string(4 << 20, 'w'));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The loop mount is made in a private mount namespace in the child so the parent never sees it;
  // exit code 77 tells the parent to skip.
  if (child == 0) {
    const std::string mount_cmd = "mount -o loop '" + image + "' '" + folder + "' 2>/dev/null";
    // MS_REC with MS_PRIVATE keeps the new mount from propagating back to the parent's namespace.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        std::system(mount_cmd.c_str()) != 0) {
      _exit(77);
    }
    // The mounted file system's root replaces the folder, so it is set to 0700, the mode the store
    // folder has otherwise.
    chmod(folder.c_str(), 0700);
    // Each failed check returns its own number, 10 to 14, which the parent reports.
    auto check = [&]() -> int {
      CleanRun run(env_.machine());
      if (DeleteFoundFile(env_.machine(), "E:\\worm.exe", &run) != DeleteOutcome::kDeleted) {
        return 10;
      }
      if (PathExists(file)) return 11;
      if (run.not_kept().size() != 1) return 12;
      if (run.not_kept()[0].reason.find("No space left") == std::string::npos) return 13;
      QuarantineListing listing = QuarantineStore(folder, {}).List();
      if (!listing.items.empty() || !listing.orphans.empty()) return 14;  // nothing half-made
      return 0;
    };
    int result = check();
    // Detaches the mount before exiting.
    umount2(folder.c_str(), MNT_DETACH);
    _exit(result);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot loop-mount here";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed check number " << WEXITSTATUS(status);
}

}  // namespace
}  // namespace tvx
