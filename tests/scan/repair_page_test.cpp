/*
 * Tests RepairPage, which lists the entries of the [RegRepair] section as unticked items and runs
 * the ticked ones. The fixture ships the definitions encrypted into the program folder as
 * kernel.dll. It also plants a stale decrypted copy under C:\Temp whose values all differ, a hosts
 * file with a foreign entry and a hidden folder on removable drive E. Refill has to run before the
 * items can be read or ticked. The tests cover ticking, the reminder when nothing is ticked,
 * running only the ticked items from the shipped definitions, a failing item, registry-file
 * import, and missing definitions.
 */
#include "scan/repair_page.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "data/encrypted_file.h"
#include "platform/attributes.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::TestMachine;

// Captions are the keys and item names the values; "Does nothing" maps to 1, which names no
// repair, so ticking it yields no step.
constexpr std::string_view kDefinitions =
    "[RegRepair]\n"
    "Reset the hosts file=repairhostfile\n"
    "Unhide folders on USB drives=unhidefolder\n"
    "Does nothing=1\n";

class RepairPageTest : public ::testing::Test {
 protected:
  RepairPageTest()
      : program_folder_(m_.temp().MakeDir("program") + "/"),
        ctx_(m_.machine(), ui_, program_folder_) {
    // The tests below show these entries as the closing message, the reminder and the message-box
    // caption.
    ctx_.messages = {{3, "Repaired."}, {4, "Tick an item."}, {7, "Tornavex"}};
    // What the program shipped, and a decrypted copy that has since been tampered with.
    Ship(kDefinitions);
    // Every value in this stale copy is 1, so if the page read it, no repair would run and the
    // hosts file would stay unchanged.
    m_.temp().WriteFile("drives/C/Temp/KERNEL.DLL",
                        "[RegRepair]\nReset the hosts file=1\nUnhide folders on USB drives=1\n"
                        "Does nothing=1\n");
    // The hosts file holds an extra entry, so a reset shows as a change of its whole text.
    m_.temp().WriteFile("drives/C/Windows/System32/drivers/etc/Hosts", "6.6.6.6 bank.example\n");
    m_.temp().MakeDir("drives/E/Photos");
    // The hidden folder on E shows whether the unhide item ran.
    EXPECT_TRUE(SetFileAttributes(m_.machine(), "E:\\Photos", FILE_ATTRIBUTE_HIDDEN));
    // Each test starts from a filled page with nothing ticked.
    page_.Refill(ctx_);
  }

  void Ship(std::string_view plaintext) {
    std::string source = m_.temp().WriteFile("plain/kernel.dll", plaintext);
    // The encryption uses the data-file key and mode, writing the result to the file the page
    // reads its items from.
    EncryptFile(source, program_folder_ + "kernel.dll", kDataFileKey, kDataFileKeyMode);
  }
  std::string Hosts() { return m_.temp().ReadFile("drives/C/Windows/System32/drivers/etc/Hosts"); }
  bool PhotosHidden() {
    return GetFileAttributes(m_.machine(), "E:\\Photos") & FILE_ATTRIBUTE_HIDDEN;
  }

  // This is declared first, so its temporary tree exists before program_folder_ and ctx_, which
  // are built from it in declaration order.
  TestMachine m_{{{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}}};
  std::string program_folder_;
  ScriptedUi ui_;
  Context ctx_;
  RepairPage page_;
};

TEST_F(RepairPageTest, ListsTheEntriesUntickedAndTicksAllOrNone) {
  ASSERT_EQ(page_.items().size(), 3u);
  EXPECT_EQ(page_.items()[0].caption, "Reset the hosts file");
  EXPECT_EQ(page_.items()[2].caption, "Does nothing");
  for (const RepairPageItem& item : page_.items()) EXPECT_FALSE(item.ticked);
  page_.TickAll();
  for (const RepairPageItem& item : page_.items()) EXPECT_TRUE(item.ticked);
  page_.UntickAll();
  for (const RepairPageItem& item : page_.items()) EXPECT_FALSE(item.ticked);
  page_.SetTicked(1, true);
  page_.Refill(ctx_);
  // Refill rebuilds the items, so a tick set earlier is lost.
  EXPECT_FALSE(page_.items()[1].ticked) << "showing the page again resets the ticks";
}

