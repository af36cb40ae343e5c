/*
 * Tests how DOS attributes are read and stored, relative to a directory descriptor, on different
 * file systems. Depending on the volume type the store is the FAT ioctl word, an NTFS driver's own
 * xattr, or the Samba user.DOSATTRIB xattr, and READONLY also maps onto a file's write bits.
 * FakeCalls implements AttributeCalls with in-memory maps keyed by inode and a chosen type, so
 * each store can be tested on an ordinary temporary directory. Calls without a calls argument use
 * the real system. Further tests cover the error text and attributes persisting through a
 * machine's host file.
 */
#include "platform/attributes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/fd.h"
#include "platform/machine.h"
#include "support/temp_dir.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::TempDir;
using testing::TestMachine;

// Values FakeCalls reports from FileSystemType so the attribute code picks the store for that
// volume type.
constexpr int64_t kMsdos = 0x4d44;
constexpr int64_t kExfat = 0x2011BAB0;
constexpr int64_t kFuse = 0x65735546;
constexpr int64_t kNtfs3 = 0x7366746e;
constexpr int64_t kExt4 = 0xEF53;

// Plays a volume of one file system type: the FAT ioctl word and the xattrs live in maps keyed
// by inode, as the driver would keep them.
class FakeCalls : public AttributeCalls {
 public:
  // With has_fat_ioctls false both FAT calls fail with ENOTTY, as on the exFAT volume in the
  // no-store test.
  explicit FakeCalls(int64_t type, bool has_fat_ioctls = true)
      : type_(type), fat_ioctls_(has_fat_ioctls) {}

  int64_t FileSystemType(int) const override { return type_; }
  // An inode never set reads as 0, because operator[] inserts a default entry; this is why fat_ is
  // mutable.
  int GetFatAttributes(int fd, uint32_t* attributes) const override {
    if (!fat_ioctls_) return Fail(ENOTTY);
    *attributes = fat_[Inode(fd)];
    return 0;
  }
  int SetFatAttributes(int fd, uint32_t attributes) const override {
    if (!fat_ioctls_) return Fail(ENOTTY);
    fat_[Inode(fd)] = attributes;
    return 0;
  }
  ssize_t GetXattr(int fd, const char* name, void* value, size_t size) const override {
    auto it = xattrs_.find({Inode(fd), name});
    // FUSE reports ENODATA (no value stored) for a missing name, while other types report ENOTSUP.
    // A buffer too small gives ERANGE; otherwise the value's length is returned.
    if (it == xattrs_.end()) return Fail(type_ == kFuse ? ENODATA : ENOTSUP);
    if (it->second.size() > size) return Fail(ERANGE);
    std::memcpy(value, it->second.data(), it->second.size());
    return static_cast<ssize_t>(it->second.size());
  }
  int SetXattr(int fd, const char* name, const void* value, size_t size) const override {
    // Only FUSE and ntfs3 accept xattr writes, so on ext4 or exFAT no xattr store is available.
    if (type_ != kFuse && type_ != kNtfs3) return Fail(ENOTSUP);
    xattrs_[{Inode(fd), name}].assign(static_cast<const char*>(value), size);
    return 0;
  }

  void Put(const std::string& path, const char* name, std::string value) {
    struct stat st {};
    stat(path.c_str(), &st);
    xattrs_[{st.st_ino, name}] = std::move(value);
  }
  std::string Xattr(const std::string& path, const char* name) const {
    struct stat st {};
    stat(path.c_str(), &st);
    auto it = xattrs_.find({st.st_ino, name});
    return it == xattrs_.end() ? "<none>" : it->second;
  }
  uint32_t Fat(const std::string& path) const {
    struct stat st {};
    stat(path.c_str(), &st);
    return fat_[st.st_ino];
  }

 private:
  // Sets errno and returns -1, the way a failing system call does.
  static int Fail(int error) {
    errno = error;
    return -1;
  }
  static ino_t Inode(int fd) {
    struct stat st {};
    fstat(fd, &st);
    return st.st_ino;
  }

  int64_t type_;
  bool fat_ioctls_;
  // Mutable because the AttributeCalls overrides are const but must record writes.
  mutable std::map<ino_t, uint32_t> fat_;
  mutable std::map<std::pair<ino_t, std::string>, std::string> xattrs_;
};

class AttributesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.WriteFile("f.txt", "x");
    folder_ = dir_.MakeDir("sub");
    // Every attribute call in these tests names its file relative to this O_PATH descriptor on the
    // temporary directory.
    fd_.Reset(open(dir_.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  // lstat reports a link's own mode rather than its target's; the mask keeps only the permission
  // bits.
  mode_t Mode(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
  }

  TempDir dir_;
  std::string file_;
  std::string folder_;
  UniqueFd fd_;
};

TEST_F(AttributesTest, FatVolumeKeepsTheWordInTheIoctl) {
  FakeCalls fat(kMsdos);
  ASSERT_TRUE(SetAttributesAt(fd_.get(), "f.txt",
                              FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NORMAL,
                              fat));
  ASSERT_TRUE(SetAttributesAt(fd_.get(), "sub", FILE_ATTRIBUTE_HIDDEN, fat));
  // HIDDEN|SYSTEM gives 0x06 and NORMAL is dropped next to other bits. The folder gets 0x12,
  // HIDDEN 0x02 plus DIRECTORY 0x10.
  EXPECT_EQ(fat.Fat(file_), 0x06u);
  EXPECT_EQ(fat.Fat(folder_), 0x12u);
  EXPECT_EQ(GetAttributesAt(fd_.get(), "f.txt", fat), 0x06u);
  EXPECT_EQ(GetAttributesAt(fd_.get(), "sub", fat), 0x12u);
  // The FAT driver turns READONLY into the mode itself: nothing is changed beside it.
  ASSERT_TRUE(SetAttributesAt(fd_.get(), "f.txt", FILE_ATTRIBUTE_READONLY, fat));
  EXPECT_EQ(Mode(file_) & 0200, 0200u);
  EXPECT_EQ(fat.Xattr(file_, "user.DOSATTRIB"), "<none>");
}

TEST_F(AttributesTest, NtfsDriversKeepTheirOwnBits) {
  struct Case {
    const char* what;
    int64_t type;
    const char* xattr;
    std::string before;  // the driver's value before we set HIDDEN
    std::string after;
  };
  const Case cases[] = {
      // ntfs-3g: the whole word, big-endian; compressed (0x800) and archive stay/go as asked.
      {"ntfs-3g", kFuse, "system.ntfs_attrib_be", std::string("\0\0\x08\x20", 4),
       std::string("\0\0\x08\x02", 4)},
      {"ntfs3", kNtfs3, "system.dos_attrib", std::string("\x21", 1), std::string("\x02", 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeCalls ntfs(c.type);
    ntfs.Put(file_, c.xattr, c.before);
    // ntfs-3g's word 0x0820 reads as ARCHIVE alone, and setting HIDDEN writes 0x0802, keeping the
    // 0x800 bit. ntfs3's 0x21 reads as ARCHIVE|READONLY, and the same set writes 0x02.
    EXPECT_EQ(GetAttributesAt(fd_.get(), "f.txt", ntfs),
              c.type == kFuse ? FILE_ATTRIBUTE_ARCHIVE
                              : FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(SetAttributesAt(fd_.get(), "f.txt", FILE_ATTRIBUTE_HIDDEN, ntfs));
    EXPECT_EQ(ntfs.Xattr(file_, c.xattr), c.after);
    EXPECT_EQ(GetAttributesAt(fd_.get(), "f.txt", ntfs), FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(ntfs.Xattr(file_, "user.DOSATTRIB"), "<none>");
  }
}

TEST_F(AttributesTest, FuseVolumeWithoutNtfsAttributesUsesSambaXattr) {
  FakeCalls fuse(kFuse);
  // On FUSE the ntfs-3g xattr is absent (ENODATA), so the Samba xattr is written, holding the word
  // as hex text.
  ASSERT_TRUE(SetAttributesAt(fd_.get(), "f.txt", FILE_ATTRIBUTE_HIDDEN, fuse));
  EXPECT_EQ(fuse.Xattr(file_, "user.DOSATTRIB"), "0x2");
}

TEST_F(AttributesTest, NoStoreFailsAndSaysSoButCanStillClearReadOnly) {
  const FakeCalls no_store[] = {FakeCalls(kExfat, false), FakeCalls(kExt4)};
  for (const FakeCalls& calls : no_store) {
    // Each pass resets the mode, because the previous pass left the file at 0644.
    chmod(file_.c_str(), 0444);
    // Cleared so the check reads only what SetAttributesAt set.
    errno = 0;
    EXPECT_FALSE(SetAttributesAt(fd_.get(), "f.txt", FILE_ATTRIBUTE_HIDDEN, calls));
    EXPECT_EQ(AttributeErrorText(errno), "cannot store DOS attributes on this file system");
    EXPECT_EQ(Mode(file_), 0444u) << "a refused change leaves the file as it was";
    // Clearing everything needs no store: the file becomes writable (and so deletable).
    EXPECT_TRUE(SetAttributesAt(fd_.get(), "f.txt", 0, calls));
    EXPECT_EQ(Mode(file_), 0644u);
    EXPECT_EQ(GetAttributesAt(fd_.get(), "f.txt", calls), FILE_ATTRIBUTE_NORMAL);
  }
}

TEST_F(AttributesTest, SambaXattrOnDiskAndTheWriteBits) {
  ASSERT_TRUE(
      SetAttributesAt(fd_.get(), "f.txt",
                      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  char value[32] = {};
  ssize_t n = getxattr(file_.c_str(), "user.DOSATTRIB", value, sizeof(value));
  // READONLY|HIDDEN|ARCHIVE is 0x01|0x02|0x20, stored as the text "0x23". A failed getxattr (n <
  // 0) builds an empty string instead of a negative length.
  EXPECT_EQ(std::string(value, n > 0 ? static_cast<size_t>(n) : 0), "0x23");
  EXPECT_EQ(Mode(file_) & 0222, 0u) << "read-only clears the write bits";
  ASSERT_TRUE(SetAttributesAt(fd_.get(), "f.txt", FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(Mode(file_) & 0200, 0200u) << "clearing it gives the owner write access back";
  EXPECT_EQ(GetAttributesAt(fd_.get(), "f.txt"), FILE_ATTRIBUTE_HIDDEN);

  // A folder's read-only is a mark only: its mode stays, so it can still be filled and removed.
  mode_t folder_mode = Mode(folder_);
  ASSERT_TRUE(SetAttributesAt(fd_.get(), "sub", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(Mode(folder_), folder_mode);
  EXPECT_EQ(GetAttributesAt(fd_.get(), "sub"),
            FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);

  // A file without write bits reads as read-only even with nothing stored.
  std::string plain = dir_.WriteFile("plain.txt", "x");
  chmod(plain.c_str(), 0444);
  EXPECT_EQ(GetAttributesAt(fd_.get(), "plain.txt"), FILE_ATTRIBUTE_READONLY);
}

TEST_F(AttributesTest, ReadsBothSambaForms) {
  struct Case {
    std::string stored;
    uint32_t expected;
  };
  // The newer NDR blob: the hex text, NUL, then version and binary info.
  std::string blob("0x22\0\x03\0\0\0\x22\0\0\0", 13);
  const Case cases[] = {
      {"0x22", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
      {std::string("0x6\0", 4), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
      {blob, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
      {"junk", FILE_ATTRIBUTE_NORMAL},
      {"0x", FILE_ATTRIBUTE_NORMAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_EQ(setxattr(file_.c_str(), "user.DOSATTRIB", c.stored.data(), c.stored.size(), 0), 0);
    EXPECT_EQ(GetAttributesAt(fd_.get(), "f.txt"), c.expected);
  }
}

TEST_F(AttributesTest, LinkCarriesNoAttributesAndItsTargetIsUntouched) {
  TempDir elsewhere;
  std::string target = elsewhere.WriteFile("target.txt", "keep");
  ASSERT_EQ(symlink(target.c_str(), (dir_ / "link").c_str()), 0);
  // Through a symbolic link nothing is read, and setting fails with ELOOP. Neither the target's
  // mode nor its xattrs change.
  EXPECT_EQ(GetAttributesAt(fd_.get(), "link"), FILE_ATTRIBUTE_NORMAL);
  errno = 0;
  EXPECT_FALSE(SetAttributesAt(fd_.get(), "link", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(Mode(target), 0644u);
  EXPECT_LT(getxattr(target.c_str(), "user.DOSATTRIB", nullptr, 0), 0);
}

TEST(AttributesMachineTest, PersistAcrossMachines) {
  TestMachine test({{'E', DRIVE_REMOVABLE}});
  test.temp().WriteFile("drives/E/Photos/a.jpg", "x");
  // The drive path is matched case-insensitively: "photos" reaches the folder written as Photos. A
  // Machine parsed later from the host file sees the same bits, while the child file and a missing
  // path do not inherit them.
  ASSERT_TRUE(SetFileAttributes(test.machine(), "E:\\photos",
                                FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  Machine later(ParseHostFile(test.host_file()));
  EXPECT_EQ(GetFileAttributes(later, "E:\\Photos"),
            FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  EXPECT_EQ(GetFileAttributes(later, test.Native('E', "Photos/a.jpg")), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributes(later, "E:\\missing"), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace tvx
