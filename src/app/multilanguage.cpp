/*
 * Applies a window's section of the language file in force to the window and its children, keyed
 * by object names as "<object>.Caption", "<object>.Hint" and similar. TMultilanguage, parented to
 * the window, reads the file once per translation, builds a Section of lower-cased keys and hands
 * each named child to a Translator, which dispatches on the child's Qt type. Blank values leave
 * the built-in texts alone. The optional language menu lists languages whose file exists; a click
 * stores the choice, reloads the message table and translates the window again.
 */
#include "app/multilanguage.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <functional>
#include <map>
#include <optional>

#include "app/error_box.h"
#include "base/ascii.h"
#include "base/context.h"
#include "base/error.h"
#include "config/language.h"
#include "platform/fd.h"
#include "platform/ini.h"
#include "platform/machine.h"
#include "platform/native_fs.h"

namespace tvx {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

bool NotBlank(const std::string& text) {
  // Blank means empty or made only of spaces and tabs: "" and " \t" are blank, " x" is not.
  return text.find_first_not_of(" \t") != std::string::npos;
}

// A window's section: keys without regard to case, first occurrence wins.
class Section {
 public:
  // Keys are lower-cased so lookups ignore case; when a key appears twice in different case, such
  // as "Caption" then "CAPTION", the first keeps its value. A key whose value cannot be found maps
  // to an empty string.
  Section(std::string bytes, std::string_view section) {
    for (const std::string& key : IniKeysInBytes(bytes, section)) {
      std::string lower = LowerCase(key);
      if (values_.count(lower)) continue;
      values_[lower] = IniLookupInBytes(bytes, section, key).value_or("");
    }
  }
  std::optional<std::string> Find(const std::string& key) const {
    auto it = values_.find(LowerCase(key));
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  // The value when present and not blank.
  std::optional<std::string> Text(const std::string& key) const {
    std::optional<std::string> value = Find(key);
    if (!value || !NotBlank(*value)) return std::nullopt;
    return value;
  }

 private:
  std::map<std::string, std::string> values_;
};

std::string Name(const QObject* object) { return object->objectName().toStdString(); }

// "a b,"c d"" -> a | b | c d: items separated by commas or blanks, quoted items may hold both,
// a doubled quote standing for one.
QStringList SplitCommaText(const std::string& text) {
  QStringList items;
  size_t i = 0;
  // Trace of a b,"c ""d""": items a, then b, then the quoted item, whose doubled quotes give c
  // "d". An unclosed quote takes the rest of the text, and "" gives an empty item.
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ',' || text[i] == ' ')) ++i;
    if (i >= text.size()) break;
    std::string item;
    if (text[i] == '"') {
      ++i;
      while (i < text.size()) {
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
    } else {
      while (i < text.size() && text[i] != ',' && text[i] != ' ') item += text[i++];
    }
    items << Q(item);
  }
  return items;
}

bool IsRightToLeft(const std::string& language) {
  for (const char* name : {"ARABIC", "HEBREW", "FARSI", "URDU"}) {
    // Compares upper-cased, so "arabic" and "Arabic" both count.
    if (UpperCase(language) == name) return true;
  }
  return false;
}

// word serves as the menu action's object name and, with underscores turned into spaces, its
// caption; code goes to LanguageNameFromTag to find the language's file.
struct MenuLanguage {
  const char* word;
  int code;
};

constexpr MenuLanguage kMenuLanguages[] = {
    {"Afrikaans", 54},
    {"Albanian", 28},
    {"Arabic", 1},
    {"Basque", 45},
    {"Belarusian", 35},
    {"Bulgarian", 2},
    {"Catalan", 3},
    {"Chinese_Traditional", 105},
    {"Chinese_Simplified", 106},
    {"Croatian", 26},
    {"Czech", 5},
    {"Danish", 6},
    {"Dutch", 19},
    {"English", 60},
    {"Estonian", 37},
    {"Faeroese", 56},
    {"Farsi", 41},
    {"Finnish", 11},
    {"French", 12},
    {"German", 7},
    {"Greek", 8},
    {"Hebrew", 13},
    {"Hungarian", 14},
    {"Icelandic", 15},
    {"Indonesian", 33},
    {"Italian", 16},
    {"Japanese", 17},
    {"Korean", 18},
    {"Latvian", 38},
    {"Lithuanian", 39},
    {"Norwegian", 20},
    {"Polish", 21},
    {"Portuguese", 22},
    {"Romanian", 24},
    {"Russian", 25},
    {"Slovak", 27},
    {"Slovenian", 36},
    {"Spanish", 10},
    {"Swedish", 29},
    {"Thai", 30},
    {"Turkish", 31},
    {"Vietnamese", 42},
};

