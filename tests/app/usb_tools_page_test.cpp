/*
 * Tests the USB tools page: showing the stored USB policy, applying a new one through pkexec and
 * the program's own tvx command, the password gate before that step, and unlocking a removable
 * drive. UsbEnv builds a test machine with fixed C: and removable E:, private policy folders, and
 * a program folder linked to the built tvx. It also places a script named pkexec first on PATH;
 * the script logs its arguments to PKEXEC_LOG and then runs a chosen body. Apply starts the page's
 * asynchronous apply and waits on applyFinished, after which registry reads and UsbEnforcement
 * show what the root step did. The last case checks the pages and the tray entry inside the main
 * window.
 */
#include "app/usb_tools_page.h"

#include <sys/stat.h>

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <filesystem>

#include "app/app_env.h"
#include "app/main_form.h"
#include "app/window_driver.h"
#include "base/context.h"
#include "config/language.h"
#include "config/password.h"
#include "guard/usb_policy.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/usb_enforcement.h"
#include "support/child_process.h"
#include "support/program_folder.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "support/test_machine.h"

namespace {

using tvx::RegRoot;
using tvx::testing::TempDir;
using tvx::testing::TestMachine;

// The stand-ins for pkexec: one that runs the command as asked (the administrator said yes),
// and pkexec's own refusals.
constexpr const char* kRunsTheCommand = "exec \"$@\"\n";
// Exit codes 126 and 127, with the texts pkexec prints when a request is dismissed or not
// authorised; the page must report both as a refused authentication.
constexpr const char* kDismissed =
    "echo 'Error executing command as another user: Request dismissed' >&2\nexit 126\n";
constexpr const char* kNotAuthorized =
    "echo 'Error executing command as another user: Not authorized' >&2\nexit 127\n";

// Fixed C:, removable E:; the policy's folders, the registry stores and the program folder (with
// the build's tvx) are the test's own, and `pkexec` on PATH is a stand-in that logs its command.
struct UsbEnv {
  // The initialisers rely on declaration order: folders exists before the two directories, and m
  // gets a policy text naming them. An empty policy_folder makes a fresh modprobe.d, while a path
  // given here may be a plain file.
  explicit UsbEnv(std::string policy_folder = "")
      : modprobe_dir(policy_folder.empty() ? folders.MakeDir("modprobe.d") : policy_folder),
        rules_dir(folders.MakeDir("rules.d")),
        m({{'C', tvx::DRIVE_FIXED}, {'E', tvx::DRIVE_REMOVABLE}},
          "[Policy]\nModprobeDir=" + modprobe_dir + "\nUdevRulesDir=" + rules_dir + "\n"),
        program_folder(m.temp().MakeDir("program") + "/"),
        saved_path(std::getenv("PATH") ? std::getenv("PATH") : "") {
    // Only these message numbers have texts, and the tests match on them, e.g. 12 after a save and
    // 59 after an unlock.
    ctx.messages = {{7, "Tornavex"}, {12, "Saved."},          {28, "Password?"},
                    {29, "Wrong."},  {58, "Programs close."}, {59, "Unlocked."}};
    tvx::testing::CopyProgramData(program_folder);
    tvx::SetCurrentLanguage(program_folder, "ENGLISH");
    // The program folder's tvx is a link to the built binary, so the logged command path starts
    // with program_folder.
    std::filesystem::create_symlink(TVX_BIN_DIR "/tvx", program_folder + "tvx");
    m.SetHostEnvironment();
    // The private bin folder goes first on PATH, so the script named pkexec there is found before
    // any system one; the old PATH is restored in the destructor.
    setenv("PATH", (folders.MakeDir("bin") + ":" + saved_path).c_str(), 1);
    // The script appends each command line it receives to this log.
    setenv("PKEXEC_LOG", (folders / "pkexec.log").c_str(), 1);
    page.show();
  }
  ~UsbEnv() { setenv("PATH", saved_path.c_str(), 1); }

