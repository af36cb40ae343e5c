/*
 * Tests the walk over backup stream records kept in memory and the deletion of alternate data
 * streams. MemorySource feeds hand-built records, made with Stream and Le, to OpenStreamWalk. Walk
 * drives the open, NextStream, CloseStreamWalk sequence and collects what it saw and the last
 * error. LastPos is checked on its own. The deletion tests treat a local disk's user.* extended
 * attributes as streams through NtfsStreamCalls and, where ntfs-3g is installed, mount a real NTFS
 * image inside a child process.
 */
#include "clean/streams.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/text.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::TestMachine;

// Little-endian encoder: writes the low `bytes` bytes of value, least significant byte first.
std::string Le(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// One stream as the backup format lays it out: header, UTF-16LE name, data.
std::string Stream(uint32_t kind, std::string_view name, std::string_view data) {
  // The header is 20 bytes: kind (4), a zero field (4), data size (8) and name size in bytes (4).
  // For example, Stream(BACKUP_DATA, "", "main content") is 20 + 0 + 12 = 32 bytes, and an ASCII
  // name of n characters adds 2n.
  std::string utf16 = EncodeUtf16Le(name);
  return Le(kind, 4) + Le(0, 4) + Le(data.size(), 8) + Le(utf16.size(), 4) + utf16 +
         std::string(data);
}

// Backup bytes in memory; reads fail from byte `fail_at` on, as a failing disk would.
class MemorySource : public BackupStreamSource {
 public:
  // fail_at is a byte offset; when it is absent, reads never fail.
  explicit MemorySource(std::string bytes, std::optional<size_t> fail_at = std::nullopt)
      : bytes_(std::move(bytes)), fail_at_(fail_at) {}

  // Returns at most what is left, and 0 at the end. A read that would end past fail_at fails as a
  // whole and does not advance, while one that ends exactly at fail_at succeeds. With fail_at 3, a
  // 20-byte read from offset 0 fails because 0 + 20 > 3.
  int64_t Read(void* buffer, size_t size) override {
    size_t n = std::min(size, bytes_.size() - at_);
    if (fail_at_ && at_ + n > *fail_at_) return -1;
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return static_cast<int64_t>(n);
  }
  // Skips ignore fail_at and fail only when fewer than count bytes remain.
  bool Skip(uint64_t count) override {
    if (count > bytes_.size() - at_) return false;
    at_ += count;
    return true;
  }

 private:
  std::string bytes_;
  std::optional<size_t> fail_at_;
  size_t at_ = 0;
};

struct Seen {
  uint32_t kind;
  std::string name;
  uint64_t size;
  // Compares field by field, so a whole expected vector can be matched in one check.
  bool operator==(const Seen&) const = default;
};

// Walks the bytes and returns every stream reached and the error the walk ended with.
std::vector<Seen> Walk(std::string bytes, uint16_t wanted, StreamWalkError* last,
                       std::optional<size_t> fail_at = std::nullopt) {
  std::vector<Seen> seen;
  StreamWalk walk;
  // After a successful open the walk already stands on the first wanted stream, so that stream is
  // recorded before the first NextStream.
  if (OpenStreamWalk(std::make_unique<MemorySource>(std::move(bytes), fail_at), wanted, walk)) {
    do {
      seen.push_back({walk.kind, walk.name, walk.size});
    } while (NextStream(walk));
    *last = walk.last_error;
    EXPECT_TRUE(CloseStreamWalk(walk));
  } else {
    *last = walk.last_error;
    // A failed open leaves the walk closed. last_error then tells an empty file from a damaged or
    // unreadable one.
    EXPECT_FALSE(walk.is_open());
  }
  return seen;
}

// Four records: the main data of 12 bytes, then three alternate streams of 14, 0 and 3 bytes. The
// last one has extra colons inside its name.
const std::string kFile =
    Stream(BACKUP_DATA, "", "main content") +
    Stream(BACKUP_ALTERNATE_DATA, ":Zone.Identifier:$DATA", "[ZoneTransfer]") +
    Stream(BACKUP_ALTERNATE_DATA, ":empty:$DATA", "") +
    Stream(BACKUP_ALTERNATE_DATA, ":a:b:c:$DATA", "xyz");

TEST(StreamWalkTest, ListsEveryWantedStreamInOrder) {
  StreamWalkError last{};
  // wanted 0 means every kind. Kinds come back as 1 and 4, and sizes are taken from the headers.
  EXPECT_EQ(Walk(kFile, 0, &last), (std::vector<Seen>{{1, "", 12},
                                                      {4, ":Zone.Identifier:$DATA", 14},
                                                      {4, ":empty:$DATA", 0},
                                                      {4, ":a:b:c:$DATA", 3}}));
  EXPECT_EQ(last, StreamWalkError::kNoMoreStreams);

  // Only alternate data; the empty stream needs no skip and the walk goes on past it.
  EXPECT_EQ(Walk(kFile, 1 << BACKUP_ALTERNATE_DATA, &last).size(), 3u);
  // A kind above 15 is wanted only by the empty set.
  std::string odd = Stream(20, ":x:$DATA", "1") + Stream(BACKUP_ALTERNATE_DATA, ":y:$DATA", "");
  // Kind 20 has no bit in the 16-bit mask, so even 0xFFFF skips it.
  EXPECT_EQ(Walk(odd, 0xFFFF, &last), (std::vector<Seen>{{4, ":y:$DATA", 0}}));
  EXPECT_EQ(Walk(odd, 0, &last).size(), 2u);

  // No wanted stream at all: the walk is closed and says the file has none.
  EXPECT_TRUE(Walk(kFile, 1 << 3, &last).empty());
  EXPECT_EQ(last, StreamWalkError::kFileNotFound);
  EXPECT_TRUE(Walk("", 0, &last).empty());
  EXPECT_EQ(last, StreamWalkError::kFileNotFound);
}

// Closing once succeeds. After that, NextStream fails with kInvalidHandle and a second close
// returns false.
TEST(StreamWalkTest, ClosedWalkRefusesFurtherSteps) {
  StreamWalk walk;
  ASSERT_TRUE(OpenStreamWalk(std::make_unique<MemorySource>(kFile), 0, walk));
  EXPECT_TRUE(CloseStreamWalk(walk));
  EXPECT_FALSE(NextStream(walk));
  EXPECT_EQ(walk.last_error, StreamWalkError::kInvalidHandle);
  EXPECT_FALSE(CloseStreamWalk(walk));
}

TEST(StreamWalkTest, DamagedOrUnreadableSequencesEndTheWalkWithAReadFault) {
  const std::string first = Stream(BACKUP_DATA, "", "abc");
  // A 16-byte header that stops before the name-size field, so each case can append its own name
  // size and bytes.
  const std::string header_only = Le(BACKUP_ALTERNATE_DATA, 4) + Le(0, 4) + Le(5, 8);
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<size_t> fail_at;
    size_t streams_before;
  };
  // Each damaged case begins with a readable stream of 3 data bytes, and the second record is
  // never reported. In the data case, 20 + 16 + 2 keeps the header, the 16-byte name of ":s:$DATA"
  // and 2 of its 5 data bytes. The 40-byte name has only 2 bytes behind it. With fail_at 60, the
  // 44-byte name starting at 52 would end at 96. With fail_at 3, even the open fails.
  const Case cases[] = {
      {"header cut short", first + kFile.substr(0, 7), {}, 1},
      {"name runs past the end", first + header_only + Le(40, 4) + "\x3a\x00", {}, 1},
      {"data runs past the end",
       first + Stream(BACKUP_ALTERNATE_DATA, ":s:$DATA", "12345").substr(0, 20 + 16 + 2),
       {},
       1},
      {"absurd name size", first + header_only + Le(0xFFFFFFFF, 4), {}, 1},
      {"first header unreadable", kFile, size_t{3}, 0},
      // The second stream's name starts at byte 52 (32 bytes of main data stream, 20 of header).
      {"name unreadable", kFile, size_t{60}, 1},
  };
  for (const Case& c : cases) {
    StreamWalkError last{};
    EXPECT_EQ(Walk(c.bytes, 0, &last, c.fail_at).size(), c.streams_before) << c.what;
    EXPECT_EQ(last, StreamWalkError::kReadFault) << c.what;
  }
}

