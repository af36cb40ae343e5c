/*
 * Drives WalkTree over real temporary folders through one helper that records each visited path in
 * order. The tests then check what a walk must keep: links are listed but never followed, and
 * limits and stops show in the result. Skipped folders stay unentered, another mounted file system
 * is counted rather than entered, and large folders are visited fully and depth first. A root that
 * is no folder yields nothing.
 */
#include "platform/tree_walk.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace tvx {
namespace {

using testing::TempDir;

// Holds the walk's result together with every path the visitor received, so tests can check both
// membership and order.
struct Walked {
  TreeWalkResult result;
  std::vector<std::string> paths;  // in visiting order
  bool Saw(const std::string& path) const {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
  }
};

// Turns the native root into a FilePlace and walks it with a visitor that records each entry's
// path. The visitor then defers to also when it is given and continues otherwise.
Walked Walk(const std::string& native_root, std::string_view shown_root,
            const WalkLimits& limits = {}, std::stop_token stop = {},
            const std::function<WalkStep(const WalkEntry&)>& also = {}) {
  Walked walked;
  auto place = FilePlace::Native(native_root);
  // A root that FilePlace rejects fails the test here and returns an empty result instead of
  // dereferencing an empty optional.
  EXPECT_TRUE(place.has_value()) << native_root;
  if (!place) return walked;
  walked.result = WalkTree(
      *place, shown_root,
      [&](const WalkEntry& entry) {
        walked.paths.push_back(entry.path);
        return also ? also(entry) : WalkStep::kContinue;
      },
      limits, std::move(stop));
  return walked;
}

TEST(WalkTree, NeverFollowsLinksAndNamesEntriesInTheRootsForm) {
  TempDir temp;
  temp.WriteFile("outside/secret.txt", "x");
  temp.WriteFile("drive/a/b/deep.txt", "x");
  temp.WriteFile("drive/top.txt", "x");
  ASSERT_EQ(symlink((temp / "outside").c_str(), (temp / "drive/a/to-outside").c_str()), 0);
  ASSERT_EQ(symlink((temp / "outside/secret.txt").c_str(), (temp / "drive/link.txt").c_str()), 0);

  Walked native = Walk(temp / "drive", temp / "drive");
  EXPECT_TRUE(native.Saw(temp / "drive/a/b/deep.txt"));
  EXPECT_TRUE(native.Saw(temp / "drive/a/to-outside"));  // the link itself, as an entry
  EXPECT_TRUE(native.Saw(temp / "drive/link.txt"));
  for (const std::string& path : native.paths) {
    EXPECT_EQ(path.find("secret"), std::string::npos) << path;
  }
  // The link to outside is an entry of its own but is not entered, so nothing below it is counted.
  EXPECT_EQ(native.paths.size(), 6u);  // a, a/b, a/b/deep.txt, a/to-outside, top.txt, link.txt
  EXPECT_FALSE(native.result.incomplete);
  EXPECT_FALSE(native.result.stopped);

  Walked windows = Walk(temp / "drive", "E:\\");
  EXPECT_TRUE(windows.Saw("E:\\a\\b\\deep.txt"));
  EXPECT_TRUE(windows.Saw("E:\\top.txt"));
}

// A limit that leaves part of the tree unvisited makes the walk incomplete, never complete.
TEST(WalkTree, LimitsAreReportedAsIncomplete) {
  TempDir temp;
  temp.WriteFile("drive/1/2/3/4/bottom.txt", "x");
  temp.WriteFile("drive/f1.txt", "x");
  struct Case {
    const char* name;
    WalkLimits limits;
    bool incomplete;
    bool sees_bottom;
  };
  // bottom.txt is five levels below the root (1, 2, 3, 4, bottom.txt), so a first limit of 5
  // reaches it and 4 stops one short. Three entries run out before the walk gets that far.
  const Case cases[] = {
      {"no limit reached", {256, SIZE_MAX}, false, true},
      {"exactly deep enough", {5, SIZE_MAX}, false, true},
      {"one level short", {4, SIZE_MAX}, true, false},
      {"entries run out", {256, 3}, true, false},
  };
  for (const Case& c : cases) {
    Walked walked = Walk(temp / "drive", temp / "drive", c.limits);
    EXPECT_EQ(walked.result.incomplete, c.incomplete) << c.name;
    EXPECT_EQ(walked.Saw(temp / "drive/1/2/3/4/bottom.txt"), c.sees_bottom) << c.name;
    // However the walk ends, the reported entry count never goes above max_entries.
    EXPECT_LE(walked.result.entries, c.limits.max_entries) << c.name;
  }
}

TEST(WalkTree, TheStopTokenAndTheVisitorEndTheWalk) {
  TempDir temp;
  for (int i = 0; i < 10; ++i) temp.WriteFile("drive/f" + std::to_string(i) + ".txt", "x");

  std::stop_source stop;
  // The visitor requests a stop on the first entry, and only one path is recorded, so the token is
  // checked before each following entry.
  Walked stopped =
      Walk(temp / "drive", temp / "drive", {}, stop.get_token(), [&](const WalkEntry&) {
        stop.request_stop();
        return WalkStep::kContinue;
      });
  EXPECT_TRUE(stopped.result.stopped);
  EXPECT_EQ(stopped.paths.size(), 1u);

  // Returning kStop from the visitor ends the walk the same way and also sets stopped.
  Walked ended = Walk(temp / "drive", temp / "drive", {}, {},
                      [&](const WalkEntry&) { return WalkStep::kStop; });
  EXPECT_TRUE(ended.result.stopped);
  EXPECT_EQ(ended.paths.size(), 1u);
}

TEST(WalkTree, SkippedFoldersAreNotEntered) {
  TempDir temp;
  temp.WriteFile("drive/keep/in.txt", "x");
  temp.WriteFile("drive/skip/out.txt", "x");
  // kSkip on a folder keeps its contents out of the walk without counting as an unvisited part.
  Walked walked = Walk(temp / "drive", temp / "drive", {}, {}, [](const WalkEntry& entry) {
    return entry.data.native_name == "skip" ? WalkStep::kSkip : WalkStep::kContinue;
  });
  EXPECT_TRUE(walked.Saw(temp / "drive/keep/in.txt"));
  EXPECT_FALSE(walked.Saw(temp / "drive/skip/out.txt"));
  EXPECT_FALSE(walked.result.incomplete);
}

// Another file system mounted inside the tree is not the drive's: it is counted, not entered.
// Runs in a child with a private mount namespace, so the machine's mounts never change.
TEST(WalkTree, DoesNotEnterAnotherFileSystem) {
  TempDir temp;
  temp.WriteFile("drive/own.txt", "x");
  const std::string mount_point = temp.MakeDir("drive/mnt");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Making / recursively private keeps the tmpfs mount from propagating out of this namespace.
    // Any setup failure exits with 77, which the parent turns into a skip.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount("tmpfs", mount_point.c_str(), "tmpfs", 0, nullptr) != 0) {
      _exit(77);
    }
    std::ofstream(mount_point + "/foreign.txt") << "other drive";
    Walked walked = Walk(temp / "drive", temp / "drive");
    const bool right = walked.Saw(temp / "drive/mnt") && walked.Saw(temp / "drive/own.txt") &&
                       !walked.Saw(temp / "drive/mnt/foreign.txt") &&
                       walked.result.mounts_skipped == 1 && walked.paths.size() == 2;
    // _exit ends the forked child without running exit handlers or flushing stdio buffers copied
    // from the parent.
    _exit(right ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Folders larger than one listing batch, with sub-folders among their entries: every entry is
// visited exactly once, each sub-folder's entries right after it.
TEST(WalkTree, VisitsEveryEntryOfFoldersListedInBatches) {
  TempDir temp;
  std::vector<std::string> expected;
  for (int i = 0; i < 700; ++i) {
    const std::string name = "f" + std::to_string(i);
    // Of the 700 names, i = 7, 257 and 507 become folders holding inner.txt, so 703 entries are
    // expected.
    if (i % 250 == 7) {
      temp.WriteFile("drive/" + name + "/inner.txt", "x");
      expected.push_back(temp / ("drive/" + name + "/inner.txt"));
    } else {
      temp.WriteFile("drive/" + name, "x");
    }
    expected.push_back(temp / ("drive/" + name));
  }
  Walked walked = Walk(temp / "drive", temp / "drive");
  EXPECT_EQ(walked.result.entries, expected.size());
  std::vector<std::string> seen = walked.paths;
  std::sort(seen.begin(), seen.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
  // This check runs on the recorded order, not the sorted copy: the path right after such a folder
  // must be its inner.txt.
  for (size_t i = 0; i + 1 < walked.paths.size(); ++i) {
    if (walked.paths[i].ends_with("/inner.txt")) continue;
    const std::string inner = walked.paths[i] + "/inner.txt";
    if (std::find(expected.begin(), expected.end(), inner) != expected.end()) {
      EXPECT_EQ(walked.paths[i + 1], inner);
    }
  }
}

TEST(WalkTree, ARootThatIsNoFolderVisitsNothing) {
  TempDir temp;
  const std::string file = temp.WriteFile("file.txt", "x");
  // Walking a plain file as the root visits nothing and is not reported as stopped.
  Walked walked = Walk(file, file);
  EXPECT_TRUE(walked.paths.empty());
  EXPECT_FALSE(walked.result.stopped);
}

}  // namespace
}  // namespace tvx