  // Writes bin/pkexec as a shell script that logs its arguments and then runs body; chmod makes it
  // executable so the PATH lookup accepts it.
  void StandIn(const char* body) {
    std::string script = folders.WriteFile(
        "bin/pkexec", std::string("#!/bin/sh\necho \"$@\" >> \"$PKEXEC_LOG\"\n") + body);
    chmod(script.c_str(), 0755);
  }
  // Empty text when the script never ran.
  std::string PkexecLog() const {
    return std::filesystem::exists(folders / "pkexec.log") ? folders.ReadFile("pkexec.log") : "";
  }
  QCheckBox* Box(const char* name) { return page.findChild<QCheckBox*>(name); }
  std::vector<bool> Boxes() {
    return {Box("chkForbidUsb")->isChecked(), Box("chkForbidUsbWrite")->isChecked()};
  }
  // Ticks the boxes, clicks "应用设置" and waits for the root step; true when it applied.
  bool Apply(bool storage, bool write_protect) {
    Box("chkForbidUsb")->setChecked(storage);
    Box("chkForbidUsbWrite")->setChecked(write_protect);
    // The spy is created before the click, so a finish that happens during the click is not
    // missed.
    QSignalSpy finished(&page, &tvx::UsbToolsPage::applyFinished);
    QTest::mouseClick(page.findChild<QPushButton*>("btnApplyPolicy"), Qt::LeftButton);
    if (!page.applying()) return false;  // nothing was started
    // finished.wait runs the event loop, and 20 s without the signal aborts the whole test run.
    if (!finished.wait(20'000)) qFatal("the apply never ended");
    // The signal's first argument says whether the policy was applied.
    return finished.at(0).at(0).toBool();
  }
  // Writes a dword under the local-machine root, creating the key if needed; a failure aborts the
  // run, because later checks would mean nothing.
  void SetDword(std::string_view key, std::string_view name, uint32_t value) {
    auto handle = m.machine().registry().OpenKey(RegRoot::kLocalMachine, key, true);
    if (!handle || !handle->SetValue(tvx::RegValue::MakeDword(std::string(name), value)))
      qFatal("cannot prepare the registry");
  }
  std::optional<uint32_t> Dword(std::string_view key, std::string_view name) {
    auto value = m.machine().registry().GetValue(RegRoot::kLocalMachine, key, name);
    // nullopt when the value is absent, otherwise whatever AsDword gives.
    return value ? value->AsDword() : std::nullopt;
  }
  tvx::UsbEnforcement Enforcement() { return tvx::UsbEnforcement::ForMachine(m.machine()); }
  // Collects the texts of the error boxes the answerer saw, with the 10-character "ErrorBox: "
  // prefix removed.
  std::vector<QString> ErrorBoxes() const {
    std::vector<QString> errors;
    for (const QString& shown : answerer.shown) {
      if (shown.startsWith(QStringLiteral("ErrorBox: "))) errors.push_back(shown.mid(10));
    }
    return errors;
  }

  TempDir folders;
  std::string modprobe_dir;
  std::string rules_dir;
  TestMachine m;
  std::string program_folder;
  std::string saved_path;
  tvx::ScriptedUi ui;
  // Declared after m, ui and program_folder, which it is built from.
  tvx::Context ctx{m.machine(), ui, program_folder};
  // Each argument list the page asked to launch; the callback returns true, so every launch counts
  // as started.
  std::vector<std::vector<std::string>> launched;
  tvx::UsbToolsPage page{ctx,
                         [this](const std::vector<std::string>& argv) {
                           launched.push_back(argv);
                           return true;
                         },
                         [this]() -> std::unique_ptr<tvx::ProcessTable> {
                           // Process lookups go through the test machine, so the child started on
                           // E: can be found and ended.
                           return std::make_unique<tvx::SystemProcessTable>(m.machine());
                         }};
  // Answers the page's dialogs and records each one it sees.
  tvx::testing::DialogAnswerer answerer;
};

}  // namespace

class UsbToolsPageTest : public QObject {
  Q_OBJECT

 private slots:
  // A start value of 4 ticks the storage box, while 2 or 3 do not; write-protect values 1 and 7
  // both tick the other box, and 0 does not.
  void TheBoxesShowTheStoredPolicy() {
    struct Case {
      std::optional<uint32_t> start;
      std::optional<uint32_t> write_protect;
      std::vector<bool> boxes;
    };
    const Case cases[] = {
        {4, 1, {true, true}},
        {std::nullopt, std::nullopt, {false, false}},  // a fresh system
        {2, 0, {false, false}},                        // a start type someone else wrote
        {3, 7, {false, true}},
    };
    for (const Case& c : cases) {
      UsbEnv env;
      if (c.start) env.SetDword(tvx::kUsbStorKey, tvx::kUsbStorStart, *c.start);
      if (c.write_protect)
        env.SetDword(tvx::kStoragePolicyKey, tvx::kWriteProtect, *c.write_protect);
      // The page reads the policy again only when asked, so values written after construction need
      // this call.
      env.page.RefreshSettingsView();
      QCOMPARE(env.Boxes(), c.boxes);
    }
    UsbEnv env;
    tvx::testing::SaveScreenshot(&env.page, QStringLiteral("usb_tools_page"));
  }