TEST(StreamWalkTest, LastPosFindsTheLastOccurrence) {
  struct Case {
    std::string_view needle, text;
    size_t pos;
  };
  // Positions are 1-based, and 0 means not found. The last ':' in ":a:b:$DATA" is at index 4 and
  // is reported as 5. "ab" in "abab" starts at index 2 and is reported as 3. An empty needle or
  // empty text gives 0.
  for (const Case& c : {Case{":", ":a:b:$DATA", 5}, Case{":", "abc", 0}, Case{"ab", "abab", 3},
                        Case{":", "", 0}, Case{"", "abc", 0}}) {
    EXPECT_EQ(LastPos(c.needle, c.text), c.pos) << c.needle << " in " << c.text;
  }
}

// Plays an ntfs-3g volume on the test's disk: its user.* attributes count as streams.
class NtfsStreamCalls : public StreamCalls {
 public:
  // Returns true for any descriptor, so user.* attributes on the test disk are treated as streams.
  bool KeepsStreamsInXattrs(int) const override { return true; }
};

// llistxattr fills the buffer with NUL-terminated names back to back, and each step moves past one
// name and its NUL. On error n is -1 and the list stays empty. The buffer caps the names read at
// 4096 bytes.
std::vector<std::string> XattrNames(const std::string& path) {
  char buffer[4096];
  ssize_t n = llistxattr(path.c_str(), buffer, sizeof(buffer));
  std::vector<std::string> names;
  for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(names.back().size()) + 1) {
    names.emplace_back(buffer + at);
  }
  return names;
}

