/*
 * The settings window loads the stored options into SettingsChoices, shows them as check boxes and
 * radio buttons, and writes them back on save once the access password has been checked. Run fills
 * the starting values from ReadSettingsChoices, using the autostart state the caller supplies,
 * then translates the window and runs it modally. Save collects Choices(), hands them to
 * StoreSettingsChoices, and accepts only when no tvx::Error was raised. Labels are separate
 * widgets: each one is registered in label_buttons_, and eventFilter turns a click on a label into
 * a click on its button. ReadSettingsView is independent of the window; it gathers what the main
 * window displays.
 */
#include "app/tfrm_setting.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/multilanguage.h"
#include "app/tfrm_password_new.h"
#include "base/context.h"
#include "base/error.h"
#include "base/ui.h"
#include "config/language.h"
#include "config/password.h"
#include "config/settings.h"
#include "data/definitions.h"
#include "guard/plugin_report.h"
#include "guard/usb_policy.h"

namespace {

// Message numbers handed to GetLangString for the caption, the saved notice and the hide-icon
// question.
constexpr int kTitleMessage = 7;
constexpr int kSavedMessage = 12;
constexpr int kHideIconQuestion = 19;

// Converts the core's std::string text with fromStdString, so the text is taken as UTF-8.
QString Lang(const tvx::Context& ctx, int number) {
  return QString::fromStdString(tvx::GetLangString(ctx, number));
}

}  // namespace

// Each stored flag counts as true when its number is nonzero. Autostart is not read from the
// settings but comes from the caller.
SettingsChoices ReadSettingsChoices(const tvx::Context& ctx, bool autostart) {
  SettingsChoices choices;
  choices.need_show_sel_diag = tvx::ReadSetting(ctx, tvx::kNeedShowSelDiag) != 0;
  choices.autostart = autostart;
  choices.block_plug_install = tvx::ReadSetting(ctx, tvx::kBlockPlugInstall) != 0;
  choices.hide_icon = tvx::ReadSetting(ctx, tvx::kHideIcon) != 0;
  choices.entire_usb_drive = tvx::ReadSetting(ctx, tvx::kEntireUSBDrive) != 0;
  choices.auto_scan_usb = tvx::ReadSetting(ctx, tvx::kAutoScanUSB) != 0;
  const int stored = tvx::ReadSetting(ctx, tvx::kUserChoice);
  // A stored number outside 1 to 3 becomes 0. For example, 5 gives 0, and the constructor then
  // checks no radio button.
  choices.user_choice = stored >= 1 && stored <= 3 ? stored : 0;
  return choices;
}

void StoreSettingsChoices(tvx::Context& ctx, const SettingsChoices& choices,
                          const std::function<void(bool)>& set_autostart) {
  const std::string& folder = ctx.program_folder();
  // A choice of 0 skips this write, so the stored action stays as it was.
  if (choices.user_choice >= 1 && choices.user_choice <= 3) {
    tvx::WriteSetting(folder, tvx::kUserChoice, choices.user_choice);
  }
  tvx::WriteSetting(folder, tvx::kNeedShowSelDiag, choices.need_show_sel_diag);
  // An empty callback leaves the autostart entry untouched.
  if (set_autostart) set_autostart(choices.autostart);
  tvx::WriteSetting(folder, tvx::kBlockPlugInstall, choices.block_plug_install);
  tvx::WriteSetting(folder, tvx::kHideIcon, choices.hide_icon);
  tvx::WriteSetting(folder, tvx::kEntireUSBDrive, choices.entire_usb_drive);
  tvx::WriteSetting(folder, tvx::kAutoScanUSB, choices.auto_scan_usb);
}

SettingsView ReadSettingsView(tvx::Context& ctx) {
  SettingsView view;
  view.program_version = tvx::ReadDefinition(ctx, "Version", "Program", "V3.1 Build1030");
  view.database_version = tvx::ReadDefinition(ctx, "Version", "Database", "20101102");
  view.usb_storage_disabled = tvx::IsUSBStorageDisabled(ctx.machine());
  view.usb_write_protected = tvx::IsUSBWriteProtected(ctx.machine());
  // The stored value is inverted: HideIcon 0 means the tray icon is visible. The two USB values
  // above come from the machine, not from the settings file.
  view.tray_icon_visible = tvx::ReadSetting(ctx, tvx::kHideIcon) == 0;
  view.plug_blocking = tvx::PluginBlockingOn(ctx);
  return view;
}

