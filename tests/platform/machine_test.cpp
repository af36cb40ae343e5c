/*
 * Tests the Machine that maps Windows drive letters onto native folders. ParseHostFile reads the
 * host INI file into a HostConfig and rejects bad lines, naming the file and line. A Machine built
 * from that config answers the drive mask, drive types and readiness, and ReadMountTable with
 * AssignDriveLetters derives drives from a mount table. Resolve, ToNative and ToWindows translate
 * paths both ways, with NameToWindows and NameToNative swapping characters Windows forbids for
 * private-use characters. The last tests check where the temporary folder is placed, its mode and
 * its owner.
 */
#include "platform/machine.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "base/error.h"
#include "platform/drive_detect.h"
#include "support/temp_dir.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::TempDir;
using testing::TestMachine;

// These are the UTF-8 bytes NameToWindows puts in place of '*' and '\', so tests can write
// Windows-view names that hold them.
const std::string kStar = "\xEF\x80\xAA";       // U+F02A, '*' in a Windows-view name
const std::string kBackslash = "\xEF\x81\x9C";  // U+F05C, '\'

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // The old value is remembered only if one was set, so the destructor can tell restoring from
  // removing.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the caller's pointer is kept, so the name must outlive the object; string literals are
  // passed here.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(HostFileTest, ReadsEverySection) {
  TempDir dir;
  // The text uses CRLF line ends, a ';' comment line, a lower-case drive letter, spaces around
  // values, a trailing ';' comment and an unknown section; the parser must accept all of them.
  std::string path =
      dir.WriteFile("host.ini",
                    "\xEF\xBB\xBF; station layout\r\n"
                    "[Drives]\r\n"
                    "c = Fixed , /srv/station/c/  ; the system drive\r\n"
                    "E=removable,/media/usb0,mount\r\n"
                    "[Folders]\r\n"
                    "Temp=C:\\Temp\\\r\n"
                    "ProgramFiles=C:/Programs\r\n"
                    "[Registry]\r\nMachine=/var/x/m.db\r\nUser=/var/x/u.db\r\n"
                    "[Unknown]\r\nwhatever\r\n"
                    "[System]\r\nLanguageId=0x0804\r\n"
                    "[Policy]\r\nModprobeDir=/x/modprobe.d\r\nUdevRulesDir=/x/rules.d\r\n"
                    "[Network]\r\nUploadUrl=https://example.org/upload/Softupload.asp\r\n");
  HostConfig config = ParseHostFile(path);
  EXPECT_EQ(config.source, path);
  // Listing drives in [Drives] turns drive detection off.
  EXPECT_FALSE(config.detect_drives);
  ASSERT_EQ(config.drives.size(), 2u);
  EXPECT_EQ(config.drives[0].letter, 'C');
  EXPECT_EQ(config.drives[0].type, DRIVE_FIXED);
  // The letter 'c' comes back upper-cased, and the trailing slash of the folder is dropped.
  EXPECT_EQ(config.drives[0].native_root, "/srv/station/c");
  EXPECT_FALSE(config.drives[0].needs_mount);
  EXPECT_EQ(config.drives[1].type, DRIVE_REMOVABLE);
  EXPECT_TRUE(config.drives[1].needs_mount);
  // Backslashes and forward slashes both end as backslashes, with no trailing one. WindowsFolder
  // was not given and defaults to C:\Windows.
  EXPECT_EQ(config.temp_folder, "C:\\Temp");
  EXPECT_EQ(config.program_files_folder, "C:\\Programs");
  EXPECT_EQ(config.windows_folder, "C:\\Windows");
  EXPECT_EQ(config.machine_store, "/var/x/m.db");
  EXPECT_EQ(config.user_store, "/var/x/u.db");
  // 0x0804 is 2052, so the hex and decimal notations give the same id.
  EXPECT_EQ(config.language_id, 0x0804);
  EXPECT_EQ(config.modprobe_dir, "/x/modprobe.d");
  EXPECT_EQ(config.udev_rules_dir, "/x/rules.d");
  EXPECT_EQ(config.upload_url, "https://example.org/upload/Softupload.asp");

  EXPECT_EQ(ParseHostFile(dir.WriteFile("dec.ini", "[System]\nLanguageId=2052\n")).language_id,
            0x0804);
}

