/*
 * Tests the immunise page on a test machine with a fixed C: and removable E: and F:. Each test
 * builds a fresh ImmunizeEnv holding the machine, a scripted UI that records message boxes, a
 * desktop switch that records its calls, and the page built over them. A test sets the page's
 * boxes and radio buttons by object name and clicks start or cancel. It then checks the message
 * text, the immunity folder on each drive, the AutoRun policy value in the registry and the calls
 * to the desktop switch.
 */
#include "app/immunize_page.h"

#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <functional>

#include "app/window_driver.h"
#include "base/context.h"
#include "platform/attributes.h"
#include "platform/desktop_autorun.h"
#include "platform/registry.h"
#include "platform/spawn.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

namespace {

using tvx::testing::TestMachine;

// Registry key under the current user where AutoRunPolicy reads the kNoDriveTypeAutoRun value.
constexpr std::string_view kPolicyPath =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";

// Keeps each SetNeverAutorun argument in call order and reports success, so a test can compare
// whole sequences: a start with the AutoRun box ticked gives {true}, and cancel appends false.
class RecordingDesktop : public tvx::DesktopAutorunSwitch {
 public:
  bool SetNeverAutorun(bool never) override {
    calls.push_back(never);
    return true;
  }
  std::vector<bool> calls;
};

// Fixed C:, removable E: and F:; the page over them with the program folder's tvx (the cancel
// command's removals run it on this machine).
struct ImmunizeEnv {
  // Members start in declaration order (m, program_folder, ui, ctx, desktop, page), so m.temp() is
  // ready here and the page is built last over a finished context. The message table fills the
  // texts that ui.Texts("message") returns, and the symlink gives the cancel command's removals a
  // tvx to run.
  ImmunizeEnv() : program_folder(m.temp().MakeDir("program") + "/") {
    ctx.messages = {{7, "Tornavex"}, {9, "Immunised."}, {11, "Removed."}, {60, "Not immunised."}};
    std::filesystem::create_symlink(TVX_BIN_DIR "/tvx", program_folder + "tvx");
    m.SetHostEnvironment();
  }

  template <typename W>
  W* Find(const char* name) {
    // qFatal ends the whole run, so a misspelt control name cannot pass on a null pointer.
    W* widget = page.findChild<W*>(QString::fromLatin1(name));
    if (!widget) qFatal("no control %s", name);
    return widget;
  }
  // Clicks "开始免疫" and waits for the outcome box.
  void Immunize() {
    // The spy is attached before the click so an early finished signal is still counted; a timeout
    // fails the test, but only this helper returns early.
    QSignalSpy finished(&page, &tvx::ImmunizePage::finished);
    QTest::mouseClick(Find<QPushButton>("btnImmunize"), Qt::LeftButton);
    QVERIFY(finished.wait(10'000));
  }
  std::optional<uint32_t> AutoRunPolicy() {
    std::optional<tvx::RegValue> value = m.machine().registry().GetValue(
        tvx::RegRoot::kCurrentUser, kPolicyPath, tvx::kNoDriveTypeAutoRun);
    // Empty when the value was never written, as in the "drives only" case where the AutoRun box
    // is unticked.
    return value ? value->AsDword() : std::nullopt;
  }
  // An immunity folder at the drive's root: hidden, with the dotted sub-folder inside.
  bool Immunized(char letter) {
    // The folder is looked up in drive notation for its attributes, which must show both directory
    // and hidden, then in the native tree for the dotted sub-folder.
    std::string folder = std::string(1, letter) + ":\\Autorun.inf";
    uint32_t attributes = tvx::GetFileAttributes(m.machine(), folder);
    return attributes != tvx::INVALID_FILE_ATTRIBUTES &&
           (attributes & tvx::FILE_ATTRIBUTE_DIRECTORY) &&
           (attributes & tvx::FILE_ATTRIBUTE_HIDDEN) &&
           std::filesystem::is_directory(m.Native(letter, "Autorun.inf/免疫目录..."));
  }

  TestMachine m{
      {{'C', tvx::DRIVE_FIXED}, {'E', tvx::DRIVE_REMOVABLE}, {'F', tvx::DRIVE_REMOVABLE}}};
  std::string program_folder;
  tvx::ScriptedUi ui;
  tvx::Context ctx{m.machine(), ui, program_folder};
  RecordingDesktop desktop;
  tvx::ImmunizePage page{ctx, desktop, tvx::LaunchDetached};
};

}  // namespace

class ImmunizePageTest : public QObject {
  Q_OBJECT