// The widgets are built first and the initial values are applied last. set_autostart_ is kept for
// Save, which passes it on to StoreSettingsChoices.
TfrmSetting::TfrmSetting(tvx::Context& ctx, const SettingsChoices& initial,
                         std::function<void(bool)> set_autostart, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint),
      ctx_(ctx),
      set_autostart_(std::move(set_autostart)) {
  setObjectName(QStringLiteral("frmSetting"));
  setWindowTitle(QStringLiteral("设置"));

  auto* basic = new QGroupBox(QStringLiteral(" 基本设置 "), this);
  basic->setObjectName(QStringLiteral("grpBasic"));
  auto* basic_rows = new QGridLayout(basic);
  autostart_ = AddOption(QStringLiteral("CheckBox3"), QStringLiteral("lblAutoStart"),
                         QStringLiteral("开机随Windows启动"), basic, basic_rows);
  hide_icon_ = AddOption(QStringLiteral("CheckBox8"), QStringLiteral("lblHideIcon"),
                         QStringLiteral("隐藏托盘图标"), basic, basic_rows);
  need_show_sel_diag_ = AddOption(QStringLiteral("CheckBox5"), QStringLiteral("lblShowSelDiag"),
                                  QStringLiteral("显示病毒处理对话框"), basic, basic_rows);
  entire_usb_drive_ = AddOption(QStringLiteral("CheckBox1"), QStringLiteral("lblEntireDrive"),
                                QStringLiteral("扫描整个USB存储设备"), basic, basic_rows);
  // Two options the window carries unseen: saved as they came.
  auto_scan_usb_ = new QCheckBox(QStringLiteral("自动扫描USB存储设备"), basic);
  auto_scan_usb_->setObjectName(QStringLiteral("CheckBox2"));
  auto_scan_usb_->hide();
  block_plug_install_ = new QCheckBox(QStringLiteral("开启拦截插件安装"), basic);
  block_plug_install_->setObjectName(QStringLiteral("CheckBox4"));
  block_plug_install_->hide();
  // Column 1 holds the labels, so they take all the extra width.
  basic_rows->setColumnStretch(1, 1);

  auto* action_group = new QGroupBox(QStringLiteral(" 发现病毒时的处理 "), this);
  action_group->setObjectName(QStringLiteral("grpAction"));
  auto* action_rows = new QGridLayout(action_group);
  actions_ = new QButtonGroup(this);
  const QString action_texts[] = {QStringLiteral("仅清除USB存储设备内的病毒"),
                                  QStringLiteral("仅安全打开USB存储设备"),
                                  QStringLiteral("清除病毒并安全打开USB存储设备")};
  // The button ids 1 to 3 are the user_choice values that checkedId and button() work with. For
  // example, action 2 goes to grid row 1 with object name "rbAction2" and text index 1.
  for (int action = 1; action <= 3; ++action) {
    auto* button = new QRadioButton(action_group);
    button->setObjectName(QStringLiteral("rbAction%1").arg(action));
    auto* label = new QLabel(action_texts[action - 1], action_group);
    label->setObjectName(QStringLiteral("lblAction%1").arg(action));
    // The filter lets a click on this label reach eventFilter, which clicks the button it is
    // mapped to.
    label->installEventFilter(this);
    label_buttons_.insert(label, button);
    actions_->addButton(button, action);
    action_rows->addWidget(button, action - 1, 0);
    action_rows->addWidget(label, action - 1, 1);
  }
  action_rows->setColumnStretch(1, 1);

  auto* save = new QPushButton(QStringLiteral("保存设置"), this);
  save->setObjectName(QStringLiteral("Button8"));
  save->setDefault(true);
  auto* password = new QPushButton(QStringLiteral("密码设置"), this);
  password->setObjectName(QStringLiteral("Button15"));
  connect(save, &QPushButton::clicked, this, &TfrmSetting::Save);
  // The password window is a local modal dialog. Its result is ignored, and nothing in this window
  // changes afterwards.
  connect(password, &QPushButton::clicked, this, [this] {
    TfrmPasswordNew window(ctx_, this);
    tvx::TranslateWindow(&window, ctx_);
    window.exec();
  });
  connect(hide_icon_, &QCheckBox::clicked, this, &TfrmSetting::HideIconClicked);

  auto* button_row = new QHBoxLayout;
  button_row->addWidget(password);
  button_row->addStretch(1);
  button_row->addWidget(save);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(basic);
  layout->addWidget(action_group);
  layout->addLayout(button_row);
  // The dialog's size is fixed to the layout's size hint, so the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  autostart_->setChecked(initial.autostart);
  // setChecked does not emit clicked, so loading a stored HideIcon of 1 does not ask the hide-icon
  // question.
  hide_icon_->setChecked(initial.hide_icon);
  need_show_sel_diag_->setChecked(initial.need_show_sel_diag);
  entire_usb_drive_->setChecked(initial.entire_usb_drive);
  auto_scan_usb_->setChecked(initial.auto_scan_usb);
  block_plug_install_->setChecked(initial.block_plug_install);
  // Another stored number selects no action.
  if (QAbstractButton* chosen = actions_->button(initial.user_choice)) chosen->setChecked(true);
}

