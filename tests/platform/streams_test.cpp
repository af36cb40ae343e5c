#include "platform/streams.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/text.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::TestMachine;

std::string Le(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

std::string Header(uint32_t kind, uint64_t size, std::string_view name) {
  std::string utf16 = EncodeUtf16Le(name);
  return Le(kind, 4) + Le(0, 4) + Le(size, 8) + Le(utf16.size(), 4) + utf16;
}

std::string ReadAll(BackupStreamSource& source) {
  std::string all;
  char buffer[7];  // small reads cross every part boundary
  for (int64_t n; (n = source.Read(buffer, sizeof(buffer))) > 0;) all.append(buffer, n);
  return all;
}

// Plays an ntfs-3g volume on the test's disk: its user.* attributes count as streams.
class NtfsStreamCalls : public StreamCalls {
 public:
  bool KeepsStreamsInXattrs(int) const override { return true; }
};

TEST(BackupStreamsTest, DataThenNamedStreamsInBackupLayout) {
  TestMachine m({{'E', DRIVE_REMOVABLE}});
  const std::string file = m.temp().WriteFile("drives/E/a.txt", "hello");
  ASSERT_EQ(setxattr(file.c_str(), "user.Zone.Identifier", "[Zone]", 6, 0), 0);

  // Elsewhere than on ntfs-3g only the main data is there.
  auto plain = OpenBackupStreams(m.machine(), "E:\\A.TXT");
  ASSERT_TRUE(plain);
  EXPECT_EQ(ReadAll(*plain), Header(BACKUP_DATA, 5, "") + "hello");

  NtfsStreamCalls ntfs;
  auto source = OpenBackupStreams(m.machine(), "E:\\a.txt", ntfs);
  ASSERT_TRUE(source);
  EXPECT_EQ(ReadAll(*source), Header(BACKUP_DATA, 5, "") + "hello" +
                                  Header(BACKUP_ALTERNATE_DATA, 6, ":Zone.Identifier:$DATA") +
                                  "[Zone]");

  // Skipping moves over data without reading it and stops at the end.
  source = OpenBackupStreams(m.machine(), "E:\\a.txt", ntfs);
  EXPECT_TRUE(source->Skip(20 + 5));
  char kind[4];
  EXPECT_EQ(source->Read(kind, 4), 4);
  EXPECT_EQ(std::string(kind, 4), Le(BACKUP_ALTERNATE_DATA, 4));
  EXPECT_FALSE(source->Skip(1000));

  // A folder has no main data, only its named streams.
  const std::string folder = m.temp().MakeDir("drives/E/Dir");
  ASSERT_EQ(setxattr(folder.c_str(), "user.s", "", 0, 0), 0);
  auto dir = OpenBackupStreams(m.machine(), "E:\\Dir", ntfs);
  ASSERT_TRUE(dir);
  EXPECT_EQ(ReadAll(*dir), Header(BACKUP_ALTERNATE_DATA, 0, ":s:$DATA"));
}

TEST(BackupStreamsTest, LinksSpecialFilesAndOtherVolumesAreRefused) {
  TestMachine m({{'E', DRIVE_REMOVABLE}});
  const std::string file = m.temp().WriteFile("drives/E/a.txt", "x");
  ASSERT_EQ(setxattr(file.c_str(), "user.s", "1", 1, 0), 0);
  ASSERT_EQ(symlink(file.c_str(), m.Native('E', "link").c_str()), 0);
  ASSERT_EQ(mkfifo(m.Native('E', "fifo").c_str(), 0600), 0);
  NtfsStreamCalls ntfs;
  EXPECT_FALSE(OpenBackupStreams(m.machine(), "E:\\link", ntfs));
  EXPECT_FALSE(OpenBackupStreams(m.machine(), "E:\\fifo", ntfs));
  EXPECT_FALSE(OpenBackupStreams(m.machine(), "E:\\missing", ntfs));
  EXPECT_FALSE(DeleteAlternateStream(m.machine(), "E:\\link", "s", ntfs));

  // Off ntfs-3g a user.* attribute is no stream and is never deleted as one.
  EXPECT_FALSE(DeleteAlternateStream(m.machine(), "E:\\a.txt", "s"));
  EXPECT_EQ(errno, ENOTSUP);
  EXPECT_FALSE(DeleteAlternateStream(m.machine(), "E:\\a.txt", "", ntfs));
  EXPECT_FALSE(DeleteAlternateStream(m.machine(), "E:\\a.txt", "other", ntfs));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(getxattr(file.c_str(), "user.s", nullptr, 0), 1);
  EXPECT_TRUE(DeleteAlternateStream(m.machine(), "E:\\a.txt", "s", ntfs));
  EXPECT_LT(getxattr(file.c_str(), "user.s", nullptr, 0), 0);
}

}  // namespace
}  // namespace tvx
