/*
 * Tests sample submission in several layers: UniqueByFileName, drive detection of suspicious
 * files, the SampleSubmission page's list handling and upload, and the `submit` verb run as a
 * command. The fixture builds a TestMachine with three drives, a ScriptedUi that records what is
 * shown, and a Context holding numbered message texts, and the page is built on that context.
 * Tests plant files with InfectDrives, run detection, submit to a local TestHttpServer, and unpack
 * each request's archive with ArchiveOf. Results are read from return values, the recorded
 * messages, and whether the temporary archive is still on disk.
 */
#include "net/submission.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stop_token>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/job.h"
#include "base/ui.h"
#include "net/archive_reader.h"
#include "platform/attributes.h"
#include "platform/connectivity.h"
#include "support/http_server.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::TestHttpServer;
using testing::TestMachine;

TEST(UniqueByFileNameTest, KeepsTheFirstEntryOfEachFileName) {
  struct Case {
    TextList paths;
    TextList kept;
  };
  // Only the final name is compared, case-insensitively and across both `\` and `/` separators,
  // and the first occurrence in input order wins. An empty list stays empty. In the second case
  // `C:\x\A.EXE` and `C:\a.exe` are dropped because `E:\a.exe` came first.
  const Case cases[] = {
      {{}, {}},
      {{"E:\\a.exe", "C:\\x\\A.EXE", "E:\\b.exe", "C:\\a.exe"}, {"E:\\a.exe", "E:\\b.exe"}},
      // Only the name counts, not the folder; names differing in more than case are kept.
      {{"C:\\dir\\run.exe", "E:\\run.exe.bak", "E:\\other\\run.exe"},
       {"C:\\dir\\run.exe", "E:\\run.exe.bak"}},
      {{"/media/usb/Photos.exe", "E:\\photos.exe"}, {"/media/usb/Photos.exe"}},
  };
  for (const Case& c : cases) EXPECT_EQ(UniqueByFileName(c.paths), c.kept);
}

// Drives C: (fixed), E: and F: (removable) with the messages of the page, a scripted user and a
// local service the uploads go to.
class SubmissionTest : public ::testing::Test {
 protected:
  // Message 7 supplies the caption of every message (Messages() yields "Tornavex: sent"). Message
  // 81 is a prefix to which the page appends an index, giving the display lines "detected file 0"
  // to "detected file 3".
  SubmissionTest() {
    ctx_.messages = {{5, "sent"},        {7, "Tornavex"},       {15, "list empty"},
                     {20, "no network"}, {21, "nothing found"}, {81, "detected file "}};
  }

  // Files go under drives/<letter>/ in the temporary tree, which the machine uses as that drive's
  // root. The native path is returned, so tests can pass it to AddFiles or remove it directly.
  std::string Write(char letter, std::string_view relative, std::string_view content = "x") {
    return m_.temp().WriteFile(std::string("drives/") + letter + "/" + std::string(relative),
                               content);
  }
  // E: holds a worm: an Autorun.inf starting run.exe, and Photos.exe beside the hidden folder it
  // stands for. C: has a copy of the worm under the same name and one more program.
  void InfectDrives() {
    Write('E', "autorun.inf", "[autorun]\r\nshellexecute=run.exe\r\n");
    Write('E', "run.exe", "worm on E");
    Write('E', "Photos.exe", "stand-in");
    std::string photos = m_.temp().MakeDir("drives/E/Photos");
    // The ASSERT stops the test if the hidden mark cannot be stored, because Photos.exe only looks
    // disguised beside a hidden folder of the same name.
    ASSERT_TRUE(SetFileAttributes(m_.machine(), photos, FILE_ATTRIBUTE_HIDDEN));
    // The run.exe and AUTORUN.INF on C: share names with files on E:, so after name deduplication
    // c.exe is the only new entry detection reports from C:.
    Write('C', "AUTORUN.INF",
          "[AutoRun]\r\nshell\\open\\command=run.exe\r\nshellexecute=c.exe\r\n");
    Write('C', "run.exe", "worm on C");
    Write('C', "c.exe", "dropper");
    // A drive's own icon marks a harmless Autorun.inf.
    Write('F', "autorun.inf", "[autorun]\r\nicon=drive.ico\r\nshellexecute=setup.exe\r\n");
    // Neither F:'s Autorun.inf nor setup.exe appears in any detection result these tests expect.
    Write('F', "setup.exe", "installer");
  }
  // Short timeouts keep the failing-server cases quick. is_connected returns the captured flag, so
  // a test can act as offline without asking the system.
  SubmitSettings Settings(const TestHttpServer& server, bool connected = true) {
    SubmitSettings settings;
    settings.url = server.Url();
    settings.limits.connect_timeout = std::chrono::seconds(2);
    settings.limits.stall_timeout = std::chrono::seconds(1);
    settings.is_connected = [connected] { return connected; };
    return settings;
  }
  // The entries of the archive a request carried.
  std::map<std::string, testing::ArchiveEntry> ArchiveOf(const std::string& raw_request) {
    // The body is split at the boundary named in Content-Type. Anything other than exactly one
    // part records a failure and returns an empty map, so the later lookups fail instead of
    // indexing a missing part.
    testing::HttpRequest request = testing::ParseHttpRequest(raw_request);
    auto parts = testing::ParseMultipart(request.Header("Content-Type"), request.body);
    if (parts.size() != 1) {
      ADD_FAILURE() << "expected one form part";
      return {};
    }
    return testing::ReadArchiveBytes(parts[0].content);
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> texts;
    for (const auto& shown : ui_.shown) {
      if (shown.kind == "message") texts.push_back(shown.caption + ": " + shown.text);
    }
    return texts;
  }
  bool ArchiveLeftBehind() {
    // The page packs into uploadusb.zip in the machine's temporary folder, and tests expect it
    // gone after both a sent upload and a thrown error.
    return std::filesystem::exists(m_.machine().NativeTempFolder() + "uploadusb.zip");
  }
  long Count(const TextList& list, std::string_view item) {
    return std::count(list.begin(), list.end(), item);
  }

