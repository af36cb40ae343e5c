/*
 * Runs the `unhide` and `repair` subcommands on a machine with a fixed C drive and a removable E
 * drive. Each run uses a program folder under the machine's temp folder and a shared scripted UI.
 * Hide creates a file or folder under E and sets it hidden; Attributes reads the attributes back.
 * Output rows are tab-separated, with a path or item, an outcome and, for repair, a target and a
 * note. Any item that fails makes the status 1. `repair --list` reads captions from an encrypted
 * kernel.dll, and `prepare` must run before it.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "data/encrypted_file.h"
#include "platform/attributes.h"
#include "support/program_folder.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::TestMachine;

class RepairCommandsTest : public ::testing::Test {
 protected:
  // m_ is declared before program_folder_, so it is already built when its temp folder is used
  // here.
  RepairCommandsTest() : program_folder_(m_.temp().MakeDir("program") + "/") {
    m_.SetHostEnvironment();
  }

  testing::TvxRun Tvx(std::vector<std::string> args) {
    return testing::RunTvxWith(program_folder_, ui_, std::move(args));
  }
  void Hide(std::string_view relative, bool folder) {
    if (folder) {
      m_.temp().MakeDir("drives/E/" + std::string(relative));
    } else {
      m_.temp().WriteFile("drives/E/" + std::string(relative), "x");
    }
    // A failed ASSERT returns from Hide only, not from the test.
    ASSERT_TRUE(SetFileAttributes(m_.machine(), m_.Native('E', relative), FILE_ATTRIBUTE_HIDDEN));
  }
  uint32_t Attributes(std::string_view relative) {
    return GetFileAttributes(m_.machine(), m_.Native('E', relative));
  }

  TestMachine m_{{{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}}};
  ScriptedUi ui_;
  std::string program_folder_;
};

TEST_F(RepairCommandsTest, UnhidePathsAndSayWhatHappened) {
  Hide("Photos", true);
  Hide("Photos/a.jpg", false);
  Hide("doc.txt", false);
  // "tree" means the folder and what is inside were unhidden; E:\missing fails, which makes the
  // status 1.
  testing::TvxRun run = Tvx({"unhide", "E:\\Photos", m_.Native('E', "doc.txt"), "E:\\missing"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "E:\\Photos\ttree\n" + m_.Native('E', "doc.txt") + "\tunhidden\nE:\\missing\tfailed\n");
  EXPECT_EQ(Attributes("Photos"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(Attributes("Photos/a.jpg"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(Attributes("doc.txt"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(Tvx({"unhide"}).status, 2);
}

TEST_F(RepairCommandsTest, RepairItemsAndThePageList) {
  Hide("Music", true);
  m_.temp().WriteFile("drives/C/Windows/System32/drivers/etc/hosts", "6.6.6.6 update.example\n");
  testing::TvxRun run = Tvx({"repair", "unhidefolder", "RepairHostFile", "missing.rep"});
  EXPECT_EQ(run.status, 1) << "the missing registry file";
  EXPECT_EQ(run.out,
            "unhidefolder\tunhidden\tE:\\Music\t\n"
            "RepairHostFile\treset\tC:\\Windows\\System32\\drivers\\etc\\Hosts\t\n"
            "missing.rep\tnot-found\tmissing.rep\tno such file in the program folder\n");
  EXPECT_EQ(Attributes("Music"), FILE_ATTRIBUTE_DIRECTORY);

  // A malformed registry line is an input error (2), not a failed item (1).
  testing::TvxRun bad = Tvx({"repair", "regaddvalue,HKCU\\Software,X,REG_DWORD,zz"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err.rfind("tvx: ", 0), 0u) << bad.err;
  EXPECT_EQ(Tvx({"repair"}).status, 2);
  EXPECT_EQ(Tvx({"repair", "--list", "extra"}).status, 2);

  // "No value=" has an empty item, which the list prints as "".
  std::string ini = m_.temp().WriteFile(
      "kernel.ini", "[RegRepair]\nShow hidden folders=unhidefolder\nNo value=\n");
  // The captions are only read after `prepare`, which follows.
  EncryptFile(ini, program_folder_ + "kernel.dll", kDataFileKey, kDataFileKeyMode);
  ASSERT_EQ(Tvx({"prepare"}).status, 0);
  run = Tvx({"repair", "--list", "--json"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "{\"caption\":\"Show hidden folders\",\"item\":\"unhidefolder\"}\n"
            "{\"caption\":\"No value\",\"item\":\"\"}\n");
}

}  // namespace
}  // namespace tvx