TEST(HostFileTest, MalformedLinesNameFileAndLine) {
  struct Case {
    std::string text;
    std::string message;  // after "<path>:"
  };
  const Case cases[] = {
      {"[Drives]\nC=fixed,/c\nE=floppy,/e\n", "3: unknown drive type 'floppy'"},
      {"[Drives]\nCD=fixed,/c\n", "2: 'CD' is not a drive letter"},
      {"[Drives]\n1=fixed,/c\n", "2: '1' is not a drive letter"},
      {"[Drives]\nC=fixed,srv/c\n", "2: the folder 'srv/c' is not an absolute native path"},
      {"[Drives]\nC=fixed,/srv/../etc\n", "2: the folder '/srv/../etc' contains '.' or '..'"},
      {"[Drives]\nC=fixed,/c\nc=fixed,/d\n", "3: C: is mapped twice"},
      {"[Drives]\nC fixed /c\n", "2: '=' is missing in 'C fixed /c'"},
      {"[Drives]\nC=fixed\n", "2: C: needs a native folder"},
      {"[Drives]\nE=removable,/e,automount\n", "2: unknown drive option 'automount'"},
      {"[Folders]\nTemp\n", "2: '=' is missing in 'Temp'"},
      {"[Folders]\nTemp=/tmp\n", "2: '\\tmp' is not a Windows path like C:\\Windows"},
      {"[Folders]\nTmp=C:\\Temp\n", "2: unknown folder 'Tmp'"},
      {"[Registry]\nMachine=machine.db\n",
       "2: the store 'machine.db' is not an absolute native path"},
      {"[Registry]\nSystem=/m.db\n", "2: unknown registry store 'System'"},
      // Drives that the scans and the cleaning would turn onto this machine itself.
      {"[Drives]\nE=removable,/\n",
       "2: E: on '/' would put the root folder of this machine on a drive"},
      {"[Drives]\nC=fixed,/c\nE=removable,//etc/\n",
       "3: E: on '/etc' would put the system folder /etc on a drive"},
      {"[Drives]\nC=fixed,/usr/share/c\n",
       "2: C: on '/usr/share/c' would put the system folder /usr on a drive"},
      {"[Drives]\nE=removable,/var\n",
       "2: E: on '/var' would put the system folder /var on a drive"},
      {"[Drives]\nE=removable,/srv/st\n[Registry]\nMachine=/srv/st/reg/m.db\n",
       "2: E: on '/srv/st' would put /srv/st/reg/m.db on a drive"},
      {"[Drives]\nC=fixed," TVX_BIN_DIR "\n",
       "2: C: on '" TVX_BIN_DIR "' would put " TVX_BIN_DIR " on a drive"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    // Every case overwrites the same host.ini, so the path prefix is the same in each message.
    std::string path = dir.WriteFile("host.ini", c.text);
    try {
      ParseHostFile(path);
      // This is reached only when ParseHostFile returned, meaning the bad line was accepted.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const Error& e) {
      // The whole text is compared, so the path prefix and the line number are checked along with
      // the reason.
      EXPECT_EQ(e.what(), path + ":" + c.message);
    }
  }
  // Lines that are no key=value outside the checked sections are ignored; drives below the
  // folders that hold drives, and other kinds of drive on the root, stay allowed.
  EXPECT_NO_THROW(ParseHostFile(dir.WriteFile("ok.ini", "[Other]\nno equals here\n")));
  // F=removable,/var/x is accepted although /var itself is refused, and a cdrom drive on '/' is
  // accepted where a removable one is not.
  EXPECT_NO_THROW(ParseHostFile(dir.WriteFile(
      "ok.ini", "[Drives]\nE=removable,/run/media/u/USB\nF=removable,/var/x\nR=cdrom,/\n")));
  // A folder that leads to the root through a link is refused as the root.
  const std::string link = dir / "root-link";
  ASSERT_EQ(symlink("/", link.c_str()), 0);
  // The link is followed before the check, so the message names '/' rather than the link's own
  // path.
  const std::string path = dir.WriteFile("link.ini", "[Drives]\nE=removable," + link + "\n");
  try {
    ParseHostFile(path);
    ADD_FAILURE() << "a link to the root was accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.what(),
              path + ":2: E: on '/' would put the root folder of this machine on a drive");
  }
  // A host file that does not exist throws Error as well.
  EXPECT_THROW(ParseHostFile(dir / "missing.ini"), Error);
}

