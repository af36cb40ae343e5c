#include "app/report_page.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <random>

#include "app/manual_select.h"
#include "app/window_driver.h"
#include "base/context.h"
#include "platform/attributes.h"
#include "support/http_server.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

namespace {

using tvx::testing::OnNextModal;
using tvx::testing::ServerMode;
using tvx::testing::TestHttpServer;
using tvx::testing::TestMachine;

// The report page on a machine whose removable drive E: carries a worm (an Autorun.inf starting
// run.exe) and a folder of the owner's with a hidden file; the messages of the page; a scripted
// user for the page's messages (the error box and the file picker are real windows).
struct ReportEnv {
  ReportEnv() {
    ctx.messages = {{5, "sent"},        {7, "Tornavex"},       {15, "list empty"},
                    {20, "no network"}, {21, "nothing found"}, {81, "detected file "}};
    page.resize(490, 336);
    page.show();
  }
  void Infect() {
    m.temp().WriteFile("drives/E/autorun.inf", "[autorun]\r\nshellexecute=run.exe\r\n");
    // Bytes that do not compress, so the request body is large enough to be followed.
    std::mt19937 bytes(7);
    std::string program(200'000, '\0');
    for (char& c : program) c = static_cast<char>(bytes());
    m.temp().WriteFile("drives/E/run.exe", program);
  }
  void OwnerFiles() {
    m.temp().WriteFile(
        "drives/E/docs/a report with a rather long name that the list box cannot show in its width "
        "at all.doc",
        "r");
    m.temp().WriteFile("drives/E/docs/b.vbs", "v");
    m.temp().MakeDir("drives/E/docs/sub");
    tvx::SetFileAttributes(m.machine(), "E:\\docs\\b.vbs",
                           tvx::FILE_ATTRIBUTE_HIDDEN | tvx::FILE_ATTRIBUTE_SYSTEM);
  }
  // The settings of an upload to `server` that gives up after `stall` seconds of silence.
  void SendTo(const TestHttpServer& server, int stall = 1, bool connected = true) {
    tvx::SubmitSettings settings;
    settings.url = server.Url();
    settings.limits.connect_timeout = std::chrono::seconds(2);
    settings.limits.stall_timeout = std::chrono::seconds(stall);
    settings.is_connected = [connected] { return connected; };
    page.SetSubmitSettings(settings);
  }
  QListWidget* List() { return page.findChild<QListWidget*>(QStringLiteral("ListBox1")); }
  QProgressBar* Bar() { return page.findChild<QProgressBar*>(QStringLiteral("pb1")); }
  QStringList Lines() {
    QStringList lines;
    for (int row = 0; row < List()->count(); ++row) lines << List()->item(row)->text();
    return lines;
  }
  void Click(const char* button) {
    QTest::mouseClick(page.findChild<QPushButton*>(QLatin1String(button)), Qt::LeftButton);
  }
  // "手动添加" with the picker answered by `pick` (which accepts or rejects it).
  void AddByHand(std::function<void(tvx::Tfrm_ManualSelect*)> pick) {
    OnNextModal<tvx::Tfrm_ManualSelect>(std::move(pick));
    Click("Button17");
  }
  bool ArchiveLeft() {
    return std::filesystem::exists(m.machine().NativeTempFolder() + "uploadusb.zip");
  }

  TestMachine m{{{'C', tvx::DRIVE_FIXED}, {'E', tvx::DRIVE_REMOVABLE}}};
  std::string program_folder = m.temp().MakeDir("program") + "/";
  tvx::ScriptedUi ui;
  tvx::Context ctx{m.machine(), ui, program_folder};
  tvx::ReportPage page{ctx};
};

}  // namespace

class ReportPageTest : public QObject {
  Q_OBJECT

