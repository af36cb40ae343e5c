// The window translator over Qt widgets, with a language file of the test's own.
#include "app/multilanguage.h"

#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "base/context.h"
#include "base/ui.h"
#include "config/language.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

using namespace tvx;
using namespace tvx::testing;

namespace {

// Numbered strings go in [strings], and a window's texts go in its section, keyed by object name
// and property. Each key exercises one rule: the <space> and <br> marks, product-name expansion,
// empty and blank values, quoted CommaText items, a column index and a frame prefix.
constexpr const char* kLanguageFile =
    "[strings]\n"
    "75=Tornavex\n"
    "[frmTest]\n"
    "Caption=ProductName<space>window\n"
    "chkEmpty.Caption=\n"
    "chkMissingKeyKeepsItsText.Hint=hint\n"
    "lblEmpty.Caption=\n"
    "lblProduct.Caption=About productname\n"
    "btnPanel.Caption=ProductName\n"
    "rgNoItems.Caption=Choice\n"
    "rgItems.Items.CommaText=one,\"two, three\" four \"say \"\"hi\"\"\"\n"
    "lvList.Columns[1].Caption=Second\n"
    "tsPage.Caption=Page one\n"
    "miFile.Caption=File\n"
    "miOpen.Caption=Open\n"
    "frFrame.lblInside.Caption=a<br>b\n"
    "frFrame.btnInside.Caption=Go\n"
    "btnBlank.Caption=   \n";

// The object names match the keys in the [frmTest] section. Every widget is parented into the
// window, so the translator finds it as a child and the window frees it. Members are built in
// declaration order, which is why page comes after stack and the frame's children after frame.
struct Form {
  QWidget window;
  QCheckBox* chk_empty = new QCheckBox("Empty me", &window);
  QCheckBox* chk_missing = new QCheckBox("Keep me", &window);
  QLabel* lbl_empty = new QLabel("Label stays", &window);
  QLabel* lbl_product = new QLabel("x", &window);
  QPushButton* btn_panel = new QPushButton("p", &window);
  QPushButton* btn_blank = new QPushButton("Blank stays", &window);
  TRadioGroup* rg_no_items = new TRadioGroup(&window);
  TRadioGroup* rg_items = new TRadioGroup(&window);
  QTreeWidget* list = new QTreeWidget(&window);
  QStackedWidget* stack = new QStackedWidget(&window);
  QWidget* page = new QWidget(stack);
  QMenu* menu = new QMenu(&window);
  QWidget* frame = new QWidget(&window);
  QLabel* frame_label = new QLabel("l", frame);
  QPushButton* frame_button = new QPushButton("b", frame);

  Form() {
    window.setObjectName("frmTest");
    chk_empty->setObjectName("chkEmpty");
    chk_missing->setObjectName("chkMissingKeyKeepsItsText");
    lbl_empty->setObjectName("lblEmpty");
    lbl_product->setObjectName("lblProduct");
    btn_panel->setObjectName("btnPanel");
    btn_blank->setObjectName("btnBlank");
    rg_no_items->setObjectName("rgNoItems");
    // A design item makes it visible whether the items are emptied.
    rg_no_items->SetItems({"design item"});
    rg_items->setObjectName("rgItems");
    list->setObjectName("lvList");
    // The lower-case design header shows that Columns[1] replaces only the second column and
    // leaves the first alone.
    list->setHeaderLabels({"First", "second"});
    stack->setObjectName("pcPages");
    page->setObjectName("tsPage");
    stack->addWidget(page);
    menu->setObjectName("pmMenu");
    QMenu* file = menu->addMenu("file");
    // A submenu's title lives on its menu action, so the action carries the key's name.
    file->menuAction()->setObjectName("miFile");
    file->addAction("open")->setObjectName("miOpen");
    frame->setObjectName("frFrame");
    // The marker makes the frame's children be looked up under frFrame-prefixed keys.
    frame->setProperty(kFrameProperty, true);
    frame_label->setObjectName("lblInside");
    frame_button->setObjectName("btnInside");
  }
};

}  // namespace