TEST(MachineDrivesTest, TypesMaskAndReadiness) {
  // The third field false adds F as a removable slot with no medium.
  TestMachine m({{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}, {'F', DRIVE_REMOVABLE, false}});
  Machine& machine = m.machine();
  // Bit n stands for the nth letter counted from A at 0, so C, E and F set bits 2, 4 and 5: 4 + 16
  // + 32 = 52.
  EXPECT_EQ(machine.GetLogicalDrives(), (1u << 2) | (1u << 4) | (1u << 5));
  struct Case {
    std::string root;
    int type;
  };
  // Letters match in either case, with or without ':' and a trailing separator of either kind. A
  // path below the root, an empty string, a digit or an unmapped letter gives DRIVE_NO_ROOT_DIR,
  // while F reports its type even though it is not ready.
  const Case cases[] = {{"E:", DRIVE_REMOVABLE},        {"e:\\", DRIVE_REMOVABLE},
                        {"E", DRIVE_REMOVABLE},         {"E:/", DRIVE_REMOVABLE},
                        {"C:\\", DRIVE_FIXED},          {"F:\\", DRIVE_REMOVABLE},
                        {"D:\\", DRIVE_NO_ROOT_DIR},    {"", DRIVE_NO_ROOT_DIR},
                        {"E:\\dir", DRIVE_NO_ROOT_DIR}, {"1:\\", DRIVE_NO_ROOT_DIR}};
  for (const Case& c : cases) EXPECT_EQ(machine.GetDriveType(c.root), c.type) << c.root;
  EXPECT_TRUE(machine.IsDriveReady('C'));
  EXPECT_TRUE(machine.IsDriveReady('e'));
  EXPECT_FALSE(machine.IsDriveReady('F'));  // a slot without a medium
  EXPECT_FALSE(machine.IsDriveReady('D'));
  ASSERT_TRUE(machine.Drive('e'));
  // Drive takes the letter in either case and returns the DriveInfo whose native_root is the
  // folder TestMachine made for E.
  EXPECT_EQ(machine.Drive('e')->native_root, m.drive_root('E'));
}

TEST(MachineDrivesTest, MountFlagNeedsAFilesystemMountedThere) {
  TempDir dir;
  // With the mount option, a drive counts as ready only when a filesystem is mounted at its
  // folder, not merely when the folder exists.
  HostConfig config = ParseHostFile(dir.WriteFile(
      "host.ini", "[Drives]\nG=cdrom,/,mount\nH=removable," + dir.path() + ",mount\n"));
  Machine machine(config);
  EXPECT_TRUE(machine.IsDriveReady('G'));   // "/" is always a mount point
  EXPECT_FALSE(machine.IsDriveReady('H'));  // an existing folder, but nothing mounted on it
}

TEST(MachineDetectTest, RootIsFixedDriveC) {
  // Runs against this machine's own mounts: '/' becomes the fixed drive C:, and it is ready.
  Machine machine(DetectHost());
  std::optional<DriveInfo> c = machine.Drive('C');
  ASSERT_TRUE(c);
  EXPECT_EQ(c->native_root, "/");
  EXPECT_EQ(machine.GetDriveType("C:\\"), DRIVE_FIXED);
  EXPECT_TRUE(machine.IsDriveReady('C'));
  EXPECT_EQ(machine.ToNative("c:\\"), "/");
}

