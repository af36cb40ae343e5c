/*
 * Runs `tvx rm`, `scan`, `quarantine` and `undo` through RunTvxWith on a machine with a fixed C
 * and a removable E, then checks what the quarantine keeps and what it gives back. Each test
 * removes files, takes item ids from `quarantine list`, and restores, deletes or purges by id.
 * Exit status 0 means success, 1 an item that failed and 2 wrong usage. Restores must bring back
 * bytes, mode and attributes, drop set-ID bits, refuse a folder that was swapped, and a size cap
 * must never evict earlier items.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "base/ui.h"
#include "clean/quarantine.h"
#include "platform/attributes.h"
#include "support/pe_builder.h"
#include "support/program_folder.h"
#include "support/scan_fixtures.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;
using testing::TestMachine;
using testing::TvxRun;

// Reads a file from the source tree whole, as raw bytes.
std::string ReadSource(const std::string& relative) {
  std::ifstream in(std::string(TVX_SOURCE_DIR) + "/" + relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The value of "field" in a JSON line that holds `marker`; "" when there is none.
std::string JsonField(const std::string& out, const std::string& marker, const std::string& field) {
  // Finds the marker, then the start of its line by searching back for the previous newline.
  size_t at = out.find(marker);
  if (at == std::string::npos) return "";
  size_t begin = out.rfind('\n', at);
  begin = begin == std::string::npos ? 0 : begin + 1;
  // With no newline after the marker, find gives npos and substr takes the rest of the output.
  std::string line = out.substr(begin, out.find('\n', at) - begin);
  size_t key = line.find("\"" + field + "\":\"");
  if (key == std::string::npos) return "";
  // Skips the name plus the four characters around it; for "id" that is the 6 characters of
  // "id":", landing on the value's first character.
  key += field.size() + 4;
  return line.substr(key, line.find('"', key) - key);
}

class QuarantineCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.SetHostEnvironment();
    // The program folder starts empty; only tests that need the engine copy the data files into
    // it.
    program_ = machine_.temp().MakeDir("program") + "/";
  }
  TvxRun Tvx(std::vector<std::string> args) {
    return testing::RunTvxWith(program_, ui_, std::move(args));
  }

  TestMachine machine_{{{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}}};
  std::string program_;
  ScriptedUi ui_;
};

// The sample drive's clean: everything it removes is listed, and the program disguised as a
// folder comes back byte for byte, with its mode and attributes.
TEST_F(QuarantineCommandTest, TheDemoDrivesRemovalsAreListedAndPhotosExeComesBackWhole) {
  if (!testing::ProgramDataBuilt()) GTEST_SKIP() << "the program folder has no data files";
  testing::CopyProgramData(program_);
  machine_.temp().WriteFile("program/Lang.ini", "[Language]\nCurrent=ENGLISH\n");
  // The demo autorun.inf and sample.vbs are taken from the source tree.
  machine_.temp().WriteFile("drives/E/autorun.inf", ReadSource("resources/demo/autorun.inf"));
  machine_.temp().WriteFile("drives/E/sample.vbs", ReadSource("resources/demo/sample.vbs"));
  machine_.temp().WriteFile("drives/E/Documents/minutes.txt", "Minutes of the May meeting.\n");
  machine_.temp().MakeDir("drives/E/Photos");
  const std::string program = testing::FolderIconProgram();
  const std::string photos = machine_.temp().WriteFile("drives/E/Photos.exe", program);
  // Mode 0754 and the archive attribute are set now so the restore can be checked to bring back
  // both.
  chmod(photos.c_str(), 0754);
  ASSERT_TRUE(SetFileAttributes(machine_.machine(), photos, FILE_ATTRIBUTE_ARCHIVE));

  TvxRun scan = Tvx({"scan", "--removable"});
  ASSERT_EQ(scan.status, 1) << scan.out << scan.err;
  ASSERT_FALSE(testing::PathExists(photos)) << scan.out;

  TvxRun list = Tvx({"quarantine", "list", "--json"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.err, "");
  // The list is JSON, so each backslash is escaped: the C++ literal "E:\\\\Photos.exe" matches the
  // JSON text E:\\Photos.exe.
  for (const char* path : {"E:\\\\Photos.exe", "E:\\\\sample.vbs", "E:\\\\autorun.inf"}) {
    EXPECT_NE(list.out.find(std::string("\"path\":\"") + path + "\""), std::string::npos)
        << path << "\n"
        << list.out;
  }
  // The marker includes the quotes, so it matches the path value itself.
  const std::string id = JsonField(list.out, "\"E:\\\\Photos.exe\"", "id");
  ASSERT_FALSE(id.empty()) << list.out;

  TvxRun restore = Tvx({"quarantine", "restore", id});
  ASSERT_EQ(restore.status, 0) << restore.err;
  // Restore prints the id, "restored", the path and an empty last field.
  EXPECT_EQ(restore.out, id + "\trestored\tE:\\Photos.exe\t\n");
  EXPECT_EQ(machine_.temp().ReadFile("drives/E/Photos.exe"), program);
  struct stat st {};
  ASSERT_EQ(lstat(photos.c_str(), &st), 0);
  // 07777 keeps the permission and set-ID bits and drops the file type.
  EXPECT_EQ(st.st_mode & 07777, 0754u);
  EXPECT_EQ(GetFileAttributes(machine_.machine(), photos) & kStoredAttributes,
            FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(machine_.temp().ReadFile("drives/E/Documents/minutes.txt"),
            "Minutes of the May meeting.\n");
}

TEST_F(QuarantineCommandTest, RestoreDeleteAndPurgeReportFailuresByExitStatus) {
  machine_.temp().WriteFile("drives/E/a.exe", "a");
  machine_.temp().WriteFile("drives/E/b.exe", "b");
  // A dry run lists what would go and touches nothing.
  TvxRun dry = Tvx({"rm", "--dry-run", "--mask", "E:\\*.exe"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out.find("E:\\a.exe\twould-delete\n") != std::string::npos &&
                dry.out.find("E:\\b.exe\twould-delete\n") != std::string::npos,
            true)
      << dry.out;
  // A dry run naming a file that does not exist exits 1.
  EXPECT_EQ(Tvx({"rm", "--dry-run", "E:\\missing.exe"}).status, 1);
  EXPECT_EQ(machine_.temp().ReadFile("drives/E/a.exe"), "a");
  TvxRun rm = Tvx({"rm", "E:\\a.exe", "E:\\b.exe"});
  ASSERT_EQ(rm.status, 0) << rm.err;
  EXPECT_EQ(rm.out, "E:\\a.exe\tdeleted\nE:\\b.exe\tdeleted\n");

  TvxRun list = Tvx({"quarantine", "list"});
  ASSERT_EQ(list.status, 0);
  // a is the first field of the first row; b takes as many characters from the start of the second
  // row, which holds only while both ids have the same length.
  const std::string a = list.out.substr(0, list.out.find('\t'));
  const std::string b = list.out.substr(list.out.find('\n') + 1, a.size());
  // A list row holds id, path, an empty field and the removing command.
  EXPECT_NE(list.out.find("\tE:\\a.exe\t\ttvx rm\n"), std::string::npos) << list.out;

  // A new file at the original path makes the restore fail with status 1 and leave that file as it
  // is.
  machine_.temp().WriteFile("drives/E/a.exe", "new");
  TvxRun refused = Tvx({"quarantine", "restore", a});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("nothing was overwritten"), std::string::npos) << refused.err;
  EXPECT_EQ(machine_.temp().ReadFile("drives/E/a.exe"), "new");

  EXPECT_EQ(Tvx({"quarantine", "delete", "--dry-run", a}).out, a + "\twould-delete\tE:\\a.exe\n");
  // purge --all lists every item in the order the list gives.
  EXPECT_EQ(Tvx({"quarantine", "purge", "--all", "--dry-run"}).out,
            a + "\twould-delete\tE:\\a.exe\n" + b + "\twould-delete\tE:\\b.exe\n");
  EXPECT_EQ(Tvx({"quarantine", "delete", a}).status, 0);
  // An id already deleted fails with status 1, in a dry run as well.
  EXPECT_EQ(Tvx({"quarantine", "delete", a}).status, 1);
  EXPECT_EQ(Tvx({"quarantine", "delete", "--dry-run", a}).status, 1);
  TvxRun purge = Tvx({"quarantine", "purge", "--all"});
  EXPECT_EQ(purge.status, 0);
  EXPECT_EQ(purge.out, b + "\tdeleted\tE:\\b.exe\n");
  EXPECT_EQ(Tvx({"quarantine", "list"}).out, "");

  // No subcommand, restore without an id, an unknown subcommand and --older-than 0 are all usage
  // errors, with status 2.
  for (std::vector<std::string> wrong : {std::vector<std::string>{"quarantine"},
                                         {"quarantine", "restore"},
                                         {"quarantine", "x"},
                                         {"quarantine", "purge", "--older-than", "0"}}) {
    EXPECT_EQ(Tvx(wrong).status, 2) << wrong.back();
  }
}

TEST_F(QuarantineCommandTest, UndoListsRunsAndPutsBackWhatTheyRemoved) {
  const std::string key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  // The value is added and then deleted by two separate regscript runs, so undo has two runs to
  // list.
  ASSERT_EQ(Tvx({"regscript", "regaddvalue," + key + ",worm,REG_SZ,E:\\run.exe"}).status, 0);
  ASSERT_EQ(Tvx({"regscript", "regdeletevalue," + key + ",worm"}).status, 0);
  EXPECT_EQ(Tvx({"reg", "query", key}).out.find("WORM"), std::string::npos);

  TvxRun runs = Tvx({"undo"});
  ASSERT_EQ(runs.status, 0);
  // Two runs of one change each, the deletion last.
  ASSERT_EQ(std::count(runs.out.begin(), runs.out.end(), '\n'), 2) << runs.out;
  // The second row's id is taken at the first row's id length, assuming both ids are equally long.
  const std::string run = runs.out.substr(runs.out.find('\n') + 1, runs.out.find('\t'));
  TvxRun undo = Tvx({"undo", run});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_TRUE(undo.out.starts_with("restored\tHKEY_CURRENT_USER\\")) << undo.out;
  EXPECT_TRUE(undo.out.ends_with("\\WORM\t\n")) << undo.out;
  // Undoing the deletion run brings the value back.
  EXPECT_NE(Tvx({"reg", "query", key}).out.find("WORM"), std::string::npos);
  // An unknown run id is a usage error.
  EXPECT_EQ(Tvx({"undo", "no-such-run"}).status, 2);
}

// The id of the item kept of `windows_path`, from `tvx quarantine list`; "" when none.
std::string ItemId(const std::string& list, const std::string& windows_path) {
  // The path is matched between tabs, so a path that is a prefix of another never matches.
  const size_t at = list.find("\t" + windows_path + "\t");
  if (at == std::string::npos) return "";
  const size_t begin = list.rfind('\n', at);
  const size_t start = begin == std::string::npos ? 0 : begin + 1;
  return list.substr(start, list.find('\t', start) - start);
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  // A failed lstat is recorded, and the zeroed stat is still returned.
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// A drive's set-user-ID program never comes back as one, and it belongs to whoever restores it,
// except in its original folder when that folder is its owner's own.
TEST_F(QuarantineCommandTest, RestoreNeverGivesBackSetIdBitsOrAnotherUsersOwnership) {
  // Only as root can the file belong to another user, 4321; otherwise owner is the test's own uid
  // and the ownership checks cannot tell the cases apart.
  const bool root = geteuid() == 0;
  const uid_t owner = root ? 4321 : geteuid();
  struct Case {
    const char* folder;
    bool owners_folder;
    bool to_folder;
    uid_t restored_owner;
  };
  // Tools is not the owner's folder, so the restorer gets the file; Home is, so the owner keeps
  // it; Home2 is too, but restoring elsewhere with --to gives it to the restorer.
  const Case cases[] = {
      {"Tools", false, false, geteuid()},
      {"Home", true, false, owner},
      {"Home2", true, true, geteuid()},
  };
  machine_.temp().MakeDir("drives/C/Restored");
  for (const Case& c : cases) {
    const std::string folder = machine_.temp().MakeDir("drives/E/" + std::string(c.folder));
    const std::string file = machine_.temp().WriteFile(
        "drives/E/" + std::string(c.folder) + "/su.exe", "a program of the drive's author");
    if (root) {
      ASSERT_EQ(chown(file.c_str(), owner, owner), 0);
      if (c.owners_folder) {
        ASSERT_EQ(chown(folder.c_str(), owner, owner), 0);
      }
    }
    // 07755 adds set-user-ID, set-group-ID and sticky to 0755; the restored mode must be exactly
    // 0755.
    ASSERT_EQ(chmod(file.c_str(), 07755), 0);
    const std::string windows = "E:\\" + std::string(c.folder) + "\\su.exe";
    ASSERT_EQ(Tvx({"rm", windows}).status, 0) << c.folder;
    const std::string id = ItemId(Tvx({"quarantine", "list"}).out, windows);
    ASSERT_FALSE(id.empty()) << c.folder;

    std::vector<std::string> args = {"quarantine", "restore", id};
    if (c.to_folder) args = {"quarantine", "restore", "--to", "C:\\Restored", id};
    TvxRun restore = Tvx(args);
    ASSERT_EQ(restore.status, 0) << c.folder << restore.err;
    const std::string restored = c.to_folder ? machine_.Native('C', "Restored/su.exe") : file;
    const struct stat st = StatOf(restored);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << c.folder;
    EXPECT_EQ(st.st_uid, c.restored_owner) << c.folder;
  }
}

// The original place is reached without following a link and must be the very folder the file
// was taken from; a record that does not say which folder that was (an older version's) is not
// guessed at, and --to still works.
TEST_F(QuarantineCommandTest, RestoreToTheOriginalPlaceTakesOnlyTheFolderItCameFrom) {
  const std::string protected_folder = machine_.temp().MakeDir("drives/C/Protected");
  struct Case {
    const char* name;
    std::function<void(const std::string& id)> change;
    const char* why;
  };
  const std::string docs = machine_.Native('E', "Docs");
  // Between the removal and the restore, each case changes what the original place is.
  const Case cases[] = {
      {"folder swapped for a link",
       [&](const std::string&) {
         fs::rename(docs, docs + ".old");
         // Docs becomes a link into the protected folder; the restore must not write through it.
         fs::create_directory_symlink(protected_folder, docs);
       },
       "cannot reach the folder"},
      {"folder swapped for another folder",
       [&](const std::string&) {
         fs::rename(docs, docs + ".old");
         // A new folder at the same path is a different folder, so the restore is refused.
         fs::create_directory(docs);
       },
       "is no longer the folder it came from"},
      {"record of an older version",
       [&](const std::string& id) {
         // The record lives at the quarantine's default folder as id plus ".rec".
         const std::string record =
             QuarantineStore::DefaultFolder(machine_.machine()) + "/" + id + ".rec";
         std::ifstream in(record);
         std::string text, line;
         while (std::getline(in, line)) {
           // Dropping every line that starts with "folder_" leaves a record that does not say
           // which folder the file came from.
           if (!line.starts_with("folder_")) text += line + "\n";
         }
         in.close();
         std::ofstream(record, std::ios::trunc) << text;
       },
       "kept by an older version"},
  };
  for (const Case& c : cases) {
    // Clears what the previous case left behind, including the renamed folder.
    fs::remove_all(docs);
    fs::remove_all(docs + ".old");
    machine_.temp().WriteFile("drives/E/Docs/a.exe", "kept");
    ASSERT_EQ(Tvx({"rm", "E:\\Docs\\a.exe"}).status, 0) << c.name;
    const std::string id = ItemId(Tvx({"quarantine", "list"}).out, "E:\\Docs\\a.exe");
    ASSERT_FALSE(id.empty()) << c.name;
    c.change(id);

    TvxRun refused = Tvx({"quarantine", "restore", id});
    EXPECT_EQ(refused.status, 1) << c.name;
    EXPECT_NE(refused.err.find(c.why), std::string::npos) << c.name << refused.err;
    // Neither the link's target nor the path Docs now names may have received the file.
    EXPECT_FALSE(testing::PathExists(protected_folder + "/a.exe")) << c.name;
    EXPECT_FALSE(testing::PathExists(docs + "/a.exe")) << c.name;

    TvxRun elsewhere = Tvx({"quarantine", "restore", "--to", "C:\\", id});
    EXPECT_EQ(elsewhere.status, 0) << c.name << elsewhere.err;
    EXPECT_EQ(machine_.temp().ReadFile("drives/C/a.exe"), "kept") << c.name;
    // Removed so the next case's --to restore finds C empty.
    fs::remove(machine_.Native('C', "a.exe"));
  }
}

// One run never evicts what earlier runs kept: what does not fit is removed, not kept, and said
// so. A sparse file costs only the bytes it holds, and comes back whole.
TEST_F(QuarantineCommandTest, ARunNeverEvictsEarlierItemsAndASparseFileCostsWhatItHolds) {
  // Caps the quarantine at 1 MB.
  machine_.temp().WriteFile("program/UserSettings.ini", "[Quarantine]\nMaxSizeMB=1\n");
  machine_.temp().WriteFile("drives/E/old.exe", std::string(700 * 1024, 'o'));
  const std::string sparse = machine_.temp().WriteFile("drives/E/sparse.exe", "");
  {
    std::ofstream out(sparse, std::ios::binary);
    // 4096 bytes are written at 500 KiB, then the file is extended to 1000 KiB: it reads as 1000
    // KiB but holds only the written bytes.
    out.seekp(500 * 1024);
    out << std::string(4096, 's');
  }
  ASSERT_EQ(truncate(sparse.c_str(), 1000 * 1024), 0);
  // Read before the removal, so the restore can be compared against every byte, zeros included.
  const std::string sparse_bytes = machine_.temp().ReadFile("drives/E/sparse.exe");
  machine_.temp().WriteFile("drives/E/big.exe", std::string(400 * 1024, 'b'));

  // old.exe (700 KiB) and the sparse file (about 4 KiB held) fit under 1024 KiB; counted at its
  // 1000 KiB length, the sparse file would not have fit.
  EXPECT_EQ(Tvx({"rm", "E:\\old.exe"}).out, "E:\\old.exe\tdeleted\n");
  EXPECT_EQ(Tvx({"rm", "E:\\sparse.exe"}).out, "E:\\sparse.exe\tdeleted\n");
  // 700 + about 4 + 400 KiB exceeds the cap, so big.exe is removed without being kept, and old.exe
  // is not evicted to make room.
  TvxRun big = Tvx({"rm", "E:\\big.exe"});
  EXPECT_EQ(big.status, 0);
  // The status stays 0 even though the file was not kept.
  EXPECT_NE(big.out.find("E:\\big.exe\tremoved, not kept\tthe quarantine is full"),
            std::string::npos)
      << big.out;
  EXPECT_FALSE(testing::PathExists(machine_.Native('E', "big.exe")));

  const std::string list = Tvx({"quarantine", "list"}).out;
  EXPECT_FALSE(ItemId(list, "E:\\old.exe").empty()) << list;
  EXPECT_TRUE(ItemId(list, "E:\\big.exe").empty()) << list;
  const std::string id = ItemId(list, "E:\\sparse.exe");
  ASSERT_FALSE(id.empty()) << list;
  ASSERT_EQ(Tvx({"quarantine", "restore", id}).status, 0);
  EXPECT_EQ(machine_.temp().ReadFile("drives/E/sparse.exe"), sparse_bytes);
}

}  // namespace
}  // namespace tvx