TEST(DeleteStreamsTest, DeletesNamedStreamsAndKeepsTheContent) {
  TestMachine m({{'E', DRIVE_REMOVABLE}});
  const std::string file = m.temp().WriteFile("drives/E/report.doc", "the user's text");
  const std::string plain = m.temp().WriteFile("drives/E/plain.txt", "no streams");
  m.temp().MakeDir("drives/E/Folder");
  for (const auto& [path, name] : {std::pair{file, "user.Zone.Identifier"},
                                   {file, "user.payload"},
                                   {m.Native('E', "Folder"), "user.hidden"}}) {
    ASSERT_EQ(setxattr(path.c_str(), name, "x", 1, 0), 0) << std::strerror(errno);
  }
  NtfsStreamCalls ntfs;
  // The path is given in capitals and still reaches report.doc. The file's content survives, while
  // all its user.* attributes go.
  EXPECT_TRUE(DeleteAlternateStreams(m.machine(), "E:\\REPORT.DOC", ntfs));
  EXPECT_EQ(m.temp().ReadFile("drives/E/report.doc"), "the user's text");
  EXPECT_TRUE(XattrNames(file).empty());
  // A file with no streams to delete gives false and is left alone.
  EXPECT_FALSE(DeleteAlternateStreams(m.machine(), "E:\\plain.txt", ntfs));
  EXPECT_EQ(m.temp().ReadFile("drives/E/plain.txt"), "no streams");

  // The missing path does not stop the folder after it from losing its attribute.
  DeleteStreamsOfPaths(m.machine(), {"E:\\missing.exe", "E:\\Folder"}, ntfs);
  EXPECT_TRUE(XattrNames(m.Native('E', "Folder")).empty());
}