TEST(MachineDetectTest, MountTableGivesLettersInMountPointOrder) {
  // Lines follow the /proc/self/mountinfo layout: mount id, parent id, major:minor, the root
  // within the filesystem, the mount point, options, a '-' separator, the filesystem type and the
  // source.
  const std::string mountinfo =
      "27 1 254:0 / / rw - ext4 /dev/vda rw\n"
      "21 27 0:20 / /proc rw - proc proc rw\n"
      "40 27 8:33 / /mnt/x rw - ext4 /dev/sdc1 rw\n"
      "41 27 0:44 / /mnt/x rw - tmpfs tmpfs rw\n"  // hides /dev/sdc1
      "50 27 8:17 / /media/u/USB rw shared:1 - vfat /dev/sdb1 rw\n"
      "51 27 8:2 / /boot rw - ext4 /dev/sda2 rw\n"
      "52 27 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
      "53 27 254:0 /var/lib/docker/hosts /etc/hosts rw - ext4 /dev/vda rw\n"
      "54 27 8:49 / /media/u/MY\\040DISK rw - exfat /dev/sdd1 rw\n"
      "55 27 8:17 / /media/u/USB2 rw - vfat /dev/sdb1 rw\n"  // the same device again
      "garbage line\n";
  TempDir temp;
  std::vector<MountEntry> mounts = ReadMountTable(temp.WriteFile("mountinfo", mountinfo));
  // The garbage line is dropped, leaving 10 of the 11 lines.
  ASSERT_EQ(mounts.size(), 10u);
  // The classifier calls every /dev/sd* source removable except /dev/sda2, and everything else
  // fixed.
  std::vector<DriveInfo> drives = AssignDriveLetters(mounts, [](const MountEntry& m) {
    return m.source.rfind("/dev/sd", 0) == 0 && m.source != "/dev/sda2" ? DRIVE_REMOVABLE
                                                                        : DRIVE_FIXED;
  });
  struct Expected {
    char letter;
    std::string root;
    int type;
  };
  // No drive comes from /proc, from /mnt/x where a tmpfs hides /dev/sdc1, from the squashfs under
  // /snap, or from /etc/hosts, whose root is a subfolder. The second mount of /dev/sdb1 is left
  // out too. '/' takes C, and the rest take D, E and F in mount-point order. The "\040" escape in
  // the mount point turns into a space.
  const Expected expected[] = {{'C', "/", DRIVE_FIXED},
                               {'D', "/boot", DRIVE_FIXED},
                               {'E', "/media/u/MY DISK", DRIVE_REMOVABLE},
                               {'F', "/media/u/USB", DRIVE_REMOVABLE}};
  ASSERT_EQ(drives.size(), std::size(expected));
  for (size_t i = 0; i < drives.size(); ++i) {
    EXPECT_EQ(drives[i].letter, expected[i].letter);
    EXPECT_EQ(drives[i].native_root, expected[i].root);
    EXPECT_EQ(drives[i].type, expected[i].type);
  }
  // F keeps /dev/sdb1, the source of its first mount at /media/u/USB.
  EXPECT_EQ(drives[3].device, "/dev/sdb1");
}

TEST(MachineDetectTest, LanguageIdFromLocale) {
  struct Case {
    std::string locale;
    uint16_t id;
  };
  // The id depends on language and territory only; the codeset and the "@euro" modifier are
  // ignored. C, POSIX, an empty locale and an unknown one all fall back to 0x0409.
  const Case cases[] = {{"zh_CN.UTF-8", 0x0804},
                        {"zh_TW.UTF-8", 0x0404},
                        {"zh_HK", 0x0C04},
                        {"zh_SG.GBK", 0x1004},
                        {"en_GB.UTF-8", 0x0809},
                        {"en_US", 0x0409},
                        {"de_DE.UTF-8@euro", 0x0407},
                        {"fr_CA", 0x0C0C},
                        {"ja_JP.UTF-8", 0x0411},
                        {"ko_KR.EUC-KR", 0x0412},
                        {"C.UTF-8", 0x0409},
                        {"POSIX", 0x0409},
                        {"", 0x0409},
                        {"xx_YY", 0x0409}};
  for (const Case& c : cases) EXPECT_EQ(LanguageIdFromLocale(c.locale), c.id) << c.locale;
}