  // Members are initialised in declaration order: ctx_ needs m_'s machine and page_ needs ctx_, so
  // moving these lines would hand them unbuilt objects.
  TestMachine m_{{{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}, {'F', DRIVE_REMOVABLE}}};
  ScriptedUi ui_;
  Context ctx_{m_.machine(), ui_, m_.temp().MakeDir("prog") + "/"};
  SampleSubmission page_{ctx_};
};

TEST_F(SubmissionTest, DetectsAutorunTargetsRemovableDrivesFirstAndDisguisedExecutables) {
  InfectDrives();
  // Removable drives come first, so E:'s autorun target and its Autorun.inf (reported with that
  // casing) precede C:'s c.exe. The disguised Photos.exe comes last.
  EXPECT_EQ(AutoDetectSuspiciousFiles(m_.machine(), DriveDetectionChecks(m_.machine())),
            (TextList{"E:\\run.exe", "E:\\Autorun.inf", "C:\\c.exe", "E:\\Photos.exe"}));
}

TEST_F(SubmissionTest, EverySubmissionSendsTheDetectedFilesAgainButEachFileOnce) {
  InfectDrives();
  TestHttpServer server;

  page_.DetectAutomatically(DriveDetectionChecks(m_.machine()));
  page_.DetectAutomatically(DriveDetectionChecks(m_.machine()));
  // Detection replaces the shown list rather than appending to it: two runs still give four lines,
  // indexed 0 to 3.
  EXPECT_EQ(page_.display_lines(),
            (TextList{"detected file 0", "detected file 1", "detected file 2", "detected file 3"}));
  // The upload's progress goes to the job that sends it.
  struct Progress : JobEvents {
    void OnProgress(const JobProgress& progress) override { phases.push_back(progress.phase); }
    std::vector<JobPhase> phases;
  } progress;
  JobControl job(std::stop_token(), &progress);
  EXPECT_EQ(page_.Submit(Settings(server), &job), SubmitOutcome::kSent);
  // A null job is accepted: the upload then reports progress nowhere.
  EXPECT_EQ(page_.Submit(Settings(server), nullptr), SubmitOutcome::kSent);

  // submit_files keeps growing, holding E:\run.exe four times after two detections and two
  // submissions, yet each archive below carries every file name only once.
  EXPECT_EQ(Count(page_.submit_files(), "E:\\run.exe"), 4);
  ASSERT_EQ(server.Requests().size(), 2u);
  for (const std::string& request : server.Requests()) {
    auto entries = ArchiveOf(request);
    EXPECT_EQ(entries.size(), 4u);
    // The entry is E:'s file, not C:'s, because E:'s run.exe was kept first.
    EXPECT_EQ(entries["run.exe"].content, "worm on E");
    EXPECT_EQ(entries["autorun.inf"].content, "[autorun]\r\nshellexecute=run.exe\r\n");
    EXPECT_EQ(entries["c.exe"].content, "dropper");
    EXPECT_EQ(entries["Photos.exe"].content, "stand-in");
    // The form names the archive by its full path in the temporary folder.
    auto part = testing::ParseMultipart(testing::ParseHttpRequest(request).Header("Content-Type"),
                                        testing::ParseHttpRequest(request).body);
    EXPECT_NE(part.at(0).Header("Content-Disposition").find("filename=\"C:\\Temp\\uploadusb.zip\""),
              std::string::npos);
  }
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Tornavex: sent", "Tornavex: sent"}));
  ASSERT_FALSE(progress.phases.empty());
  EXPECT_EQ(progress.phases.back(), JobPhase::kUpload);
  EXPECT_FALSE(ArchiveLeftBehind());
}