class MultilanguageTest : public QObject {
  Q_OBJECT
 private slots:
  void AppliesEachKindsRules() {
    TestMachine machine;
    std::string folder = machine.temp().MakeDir("prog") + "/";
    machine.temp().WriteFile("prog/Lang/Lang.ini", "[Default]\nLanguage=TESTING\n");
    machine.temp().WriteFile("prog/Lang/TESTING.ini", kLanguageFile);
    ScriptedUi ui;
    Context ctx(machine.machine(), ui, folder);
    // String 75 must be loaded for the product name to expand.
    LoadLanguageStrings(ctx);
    Form form;
    TMultilanguage translator(&form.window, ctx);
    translator.SetActive(true);

    // ProductName<space>window becomes the string 75 value, a real space and window.
    QCOMPARE(form.window.windowTitle(), QStringLiteral("Tornavex window"));
    // An empty value clears a check box, while an empty value leaves the label on the next lines
    // with its design text.
    QCOMPARE(form.chk_empty->text(), QString());  // present and empty: emptied
    QCOMPARE(form.chk_missing->text(), QStringLiteral("Keep me"));
    QCOMPARE(form.chk_missing->toolTip(), QStringLiteral("hint"));
    QCOMPARE(form.lbl_empty->text(), QStringLiteral("Label stays"));
    // On a label the expansion ignores case: productname becomes Tornavex.
    QCOMPARE(form.lbl_product->text(), QStringLiteral("About Tornavex"));
    QCOMPARE(form.btn_panel->text(), QStringLiteral("ProductName"));  // only labels expand
    // A value of only spaces keeps the design text.
    QCOMPARE(form.btn_blank->text(), QStringLiteral("Blank stays"));
    QCOMPARE(form.rg_no_items->Items(), QStringList());  // emptied, nothing to fill it
    QCOMPARE(form.rg_no_items->title(), QStringLiteral("Choice"));
    // Outside quotes, both the comma and the space split items, and a doubled quote inside quotes
    // becomes one quote.
    QCOMPARE(form.rg_items->Items(), (QStringList{"one", "two, three", "four", "say \"hi\""}));
    QCOMPARE(form.list->headerItem()->text(0), QStringLiteral("First"));
    QCOMPARE(form.list->headerItem()->text(1), QStringLiteral("Second"));
    QCOMPARE(form.page->windowTitle(), QStringLiteral("Page one"));
    QCOMPARE(form.menu->actions()[0]->text(), QStringLiteral("File"));
    QCOMPARE(form.menu->actions()[0]->menu()->actions()[0]->text(), QStringLiteral("Open"));
    // <br> becomes CR LF.
    QCOMPARE(form.frame_label->text(), QStringLiteral("a\r\nb"));
    QCOMPARE(form.frame_button->text(), QStringLiteral("Go"));
  }

  // No strings are loaded here, and the file has no [frmTest] section. Nothing changes, even the
  // check box that the [other] section empties.
  void AMissingSectionOrFileKeepsTheDesignTexts() {
    TestMachine machine;
    std::string folder = machine.temp().MakeDir("prog") + "/";
    machine.temp().WriteFile("prog/Lang/Lang.ini", "[Default]\nLanguage=TESTING\n");
    machine.temp().WriteFile("prog/Lang/TESTING.ini",
                             "[strings]\n7=x\n[other]\nchkEmpty.Caption=\n");
    ScriptedUi ui;
    Context ctx(machine.machine(), ui, folder);
    Form form;
    TMultilanguage translator(&form.window, ctx);
    translator.SetActive(true);
    QCOMPARE(form.chk_empty->text(), QStringLiteral("Empty me"));
    QCOMPARE(form.rg_no_items->Items(), QStringList{"design item"});
  }

  void MalformedAndGbkFilesNeverStopTheWindow() {
    TestMachine machine;
    std::string folder = machine.temp().MakeDir("prog") + "/";
    machine.temp().WriteFile("prog/Lang/Lang.ini", "[Default]\nLanguage=TESTING\n");
    // "取消" in GBK, a line without '=', a section header never closed, a NUL, a huge line.
    std::string bytes = "[frmTest]\nbtnPanel.Caption=\xC8\xA1\xCF\xFB\nno equals sign\n[broken\n";
    // The explicit length of 21 keeps the NUL inside the value.
    bytes += std::string("chkEmpty.Caption=a\0b\n", 21) +
             "lblProduct.Caption=" + std::string(100000, 'x') + "\n";
    machine.temp().WriteFile("prog/Lang/TESTING.ini", bytes);
    ScriptedUi ui;
    Context ctx(machine.machine(), ui, folder);
    LoadLanguageStrings(ctx);
    Form form;
    TMultilanguage translator(&form.window, ctx);
    translator.SetActive(true);
    // Only the first value has to come through. Every later line just must not stop the
    // translation.
    QCOMPARE(form.btn_panel->text(), QStringLiteral("取消"));
  }