class ResolveTest : public ::testing::Test {
 protected:
  // E holds names that differ only in case, names with '*' and '\' that Windows cannot hold, and
  // "Link", a link to C's root. Through that link Resolve must not match names on another drive.
  ResolveTest() {
    m_.temp().WriteFile("drives/E/Dir/File.TXT", "x");
    m_.temp().WriteFile("drives/E/abc", "lower");
    m_.temp().WriteFile("drives/E/ABC", "upper");
    m_.temp().WriteFile("drives/E/*", "star");
    m_.temp().WriteFile("drives/E/a\\b", "backslash");
    std::filesystem::create_directory_symlink(m_.drive_root('C'), m_.Native('E', "Link"));
    m_.temp().WriteFile("drives/C/Inside/Secret.txt", "c");
  }
  // Two drives, C fixed and E removable, each with its own folder under the TestMachine's TempDir.
  TestMachine m_{{{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}}};
};

TEST_F(ResolveTest, WindowsViewPaths) {
  struct Case {
    std::string path;
    std::optional<std::string> relative;  // below E:, nullopt: refused
  };
  // Each component is matched against existing entries ignoring case, and an exact match is
  // preferred. "." and ".." are applied but may not climb above the drive root, and missing names
  // keep their spelling. Doubled separators collapse, the "\\?\" prefix is stripped, and view
  // characters turn back into '*' and '\'. Unknown drives, relative paths, UNC paths, over-long
  // paths and embedded NUL bytes are refused.
  const Case cases[] = {
      {"E:\\dir\\file.txt", "Dir/File.TXT"},
      {"e:/DIR/FILE.txt", "Dir/File.TXT"},
      {"E:\\abc", "abc"},  // an exact match wins over the other case
      {"E:\\ABC", "ABC"},
      {"E:\\dir\\New\\x.exe", "Dir/New/x.exe"},  // missing names kept as written
      {"E:\\Dir\\.\\sub\\..\\File.txt", "Dir/File.TXT"},
      {"E:", ""},
      {"e:\\", ""},
      {"E:\\\\Dir\\\\", "Dir"},
      {"\\\\?\\E:\\dir", "Dir"},
      {"E:\\" + kStar, "*"},
      {"E:\\a" + kBackslash + "b", "a\\b"},
      {"E:\\link\\inside\\secret.txt", "Link/inside/secret.txt"},  // never matched through a link
      {"E:\\..", std::nullopt},
      {"E:\\Dir\\..\\..\\C\\Inside", std::nullopt},
      {"Q:\\x", std::nullopt},
      {"dir\\x", std::nullopt},
      {"\\\\server\\share\\x", std::nullopt},
      {"E:\\" + std::string(32767, 'a'), std::nullopt},
      {std::string("E:\\a\0b", 6), std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<ResolvedPath> resolved = m_.machine().Resolve(c.path);
    if (!c.relative) {
      EXPECT_FALSE(resolved) << c.path;
      // ToNative returns an empty string for every path that Resolve refuses.
      EXPECT_EQ(m_.machine().ToNative(c.path), "") << c.path;
      continue;
    }
    ASSERT_TRUE(resolved) << c.path;
    EXPECT_EQ(resolved->relative, *c.relative) << c.path;
    ASSERT_TRUE(resolved->drive);
    EXPECT_EQ(resolved->drive->letter, 'E');
    // An empty relative part stands for the drive root itself.
    std::string expected_native =
        c.relative->empty() ? m_.drive_root('E') : m_.Native('E', *c.relative);
    EXPECT_EQ(resolved->native, expected_native) << c.path;
  }
  // Resolving only maps names; the file named "*" is left as it was.
  EXPECT_EQ(m_.temp().ReadFile("drives/E/*"), "star");
}

TEST_F(ResolveTest, NativePathsKeepTheirForm) {
  // A native path inside a drive folder is kept as given and still tied to its drive, with the
  // relative part measured from the drive root.
  std::optional<ResolvedPath> on_drive = m_.machine().Resolve(m_.Native('E', "dir/x"));
  ASSERT_TRUE(on_drive);
  EXPECT_EQ(on_drive->native, m_.Native('E', "dir/x"));
  ASSERT_TRUE(on_drive->drive);
  EXPECT_EQ(on_drive->drive->letter, 'E');
  EXPECT_EQ(on_drive->relative, "dir/x");

  // Off any drive, '..' and the doubled slash are folded away and no drive is attached.
  std::optional<ResolvedPath> off_drive = m_.machine().Resolve("/usr/bin/../lib//x");
  ASSERT_TRUE(off_drive);
  EXPECT_EQ(off_drive->native, "/usr/lib/x");
  EXPECT_FALSE(off_drive->drive);
}

TEST_F(ResolveTest, NamesWindowsCannotHoldRoundTrip) {
  for (const std::string& name :
       std::vector<std::string>{"*", "a\\b", "x:y?\"<>|", "tab\there\x01"}) {
    std::string native = m_.Native('E', name);
    std::string windows = m_.machine().ToWindows(native);
    EXPECT_EQ(windows.find_first_of(std::string("\\:*?\"<>|\t\x01"), 3), std::string::npos)
        << windows;
    EXPECT_EQ(m_.machine().ToNative(windows), native);
  }
  EXPECT_EQ(NameToWindows("a*b"), "a" + kStar + "b");
  EXPECT_EQ(NameToNative("a" + kStar + "b"), "a*b");
  // Private-use characters that stand for nothing Windows forbids stay as they are.
  EXPECT_EQ(NameToNative("\xEF\x80\xAF"), "\xEF\x80\xAF");  // U+F02F would be '/'
  EXPECT_EQ(NameToNative("\xEF\x80\x80"), "\xEF\x80\x80");  // U+F000 would be NUL
  EXPECT_EQ(NameToNative("\xEF\x80"), "\xEF\x80");
}

// A drive may hold both "doc:.com" and a name spelled with the character that stands for the
// colon: each must keep a Windows view of its own that leads back to it alone.
TEST_F(ResolveTest, LookAlikeNamesKeepDistinctViews) {
  const std::string colon = "\xEF\x80\xBA";  // U+F03A, the view of ':'
  const std::string mark = "\xEF\x82\x80";   // U+F080
  // The names mix a real ':', the colon's view character and the U+F080 mark in different orders.
  // Every view must differ from the others, and NameToNative must give back the exact name.
  const std::vector<std::string> names = {
      "doc:.com",   "doc" + colon + ".com", "doc" + mark + colon + ".com", "doc" + mark + ".com",
      "doc" + mark, mark + mark + ":"};
  std::set<std::string> views;
  for (const std::string& name : names) {
    const std::string view = NameToWindows(name);
    // The insert's .second is false when the view is already in the set, which reports a
    // collision.
    EXPECT_TRUE(views.insert(view).second) << "two names share the view " << view;
    EXPECT_EQ(NameToNative(view), name);
    const std::string native = m_.Native('E', name);
    // The same round trip is checked through whole native and Windows paths on drive E.
    EXPECT_EQ(m_.machine().ToNative(m_.machine().ToWindows(native)), native);
  }
  // Names of the user's own with other private-use characters are shown as they are.
  EXPECT_EQ(NameToWindows("a\xEF\x80\xAF"
                          "b"),
            "a\xEF\x80\xAF"
            "b");
}

TEST(ToWindowsTest, LongestDrivePrefix) {
  HostConfig config;
  // Drives are set by hand in a default HostConfig, with E's folder lying inside C's.
  config.drives = {{'C', DRIVE_FIXED, "/st/c", false, ""},
                   {'E', DRIVE_REMOVABLE, "/st/c/mnt", false, ""}};
  Machine machine(config);
  struct Case {
    std::string native;
    std::string windows;
  };
  // The longest matching drive folder wins, on whole path components only. So "/st/c/mnt2" stays
  // on C, and "/st/cx" matches no drive and comes back unchanged. A drive root maps to "X:\" with
  // or without its slash, and any other trailing slash becomes a trailing backslash.
  const Case cases[] = {{"/st/c", "C:\\"},
                        {"/st/c/", "C:\\"},
                        {"/st/c/Dir/a.exe", "C:\\Dir\\a.exe"},
                        {"/st/c/Dir/", "C:\\Dir\\"},
                        {"/st/c/mnt", "E:\\"},
                        {"/st/c/mnt/Autorun.inf", "E:\\Autorun.inf"},
                        {"/st/c/mnt2/x", "C:\\mnt2\\x"},
                        {"/st/cx/y", "/st/cx/y"},
                        {"/other", "/other"}};
  for (const Case& c : cases) EXPECT_EQ(machine.ToWindows(c.native), c.windows) << c.native;
}

TEST(SpecialFoldersTest, FromHostFileWithTrailingBackslash) {
  TestMachine m;
  // With TestMachine's defaults each special folder comes back ending in a backslash, and
  // SystemFolder is System32 below the Windows folder.
  EXPECT_EQ(m.machine().WindowsFolder(), "C:\\Windows\\");
  EXPECT_EQ(m.machine().SystemFolder(), "C:\\Windows\\System32\\");
  EXPECT_EQ(m.machine().ProgramFilesFolder(), "C:\\Program Files\\");
  EXPECT_EQ(m.machine().TempFolder(), "C:\\Temp\\");
  // NativeTempFolder names the same folder as a native path on C, ending in '/'.
  EXPECT_EQ(m.machine().NativeTempFolder(), m.Native('C', "Temp/"));
  EXPECT_EQ(m.machine().ToNative(m.machine().SystemFolder() + "drivers"),
            m.Native('C', "Windows/System32/drivers"));
}

TEST(TempFolderTest, HostTempFolderMustBeARealFolder) {
  TestMachine m;
  // A removed folder is no error; NativeTempFolder makes it again.
  std::filesystem::remove(m.Native('C', "Temp"));
  EXPECT_EQ(m.machine().NativeTempFolder(), m.Native('C', "Temp/"));  // created again
  std::filesystem::remove(m.Native('C', "Temp"));
  // A link in its place makes both the native form and the Windows form throw.
  std::filesystem::create_directory_symlink(m.temp().MakeDir("elsewhere"), m.Native('C', "Temp"));
  EXPECT_THROW(m.machine().NativeTempFolder(), Error);
  EXPECT_THROW(m.machine().TempFolder(), Error);
}

TEST(TempFolderTest, PrivateFolderIsCheckedBeforeUse) {
  TempDir dir;
  std::string runtime = dir.MakeDir("run");
  // With XDG_RUNTIME_DIR pointing at a folder the test owns, the private folder is "tornavex"
  // beneath it.
  ScopedEnv env("XDG_RUNTIME_DIR", runtime);
  std::string folder = runtime + "/tornavex";
  HostConfig config;
  // The only drive is E, on the TempDir, so TempFolder maps the runtime folder through E.
  config.drives = {{'E', DRIVE_REMOVABLE, dir.path(), false, ""}};
  Machine machine(config);

  EXPECT_EQ(machine.NativeTempFolder(), folder + "/");
  struct stat st {};
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(machine.TempFolder(), "E:\\run\\tornavex\\");

  struct Case {
    std::string name;
    std::function<void()> spoil;
    std::string why;
  };
  // Each case spoils the folder in one way, and the expected reason names the mode in octal, a
  // link, or a non-folder.
  const Case cases[] = {
      {"group bits", [&] { chmod(folder.c_str(), 0750); }, "other users may use it (mode 0750)"},
      {"other bits", [&] { chmod(folder.c_str(), 0701); }, "other users may use it (mode 0701)"},
      {"link",
       [&] {
         std::filesystem::remove(folder);
         std::filesystem::create_directory_symlink(dir.MakeDir("planted"), folder);
       },
       "it is a link"},
      {"file",
       [&] {
         std::filesystem::remove(folder);
         dir.WriteFile("run/tornavex", "");
       },
       "it is not a folder"},
  };
  for (const Case& c : cases) {
    // Each round starts from a freshly made folder, so the refusal comes from this case's damage
    // and not from the previous one.
    std::filesystem::remove(folder);
    ASSERT_NO_THROW(machine.NativeTempFolder());
    c.spoil();
    try {
      machine.NativeTempFolder();
      ADD_FAILURE() << c.name;
    } catch (const Error& e) {
      // The full message is compared, with the folder path and the reason.
      EXPECT_EQ(e.what(), "the temporary folder " + folder + " is not safe: " + c.why) << c.name;
    }
  }
}

// The private temporary folder never has a name someone else could make first in a shared
// folder: root takes its own folder in /run, a runtime folder someone else owns is passed over,
// and without a stable folder a fresh one is made and found again by the next run while it is
// still ours. Run in a child with a private mount namespace and its own /run: nothing of the
// machine is touched.
TEST(TempFolderTest, PrivateFolderIsNeverAPredictableNameInASharedFolder) {
  // Skipped unless the test runs as root: it needs unshare, mounts and chown to another uid.
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace and a stranger's folder";
  TempDir dir;
  const std::string shared = dir.MakeDir("tmp");
  // 01777 gives the shared folder the sticky, world-writable mode of a common temporary folder.
  chmod(shared.c_str(), 01777);
  const std::string home = dir.MakeDir("home");
  const std::string strangers_runtime = dir.MakeDir("strangers-run");
  // An owner other than the test's own, so this runtime folder is someone else's.
  chown(strangers_runtime.c_str(), 4321, 4321);
  // What an attacker would make first: the old predictable name.
  const std::string planted = dir.MakeDir("tmp/tornavex-0");
  chown(planted.c_str(), 4321, 4321);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child reports failures by exit status 1 with the reason on stderr, because gtest
    // assertions made in the child would not reach the parent.
    auto fail = [](const std::string& what) {
      fprintf(stderr, "%s\n", what.c_str());
      _exit(1);
    };
    // A private mount namespace with propagation turned off gets a fresh tmpfs on /run. Exit
    // status 77 tells the parent this setup failed.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
      _exit(77);
    }
    setenv("TMPDIR", shared.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_STATE_HOME");
    setenv("XDG_RUNTIME_DIR", strangers_runtime.c_str(), 1);
    // As root, with a /run only root may write, the stable folder is /run/tornavex, and the
    // runtime folder another user owns is passed over.
    if (StablePrivateFolder() != "/run/tornavex") fail("root: " + StablePrivateFolder());

    // A /run others may write is no place for it either: a fresh folder, recorded.
    if (mount("tmpfs", "/run", "tmpfs", 0, "mode=0777") != 0) _exit(77);
    if (!StablePrivateFolder().empty()) fail("shared /run: " + StablePrivateFolder());
    HostConfig config;
    // Without a stable folder, the temporary folder gets a fresh name under TMPDIR and never
    // reuses the existing tornavex-0.
    const std::string first = Machine(config).NativeTempFolder();
    if (!first.starts_with(shared + "/tornavex-") || first == planted + "/")
      fail("fresh: " + first);
    struct stat st {};
    // Both mode 0700 and owner uid 0 are required.
    if (lstat(first.c_str(), &st) != 0 || (st.st_mode & 0777) != 0700 || st.st_uid != 0) {
      fail("not private: " + first);
    }
    // A second Machine with the same config must find the same folder again. XDG_STATE_HOME is
    // unset and HOME points at the test's folder here.
    const std::string again = Machine(config).NativeTempFolder();
    if (again != first) fail("not found again: " + again + " after " + first);
    // Someone takes the recorded name once it is gone: a new fresh folder, no refusal.
    std::filesystem::remove_all(first);
    mkdir(first.c_str(), 0700);
    chown(first.c_str(), 4321, 4321);
    const std::string next = Machine(config).NativeTempFolder();
    if (next == first || !next.starts_with(shared + "/tornavex-")) fail("taken: " + next);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Status 77 means the namespace or a mount could not be set up, so the test is skipped rather
  // than failed.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace tvx