  // The administrator agrees: the program folder's tvx changes the registry and the system's
  // files, and the boxes show the result.
  void ApplyRunsTvxThroughPkexec() {
    UsbEnv env;
    env.StandIn(kRunsTheCommand);
    QVERIFY(env.Apply(true, true));
    // pkexec receives the full path of the program folder's tvx and both switches; the password is
    // passed on stdin, not on the command line.
    QCOMPARE(env.PkexecLog(), env.program_folder +
                                  "tvx usb-policy --storage on --write-protect on "
                                  "--password-stdin\n");
    // Start 4 and WriteProtect 1 forbid storage and block writes; clearing both boxes below gives
    // 3 and 0.
    QCOMPARE(env.Dword(tvx::kUsbStorKey, tvx::kUsbStorStart), std::optional<uint32_t>(4));
    QCOMPARE(env.Dword(tvx::kStoragePolicyKey, tvx::kWriteProtect), std::optional<uint32_t>(1));
    QVERIFY(env.Enforcement().StorageForbidden() && env.Enforcement().WriteProtected());
    QCOMPARE(env.ui.Texts("message"), std::vector<std::string>{"Saved."});
    QCOMPARE(env.Boxes(), (std::vector<bool>{true, true}));

    QVERIFY(env.Apply(false, false));
    QCOMPARE(env.Dword(tvx::kUsbStorKey, tvx::kUsbStorStart), std::optional<uint32_t>(3));
    QCOMPARE(env.Dword(tvx::kStoragePolicyKey, tvx::kWriteProtect), std::optional<uint32_t>(0));
    QVERIFY(!env.Enforcement().StorageForbidden() && !env.Enforcement().WriteProtected());
    QVERIFY(env.ErrorBoxes().empty());
  }

  // A refused or failed authentication: the error box, nothing changed, and the boxes go back to
  // the policy in force.
  void RefusedAuthenticationChangesNothing() {
    // Both pkexec refusals must be told apart from a failing tvx by their error text, and must
    // leave the button enabled for a retry.
    for (const char* refusal : {kDismissed, kNotAuthorized}) {
      UsbEnv env;
      env.StandIn(refusal);
      QVERIFY(!env.Apply(true, true));
      QCOMPARE(env.ErrorBoxes().size(), size_t{1});
      QVERIFY(env.ErrorBoxes().front().contains("authentication was cancelled or refused"));
      QVERIFY(env.ErrorBoxes().front().contains("Error executing command as another user"));
      QCOMPARE(env.Boxes(), (std::vector<bool>{false, false}));
      QVERIFY(env.Dword(tvx::kUsbStorKey, tvx::kUsbStorStart) != 4u);
      QVERIFY(!env.Enforcement().StorageForbidden() && !env.Enforcement().WriteProtected());
      QVERIFY(env.ui.Texts("message").empty());
      QVERIFY(env.page.findChild<QPushButton*>("btnApplyPolicy")->isEnabled());
    }
  }

  // The root step fails on the system's files: its own error in the box, no message 12, and the
  // registry still says what the files carry.
  void FailingRootStepShowsItsError() {
    TempDir elsewhere;
    // The modprobe folder given here is an ordinary file, so writing the policy fails in the root
    // step.
    UsbEnv env(elsewhere.WriteFile("not-a-folder", ""));
    env.StandIn(kRunsTheCommand);
    QVERIFY(!env.Apply(true, false));
    QCOMPARE(env.ErrorBoxes().size(), size_t{1});
    // The root step's own message is shown as it is.
    QVERIFY2(env.ErrorBoxes().front().startsWith("Failed to set data for 'Start'"),
             qPrintable(env.ErrorBoxes().front()));
    QVERIFY(env.Dword(tvx::kUsbStorKey, tvx::kUsbStorStart) != 4u);
    QCOMPARE(env.Boxes(), (std::vector<bool>{false, false}));
    QVERIFY(env.ui.Texts("message").empty());
  }

  void MissingPkexecChangesNothing() {
    UsbEnv env;
    // PATH now holds only the private bin folder, and StandIn was never called, so pkexec cannot
    // be found.
    setenv("PATH", (env.folders / "bin").c_str(), 1);  // no pkexec anywhere
    QVERIFY(!env.Apply(true, false));
    QCOMPARE(env.ErrorBoxes().size(), size_t{1});
    QVERIFY(env.ErrorBoxes().front().contains("pkexec"));
    QCOMPARE(env.Boxes(), (std::vector<bool>{false, false}));
  }