TEST_F(RepairPageTest, NothingTickedOnlyReminds) {
  // With nothing ticked, Run shows one message and makes no changes, returning ran as false and no
  // steps.
  RepairPageRun run = page_.Run(ctx_);
  EXPECT_FALSE(run.ran);
  EXPECT_TRUE(run.steps.empty());
  ASSERT_EQ(ui_.shown.size(), 1u);
  EXPECT_EQ(ui_.shown[0].caption, "Tornavex");
  EXPECT_EQ(ui_.shown[0].text, "Tick an item.");
  EXPECT_EQ(Hosts(), "6.6.6.6 bank.example\n");
  EXPECT_TRUE(PhotosHidden());
}

// The items come from the definitions as shipped, not from the stale decrypted copy.
TEST_F(RepairPageTest, RunsTheTickedItemsFromFreshDefinitions) {
  // Items 0 and 2 are ticked, but item 2 names no repair, so only the hosts reset produces a step;
  // it rewrites the file to a single localhost line ending in CRLF.
  page_.SetTicked(0, true);
  page_.SetTicked(2, true);
  RepairPageRun run = page_.Run(ctx_);
  EXPECT_TRUE(run.ran);
  EXPECT_FALSE(run.must_exit);
  EXPECT_EQ(Hosts(), "127.0.0.1       localhost\r\n");
  EXPECT_TRUE(PhotosHidden()) << "an unticked item does not run";
  ASSERT_EQ(run.steps.size(), 1u);
  EXPECT_EQ(run.steps[0].caption, "Reset the hosts file");
  EXPECT_EQ(run.steps[0].item, "repairhostfile");
  EXPECT_EQ(run.steps[0].step.action, "reset");
  ASSERT_EQ(ui_.Count("message"), 1);
  EXPECT_EQ(ui_.shown.back().text, "Repaired.") << "shown even when an item changed nothing";
}

// The failing item comes first; its Error ends Run before the unhide item runs and before the
// closing message is shown.
TEST_F(RepairPageTest, AFailingItemStopsTheRunWithoutTheClosingMessage) {
  const std::string definitions =
      "[RegRepair]\nBroken=regaddkey,HKLM\\SOFTWARE\nUnhide folders on USB drives=unhidefolder\n";
  Ship(definitions);
  m_.temp().WriteFile("drives/C/Temp/KERNEL.DLL", definitions);
  page_.Refill(ctx_);
  page_.TickAll();
  EXPECT_THROW(page_.Run(ctx_), Error);
  EXPECT_TRUE(PhotosHidden());
  EXPECT_EQ(ui_.Count("message"), 0);
}

// The page imports a registry file only for an item ending in ".rep" as written; the any-case
// form belongs to the definitions' own lists.
TEST_F(RepairPageTest, ImportsOnlyItemsEndingInRepAsWritten) {
  // The registry file sits in the program folder, and only the value ending exactly in ".rep" is
  // imported; the upper-case and ".bak" variants produce no step.
  m_.temp().WriteFile("program/Assoc.rep",
                      "Windows Registry Editor Version 5.00\r\n\r\n"
                      "[HKEY_CURRENT_USER\\Software\\Page]\r\n\"Set\"=\"1\"\r\n");
  const std::string definitions =
      "[RegRepair]\nExact=Assoc.rep\nCapitals=ASSOC.REP\nInside=Assoc.rep.bak\n";
  Ship(definitions);
  m_.temp().WriteFile("drives/C/Temp/KERNEL.DLL", definitions);
  page_.Refill(ctx_);
  page_.TickAll();
  RepairPageRun run = page_.Run(ctx_);
  ASSERT_EQ(run.steps.size(), 1u);
  EXPECT_EQ(run.steps[0].caption, "Exact");
  EXPECT_EQ(run.steps[0].step.action, "imported");
}

TEST_F(RepairPageTest, MissingDefinitionsEndTheRun) {
  // Without the shipped definitions, Run asks for the program to exit and repairs nothing, even
  // though every item is ticked.
  std::remove((program_folder_ + "kernel.dll").c_str());
  page_.TickAll();
  RepairPageRun run = page_.Run(ctx_);
  EXPECT_TRUE(run.must_exit);
  EXPECT_FALSE(run.ran);
  EXPECT_TRUE(PhotosHidden());
}

}  // namespace
}  // namespace tvx
