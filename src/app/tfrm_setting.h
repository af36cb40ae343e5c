// The settings window and what the main window shows of the stored settings: the options of
// UserSettings.ini and the autostart entry, saved behind the access password.
#pragma once

#include <QDialog>
#include <QHash>
#include <functional>
#include <string>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QGridLayout;

namespace tvx {
class Context;
}

// The values the settings window shows and saves.
struct SettingsChoices {
  bool need_show_sel_diag = true;
  bool autostart = false;
  bool block_plug_install = false;
  bool hide_icon = false;
  bool entire_usb_drive = false;
  bool auto_scan_usb = true;
  int user_choice = 3;  // 1 to 3; 0 when no action is selected (the stored one is kept)
};

// The program's start with the desktop session; the start-up code supplies both.
struct AutoStartSwitch {
  std::function<bool()> enabled;
  std::function<void(bool)> set;
};

// The stored settings, with the autostart state given.
SettingsChoices ReadSettingsChoices(const tvx::Context& ctx, bool autostart);
// Stores them in the order UserChoice, NeedShowSelDiag, autostart, BlockPlugInstall, HideIcon,
// EntireUSBDrive, AutoScanUSB. A write that fails raises tvx::Error and the later ones are not
// made.
void StoreSettingsChoices(tvx::Context& ctx, const SettingsChoices& choices,
                          const std::function<void(bool)>& set_autostart);

// What the main window shows of the settings, and the ones it applies at once.
struct SettingsView {
  std::string program_version;        // about page
  std::string database_version;       // about page
  bool usb_storage_disabled = false;  // USB tools page, read from the system
  bool usb_write_protected = false;   // USB tools page, read from the system
  bool tray_icon_visible = true;
  bool plug_blocking = false;
};
SettingsView ReadSettingsView(tvx::Context& ctx);

class TfrmSetting : public QDialog {
  Q_OBJECT

 public:
  TfrmSetting(tvx::Context& ctx, const SettingsChoices& initial,
              std::function<void(bool)> set_autostart, QWidget* parent = nullptr);

  // The values as the window shows them now.
  SettingsChoices Choices() const;

  // Shows the window over the stored settings; true when they were saved. The caller refreshes
  // its view of the settings afterwards in either case.
  static bool Run(tvx::Context& ctx, QWidget* parent, const AutoStartSwitch& autostart);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QCheckBox* AddOption(const QString& box_name, const QString& label_name, const QString& text,
                       QWidget* group, QGridLayout* rows);
  void HideIconClicked(bool checked);
  void Save();

  tvx::Context& ctx_;
  std::function<void(bool)> set_autostart_;
  QCheckBox* autostart_;           // CheckBox3
  QCheckBox* hide_icon_;           // CheckBox8
  QCheckBox* need_show_sel_diag_;  // CheckBox5
  QCheckBox* entire_usb_drive_;    // CheckBox1
  QCheckBox* auto_scan_usb_;       // CheckBox2, carried along unseen
  QCheckBox* block_plug_install_;  // CheckBox4, carried along unseen
  QButtonGroup* actions_;
  // Clicking a box's or a radio button's separate label clicks the button.
  QHash<QObject*, QAbstractButton*> label_buttons_;
};
