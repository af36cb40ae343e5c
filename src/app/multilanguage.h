// The window translator: applies a window's section of the current language file to its
// controls once, while the window is built, and optionally offers the "&Language" menu.
#pragma once

#include <QGroupBox>
#include <QObject>
#include <QStringList>
#include <string>

class QAction;
class QActionGroup;
class QMenu;
class QWidget;

namespace tvx {

class Context;

// The language file in force: the current language's file, or ENGLISH.ini when a language
// (typically the system's) has no file, so that no window is left with blank texts.
std::string LanguageFileInForce(const Context& ctx);
// Loads the message table from that file.
void LoadLanguageStringsInForce(Context& ctx);

// Translates `window` from its section of the language file in force (its object name names the
// section). Every window of the program goes through this before it shows.
void TranslateWindow(QWidget* window, Context& ctx);

// A framed group of mutually exclusive choices whose items come from the language file.
class TRadioGroup : public QGroupBox {
  Q_OBJECT
 public:
  explicit TRadioGroup(QWidget* parent = nullptr);
  void SetItems(const QStringList& items);
  QStringList Items() const;
  int ItemIndex() const;
  void SetItemIndex(int index);
};

// A reusable block of controls inside a window, translated under "<frame>.<control>" keys.
// Any widget with the property kFrameProperty set true counts as one.
inline constexpr const char* kFrameProperty = "tvxFrame";

class TMultilanguage : public QObject {
  Q_OBJECT
 public:
  // `owner` is the window (its object name names the language file's section).
  TMultilanguage(QWidget* owner, Context& ctx);

  bool Active() const { return active_; }
  // From false to true: translates the owner window.
  void SetActive(bool active);
  bool AutoGenIniFile() const { return auto_gen_ini_file_; }
  void SetAutoGenIniFile(bool on) { auto_gen_ini_file_ = on; }
  bool ShowLanguageMenu() const { return show_language_menu_; }
  void SetShowLanguageMenu(bool on) { show_language_menu_ = on; }

  void TranslateForm();
  void BuildLanguageMenu();
  void MarkCurrentLanguage();
  void LanguageMenuClick(QAction* item);
  QMenu* language_menu() const { return language_menu_; }

 private:
  QWidget* owner_;
  Context& ctx_;
  bool active_ = false;
  bool auto_gen_ini_file_ = false;
  bool show_language_menu_ = false;
  bool menu_built_ = false;
  QMenu* language_menu_ = nullptr;
  QActionGroup* language_group_ = nullptr;
};

}  // namespace tvx
