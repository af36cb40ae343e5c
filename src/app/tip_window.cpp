/*
 * A modal tip dialog with an information icon, plain text, a "don't show again" box, and confirm
 * and cancel buttons. Confirm accepts the dialog, while cancel and every other way of closing it
 * reject. Ask builds the window, sets the text, runs it, and then converts the dialog's result
 * into a TipAnswer through Answer. Because the window stays on top, the tip is not hidden behind
 * other windows.
 */
#include "app/tip_window.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

TfrmTipWithNoShowAgain::TfrmTipWithNoShowAgain(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName(QStringLiteral("frmTipWithNoShowAgain"));
  setWindowTitle(QStringLiteral("提示"));

  auto* picture = new QLabel(this);
  picture->setObjectName(QStringLiteral("imgInfo"));
  picture->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
  picture->setAlignment(Qt::AlignTop);

  label1_ = new QLabel(this);
  label1_->setObjectName(QStringLiteral("Label1"));
  label1_->setWordWrap(true);
  // Two lines of text fit without the window growing.
  label1_->setMinimumWidth(fontMetrics().averageCharWidth() * 44);
  // The width is about 44 average characters and the height two line spacings.
  label1_->setMinimumHeight(fontMetrics().lineSpacing() * 2);
  // With plain text, any markup in the tip is shown literally instead of being rendered.
  label1_->setTextFormat(Qt::PlainText);

  not_show_again_ = new QCheckBox(QStringLiteral("以后不要提示我"), this);
  not_show_again_->setObjectName(QStringLiteral("CBNotShowAgain"));

  auto* confirm = new QPushButton(QStringLiteral("确认(&O)"), this);
  confirm->setObjectName(QStringLiteral("btn1"));
  confirm->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("取消(&C)"), this);
  cancel->setObjectName(QStringLiteral("btn2"));
  connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* text_row = new QHBoxLayout;
  text_row->addWidget(picture);
  text_row->addWidget(label1_, 1);
  auto* button_row = new QHBoxLayout;
  button_row->addWidget(not_show_again_);
  button_row->addStretch(1);
  button_row->addWidget(confirm);
  button_row->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(text_row);
  layout->addLayout(button_row);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TfrmTipWithNoShowAgain::SetText(const QString& text) { label1_->setText(text); }

tvx::TipAnswer TfrmTipWithNoShowAgain::Answer() const {
  // On cancel the box is reported as unchecked even if the user had ticked it.
  if (result() != QDialog::Accepted) return tvx::TipAnswer{tvx::TipResult::kCancel, false};
  return tvx::TipAnswer{tvx::TipResult::kGoAhead, not_show_again_->isChecked()};
}

tvx::TipAnswer TfrmTipWithNoShowAgain::Ask(QWidget* parent, const QString& text) {
  TfrmTipWithNoShowAgain window(parent);
  window.SetText(text);
  // exec's return value is not needed, because Answer reads result() after the window has closed.
  window.exec();
  return window.Answer();
}