class Translator {
 public:
  Translator(const Context& ctx, const Section& section, bool right_to_left)
      : ctx_(ctx), section_(section), rtl_(right_to_left) {}

  // Absent and blank values are skipped, so a control keeps the text it was built with when the
  // file has nothing for it.
  void Caption(const std::string& key, const std::function<void(const QString&)>& set) const {
    if (auto value = section_.Text(key)) set(Q(*value));
  }
  // Expands the raw value first, so blankness is judged on the expanded text.
  void ExpandedCaption(const std::string& key,
                       const std::function<void(const QString&)>& set) const {
    std::optional<std::string> value = section_.Find(key);
    if (!value) return;
    std::string expanded = ExpandLangText(ctx_, *value);
    if (NotBlank(expanded)) set(Q(expanded));
  }

  // Every matching type is handled in turn rather than only the first, so one object may take
  // several keys, such as a label that is also a frame. Objects without an object name have no
  // keys and are skipped whole.
  void Component(QObject* object) const {
    const std::string name = Name(object);
    if (name.empty()) return;
    if (auto* menu = qobject_cast<QMenu*>(object)) {
      MenuItems(menu);
    } else if (auto* bar = qobject_cast<QMenuBar*>(object)) {
      for (QAction* action : bar->actions()) MenuItem(action);
    }
    if (auto* action = qobject_cast<QAction*>(object)) {
      // Actions outside a menu; a menu's own items are handled with their menu.
      if (!action->menu()) {
        Caption(name + ".Caption", [&](const QString& v) { action->setText(v); });
        Caption(name + ".Hint", [&](const QString& v) { action->setToolTip(v); });
      }
    }
    if (auto* check = qobject_cast<QCheckBox*>(object)) {
      // Read straight from the file with the current text as the default: a key present with an
      // empty value empties the caption.
      if (auto value = section_.Find(name + ".Caption")) check->setText(Q(*value));
      if (auto value = section_.Find(name + ".Hint")) check->setToolTip(Q(*value));
    } else if (auto* button = qobject_cast<QAbstractButton*>(object)) {
      Caption(name + ".Caption", [&](const QString& v) { button->setText(v); });
      Caption(name + ".Hint", [&](const QString& v) { button->setToolTip(v); });
    }
    if (auto* label = qobject_cast<QLabel*>(object)) {
      ExpandedCaption(name + ".Caption", [&](const QString& v) { label->setText(v); });
      ExpandedCaption(name + ".Hint", [&](const QString& v) { label->setToolTip(v); });
      // Right-to-left languages right-align the text while keeping its vertical alignment.
      if (rtl_) label->setAlignment(Qt::AlignRight | (label->alignment() & Qt::AlignVertical_Mask));
    }
    if (auto* edit = qobject_cast<QLineEdit*>(object)) {
      // The label's texts are keyed under the edit's name; every label in the same window whose
      // buddy is this edit takes them.
      for (QLabel* label : edit->window()->findChildren<QLabel*>()) {
        if (label->buddy() != edit) continue;
        Caption(name + ".EditLabel.Caption", [&](const QString& v) { label->setText(v); });
        Caption(name + ".EditLabel.Hint", [&](const QString& v) { label->setToolTip(v); });
      }
      if (rtl_) edit->setAlignment(Qt::AlignRight | (edit->alignment() & Qt::AlignVertical_Mask));
    }
    if (auto* group = qobject_cast<TRadioGroup*>(object)) {
      // Buttons are removed before the key is read, so a group whose Items key is absent or blank
      // is left with none. The new buttons appear after the component list was taken, so they are
      // not visited as components.
      group->SetItems({});
      Caption(name + ".Caption", [&](const QString& v) { group->setTitle(v); });
      Caption(name + ".Hint", [&](const QString& v) { group->setToolTip(v); });
      if (auto items = section_.Text(name + ".Items.CommaText")) {
        group->SetItems(SplitCommaText(*items));
      }
    } else if (auto* box = qobject_cast<QGroupBox*>(object)) {
      ExpandedCaption(name + ".Caption", [&](const QString& v) { box->setTitle(v); });
      Caption(name + ".Hint", [&](const QString& v) { box->setToolTip(v); });
      // A group box that holds its own radio buttons (their order is the items' order) takes
      // the item texts; the buttons, their ids and the one checked stay as they are.
      if (auto items = section_.Text(name + ".Items.CommaText")) {
        const QStringList texts = SplitCommaText(*items);
        const QList<QRadioButton*> buttons =
            box->findChildren<QRadioButton*>(QString(), Qt::FindDirectChildrenOnly);
        for (qsizetype i = 0; i < buttons.size() && i < texts.size(); ++i) {
          buttons[i]->setText(texts[i]);
        }
      }
    }
    if (auto* stack = qobject_cast<QStackedWidget*>(object)) {
      // Stacked pages have no tabs, so only their window titles and tool tips change.
      for (int i = 0; i < stack->count(); ++i) Page(stack->widget(i), nullptr, i);
    }
    if (auto* tabs = qobject_cast<QTabWidget*>(object)) {
      for (int i = 0; i < tabs->count(); ++i) Page(tabs->widget(i), tabs, i);
    }
    if (auto* table = qobject_cast<QTableWidget*>(object)) {
      for (int i = 0; i < table->columnCount(); ++i) {
        // The table takes ownership of each new header item, replacing the one it had.
        Caption(name + ".Columns[" + std::to_string(i) + "].Title.Caption", [&](const QString& v) {
          table->setHorizontalHeaderItem(i, new QTableWidgetItem(v));
        });
      }
    }
    if (auto* list = qobject_cast<QTreeWidget*>(object)) ListColumns(list, name);
    if (auto* tray = qobject_cast<QSystemTrayIcon*>(object)) {
      Caption(name + ".Hint", [&](const QString& v) { tray->setToolTip(v); });
    }
    if (auto* status = qobject_cast<QStatusBar*>(object)) {
      int i = 0;
      // Panels are numbered in the order of the status bar's direct child labels.
      for (QLabel* panel : status->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
        Caption(name + ".Panels[" + std::to_string(i++) + "].Text",
                [&](const QString& v) { panel->setText(v); });
      }
    }
    // Any widget flagged with kFrameProperty is also translated as a frame, whatever else it is.
    if (auto* frame = qobject_cast<QWidget*>(object);
        frame && frame->property(kFrameProperty).toBool()) {
      Frame(frame, name);
    }
  }

