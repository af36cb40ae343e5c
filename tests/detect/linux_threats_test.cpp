/*
 * Tests the Linux-side checks: the key-file reader for desktop entries, the severity verdicts on
 * launchers, on value expansions and icons and on the auto-open path, the member-name reader for
 * comic archives, and the drive walk that gathers these findings. Most tests are tables pairing an
 * input with the expected LinuxSeverity. Two helpers build a minimal stored ZIP member and a tar
 * entry so that archive headers can be read through a callback without real files.
 */
#include "detect/linux_threats.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "detect/key_file.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::TestMachine;

TEST(KeyFileTest, ReadsLocalesAndKdeExpansionMarkers) {
  // The text opens with a UTF-8 byte order mark, repeats the group header, mixes CRLF with LF and
  // pads a key and value with spaces; the checks show the mark is skipped, the first group is
  // still found and Name is trimmed to Photos despite the localised Name[de].
  const KeyFile file = ReadKeyFile(
      "\xEF\xBB\xBF[Desktop Entry]\n# comment\n[Desktop Entry]\r\nName = Photos \nName[de]=Fotos\n"
      "Icon[$e]=$(id)\nExec[de][$ei]=x\nbroken line\n[Other][$e]\nKey=v\n");
  EXPECT_EQ(file.first_group, "Desktop Entry");
  ASSERT_NE(file.Find("Desktop Entry", "Name"), nullptr);
  EXPECT_EQ(file.Find("Desktop Entry", "Name")->value, "Photos");
  ASSERT_NE(file.Find("Desktop Entry", "Icon"), nullptr);
  // The [$e] marker on a key sets that entry's expand flag.
  EXPECT_TRUE(file.Find("Desktop Entry", "Icon")->expand);
  EXPECT_EQ(file.Find("Desktop Entry", "Exec"), nullptr);  // only a localised one
  bool localised_expands = false;
  for (const KeyFileEntry& entry : file.entries) {
    // The only Exec entry is the localised one, so the loop checks that a locale suffix and a
    // following marker with more letters than e are read apart and both kept.
    if (entry.key == "Exec") localised_expands = entry.locale == "de" && entry.expand;
  }
  EXPECT_TRUE(localised_expands);
  ASSERT_NE(file.Find("Other", "Key"), nullptr);
  EXPECT_TRUE(file.Find("Other", "Key")->expand);  // the group's marker covers its keys
}

TEST(LinuxThreatsTest, LaunchersAreJudgedByWhatTheyStartAndHowTheyAreDressed) {
  struct Case {
    const char* text;
    LauncherPlace place;
    LinuxSeverity severity;
  };
  const std::string app = "[Desktop Entry]\nType=Application\n";
  // An application that starts a browser with no disguise is harmless; a folder icon, either
  // LauncherPlace flag set alone, or a double extension gives medium; a shell, interpreter
  // (version suffix included), wine or a relative program gives high; a web Link is medium, a Link
  // to a relative script dressed as a document is high, a file URL under /usr/share and a
  // Directory entry are harmless; the old KDE group is judged too; unparsable text gives nothing.
  const Case cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=firefox %u\n",
       {"web.desktop"},
       LinuxSeverity::kNone},
      {"[Desktop Entry]\nType=Application\nExec=firefox\nIcon=folder\n",
       {"Photos.desktop"},
       LinuxSeverity::kMedium},
      {"[Desktop Entry]\nExec=env A=1 /bin/bash -c 'echo hi'\n",
       {"x.desktop"},
       LinuxSeverity::kHigh},
      {"[Desktop Entry]\nType=Application\nExec=python3.11 x.py\n",
       {"x.desktop"},
       LinuxSeverity::kHigh},
      {"[Desktop Entry]\nType=Application\nExec=wine setup.exe\n",
       {"x.desktop"},
       LinuxSeverity::kHigh},
      {"[Desktop Entry]\nType=Application\nExec=./payload\n", {"x.desktop"}, LinuxSeverity::kHigh},
      {"[Desktop Entry]\nType=Application\nExec=gimp\n", {"x", true}, LinuxSeverity::kMedium},
      {"[Desktop Entry]\nType=Application\nExec=gimp\n",
       {"Docs.desktop", false, true},
       LinuxSeverity::kMedium},
      {"[Desktop Entry]\nType=Application\nExec=gimp\n",
       {"cv.pdf.desktop"},
       LinuxSeverity::kMedium},
      {"[Desktop Entry]\nType=Link\nURL=https://example.invalid/\n",
       {"x.desktop"},
       LinuxSeverity::kMedium},
      {"[Desktop Entry]\nType=Link\nURL=docs/x.sh\nIcon=x-office-document\n",
       {"x.desktop"},
       LinuxSeverity::kHigh},
      {"[Desktop Entry]\nType=Link\nURL=file:///usr/share/doc/x\n",
       {"x.desktop"},
       LinuxSeverity::kNone},
      {"[Desktop Entry]\nType=Directory\nIcon=folder\n", {"x.desktop"}, LinuxSeverity::kNone},
      {"[KDE Desktop Entry]\nExec=sh\n", {"x.kdelnk"}, LinuxSeverity::kHigh},
      {"garbage\n[[[\n=\n", {"x.desktop"}, LinuxSeverity::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JudgeLauncher(c.text, c.place).severity, c.severity) << c.text;
  }
}