TEST_F(SubmissionTest, DetectionReplacesTheListShownButFilesAddedByHandAreStillSent) {
  InfectDrives();
  std::string mine = Write('C', "Users/me/odd.exe", "mine");
  TestHttpServer server;

  page_.AddFiles({mine});
  EXPECT_EQ(page_.display_lines(), TextList{mine});
  page_.DetectAutomatically(DriveDetectionChecks(m_.machine()));
  EXPECT_EQ(page_.display_lines().size(), 4u);
  EXPECT_EQ(Count(page_.display_lines(), mine), 0);

  page_.Submit(Settings(server), nullptr);
  ASSERT_EQ(server.Requests().size(), 1u);
  auto entries = ArchiveOf(server.Requests()[0]);
  // Five entries: the four detected files plus odd.exe, which AddFiles added before detection
  // replaced the shown list.
  EXPECT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries["odd.exe"].content, "mine");
}

TEST_F(SubmissionTest, AnEmptyListOrNoNetworkSendsNothing) {
  std::string mine = Write('E', "odd.exe");
  TestHttpServer server;

  // Files added earlier do not count once detection (finding nothing) has emptied the list.
  page_.AddFiles({mine});
  // With only E:\odd.exe on the drives nothing is detected, the "nothing found" message is shown,
  // and the earlier AddFiles entry no longer counts.
  EXPECT_TRUE(page_.DetectAutomatically(DriveDetectionChecks(m_.machine())).empty());
  EXPECT_EQ(page_.Submit(Settings(server), nullptr), SubmitOutcome::kListEmpty);

  page_.AddFiles({mine});
  EXPECT_EQ(page_.Submit(Settings(server, /*connected=*/false), nullptr),
            SubmitOutcome::kNotConnected);

  EXPECT_EQ(Messages(), (std::vector<std::string>{"Tornavex: nothing found", "Tornavex: list empty",
                                                  "Tornavex: no network"}));
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(SubmissionTest, AFailedUploadRaisesTheErrorAndNeverThanksTheUser) {
  std::string mine = Write('E', "odd.exe");
  TestHttpServer failing({TestHttpServer::Mode::kAnswer, "HTTP/1.1 500 Internal Server Error"});
  TestHttpServer accepting;

  page_.AddFiles({mine});
  EXPECT_THROW(page_.Submit(Settings(failing), nullptr), Error);
  EXPECT_EQ(failing.Requests().size(), 1u);
  // The archive is deleted even though Submit threw.
  EXPECT_FALSE(ArchiveLeftBehind());

  // Nothing left to pack: no empty archive goes out as if samples had been sent.
  std::filesystem::remove(mine);
  // The only listed file is gone, so Submit throws before any request reaches the server and no
  // "sent" message is shown.
  EXPECT_THROW(page_.Submit(Settings(accepting), nullptr), Error);
  EXPECT_TRUE(accepting.Requests().empty());
  EXPECT_TRUE(Messages().empty());
}

TEST(SubmitCommandTest, SendsTheFilesGivenAndReportsEachOutcomeByItsStatus) {
  // The verb asks the system whether there is a network before it sends anything.
  if (!IsInternetConnected()) GTEST_SKIP() << "no network connection on this machine";
  TestHttpServer accepting;
  TestHttpServer failing({TestHttpServer::Mode::kAnswer, "HTTP/1.1 503 Service Unavailable"});
  struct Case {
    const TestHttpServer* server;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;  // a part of what standard error holds
  };
  // Status 0 means sent, 1 an empty list, 2 an error. The first case names one file twice,
  // differing only in case, so one line is printed: the path, a tab and its file name.
  const Case cases[] = {
      {&accepting, {"E:\\x.exe", "E:\\X.EXE"}, 0, "E:\\x.exe\tx.exe\n", "sent"},
      {&accepting, {}, 1, "", "empty"},
      {&accepting, {"E:\\missing.exe"}, 2, "", "tvx: 'E:\\missing.exe' is not a file"},
      {&failing, {"E:\\x.exe"}, 2, "", "tvx: The upload failed: the service answered HTTP/1.1 503"},
  };
  for (const Case& c : cases) {
    TestMachine m({{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}},
                  "[Network]\nUploadUrl=" + c.server->Url() + "\n");
    m.temp().WriteFile("drives/E/x.exe", "sample");
    std::vector<std::string> args = {"submit"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testing::TvxRun run = m.RunTvx(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
  // Only the first case reaches the accepting server, since the empty and missing-file cases stop
  // before sending.
  EXPECT_EQ(accepting.Requests().size(), 1u);
  EXPECT_EQ(failing.Requests().size(), 1u);
}

}  // namespace
}  // namespace tvx