 private:
  void MenuItem(QAction* action) const {
    std::string name = Name(action);
    if (!name.empty()) Caption(name + ".Caption", [&](const QString& v) { action->setText(v); });
    // Recurses into sub-menus; an item without a name is skipped but its sub-menu is still walked.
    if (action->menu()) MenuItems(action->menu());
  }
  void MenuItems(QMenu* menu) const {
    for (QAction* action : menu->actions()) MenuItem(action);
  }
  void Page(QWidget* page, QTabWidget* tabs, int index) const {
    std::string page_name = Name(page);
    if (page_name.empty()) return;
    Caption(page_name + ".Caption", [&](const QString& v) {
      page->setWindowTitle(v);
      if (tabs) tabs->setTabText(index, v);
    });
    Caption(page_name + ".Hint", [&](const QString& v) {
      page->setToolTip(v);
      if (tabs) tabs->setTabToolTip(index, v);
    });
  }
  void ListColumns(QTreeWidget* list, const std::string& prefix) const {
    QTreeWidgetItem* header = list->headerItem();
    // Titles are keyed by position, "<list>.Columns[0].Caption" and onward, up to the list's
    // current column count.
    for (int i = 0; i < list->columnCount(); ++i) {
      Caption(prefix + ".Columns[" + std::to_string(i) + "].Caption",
              [&](const QString& v) { header->setText(i, v); });
    }
  }
  void Frame(QWidget* frame, const std::string& frame_name) const {
    // findChildren searches the whole subtree, so labels inside the frame's nested containers are
    // keyed as "<frame>.<label>" too.
    for (QLabel* label : frame->findChildren<QLabel*>()) {
      std::string key = frame_name + "." + Name(label);
      // A frame's labels only get their line breaks.
      auto set_label = [&](const std::string& suffix, auto setter) {
        std::optional<std::string> value = section_.Text(key + suffix);
        if (!value) return;
        std::string text = *value;
        // A fresh lower-cased copy is searched each turn because each replacement shortens the
        // text; resuming at at + 2 starts right after the inserted "\r\n". For "a<BR>b" the result
        // is a, a line break, b.
        for (size_t at = LowerCase(text).find("<br>"); at != std::string::npos;
             at = LowerCase(text).find("<br>", at + 2)) {
          text.replace(at, 4, "\r\n");
        }
        setter(Q(text));
      };
      set_label(".Caption", [&](const QString& v) { label->setText(v); });
      set_label(".Hint", [&](const QString& v) { label->setToolTip(v); });
    }
    for (QAbstractButton* button : frame->findChildren<QAbstractButton*>()) {
      std::string key = frame_name + "." + Name(button);
      Caption(key + ".Caption", [&](const QString& v) { button->setText(v); });
      Caption(key + ".Hint", [&](const QString& v) { button->setToolTip(v); });
    }
    for (QTreeWidget* list : frame->findChildren<QTreeWidget*>()) {
      ListColumns(list, frame_name + "." + Name(list));
    }
  }