TEST(LinuxThreatsTest, ExpansionsAndIconsOfKeyFiles) {
  struct Case {
    const char* text;
    bool directory_file;
    LinuxSeverity severity;
  };
  const Case cases[] = {
      {"[Desktop Entry]\nIcon=folder-blue\n", true, LinuxSeverity::kNone},
      {"[Desktop Entry]\nIcon[$e]=folder\n", true, LinuxSeverity::kHigh},
      {"[Desktop Entry]\nName=`id`\n", true, LinuxSeverity::kHigh},
      {"[Desktop Entry]\nComment=$(id)\n", false, LinuxSeverity::kHigh},
      {"[Desktop Entry]\nExec=sh -c \"$(id)\"\n", false, LinuxSeverity::kNone},  // the launcher's
      {"[Desktop Entry]\nIcon=/dev/zero\n", true, LinuxSeverity::kHigh},
      {"[Desktop Entry]\nIcon=/home/u/x.png\n", true, LinuxSeverity::kLow},
      {"[Desktop Entry]\nIcon=/media/stick/x.png\n", true, LinuxSeverity::kNone},
      {"[Desktop Entry]\nIcon=/usr/share/icons/x.png\n", false, LinuxSeverity::kNone},
  };
  for (const Case& c : cases) {
    // /media/stick is given as the drive's own mount: icons under it are harmless, icons under
    // /home are low, a device node as icon is high, and shell substitutions in Name or Comment are
    // high while the same in Exec is left to the launcher verdict.
    EXPECT_EQ(JudgeExpansions(c.text, "/media/stick", c.directory_file).severity, c.severity)
        << c.text;
  }
}

TEST(LinuxThreatsTest, AutoOpenPaths) {
  // Surrounding spaces are trimmed and only the first line counts; empty text gives an empty path.
  EXPECT_EQ(AutoOpenPath("  docs/index.txt \r\nsecond"), "docs/index.txt");
  EXPECT_EQ(AutoOpenPath(""), "");
  struct Case {
    const char* path;
    LinuxSeverity severity;
  };
  // A path that stays inside the drive after resolving .. is harmless; leaving the drive or an
  // absolute path is medium, a system file is high, and programs (matched regardless of case), web
  // pages, launchers and URLs are medium.
  const Case cases[] = {
      {"README.txt", LinuxSeverity::kNone},          {"docs/../README.txt", LinuxSeverity::kNone},
      {"../etc/x.txt", LinuxSeverity::kMedium},      {"/tmp/x.txt", LinuxSeverity::kMedium},
      {"/etc/passwd", LinuxSeverity::kHigh},         {"setup.EXE", LinuxSeverity::kMedium},
      {"index.html", LinuxSeverity::kMedium},        {"go.desktop", LinuxSeverity::kMedium},
      {"http://x.invalid/", LinuxSeverity::kMedium},
  };
  for (const Case& c : cases) EXPECT_EQ(JudgeAutoOpenPath(c.path).severity, c.severity) << c.path;
}

