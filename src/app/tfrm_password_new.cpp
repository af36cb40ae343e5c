/*
 * Runs the dialog that sets, changes or removes the password. It has three masked fields for the
 * current password, the new one and its confirmation, and the current field is disabled when no
 * password is set. Confirm packs the three texts into a PasswordChange and hands it to
 * ApplyPasswordChange. The dialog closes as accepted only when that call returns true, stays open
 * when it returns false, and shows an error box when it throws Error. Cancel closes it without
 * changing anything.
 */
#include "app/tfrm_password_new.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/context.h"
#include "base/error.h"
#include "config/language.h"
#include "config/password.h"

namespace {

QLineEdit* MaskedEdit(const QString& name, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setEchoMode(QLineEdit::Password);
  edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // '*'
  // These hints tell input methods not to show, suggest or keep the typed text.
  edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
  // The minimum width of 24 average characters is the same for all three fields, so the grid lines
  // them up.
  edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * 24);
  return edit;
}

QLabel* FieldLabel(const QString& name, const QString& text, QLineEdit* buddy, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setBuddy(buddy);
  return label;
}

}  // namespace

TfrmPasswordNew::TfrmPasswordNew(tvx::Context& ctx, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), ctx_(ctx) {
  setObjectName(QStringLiteral("frmPasswordNew"));
  setWindowTitle(QStringLiteral("密码设置"));

  edit1_ = MaskedEdit(QStringLiteral("Edit1"), this);
  edit2_ = MaskedEdit(QStringLiteral("Edit2"), this);
  edit3_ = MaskedEdit(QStringLiteral("Edit3"), this);
  auto* label1 = FieldLabel(QStringLiteral("Label1"), QStringLiteral("当前密码:"), edit1_, this);
  auto* label2 = FieldLabel(QStringLiteral("Label2"), QStringLiteral("新的密码:"), edit2_, this);
  auto* label3 = FieldLabel(QStringLiteral("Label3"), QStringLiteral("确认新密码:"), edit3_, this);
  auto* label4 = new QLabel(QStringLiteral("新密码处留空可删除现有的密码"), this);
  label4->setObjectName(QStringLiteral("Label4"));
  label4->setWordWrap(true);

  // Without a password there is nothing to check.
  const bool password_set = tvx::IsPasswordSet(ctx_.machine());
  // A disabled field stays empty, so Confirm sends an empty current password when none is set.
  label1->setEnabled(password_set);
  edit1_->setEnabled(password_set);

  auto* confirm = new QPushButton(QStringLiteral("确认"), this);
  confirm->setObjectName(QStringLiteral("Button1"));
  // As the default button, Confirm is triggered by Enter in any of the fields.
  confirm->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setObjectName(QStringLiteral("Button2"));
  connect(confirm, &QPushButton::clicked, this, &TfrmPasswordNew::Confirm);
  // Cancel rejects the dialog directly and never calls ApplyPasswordChange.
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* fields = new QGridLayout;
  fields->addWidget(label1, 0, 0);
  fields->addWidget(edit1_, 0, 1);
  fields->addWidget(label2, 1, 0);
  fields->addWidget(edit2_, 1, 1);
  fields->addWidget(label3, 2, 0);
  fields->addWidget(edit3_, 2, 1);
  fields->addWidget(label4, 3, 0, 1, 2);
  auto* button_row = new QHBoxLayout;
  button_row->addStretch(1);
  button_row->addWidget(confirm);
  button_row->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(fields);
  layout->addLayout(button_row);
  // The dialog takes its layout's size and cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  (password_set ? edit1_ : edit2_)->setFocus();
}

void TfrmPasswordNew::Confirm() {
  // The texts are passed on as typed; comparing the two new entries and checking the current
  // password is left to ApplyPasswordChange.
  tvx::PasswordChange change;
  change.current = edit1_->text().toStdString();
  change.new_password = edit2_->text().toStdString();
  change.confirmation = edit3_->text().toStdString();
  try {
    // On false the dialog stays open with the fields as they were typed.
    if (tvx::ApplyPasswordChange(ctx_, change)) accept();
  } catch (const tvx::Error& error) {
    // The store refused the password: nothing changed, the window stays for another try.
    QMessageBox::critical(this, QString::fromStdString(tvx::GetLangString(ctx_, 7)),
                          QString::fromStdString(error.what()));
  }
}
