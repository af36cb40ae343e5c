/*
 * Checks that registry changes made during a CleanRun are journaled and that UndoRun can put them
 * back from the journal folder. Each test changes the registry on the CleanEnv machine through
 * run-value removal, a registry script or a repair item. It then undoes the changes by the run's
 * id. Values that were changed again in between are refused rather than overwritten. The last test
 * round-trips one journal line and checks that malformed lines are rejected.
 */
#include "clean/undo_journal.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/error.h"
#include "clean/clean_env.h"
#include "clean/clean_run.h"
#include "clean/removal.h"
#include "clean/repair.h"
#include "data/reg_script.h"
#include "platform/machine.h"

namespace tvx {
namespace {

using testing::CleanEnv;

constexpr std::string_view kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Keyed by target, so when two steps share a target the later action wins.
std::map<std::string, std::string> Actions(const std::vector<UndoStep>& steps) {
  std::map<std::string, std::string> actions;
  for (const UndoStep& step : steps) actions[step.target] = step.action;
  return actions;
}

class UndoJournalTest : public ::testing::Test {
 protected:
  Registry& registry() { return env_.machine().registry(); }
  std::string Folder() { return UndoJournal::DefaultFolder(env_.machine()); }
  // Returns the value as text, or nullopt when the value does not exist.
  std::optional<std::string> Data(RegRoot root, std::string_view key, std::string_view name) {
    auto value = registry().GetValue(root, key, name);
    if (!value) return std::nullopt;
    return value->AsText();
  }

  CleanEnv env_;
};

TEST_F(UndoJournalTest, UndoRestoresRemovedStartupValuesAndRefusesOnesChangedSince) {
  RegRoot hkcu = RegRoot::kCurrentUser;
  ASSERT_TRUE(registry().OpenKey(hkcu, kRun, true));
  ASSERT_TRUE(registry().SetValue(hkcu, kRun, RegValue::MakeString("worm", "E:\\run.exe")));
  ASSERT_TRUE(registry().SetValue(hkcu, kRun, RegValue::MakeString("helper", "E:\\run.exe /s", 2)));
  ASSERT_TRUE(registry().SetValue(hkcu, kRun, RegValue::MakeString("mine", "C:\\mine.exe")));

  CleanRun run(env_.machine());
  // Removes worm and helper, whose data name run.exe (helper even with its /s argument), and
  // leaves mine. Both removals are journaled under this run.
  RemoveRunValues(env_.machine(), {"run.exe"}, "HKCU\\" + std::string(kRun), &run);
  EXPECT_FALSE(Data(hkcu, kRun, "worm"));
  EXPECT_FALSE(Data(hkcu, kRun, "helper"));

  // The user sets "helper" again in between: the undo must not take that away.
  ASSERT_TRUE(registry().SetValue(hkcu, kRun, RegValue::MakeString("helper", "C:\\new.exe")));

  std::vector<JournalRun> runs = ListJournalRuns(Folder());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].run, run.id());
  // One run sits in the folder, with two recorded changes.
  EXPECT_EQ(runs[0].changes, 2u);

  auto actions = Actions(UndoRun(registry(), Folder(), run.id()));
  const std::string key = "HKEY_CURRENT_USER\\" + std::string(kRun);
  EXPECT_EQ(actions[key + "\\worm"], "restored");
  // helper was set again after the run, so its undo is refused and the user's C:\\new.exe stays.
  EXPECT_EQ(actions[key + "\\helper"], "refused");
  EXPECT_EQ(registry().GetValue(hkcu, kRun, "worm"), RegValue::MakeString("worm", "E:\\run.exe"));
  EXPECT_EQ(Data(hkcu, kRun, "helper"), "C:\\new.exe");
  EXPECT_EQ(Data(hkcu, kRun, "mine"), "C:\\mine.exe");

  // An id with no journal, and an id that climbs out of the folder, both throw.
  EXPECT_THROW(UndoRun(registry(), Folder(), "20000101-000000-000000000-00000000"), Error);
  EXPECT_THROW(UndoRun(registry(), Folder(), "../x"), Error);
}