 private slots:
  // The combo stays empty until the first show; the hide and show after that must not add entries
  // again, so the count stays at 3.
  void StartsTickedWithNoDriveChosenAndFillsTheListOnce() {
    ImmunizeEnv env;
    QVERIFY(env.Find<QCheckBox>("chkDisableAutoRun")->isChecked());
    QVERIFY(env.Find<QCheckBox>("chkImmunizeDisk")->isChecked());
    for (const char* radio : {"rbFixedDrives", "rbRemovableDrives", "rbDriveLetter"}) {
      QVERIFY(!env.Find<QRadioButton>(radio)->isChecked());
    }
    auto* drives = env.Find<QComboBox>("cbDrive");
    QVERIFY(!drives->isEditable());
    QCOMPARE(drives->count(), 0);
    env.page.show();
    tvx::testing::SaveScreenshot(&env.page, QStringLiteral("immunize_page"));
    QStringList roots;
    for (int i = 0; i < drives->count(); ++i) roots << drives->itemText(i);
    QCOMPARE(roots, (QStringList{"C:\\", "E:\\", "F:\\"}));
    env.page.hide();
    env.page.show();
    QCOMPARE(drives->count(), 3);
  }

  void TheDiskBoxEnablesTheDriveChoice() {
    ImmunizeEnv env;
    auto* disk = env.Find<QCheckBox>("chkImmunizeDisk");
    auto choice_enabled = [&env] {
      return std::vector<bool>{env.Find<QRadioButton>("rbFixedDrives")->isEnabled(),
                               env.Find<QRadioButton>("rbRemovableDrives")->isEnabled(),
                               env.Find<QRadioButton>("rbDriveLetter")->isEnabled(),
                               env.Find<QComboBox>("cbDrive")->isEnabled()};
    };
    // With the disk box ticked all four drive controls are enabled, and each click on the box
    // flips all four together.
    QCOMPARE(choice_enabled(), std::vector<bool>(4, true));
    disk->click();
    QCOMPARE(choice_enabled(), std::vector<bool>(4, false));
    disk->click();
    QCOMPARE(choice_enabled(), std::vector<bool>(4, true));
  }

  void StartImmunizesWhatTheBoxesChoose() {
    struct Case {
      const char* name;
      std::function<void(ImmunizeEnv&)> prepare;  // the drives before, and the page's choices
      const char* message;
      std::vector<bool> immunized;  // C:, E:, F:
      std::optional<uint32_t> policy;
    };
    auto choose = [](const char* radio) {
      return [radio](ImmunizeEnv& env) { env.Find<QRadioButton>(radio)->setChecked(true); };
    };
    // Each case runs in a new env. The "this drive" cases that never show the page leave cbDrive
    // empty, so there is nothing to immunise. A policy of 255 goes with exactly one desktop call
    // of true.
    const Case cases[] = {
        {"removable drives", choose("rbRemovableDrives"), "Immunised.", {false, true, true}, 255},
        {"one drive from the list",
         [](ImmunizeEnv& env) {
           env.page.show();
           env.Find<QRadioButton>("rbDriveLetter")->setChecked(true);
           env.Find<QComboBox>("cbDrive")->setCurrentText("F:\\");
         },
         "Immunised.",
         {false, false, true},
         255},
        // The file is for the scan to judge: that drive and the ones after it are left alone.
        {"an autorun.inf file stops the run",
         [choose](ImmunizeEnv& env) {
           // The file lands at E:'s root; since E: comes before F:, the run stops there and
           // neither removable drive is immunised.
           env.m.temp().WriteFile("drives/E/autorun.inf", "[autorun]\nopen=x.exe\n");
           choose("rbRemovableDrives")(env);
         },
         "Not immunised.",
         {false, false, false},
         255},
        {"no drive chosen", [](ImmunizeEnv&) {}, "Not immunised.", {false, false, false}, 255},
        {"this drive, with no drive in the list",
         choose("rbDriveLetter"),
         "Not immunised.",
         {false, false, false},
         255},
        {"AutoRun only",
         [choose](ImmunizeEnv& env) {
           choose("rbFixedDrives")(env);
           env.Find<QCheckBox>("chkImmunizeDisk")->setChecked(false);
         },
         "Not immunised.",
         {false, false, false},
         255},
        {"drives only",
         [choose](ImmunizeEnv& env) {
           choose("rbFixedDrives")(env);
           env.Find<QCheckBox>("chkDisableAutoRun")->setChecked(false);
         },
         "Immunised.",
         {true, false, false},
         std::nullopt},
    };
    for (const Case& c : cases) {
      ImmunizeEnv env;
      c.prepare(env);
      env.Immunize();
      QVERIFY2(env.ui.Texts("message") == std::vector<std::string>{c.message}, c.name);
      QVERIFY2((std::vector<bool>{env.Immunized('C'), env.Immunized('E'), env.Immunized('F')}) ==
                   c.immunized,
               c.name);
      QVERIFY2(env.AutoRunPolicy() == c.policy, c.name);
      QVERIFY2(env.desktop.calls == (c.policy ? std::vector<bool>{true} : std::vector<bool>{}),
               c.name);
      // After every outcome, failures included, the start button must be enabled again for the
      // next run.
      QVERIFY2(env.Find<QPushButton>("btnImmunize")->isEnabled(), c.name);
    }
  }