 private slots:
  void DetectionListsWhatItFoundOrSaysNothingWasFound() {
    ReportEnv env;
    env.Click("Button16");
    QCOMPARE(env.ui.Texts("message"), std::vector<std::string>{"nothing found"});
    QVERIFY(env.Lines().isEmpty());
    env.Infect();
    env.Click("Button16");
    QCOMPARE(env.Lines(), (QStringList{"detected file 0", "detected file 1"}));
    QCOMPARE(env.page.submission().detected_files(),
             (tvx::TextList{"E:\\run.exe", "E:\\Autorun.inf"}));
  }

  // The picker: drives in upper case, the way down to the folder and its sub-folders, every
  // file (hidden and system ones too) with an icon, several chosen at once.
  void FilesAddedByHandGoToTheListWithRoomToScroll() {
    ReportEnv env;
    env.OwnerFiles();
    QStringList drives;
    QStringList folders;
    QStringList files;
    bool icons = true;
    env.AddByHand([&](tvx::Tfrm_ManualSelect* window) {
      auto* drive_box = window->findChild<QComboBox*>(QStringLiteral("DriveComboBox1"));
      for (int i = 0; i < drive_box->count(); ++i) drives << drive_box->itemText(i);
      QVERIFY(window->SelectDrive('e'));
      QVERIFY(window->SetFolder("E:\\docs"));
      auto* folder_list = window->findChild<QListWidget*>(QStringLiteral("DirectoryListBox1"));
      for (int i = 0; i < folder_list->count(); ++i) folders << folder_list->item(i)->text();
      auto* file_list = window->findChild<QListWidget*>(QStringLiteral("FileListBox1"));
      for (int i = 0; i < file_list->count(); ++i) {
        files << file_list->item(i)->text();
        icons = icons && !file_list->item(i)->icon().isNull();
      }
      tvx::testing::SaveScreenshot(window, QStringLiteral("manual_select"));
      window->SelectFiles(
          {"a report with a rather long name that the list box cannot show in its width at all.doc",
           "b.vbs"});
      window->findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
    });
    QCOMPARE(drives, (QStringList{"C:", "E:"}));
    QCOMPARE(folders, (QStringList{"E:\\", "  docs", "    sub"}));
    QCOMPARE(files, (QStringList{"a report with a rather long name that the list box cannot show "
                                 "in its width at all.doc",
                                 "b.vbs"}));
    QVERIFY(icons);
    const QStringList chosen = {
        "E:\\docs\\a report with a rather long name that the list box cannot show in its width at "
        "all.doc",
        "E:\\docs\\b.vbs"};
    QCOMPARE(env.Lines(), chosen);
    QCOMPARE(env.page.submission().submit_files(),
             (tvx::TextList{chosen[0].toStdString(), chosen[1].toStdString()}));
    const int widest = env.List()->fontMetrics().horizontalAdvance(chosen[0]);
    QCOMPARE(env.page.horizontal_extent(), widest + 50);
    // The list scrolls exactly over that width.
    QTRY_COMPARE(env.List()->horizontalScrollBar()->maximum() + env.List()->viewport()->width(),
                 widest + 50);

    // Cancel adds nothing; a detection afterwards replaces the lines shown, but the files added
    // by hand stay in the submission.
    env.AddByHand([](tvx::Tfrm_ManualSelect* window) { window->reject(); });
    QCOMPARE(env.Lines(), chosen);
    env.Infect();
    env.Click("Button16");
    QCOMPARE(env.Lines(), (QStringList{"detected file 0", "detected file 1"}));
    QCOMPARE(env.page.submission().submit_files().size(), size_t{2});
    tvx::testing::SaveScreenshot(&env.page, QStringLiteral("report_page"));
  }

  void SubmitChecksTheListAndTheNetworkFirst() {
    ReportEnv env;
    TestHttpServer server;
    env.SendTo(server);
    env.Click("Button18");
    env.Infect();
    env.Click("Button16");
    env.SendTo(server, 1, /*connected=*/false);
    QSignalSpy ended(&env.page, &tvx::ReportPage::uploadEnded);
    env.Click("Button18");
    QVERIFY(ended.wait(5000));
    QCOMPARE(env.ui.Texts("message"), (std::vector<std::string>{"list empty", "no network"}));
    QVERIFY(server.Requests().empty());
    // Without a network the detected files were not taken for a submission.
    QVERIFY(env.page.submission().submit_files().empty());
  }