TEST_F(UndoJournalTest, UndoOfAScriptPutsBackDeletedTreesOverwrittenValuesAndCreatedKeys) {
  RegRoot hklm = RegRoot::kLocalMachine;
  ASSERT_TRUE(registry().OpenKey(hklm, "SOFTWARE\\Victim\\Deep", true));
  ASSERT_TRUE(registry().SetValue(hklm, "SOFTWARE\\Victim", RegValue::MakeDword("Level", 7)));
  ASSERT_TRUE(registry().SetValue(hklm, "SOFTWARE\\Victim\\Deep",
                                  RegValue::MakeBinary("Blob", std::string("\0\t\n%", 4))));
  ASSERT_TRUE(registry().OpenKey(hklm, "SOFTWARE\\App", true));
  ASSERT_TRUE(registry().SetValue(hklm, "SOFTWARE\\App", RegValue::MakeString("Mode", "safe")));

  CleanRun run(env_.machine());
  // The script deletes a tree holding a binary value with NUL, tab, newline and %, overwrites
  // Mode, and creates two nested keys at once. The check below finds those keys in capitals.
  RunRegScript(registry(),
               "regdeletekey,HKLM\\SOFTWARE\\Victim$"
               "regaddvalue,HKLM\\SOFTWARE\\App,Mode,REG_SZ,open$"
               "regaddkey,HKLM\\SOFTWARE,Made\\Below$",
               run.journal());
  ASSERT_FALSE(registry().KeyExists(hklm, "SOFTWARE\\Victim"));
  ASSERT_TRUE(registry().KeyExists(hklm, "SOFTWARE\\MADE\\BELOW"));

  for (const UndoStep& step : UndoRun(registry(), Folder(), run.id())) {
    EXPECT_NE(step.action, "refused") << step.target;
    EXPECT_NE(step.action, "failed") << step.target << ": " << step.note;
  }
  EXPECT_EQ(registry().GetValue(hklm, "SOFTWARE\\Victim", "Level"),
            RegValue::MakeDword("Level", 7));
  EXPECT_EQ(registry().GetValue(hklm, "SOFTWARE\\Victim\\Deep", "Blob")->data,
            std::string("\0\t\n%", 4));
  EXPECT_EQ(Data(hklm, "SOFTWARE\\App", "Mode"), "safe");
  // Undo removes both keys the script created, not just Below.
  EXPECT_FALSE(registry().KeyExists(hklm, "SOFTWARE\\MADE"));
}

TEST_F(UndoJournalTest, RepairItemsAreJournaled) {
  RegRoot hklm = RegRoot::kLocalMachine;
  const std::string hijack = std::string(kImageFileExecutionOptions) + "\\notepad.exe";
  ASSERT_TRUE(registry().OpenKey(hklm, hijack, true));
  ASSERT_TRUE(registry().SetValue(hklm, hijack, RegValue::MakeString("Debugger", "E:\\w.exe")));

  CleanRun run(env_.machine());
  // Passing the run journals the key deletion, so the undo brings back the Debugger value.
  RunRepairItem(env_.ctx, "repairavsoft", &run);
  ASSERT_FALSE(registry().KeyExists(hklm, hijack));
  UndoRun(registry(), Folder(), run.id());
  EXPECT_EQ(Data(hklm, hijack, "Debugger"), "E:\\w.exe");
}

TEST(JournalEntryTest, ReadsItsOwnLinesAndNothingElse) {
  JournalEntry entry;
  entry.root = RegRoot::kCurrentUser;
  // Tab, newline and % in the key and the name have to survive the tab-separated line.
  entry.key = "Software\\a\tb";
  entry.name = "n%1\n";
  entry.before = RegValue::MakeString("n%1\n", "x");
  std::string line = FormatJournalEntry(entry);
  // The line ends in a newline, which is stripped before parsing.
  ASSERT_EQ(line.back(), '\n');
  line.pop_back();
  std::optional<JournalEntry> back = ParseJournalEntry(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->key, entry.key);
  EXPECT_EQ(back->name, entry.name);
  EXPECT_EQ(back->before, entry.before);
  // No after value was set, so none comes back.
  EXPECT_FALSE(back->after);

  // None of these lines yields an entry: the empty line, lines with too few fields, one starting
  // with X, one with an unknown root, and value data the parser refuses.
  for (std::string_view bad :
       {"", "V\tHKEY_CURRENT_USER\tk\tn\t1:zz\t-", "V\tHKEY_CURRENT_USER\tk\tn\t-",
        "X\tHKEY_CURRENT_USER\tk", "D\tHKEY_NOWHERE\tk", "V\tHKEY_CURRENT_USER\tk\tn\t1:0\t-"}) {
    EXPECT_FALSE(ParseJournalEntry(bad)) << bad;
  }
}

}  // namespace
}  // namespace tvx