  const Context& ctx_;
  const Section& section_;
  bool rtl_;
};

}  // namespace

std::string LanguageFileInForce(const Context& ctx) {
  std::string file = GetLanguageFileName(ctx);
  // Falls back only when the current language's file is not a native file; the English file is
  // matched without case. If neither exists the first name is still returned, and reading it then
  // fails.
  if (IsNativeFile(file)) return file;
  std::string english = FindEntryNoCase(LanguageFolder(ctx.program_folder()), "ENGLISH.ini");
  if (IsNativeFile(english)) return english;
  return file;
}

void LoadLanguageStringsInForce(Context& ctx) {
  ctx.messages = ReadMessageTable(LanguageFileInForce(ctx));
}

void TranslateWindow(QWidget* window, Context& ctx) {
  // The translator is a child of the window, so it lives as long as the window; activating it
  // translates the window at once, with no language menu since that option starts off.
  auto* translator = new TMultilanguage(window, ctx);
  translator->SetActive(true);
}

// The vertical layout is the one SetItems adds its buttons to.
TRadioGroup::TRadioGroup(QWidget* parent) : QGroupBox(parent) { new QVBoxLayout(this); }

void TRadioGroup::SetItems(const QStringList& items) {
  // Only the group's own radio buttons are deleted; a deleted widget also leaves the layout.
  for (QRadioButton* button : findChildren<QRadioButton*>(QString(), Qt::FindDirectChildrenOnly)) {
    delete button;
  }
  for (const QString& item : items) layout()->addWidget(new QRadioButton(item, this));
}

QStringList TRadioGroup::Items() const {
  QStringList items;
  for (QRadioButton* button : findChildren<QRadioButton*>(QString(), Qt::FindDirectChildrenOnly)) {
    items << button->text();
  }
  return items;
}

int TRadioGroup::ItemIndex() const {
  int i = 0;
  for (QRadioButton* button : findChildren<QRadioButton*>(QString(), Qt::FindDirectChildrenOnly)) {
    // Counts in direct-child order, the order SetItems added them; -1 when none is checked.
    if (button->isChecked()) return i;
    ++i;
  }
  return -1;
}

void TRadioGroup::SetItemIndex(int index) {
  QList<QRadioButton*> buttons = findChildren<QRadioButton*>(QString(), Qt::FindDirectChildrenOnly);
  if (index >= 0 && index < buttons.size()) buttons[index]->setChecked(true);
}

TMultilanguage::TMultilanguage(QWidget* owner, Context& ctx)
    : QObject(owner), owner_(owner), ctx_(ctx) {
  setObjectName("Multilanguage");
  if (!NativeEntryKind(LanguageFolder(ctx.program_folder()))) {
    // A read-only program folder keeps its absence: the translator then has nothing to read.
    CreateNativeFolders(ctx.program_folder() + "lang", 0755);
  }
}

void TMultilanguage::SetActive(bool active) {
  bool was_active = active_;
  active_ = active;
  // Only the change from inactive to active translates; setting true twice does not translate
  // again.
  if (active && !was_active) TranslateForm();
}