  void AnExistingFolderIsLeftAsItIs() {
    ImmunizeEnv env;
    // An upper-case AUTORUN.INF folder already there counts as the immunity folder's name: its
    // contents stay and no dotted sub-folder is added, while F: is still immunised.
    env.m.temp().WriteFile("drives/E/AUTORUN.INF/mine.txt", "the user's own");
    env.Find<QRadioButton>("rbRemovableDrives")->setChecked(true);
    env.Immunize();
    QCOMPARE(env.ui.Texts("message"), std::vector<std::string>{"Immunised."});
    QCOMPARE(env.m.temp().ReadFile("drives/E/AUTORUN.INF/mine.txt"), std::string("the user's own"));
    QVERIFY(!std::filesystem::exists(env.m.Native('E', "AUTORUN.INF/免疫目录...")));
    QVERIFY(env.Immunized('F'));
  }

  // AutoRun back on and the folders removed by the program folder's tvx on every local drive; an
  // autorun.inf that is a file stays for the scan.
  void CancelRestoresAutoRunAndRemovesTheFolders() {
    ImmunizeEnv env;
    env.Find<QRadioButton>("rbFixedDrives")->setChecked(true);
    env.Immunize();
    env.Find<QRadioButton>("rbRemovableDrives")->setChecked(true);
    env.Immunize();
    QVERIFY(env.Immunized('C') && env.Immunized('E') && env.Immunized('F'));
    // F:'s folder becomes a plain autorun.inf file, which cancel must leave unchanged.
    std::filesystem::remove_all(env.m.Native('F', "Autorun.inf"));
    env.m.temp().WriteFile("drives/F/autorun.inf", "[autorun]\n");

    QTest::mouseClick(env.Find<QPushButton>("btnUnimmunize"), Qt::LeftButton);
    QCOMPARE(env.ui.Texts("message").back(), std::string("Removed."));
    // Cancel writes 145 where start wrote 255, and its last desktop call is false.
    QCOMPARE(env.AutoRunPolicy(), std::optional<uint32_t>(145));
    QCOMPARE(env.desktop.calls.back(), false);
    // The folder removals run in a detached tvx process, so their end is polled for up to ten
    // seconds instead of being checked right away.
    QTRY_VERIFY_WITH_TIMEOUT(!std::filesystem::exists(env.m.Native('C', "Autorun.inf")) &&
                                 !std::filesystem::exists(env.m.Native('E', "Autorun.inf")),
                             10'000);
    QCOMPARE(env.m.temp().ReadFile("drives/F/autorun.inf"), std::string("[autorun]\n"));
  }
};

QTEST_MAIN(ImmunizePageTest)
#include "immunize_page_test.moc"