// Adds one row after the grid's current rows: the box in column 0 and its label in column 1. The
// label is mapped to the box for eventFilter.
QCheckBox* TfrmSetting::AddOption(const QString& box_name, const QString& label_name,
                                  const QString& text, QWidget* group, QGridLayout* rows) {
  auto* box = new QCheckBox(group);
  box->setObjectName(box_name);
  auto* label = new QLabel(text, group);
  label->setObjectName(label_name);
  label->installEventFilter(this);
  label_buttons_.insert(label, box);
  const int row = rows->rowCount();
  rows->addWidget(box, row, 0);
  rows->addWidget(label, row, 1);
  return box;
}

// Acts only on a left-button release over a registered label whose button is enabled. click()
// toggles the button and emits clicked, so the hide-icon label also goes through HideIconClicked.
// Returning true consumes the event; every other event goes to QDialog.
bool TfrmSetting::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    QAbstractButton* button = label_buttons_.value(watched);
    if (button && mouse->button() == Qt::LeftButton && button->isEnabled()) {
      button->click();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TfrmSetting::HideIconClicked(bool checked) {
  // Only checking the box asks; unchecking needs no confirmation.
  if (!checked) return;
  // Without the tray icon the window can only be reached by starting the program again: ask.
  tvx::MessageRequest question;
  question.caption = tvx::GetLangString(ctx_, kTitleMessage);
  question.text = tvx::GetLangString(ctx_, kHideIconQuestion);
  question.icon = tvx::MsgIcon::kQuestion;
  question.buttons = tvx::MsgButtons::kYesNo;
  question.default_result = tvx::MsgResult::kNo;
  // Any answer other than Yes, including closing the box, unchecks it again. setChecked emits no
  // clicked, so this does not re-enter the method.
  if (ctx_.ui().ShowMessage(question) != tvx::MsgResult::kYes) hide_icon_->setChecked(false);
}

SettingsChoices TfrmSetting::Choices() const {
  SettingsChoices choices;
  choices.need_show_sel_diag = need_show_sel_diag_->isChecked();
  choices.autostart = autostart_->isChecked();
  choices.block_plug_install = block_plug_install_->isChecked();
  choices.hide_icon = hide_icon_->isChecked();
  choices.entire_usb_drive = entire_usb_drive_->isChecked();
  choices.auto_scan_usb = auto_scan_usb_->isChecked();
  // checkedId gives -1 when no button is checked, which maps to 0 so the stored action is kept.
  const int action = actions_->checkedId();
  choices.user_choice = action >= 1 && action <= 3 ? action : 0;
  return choices;
}

void TfrmSetting::Save() {
  try {
    // A refused password returns silently and leaves the window open.
    if (!tvx::CheckPassword(ctx_)) return;
    StoreSettingsChoices(ctx_, Choices(), set_autostart_);
  } catch (const tvx::Error& error) {
    // Nothing is reported as saved; the window stays so the user can try again or close it.
    QMessageBox::critical(this, Lang(ctx_, kTitleMessage), QString::fromStdString(error.what()));
    return;
  }
  // The saved notice goes through the core's Ui, while the error above uses a Qt message box
  // directly.
  ctx_.ui().ShowMessage({tvx::GetLangString(ctx_, kTitleMessage),
                         tvx::GetLangString(ctx_, kSavedMessage), tvx::MsgIcon::kInformation,
                         tvx::MsgButtons::kOk, tvx::MsgResult::kOk});
  accept();
}

bool TfrmSetting::Run(tvx::Context& ctx, QWidget* parent, const AutoStartSwitch& autostart) {
  // An empty enabled callback counts as autostart off. The set callback is passed on even when it
  // is empty.
  const bool autostart_on = autostart.enabled && autostart.enabled();
  TfrmSetting window(ctx, ReadSettingsChoices(ctx, autostart_on), autostart.set, parent);
  tvx::TranslateWindow(&window, ctx);
  // True only when Save reached accept(); closing the window in any other way gives false.
  return window.exec() == QDialog::Accepted;
}