// A stored ZIP member (local header, name, content) and a tar entry (header block, content).
std::string ZipMember(const std::string& name, const std::string& content) {
  // A local file header: the 4-byte signature, then 14 zero bytes for version, flags, method 0
  // (stored), time, date and CRC, then compressed and uncompressed sizes, name length and
  // extra-field length.
  std::string header("PK\x03\x04", 4);
  header.append(14, '\0');
  auto put = [&header](uint32_t value, int bytes) {
    // Writes the value little-endian, lowest byte first.
    for (int i = 0; i < bytes; ++i) header += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put(static_cast<uint32_t>(content.size()), 4);
  put(static_cast<uint32_t>(content.size()), 4);
  put(static_cast<uint32_t>(name.size()), 2);
  put(0, 2);
  return header + name + content;
}
std::string TarEntry(const std::string& name, const std::string& content, char type = '0') {
  // A tar header block: name at offset 0, size as 11 octal digits at 124 and type flag at 156; the
  // content is padded to whole 512-byte blocks, so 600 bytes become 1024.
  std::string header(512, '\0');
  header.replace(0, name.size(), name);
  char size[12];
  std::snprintf(size, sizeof(size), "%011o", static_cast<unsigned>(content.size()));
  header.replace(124, 11, size);
  header[156] = type;
  std::string padded = content;
  padded.resize((content.size() + 511) / 512 * 512, '\0');
  return header + padded;
}

TEST(LinuxThreatsTest, ComicArchiveMemberNamesAreReadFromTheirHeaders) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> members;
  };
  const std::string long_name(300, 'n');
  // The ZIP list ends at the central-directory signature; cutting at 37 bytes keeps the 30-byte
  // header and the 7-byte name, so the member is still listed; the tar list reports the long-name
  // entry's content and then cut, ending at the two zero blocks; a member cut inside its content
  // is still named; a .cbr name yields no members even from ZIP bytes.
  const Case cases[] = {
      {"a.cbz",
       ZipMember("001.jpg", "img") + ZipMember("$(id).jpg", "x") + "PK\x01\x02 index",
       {"001.jpg", "$(id).jpg"}},
      {"a.cbz", ZipMember("001.jpg", "img").substr(0, 37), {"001.jpg"}},  // cut short
      {"a.cbt",
       TarEntry("p/001.png", "img") + TarEntry("././@LongLink", long_name, 'L') +
           TarEntry("cut", "x") + std::string(1024, '\0'),
       {"p/001.png", long_name, "cut"}},
      {"a.cbt", TarEntry("x", std::string(600, 'x')).substr(0, 700), {"x"}},
      {"a.cbr", ZipMember("$(id)", ""), {}},
  };
  for (const Case& c : cases) {
    // Reads past the end give an empty string and substr clips at the end, so cut-short archives
    // look like short reads.
    auto read = [&](uint64_t offset, size_t length) {
      return offset >= c.bytes.size() ? std::string() : c.bytes.substr(offset, length);
    };
    EXPECT_EQ(ComicArchiveMembers(c.name, c.bytes.size(), read), c.members) << c.name;
  }
}

TEST(LinuxThreatsTest, FixedDrivesAreLeftAloneAndTheRootOnlyWalkStaysInTheRoot) {
  TestMachine m({{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}});
  for (char letter : {'C', 'E'}) {
    m.temp().WriteFile(std::string("drives/") + letter + "/autorun.sh", "echo hi\n");
    m.temp().WriteFile(std::string("drives/") + letter + "/sub/a;b.txt", "x");
  }
  // The same files on the fixed drive C: give no threats at all.
  EXPECT_TRUE(FindLinuxThreats(m.machine(), "C:\\", true).empty());
  std::vector<LinuxThreat> root_only = FindLinuxThreats(m.machine(), "E:\\", false);
  // A root-only walk reports autorun.sh alone, so sub/a;b.txt is never seen.
  ASSERT_EQ(root_only.size(), 1u);
  EXPECT_EQ(root_only[0].file.path, "E:\\autorun.sh");
  EXPECT_EQ(root_only[0].severity, LinuxSeverity::kHigh);  // autorun.sh runs through /bin/sh
  std::vector<LinuxThreat> whole = FindLinuxThreats(m.machine(), m.drive_root('E'), true);
  ASSERT_EQ(whole.size(), 2u);
  // The two findings of the whole walk come in no fixed order, so the name finding is picked out
  // by its name; it points at the native path of the file whose name holds a semicolon and is not
  // removable.
  const LinuxThreat& name = whole[0].file.name == kLinuxInjectionNameName ? whole[0] : whole[1];
  EXPECT_EQ(name.file.name, kLinuxInjectionNameName);
  EXPECT_EQ(name.file.native_path, m.Native('E', "sub/a;b.txt"));
  EXPECT_FALSE(name.file.removable);
}

}  // namespace
}  // namespace tvx
