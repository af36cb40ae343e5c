/*
 * Tests file operations on the drives of a test machine, where Windows-style paths such as
 * E:\a.txt map to folders under a temporary directory. The FilesTest fixture gives a fixed drive
 * C, a removable drive E and a separate folder off every drive. Each test checks that links, '..'
 * steps, FIFOs, other mounts and swapped folders never let an operation act outside the object it
 * was aimed at. Other tests cover reads, writes, copies, moves, deletes and the current folder.
 * They also cover deletes scheduled for the next start through the registry value
 * PendingFileRenameOperations.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

#include "platform/attributes.h"
#include "platform/find.h"
#include "platform/machine.h"
#include "platform/pending_delete.h"
#include "platform/registry.h"
#include "support/temp_dir.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::TempDir;
using testing::TestMachine;

// Uses lstat, so a link counts as existing whatever it points to.
bool Exists(const std::string& native) {
  struct stat st {};
  return lstat(native.c_str(), &st) == 0;
}

// When lstat fails, the zeroed stat is left as it was, giving inode 0.
ino_t Inode(const std::string& native) {
  struct stat st {};
  lstat(native.c_str(), &st);
  return st.st_ino;
}

class FilesTest : public ::testing::Test {
 protected:
  Machine& machine() { return test_.machine(); }
  // E gives the native path of a place on drive E. Write creates a file under drives/E in the
  // temporary folder and returns its native path.
  std::string E(std::string_view relative) const { return test_.Native('E', relative); }
  std::string Write(std::string_view relative, std::string_view content) {
    return test_.temp().WriteFile("drives/E/" + std::string(relative), content);
  }

  TestMachine test_{{{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}}};
  TempDir outside_;
};

// A hostile drive links to files of the machine: every operation acts on the link itself.
TEST_F(FilesTest, LinkOutOfTheDriveIsNeverFollowed) {
  std::string secret = outside_.WriteFile("secret.txt", "owner's data");
  test_.temp().MakeDir("drives/E");
  ASSERT_EQ(symlink(secret.c_str(), E("link.txt").c_str()), 0);
  ASSERT_EQ(symlink(outside_.path().c_str(), E("linkdir").c_str()), 0);

  // The file link is itself a file entry, so FileExists holds, while the folder link is not a
  // directory. Every call below that would open, copy, create or change the link's target fails.
  EXPECT_TRUE(FileExists(machine(), "E:\\link.txt"));
  EXPECT_FALSE(DirectoryExists(machine(), "E:\\linkdir"));
  EXPECT_FALSE(OpenFileForRead(machine(), "E:\\link.txt"));
  EXPECT_FALSE(ReadWholeFile(machine(), "E:\\link.txt"));
  EXPECT_FALSE(CopyFile(machine(), "E:\\link.txt", "E:\\copy.txt", false));
  EXPECT_FALSE(Exists(E("copy.txt")));
  EXPECT_FALSE(CreateFileForWrite(machine(), "E:\\link.txt"));
  EXPECT_FALSE(SetFileAttributes(machine(), "E:\\link.txt", FILE_ATTRIBUTE_READONLY));

  // Through the folder link: nothing outside is read, written or deleted.
  EXPECT_FALSE(ReadWholeFile(machine(), "E:\\linkdir\\secret.txt"));
  EXPECT_FALSE(WriteWholeFile(machine(), "E:\\linkdir\\new.txt", "x"));
  EXPECT_FALSE(DeleteFile(machine(), "E:\\linkdir\\secret.txt"));
  EXPECT_FALSE(RemoveTree(machine(), "E:\\linkdir"));
  EXPECT_FALSE(Exists(outside_ / "new.txt"));

  // Deleting removes the links themselves, file link and folder link alike, and leaves the outside
  // file as it was.
  EXPECT_TRUE(DeleteFile(machine(), "E:\\link.txt"));
  EXPECT_TRUE(DeleteFile(machine(), "E:\\linkdir"));
  EXPECT_FALSE(Exists(E("link.txt")));
  EXPECT_EQ(outside_.ReadFile("secret.txt"), "owner's data");
}

TEST_F(FilesTest, PathsNeverLeaveTheDrive) {
  std::string secret = outside_.WriteFile("secret.txt", "keep");
  test_.temp().MakeDir("drives/E/sub");
  UniqueFd root(open(E("").c_str(), O_PATH | O_DIRECTORY));
  // Whatever a caller passes below a drive root, ".." stops at it.
  std::string escape = "sub/../../../../" + secret.substr(1);
  errno = 0;
  // Beneath refuses the path and sets errno to EXDEV.
  EXPECT_FALSE(FilePlace::Beneath(root.get(), escape, ""));
  EXPECT_EQ(errno, EXDEV);
  EXPECT_EQ(GetFileAttributes(machine(), "E:\\..\\..\\secret.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(DeleteFile(machine(), "E:\\sub\\..\\..\\secret.txt"));
  // The drive root itself cannot be deleted, moved or removed.
  EXPECT_FALSE(RemoveTree(machine(), "E:\\"));
  EXPECT_FALSE(RemoveFolder(machine(), "E:\\sub\\.."));
  EXPECT_FALSE(MoveFile(machine(), "E:\\", "E:\\sub\\x", false));
  EXPECT_TRUE(Exists(secret));
  // E:\sub\.. resolves to the drive root itself, which still exists.
  EXPECT_TRUE(DirectoryExists(machine(), "E:\\sub\\.."));
}

TEST(FilesSystemDriveTest, DriveAtTheRootFollowsAbsoluteFolderLinksLikeTheSystem) {
  TempDir dir;
  dir.WriteFile("real/f.txt", "x");
  ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "abs").c_str()), 0);
  HostConfig config;
  // Drive C is mapped to the native root /, where a folder link in the middle of a path is
  // followed.
  config.drives.push_back({'C', DRIVE_FIXED, "/"});
  Machine machine(config);
  EXPECT_TRUE(FileExists(machine, dir / "abs/f.txt"));
  EXPECT_FALSE(DirectoryExists(machine, dir / "abs")) << "the last component is still the link";
}

TEST_F(FilesTest, FifoIsNeverOpenedForReading) {
  test_.temp().MakeDir("drives/E");
  ASSERT_EQ(mkfifo(E("pipe.exe").c_str(), 0644), 0);
  // The attempts run on another thread, so an open that blocks on the FIFO waiting for a writer
  // cannot hang the test. The main thread waits up to 10 seconds.
  auto attempt = std::async(std::launch::async, [this] {
    bool opened = OpenFileForRead(machine(), "E:\\pipe.exe").valid();
    bool read = ReadWholeFile(machine(), "E:\\pipe.exe").has_value();
    bool copied = CopyFile(machine(), "E:\\pipe.exe", "E:\\copy.exe", false);
    bool written = CreateFileForWrite(machine(), "E:\\pipe.exe").valid();
    return opened || read || copied || written;
  });
  if (attempt.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Release the blocked open so the test ends with a failure instead of hanging.
    int unblock = open(E("pipe.exe").c_str(), O_RDWR | O_NONBLOCK);
    FAIL() << "opening the FIFO blocked";
    close(unblock);
  }
  EXPECT_FALSE(attempt.get());
  // A FIFO is not a file to FileExists, and ListFolder lists it with the kind kOther.
  EXPECT_FALSE(FileExists(machine(), "E:\\pipe.exe"));
  EXPECT_EQ(ListFolder(machine(), "E:\\").at(0).kind, EntryKind::kOther);
}

TEST_F(FilesTest, WriteReadCreateAndSizes) {
  ASSERT_TRUE(WriteWholeFile(machine(), "E:\\a.txt", "first"));
  // The name is matched without regard to case, and the limit of 3 caps the read at the first
  // three bytes.
  EXPECT_EQ(ReadWholeFile(machine(), "E:\\A.TXT"), "first");
  EXPECT_EQ(ReadWholeFile(machine(), "E:\\a.txt", 3), "fir");

  // A rewrite keeps the file's mode and its hidden mark.
  chmod(E("a.txt").c_str(), 0640);
  ASSERT_TRUE(SetFileAttributes(machine(), "E:\\a.txt", FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(WriteWholeFile(machine(), "E:\\a.txt", "second"));
  EXPECT_EQ(test_.temp().ReadFile("drives/E/a.txt"), "second");
  EXPECT_EQ(GetFileAttributes(machine(), "E:\\a.txt"), FILE_ATTRIBUTE_HIDDEN);
  struct stat st {};
  lstat(E("a.txt").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  UniqueFd fd = CreateFileForWrite(machine(), "E:\\a.txt");
  ASSERT_TRUE(fd);
  EXPECT_EQ(FileSize(machine(), "E:\\a.txt"), 0) << "an existing file is emptied";
  // 5ull << 30 is 5 × 2^30 = 5368709120 bytes, beyond 32 bits, so FileSize must carry it as a
  // 64-bit value.
  const uint64_t big = 5ull << 30;  // sparse: no disk space used
  ASSERT_TRUE(SetFileSize(fd.get(), big));
  EXPECT_EQ(FileSize(machine(), "E:\\a.txt"), static_cast<int64_t>(big));
  // A missing path reports -1, and a folder reports 0.
  EXPECT_EQ(FileSize(machine(), "E:\\missing.txt"), -1);
  ASSERT_TRUE(CreateFolder(machine(), "E:\\Folder"));
  EXPECT_EQ(FileSize(machine(), "E:\\Folder"), 0);
  EXPECT_TRUE(DirectoryExists(machine(), "E:\\folder"));
  EXPECT_FALSE(FileExists(machine(), "E:\\folder"));
  EXPECT_FALSE(CreateFileForWrite(machine(), "E:\\Folder"));
  auto names = ListFolder(machine(), "E:\\");
  // rfind at position 0 tests for the .tvx- prefix, so no helper file with that prefix may show up
  // in the listing.
  for (const FindData& entry : names) EXPECT_EQ(entry.name.rfind(".tvx-", 0), std::string::npos);
}

TEST_F(FilesTest, CopyFileOverwritesOnlyWhenAsked) {
  Write("src.exe", "new");
  Write("dst.exe", "old");
  chmod(E("src.exe").c_str(), 0750);
  ASSERT_TRUE(SetFileAttributes(machine(), "E:\\src.exe", FILE_ATTRIBUTE_HIDDEN));

  errno = 0;
  // With the last argument true, the copy fails when the target exists, sets errno to EEXIST and
  // leaves the target unchanged.
  EXPECT_FALSE(CopyFile(machine(), "E:\\src.exe", "E:\\dst.exe", true));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(test_.temp().ReadFile("drives/E/dst.exe"), "old");

  // Copied over the existing file, the result takes the source's content, its hidden mark and its
  // mode 0750.
  ASSERT_TRUE(CopyFile(machine(), "E:\\src.exe", "E:\\dst.exe", false));
  EXPECT_EQ(test_.temp().ReadFile("drives/E/dst.exe"), "new");
  EXPECT_EQ(GetFileAttributes(machine(), "E:\\dst.exe"), FILE_ATTRIBUTE_HIDDEN);
  struct stat st {};
  lstat(E("dst.exe").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0750u);

  // Onto a link: the link is replaced, its target stays as it was.
  std::string target = outside_.WriteFile("target", "keep");
  ASSERT_EQ(symlink(target.c_str(), E("linked.exe").c_str()), 0);
  ASSERT_TRUE(CopyFile(machine(), "E:\\src.exe", "E:\\linked.exe", false));
  EXPECT_EQ(outside_.ReadFile("target"), "keep");
  EXPECT_EQ(ReadWholeFile(machine(), "E:\\linked.exe"), "new");

  // Never over a folder, and into a native folder off every drive as well.
  test_.temp().MakeDir("drives/E/folder");
  EXPECT_FALSE(CopyFile(machine(), "E:\\src.exe", "E:\\folder", false));
  ASSERT_TRUE(CopyFile(machine(), "E:\\src.exe", outside_ / "copy.exe", true));
  EXPECT_EQ(outside_.ReadFile("copy.exe"), "new");
  // The four entries are src.exe, dst.exe, linked.exe and folder.
  EXPECT_EQ(ListFolder(machine(), "E:\\").size(), 4u) << "no temporary file is left behind";
}

TEST_F(FilesTest, DeleteAndMove) {
  Write("ro.txt", "x");
  Write("a.txt", "x");
  test_.temp().WriteFile("drives/E/tree/sub/deep.txt", "x");
  std::string keep = outside_.WriteFile("keep.txt", "x");
  ASSERT_EQ(symlink(outside_.path().c_str(), E("tree/sub/out").c_str()), 0);
  ASSERT_TRUE(SetFileAttributes(machine(), "E:\\tree\\sub\\deep.txt",
                                FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));

  // Read-only files are deleted once their attributes are cleared, as on Windows.
  ASSERT_TRUE(SetFileAttributes(machine(), "E:\\ro.txt", FILE_ATTRIBUTE_READONLY));
  // While the file is read-only, the delete fails with EACCES. After the clear it succeeds once,
  // then fails because the file is gone.
  errno = 0;
  EXPECT_FALSE(DeleteFile(machine(), "E:\\ro.txt"));
  EXPECT_EQ(errno, EACCES);
  ASSERT_TRUE(SetFileAttributes(machine(), "E:\\ro.txt", 0));
  EXPECT_TRUE(DeleteFile(machine(), "E:\\ro.txt"));
  EXPECT_FALSE(DeleteFile(machine(), "E:\\ro.txt"));

  EXPECT_FALSE(DeleteFile(machine(), "E:\\tree")) << "a folder is not a file";
  EXPECT_FALSE(RemoveFolder(machine(), "E:\\tree")) << "not empty";

  errno = 0;
  // Moving onto the name of an existing folder fails with EEXIST rather than moving into it.
  EXPECT_FALSE(MoveFile(machine(), "E:\\a.txt", "E:\\tree", false));
  EXPECT_EQ(errno, EEXIST);
  ASSERT_TRUE(MoveFile(machine(), "E:\\a.txt", "E:\\tree\\b.txt", false));
  EXPECT_TRUE(FileExists(machine(), "E:\\tree\\b.txt"));

  // RemoveTree removes the read-only, hidden deep.txt as well, and removes the link out of the
  // tree as a link.
  EXPECT_TRUE(RemoveTree(machine(), "E:\\tree"));
  EXPECT_FALSE(Exists(E("tree")));
  EXPECT_TRUE(Exists(keep)) << "the tree's link was removed, not what it points to";
  ASSERT_TRUE(CreateFolder(machine(), "E:\\empty"));
  EXPECT_TRUE(RemoveFolder(machine(), "E:\\empty"));
}

// A file system mounted inside the tree (the user's other drive) is neither entered nor emptied.
// Runs in a child with a private mount namespace, so the machine's mounts never change.
TEST_F(FilesTest, RemoveTreeStopsAtAnotherMount) {
  Write("tree/a.txt", "x");
  test_.temp().MakeDir("drives/E/tree/mnt");
  // Exit status 77 marks a machine without mount namespaces and becomes a skip. Status 1 means one
  // of the four checks below failed.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A tmpfs is mounted on tree/mnt after / is made private, so the mount stays in the child's
    // namespace.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount("tmpfs", E("tree/mnt").c_str(), "tmpfs", 0, nullptr) != 0) {
      _exit(77);
    }
    int fd = open(E("tree/mnt/user.doc").c_str(), O_CREAT | O_WRONLY, 0644);
    close(fd);
    auto listed = ListFolder(machine(), "E:\\tree");
    bool marked = std::any_of(listed.begin(), listed.end(), [](const FindData& entry) {
      return entry.name == "mnt" && entry.is_mount_point;
    });
    bool removed = RemoveTree(machine(), "E:\\tree");
    bool kept = Exists(E("tree/mnt/user.doc"));
    bool sibling_gone = !Exists(E("tree/a.txt"));
    // Passes only if the listing marks mnt as a mount point, RemoveTree reports failure, the file
    // on the mount survives and the sibling a.txt is gone.
    _exit(marked && !removed && kept && sibling_gone ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(FilesTest, CurrentFolderInTheWindowsView) {
  test_.temp().MakeDir("drives/E/Work");
  char saved[4096];
  ASSERT_TRUE(getcwd(saved, sizeof(saved)));
  // The lowercase request E:\work sets the folder, and GetCurrentFolder reports the name as it is
  // on disk, E:\Work.
  ASSERT_TRUE(SetCurrentFolder(machine(), "E:\\work"));
  std::string current = GetCurrentFolder(machine());
  // The old folder is restored before any check, so a failing check cannot leave the process
  // inside the drive folder.
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_EQ(current, "E:\\Work");
  EXPECT_FALSE(SetCurrentFolder(machine(), "E:\\missing"));
}

TEST_F(FilesTest, PendingDeleteTakesOnlyTheSameFile) {
  Write("held.exe", "virus");
  Write("replaced.exe", "virus");
  Write("gone.exe", "virus");
  std::vector<std::string> records;
  for (const char* name : {"E:\\held.exe", "E:\\replaced.exe", "E:\\gone.exe"}) {
    // A record is taken for each of the three files while all of them are still in place.
    auto record = PendingDeleteRecord(machine(), name);
    ASSERT_TRUE(record) << name;
    records.push_back(*record);
  }
  records.push_back("\\??\\C:\\windows-style.exe");  // not ours: kept as it was

  // The user's own file now at the same path (another inode) is not the file we recorded.
  Write("user.exe", "the user's file");
  // replaced.exe now has another inode, and gone.exe no longer exists.
  ASSERT_EQ(rename(E("user.exe").c_str(), E("replaced.exe").c_str()), 0);
  unlink(E("gone.exe").c_str());

  // Only held.exe, still the recorded file, is deleted, and the replaced path's record leaves the
  // user's file alone. The vanished file's record is not kept. The record in another form comes
  // back unchanged.
  std::vector<std::string> kept = CarryOutPendingDeletes(records);
  EXPECT_FALSE(Exists(E("held.exe")));
  EXPECT_EQ(test_.temp().ReadFile("drives/E/replaced.exe"), "the user's file");
  EXPECT_EQ(kept, std::vector<std::string>{"\\??\\C:\\windows-style.exe"});
}

TEST_F(FilesTest, DeleteAtRestartGoesThroughTheRegistry) {
  Write("held.exe", "virus");
  ino_t inode = Inode(E("held.exe"));
  // Scheduling the same file twice leaves one record, and a missing file cannot be scheduled.
  ASSERT_TRUE(DeleteFileAtRestart(machine(), "E:\\held.exe"));
  ASSERT_TRUE(DeleteFileAtRestart(machine(), "E:\\held.exe"));
  EXPECT_FALSE(DeleteFileAtRestart(machine(), "E:\\missing.exe"));
  auto value = machine().registry().GetValue(RegRoot::kLocalMachine,
                                             "SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                                             "PendingFileRenameOperations");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->type, REG_MULTI_SZ);
  EXPECT_EQ(value->AsMulti().size(), 1u) << "one record per file";

  // The next start, in a new process with a new machine.
  Machine next(ParseHostFile(test_.host_file()));
  EXPECT_EQ(Inode(E("held.exe")), inode);
  RunPendingDeletes(next);
  EXPECT_FALSE(Exists(E("held.exe")));
  EXPECT_FALSE(next.registry().GetValue(RegRoot::kLocalMachine,
                                        "SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                                        "PendingFileRenameOperations"));
}

// Several processes scheduling at once: each one's record is in the list afterwards.
TEST_F(FilesTest, DeleteAtRestartKeepsEveryRecordOfProcessesSchedulingAtOnce) {
  constexpr int kProcesses = 8;
  constexpr int kFilesEach = 5;
  for (int p = 0; p < kProcesses; ++p) {
    for (int f = 0; f < kFilesEach; ++f) {
      Write("held" + std::to_string(p) + "-" + std::to_string(f) + ".exe", "virus");
    }
  }
  // The store is made before the processes start, as a running machine has it.
  ASSERT_TRUE(machine().registry().OpenKey(
      RegRoot::kLocalMachine, "SYSTEM\\CurrentControlSet\\Control\\Session Manager", true));
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Machine own(ParseHostFile(test_.host_file()));
      bool all = true;
      for (int f = 0; f < kFilesEach; ++f) {
        // The call comes before && all, so every file is still scheduled after one of them fails.
        all = DeleteFileAtRestart(
                  own, "E:\\held" + std::to_string(p) + "-" + std::to_string(f) + ".exe") &&
              all;
      }
      _exit(all ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto value = machine().registry().GetValue(RegRoot::kLocalMachine,
                                             "SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                                             "PendingFileRenameOperations");
  ASSERT_TRUE(value);
  // 8 processes × 5 files = 40 records, so no process's write may overwrite another's.
  EXPECT_EQ(value->AsMulti().size(), static_cast<size_t>(kProcesses * kFilesEach));
}

// A judged file is reached only as the object judged: a folder on its way swapped for a link,
// the file swapped for another, or its folder for another folder, lead nowhere.
TEST_F(FilesTest, AJudgedPlaceIsTheObjectJudgedOrNone) {
  struct Case {
    std::string name;
    std::function<void()> swap;
    bool reached;
  };
  const std::string victim = Write("Other/x/Holiday.exe", "another owner's file");
  // Each swap moves the judged object aside under a .judged name and puts something else at its
  // path.
  auto swap_folder_for_link = [&] {
    std::filesystem::rename(E("Users/x"), E("Users/x.judged"));
    std::filesystem::create_directory_symlink("../Other/x", E("Users/x"));
  };
  // Even a link that leads to the very folder judged is not followed.
  auto link_to_the_judged_folder = [&] {
    std::filesystem::rename(E("Users/x"), E("Users/x.judged"));
    std::filesystem::create_directory_symlink("x.judged", E("Users/x"));
  };
  auto swap_upper_folder_for_link = [&] {
    std::filesystem::rename(E("Users"), E("Users.judged"));
    std::filesystem::create_directory_symlink("Other", E("Users"));
  };
  auto swap_file = [&] {
    std::filesystem::rename(E("Users/x/Holiday.exe"), E("Users/x/Holiday.judged"));
    Write("Users/x/Holiday.exe", "another file now");
  };
  auto swap_folder_for_folder = [&] {
    std::filesystem::rename(E("Users/x"), E("Users/x.judged"));
    Write("Users/x/Holiday.exe", "a new folder's file");
  };
  const Case cases[] = {
      {"unchanged", [] {}, true},
      {"folder swapped for a link", swap_folder_for_link, false},
      {"folder swapped for a link to itself", link_to_the_judged_folder, false},
      {"upper folder swapped for a link", swap_upper_folder_for_link, false},
      {"file swapped", swap_file, false},
      {"folder swapped for another folder", swap_folder_for_folder, false},
  };
  for (const Case& c : cases) {
    // Each case rebuilds Users/x/Holiday.exe from nothing, so one swap cannot affect the next.
    std::filesystem::remove_all(E("Users"));
    std::filesystem::remove_all(E("Users.judged"));
    const std::string judged_file = Write("Users/x/Holiday.exe", "worm");
    UniqueFd folder(open(E("Users/x").c_str(), O_PATH | O_DIRECTORY));
    // The identity is taken through the open folder and the file's inode, before the swap happens.
    std::optional<FileIdentity> identity = IdentityInFolder(folder.get(), Inode(judged_file));
    ASSERT_TRUE(identity) << c.name;
    c.swap();
    // Judged succeeds only in the unchanged case, and then the file is deleted through the place
    // it found.
    std::optional<FilePlace> place = FilePlace::Judged(machine(), judged_file, *identity);
    EXPECT_EQ(place.has_value(), c.reached) << c.name;
    if (place) {
      EXPECT_TRUE(DeleteFileAt(machine(), *place)) << c.name;
    }
    // Whatever the case, the other owner's file under Other is never reached.
    EXPECT_EQ(test_.temp().ReadFile("drives/E/Other/x/Holiday.exe"), "another owner's file")
        << c.name;
  }
  EXPECT_TRUE(Exists(victim));
}

}  // namespace
}  // namespace tvx