void TMultilanguage::TranslateForm() {
  if (show_language_menu_) BuildLanguageMenu();
  std::string file = LanguageFileInForce(ctx_);
  // Reads at most 4 MiB; a file that cannot be read leaves the window as it was.
  std::optional<std::string> bytes = ReadFileContent(file, 4 * 1024 * 1024);
  if (!bytes) return;
  std::string section_name = Name(owner_);
  bool has_section = false;
  for (const std::string& name : IniSectionsInBytes(*bytes)) {
    // The section is matched to the owner's object name without case; without one, nothing beyond
    // the language menu changes.
    has_section = has_section || LowerCase(name) == LowerCase(section_name);
  }
  if (!has_section) return;
  Section section(*bytes, section_name);
  // The window's caption is expanded like label captions; its hint is used as written.
  if (auto caption = section.Find("Caption")) {
    std::string expanded = ExpandLangText(ctx_, *caption);
    if (NotBlank(expanded)) owner_->setWindowTitle(Q(expanded));
  }
  if (auto hint = section.Text("Hint")) owner_->setToolTip(Q(*hint));
  Translator translator(ctx_, section, IsRightToLeft(GetCurrentLanguage(ctx_)));
  // Children in creation order, depth first, as a window lists its components. A radio group
  // replaces its buttons on the way, so each component is checked to be still there.
  QList<QPointer<QObject>> components;
  for (QObject* child : owner_->findChildren<QObject*>()) components << child;
  for (const QPointer<QObject>& child : components) {
    if (child) translator.Component(child);
  }
}

void TMultilanguage::BuildLanguageMenu() {
  // Built at most once per translator, so the retranslation after a language change returns here.
  if (menu_built_) return;
  if (!IsNativeFolder(LanguageFolder(ctx_.program_folder()))) return;
  QMenuBar* bar = owner_->findChild<QMenuBar*>();
  // Uses an existing menu bar, else a main window's own bar, else a new bar that becomes the
  // layout's menu bar when the owner has a layout.
  if (!bar) {
    if (auto* main_window = qobject_cast<QMainWindow*>(owner_)) {
      bar = main_window->menuBar();
    } else {
      bar = new QMenuBar(owner_);
      if (owner_->layout()) owner_->layout()->setMenuBar(bar);
    }
  }
  language_menu_ = new QMenu("&Language", bar);
  language_menu_->menuAction()->setObjectName("LanguageMenu");
  // Menu and action share the name LanguageMenu, so the language file can key its caption.
  language_menu_->setObjectName("LanguageMenu");
  bar->addMenu(language_menu_);
  language_group_ = new QActionGroup(language_menu_);
  // Exclusive, so checking one language unchecks the one before.
  language_group_->setExclusive(true);
  std::string folder = LanguageFolder(ctx_.program_folder());
  for (const MenuLanguage& language : kMenuLanguages) {
    QString caption = QString::fromLatin1(language.word).replace('_', ' ');
    QAction* item = language_menu_->addAction(caption);
    item->setObjectName(language.word);
    item->setCheckable(true);
    item->setData(language.code);
    language_group_->addAction(item);
    std::string file = FindEntryNoCase(folder, LanguageNameFromTag(language.code) + ".ini");
    // Every language gets an action, but only those whose file exists in the language folder are
    // visible.
    item->setVisible(IsNativeFile(file));
  }
  connect(language_group_, &QActionGroup::triggered, this,
          [this](QAction* item) { LanguageMenuClick(item); });
  menu_built_ = true;
  MarkCurrentLanguage();
}

void TMultilanguage::MarkCurrentLanguage() {
  if (!language_group_) return;
  std::string current = LowerCase(GetCurrentLanguage(ctx_));
  for (QAction* item : language_group_->actions()) {
    // Names are compared without case; the first match is checked and the exclusive group clears
    // the rest. No match leaves the marks as they were.
    if (LowerCase(LanguageNameFromTag(item->data().toInt())) == current) {
      item->setChecked(true);
      return;
    }
  }
}

void TMultilanguage::LanguageMenuClick(QAction* item) {
  item->setChecked(true);
  try {
    // A failure to store the choice shows the error and stops, so the strings and window stay in
    // the previous language.
    SetCurrentLanguage(ctx_.program_folder(), LanguageNameFromTag(item->data().toInt()));
  } catch (const Error& error) {
    ShowErrorBox(owner_, error.what());
    return;
  }
  LoadLanguageStringsInForce(ctx_);
  // The message table is reloaded first, then the window is translated again from the new file;
  // controls whose keys are blank there keep their current text.
  TranslateForm();
}

}  // namespace tvx