// Off ntfs-3g the user.* attributes are no streams: user.DOSATTRIB keeps a file hidden there.
TEST(DeleteStreamsTest, ElsewhereAFileHasNoStreamsAndStaysHidden) {
  TestMachine m({{'E', DRIVE_REMOVABLE}});
  const std::string file = m.temp().WriteFile("drives/E/secret.txt", "x");
  ASSERT_TRUE(SetFileAttributes(m.machine(), "E:\\secret.txt", FILE_ATTRIBUTE_HIDDEN));
  ASSERT_EQ(setxattr(file.c_str(), "user.other", "1", 1, 0), 0);
  // With the default calls, user.other is not a stream, so nothing is deleted. The two attributes
  // counted are user.other and the one that holds the hidden flag.
  EXPECT_FALSE(DeleteAlternateStreams(m.machine(), "E:\\secret.txt"));
  EXPECT_EQ(GetFileAttributes(m.machine(), "E:\\secret.txt"), FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(XattrNames(file).size(), 2u);
}

// A real NTFS volume through ntfs-3g, in a child with a private mount namespace so the machine's
// mounts never change. Skipped where ntfs-3g, FUSE or mounting is not available.
TEST(DeleteStreamsTest, RealNtfsVolume) {
  // Both tools must be on the PATH; without them the test is skipped rather than failed.
  if (std::system("command -v ntfs-3g >/dev/null && command -v mkntfs >/dev/null") != 0) {
    GTEST_SKIP() << "ntfs-3g is not installed";
  }
  TestMachine m({{'E', DRIVE_REMOVABLE}});
  const std::string image = m.temp() / "ntfs.img";
  const std::string mkfs =
      "truncate -s 8M '" + image + "' && mkntfs -F -Q -q '" + image + "' >/dev/null 2>&1";
  if (std::system(mkfs.c_str()) != 0) GTEST_SKIP() << "cannot make an NTFS image";
  const std::string root = m.drive_root('E');
  // Only the child mounts anything; the parent just waits for its exit code.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string mount_cmd = "ntfs-3g '" + image + "' '" + root + "' >/dev/null 2>&1";
    // Opens a new mount namespace and makes / recursively private, so the FUSE mount does not
    // propagate back out. Exit code 77 tells the parent that mounting was not possible.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        std::system(mount_cmd.c_str()) != 0) {
      _exit(77);
    }
    // Each failing step returns its own code from 10 to 19, so the parent's message names the
    // check. These steps use the default stream calls, not NtfsStreamCalls. The
    // user.Zone.Identifier attribute has to come back as the only alternate stream,
    // ":Zone.Identifier:$DATA" with 6 bytes. After deletion, the content and the hidden flag have
    // to remain.
    auto check = [&]() -> int {
      const std::string file = root + "/Doc.txt";
      if (!WriteWholeFile(m.machine(), "E:\\Doc.txt", "content")) return 10;
      if (setxattr(file.c_str(), "user.Zone.Identifier", "[Zone]", 6, 0) != 0) return 11;
      if (!SetFileAttributes(m.machine(), "E:\\Doc.txt", FILE_ATTRIBUTE_HIDDEN)) return 12;
      StreamWalk walk;
      if (!OpenStreamWalk(m.machine(), "E:\\Doc.txt", 1 << BACKUP_ALTERNATE_DATA, walk)) return 13;
      if (walk.name != ":Zone.Identifier:$DATA" || walk.size != 6) return 14;
      if (NextStream(walk) || !CloseStreamWalk(walk)) return 15;
      if (!DeleteAlternateStreams(m.machine(), "E:\\Doc.txt")) return 16;
      if (!XattrNames(file).empty()) return 17;
      if (ReadWholeFile(m.machine(), "E:\\Doc.txt") != "content") return 18;
      if (!(GetFileAttributes(m.machine(), "E:\\Doc.txt") & FILE_ATTRIBUTE_HIDDEN)) return 19;
      return 0;
    };
    int result = check();
    // Detaches the mount before leaving. _exit skips the atexit handlers and stdio flushing that
    // the child inherited as a copy of the test process.
    umount2(root.c_str(), MNT_DETACH);
    _exit(result);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // 77 is kept for a failed mount; any other nonzero code is a failed check.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot mount through FUSE";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed check number " << WEXITSTATUS(status);
}

}  // namespace
}  // namespace tvx