  // The upload runs on a worker: the bar follows the request body to its end, then the thanks.
  void SubmitSendsTheArchiveAndTheBarFollowsTheBody() {
    ReportEnv env;
    env.Infect();
    TestHttpServer server;
    env.SendTo(server);
    env.Click("Button16");
    QSignalSpy ended(&env.page, &tvx::ReportPage::uploadEnded);
    env.Click("Button18");
    QVERIFY(env.page.uploading());
    QVERIFY(ended.wait(10000));
    QCOMPARE(ended.count(), 1);
    QCOMPARE(server.Requests().size(), size_t{1});
    QCOMPARE(env.ui.Texts("message"), std::vector<std::string>{"sent"});
    const auto request = tvx::testing::ParseHttpRequest(server.Requests()[0]);
    QVERIFY(env.Bar()->maximum() > 100'000);
    QCOMPARE(env.Bar()->value(), env.Bar()->maximum());
    QCOMPARE(static_cast<size_t>(env.Bar()->maximum()), request.body.size());
    QCOMPARE(env.page.submission().archived().size(), size_t{2});
    QVERIFY(!env.ArchiveLeft());
  }

  // A service that takes the request and never answers: the window keeps working, and the
  // error box comes when the transfer gives up; nobody is thanked.
  void SilentServiceEndsInTheErrorBoxWhileTheWindowStaysUsable() {
    ReportEnv env;
    env.Infect();
    TestHttpServer server({ServerMode::kHang});
    env.SendTo(server, /*stall=*/1);
    env.Click("Button16");
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(50);
    QString error;
    int ticks_at_error = 0;
    OnNextModal<QMessageBox>([&](QMessageBox* box) {
      error = box->text();
      ticks_at_error = ticks;
      box->accept();
    });
    QSignalSpy ended(&env.page, &tvx::ReportPage::uploadEnded);
    env.Click("Button18");
    QTest::qWait(300);
    // The page answers while the upload waits: detection runs and the list is rebuilt.
    QVERIFY(env.page.uploading());
    env.Click("Button16");
    QCOMPARE(env.Lines(), (QStringList{"detected file 0", "detected file 1"}));
    env.Click("Button18");  // a second press while sending starts nothing
    QVERIFY(ended.wait(15000));
    QTest::qWait(500);
    QCOMPARE(ended.count(), 1);
    QCOMPARE(server.Requests().size(), size_t{1});
    QVERIFY2(error.contains(QStringLiteral("The upload failed")), qPrintable(error));
    QVERIFY2(ticks_at_error >= 10, "the event loop ran while the transfer waited");
    QVERIFY(env.ui.Texts("message").empty());
    QVERIFY(!env.ArchiveLeft());
    // The failed submission still took the detected files, as a sent one does.
    QCOMPARE(env.page.submission().submit_files().size(), size_t{2});
  }

  // Closing the program while the service is silent: the upload stops at once, nothing is shown
  // and the archive goes.
  void ClosingDuringAnUploadCancelsIt() {
    TestHttpServer server({ServerMode::kHang});
    auto env = std::make_unique<ReportEnv>();
    env->Infect();
    env->SendTo(server, /*stall=*/60);
    env->Click("Button16");
    env->Click("Button18");
    QTRY_VERIFY_WITH_TIMEOUT(
        !server.Requests().empty() && env->Bar()->value() == env->Bar()->maximum(), 5000);
    QVERIFY(env->page.uploading());
    const std::string archive = env->m.machine().NativeTempFolder() + "uploadusb.zip";
    QElapsedTimer clock;
    clock.start();
    env.reset();
    QVERIFY2(clock.elapsed() < 3000, "the upload stopped without waiting for the service");
    QTest::qWait(200);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(!std::filesystem::exists(archive));
  }
};

QTEST_MAIN(ReportPageTest)
#include "report_page_test.moc"