  // The password is asked here and checked again by the root step.
  void ThePasswordGatesTheApply() {
    UsbEnv env;
    env.StandIn(kRunsTheCommand);
    // The password is stored as "Secret" and later accepted as "SECRET", so the check ignores
    // letter case.
    tvx::WritePassword(env.m.machine(), "Secret");
    env.ui.password_answers = {std::string("wrong")};
    QVERIFY(!env.Apply(true, false));
    QCOMPARE(env.ui.Texts("message"), std::vector<std::string>{"Wrong."});
    // A wrong answer stops before pkexec runs, leaving the log empty; a cancel (nullopt) does the
    // same without showing a message.
    QCOMPARE(env.PkexecLog(), std::string());
    env.ui.password_answers = {std::nullopt};
    QVERIFY(!env.Apply(true, false));
    QCOMPARE(env.PkexecLog(), std::string());

    // The root step checks the password it is given again.
    env.StandIn("echo wrong | \"$@\"\n");
    env.ui.password_answers = {std::string("SECRET")};
    QVERIFY(!env.Apply(true, false));
    QCOMPARE(env.ErrorBoxes().size(), size_t{1});
    QVERIFY2(env.ErrorBoxes().front().contains("password is wrong"),
             qPrintable(env.ErrorBoxes().front()));
    QVERIFY(env.Dword(tvx::kUsbStorKey, tvx::kUsbStorStart) != 4u);

    // With the password forwarded unchanged, both checks pass.
    env.StandIn(kRunsTheCommand);
    env.ui.password_answers = {std::string("SECRET")};
    QVERIFY(env.Apply(true, false));
    QCOMPARE(env.Dword(tvx::kUsbStorKey, tvx::kUsbStorStart), std::optional<uint32_t>(4));
    QCOMPARE(env.ui.Texts("message").back(), std::string("Saved."));
  }

  // "立刻解锁": after the tip, the ejection program gets the first removable drive and the
  // programs holding the drives are ended; cancelling the tip does nothing.
  void UnlockEndsTheProgramsOnTheDrives() {
    for (bool confirmed : {false, true}) {
      UsbEnv env;
      // A child process started from drive E keeps the drive in use until it is ended.
      tvx::testing::ChildProcess child = tvx::testing::StartChild(
          env.m.drive_root('E'), tvx::testing::UniqueProgramName("unlock"));
      QVERIFY(child.pid() > 0);
      // The confirmed case queues go-ahead with no tick; the other case queues no tip answer and
      // expects nothing to happen.
      if (confirmed) env.ui.tip_answers = {{tvx::TipResult::kGoAhead, false}};
      QTest::mouseClick(env.page.findChild<QPushButton*>("btnUnlock"), Qt::LeftButton);
      QCOMPARE(env.ui.Texts("tip"), std::vector<std::string>{"Programs close."});
      if (!confirmed) {
        QVERIFY(env.launched.empty());
        // The child is still running after 300 ms.
        QVERIFY(!child.WaitEnded(300));
        QVERIFY(env.ui.Texts("message").empty());
        continue;
      }
      // Eject.exe in the program folder receives the drive as letter and colon; the launcher
      // callback only records the call.
      QCOMPARE(env.launched,
               (std::vector<std::vector<std::string>>{{env.program_folder + "Eject.exe", "E:"}}));
      QVERIFY(child.WaitEnded());
      QCOMPARE(env.ui.Texts("message"), std::vector<std::string>{"Unlocked."});
    }
  }

  // Both pages are reached from the navigation column, translated, and the tray's "解锁U盘" asks
  // the unlock tip first.
  void ThePagesAndTheTrayItemAreInTheMainWindow() {
    tvx::testing::AppEnv env;
    tvx::testing::DialogAnswerer answerer;
    tvx::TMainForm form(*env.ctx, env.ui);
    // Pairs each navigation button with the page index it must select.
    const std::pair<const char*, int> entries[] = {
        {"btnNavUsbTools", tvx::TMainForm::kUsbToolsPage},
        {"btnNavImmunize", tvx::TMainForm::kImmunizePage}};
    for (const auto& [name, page] : entries) {
      auto* button = form.findChild<QPushButton*>(name);
      QVERIFY(button && !button->isHidden());
      button->click();
      QCOMPARE(form.current_page(), page);
    }
    // The texts come from the language AppEnv sets up, so English labels appear here.
    QCOMPARE(form.findChild<QPushButton*>("btnApplyPolicy")->text(), QStringLiteral("Apply"));
    QCOMPARE(form.findChild<QPushButton*>("btnImmunize")->text(), QStringLiteral("Immunise"));
    auto* unlock = form.tray_menu()->findChild<QAction*>("miUnlockUsb");
    QVERIFY(unlock);
    QCOMPARE(unlock->text(), QStringLiteral("Unlock USB drive"));
    unlock->trigger();
    // The tray item first opens the tip dialog, recognised by its object name.
    QCOMPARE(answerer.shown, std::vector<QString>{"frmTipWithNoShowAgain"});
    form.EndRequest();
  }
};

QTEST_MAIN(UsbToolsPageTest)
#include "usb_tools_page_test.moc"