  void ASystemLanguageWithoutAFileFallsBackToEnglish() {
    // The system reports a language with no file of its own and there is no Lang.ini, so the
    // English file is in force.
    TestMachine machine({{'C', DRIVE_FIXED}}, "[System]\nLanguageId=0x0407\n");
    std::string folder = machine.temp().MakeDir("prog") + "/";
    machine.temp().WriteFile("prog/Lang/ENGLISH.ini", "[strings]\n75=Tornavex\n");
    ScriptedUi ui;
    Context ctx(machine.machine(), ui, folder);
    QVERIFY(LanguageFileInForce(ctx).ends_with("Lang/ENGLISH.ini"));
    LoadLanguageStringsInForce(ctx);
    QCOMPARE(GetLangString(ctx, 75), std::string("Tornavex"));
  }

  void RightToLeftLanguagesAlignTextsRight() {
    for (const char* language : {"ARABIC", "Hebrew", "ENGLISH"}) {
      TestMachine machine;
      std::string folder = machine.temp().MakeDir("prog") + "/";
      machine.temp().WriteFile("prog/Lang/Lang.ini",
                               std::string("[Default]\nLanguage=") + language + "\n");
      machine.temp().WriteFile(std::string("prog/Lang/") + language + ".ini",
                               "[frmTest]\nlblProduct.Caption=x\n");
      ScriptedUi ui;
      Context ctx(machine.machine(), ui, folder);
      Form form;
      TMultilanguage translator(&form.window, ctx);
      translator.SetActive(true);
      // alignment() returns flags, and the & tests the AlignRight bit.
      bool right = form.lbl_product->alignment() & Qt::AlignRight;
      // The name matches whatever its case, since Hebrew in mixed case is also aligned right.
      QCOMPARE(right, std::string(language) != "ENGLISH");
    }
  }

  void LanguageMenuListsTheInstalledLanguagesAndSwitches() {
    TestMachine machine;
    std::string folder = machine.temp().MakeDir("prog") + "/";
    machine.temp().WriteFile("prog/Lang/Lang.ini", "[Default]\nLanguage=ENGLISH\n");
    machine.temp().WriteFile("prog/Lang/ENGLISH.ini",
                             "[strings]\n75=T\n[frmTest]\nbtnPanel.Caption=Hello\n");
    machine.temp().WriteFile("prog/Lang/GERMAN.ini",
                             "[strings]\n75=T\n[frmTest]\nbtnPanel.Caption=Hallo\n");
    ScriptedUi ui;
    Context ctx(machine.machine(), ui, folder);
    Form form;
    // The window gets a layout before the translator is made active.
    new QVBoxLayout(&form.window);
    TMultilanguage translator(&form.window, ctx);
    // The menu is only built when this is set before SetActive.
    translator.SetShowLanguageMenu(true);
    translator.SetActive(true);
    QMenu* menu = translator.language_menu();
    QVERIFY(menu);
    QCOMPARE(menu->menuAction()->objectName(), QStringLiteral("LanguageMenu"));
    QStringList visible;
    QAction* german = nullptr;
    for (QAction* item : menu->actions()) {
      // Only visible entries are compared. Entries are named and titled in title case from their
      // files, for example ENGLISH.ini becomes English, and the current language's entry is the
      // one checked.
      if (item->isVisible()) visible << item->text();
      if (item->objectName() == "German") german = item;
      if (item->objectName() == "English") QVERIFY(item->isChecked());
    }
    QCOMPARE(visible, (QStringList{"English", "German"}));
    QCOMPARE(form.btn_panel->text(), QStringLiteral("Hello"));
    // Choosing an entry re-translates the window and stores GERMAN as the current language.
    translator.LanguageMenuClick(german);
    QVERIFY(german->isChecked());
    QCOMPARE(form.btn_panel->text(), QStringLiteral("Hallo"));
    QCOMPARE(GetCurrentLanguage(ctx), std::string("GERMAN"));
    translator.TranslateForm();
    // Translating again does not add a second language menu.
    QCOMPARE(form.window.findChildren<QMenu*>("LanguageMenu").size(), 1);  // built once
  }
};

QTEST_MAIN(MultilanguageTest)
#include "multilanguage_test.moc"
