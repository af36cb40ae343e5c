/*
 * Builds the modal window that asks what to do with a drive on which malware was found, and turns
 * the way it closed into an ArrivalChoice. The button group's ids are the action numbers 1 to 3.
 * Ask runs the window on the stack and reads Answer before the widgets are destroyed.
 */
#include "app/choice_window.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// Action 3, the third caption, is used whenever the preselection or the checked id falls outside 1
// to 3.
constexpr int kDefaultAction = 3;

}  // namespace

TfrmSelChoice::TfrmSelChoice(int preselected, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName(QStringLiteral("frmSelChoice"));
  setWindowTitle(QStringLiteral("Tornavex"));

  auto* label1 = new QLabel(QStringLiteral("U盘内发现病毒，请选择需要执行的操作："), this);
  label1->setObjectName(QStringLiteral("Label1"));
  QFont bold = label1->font();
  bold.setBold(true);
  label1->setFont(bold);

  // A radio group: its items are the group box's radio buttons, in action order.
  auto* group = new QGroupBox(QStringLiteral("操作"), this);
  group->setObjectName(QStringLiteral("rgChoice"));
  choices_ = new QButtonGroup(this);
  auto* group_layout = new QVBoxLayout(group);
  const QString captions[] = {QStringLiteral("仅清除病毒"), QStringLiteral("安全打开U盘"),
                              QStringLiteral("清除病毒，并安全打开U盘")};
  // Because the button id is the action number, checkedId gives the action directly; object names
  // count from 0, so action 1 is rgChoiceItem0.
  for (int action = 1; action <= 3; ++action) {
    auto* item = new QRadioButton(captions[action - 1], group);
    item->setObjectName(QStringLiteral("rgChoiceItem%1").arg(action - 1));
    choices_->addButton(item, action);
    group_layout->addWidget(item);
  }
  // A stored 0 or 7, for example, selects action 3; after this check, button() is sure to find a
  // button.
  if (preselected < 1 || preselected > 3) preselected = kDefaultAction;
  choices_->button(preselected)->setChecked(true);

  dont_ask_again_ = new QCheckBox(QStringLiteral("以后不要提示我"), this);
  dont_ask_again_->setObjectName(QStringLiteral("chk1"));

  auto* ok = new QPushButton(QStringLiteral("确认(&O)"), this);
  ok->setObjectName(QStringLiteral("btnOK"));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("取消(&C)"), this);
  cancel->setObjectName(QStringLiteral("btnCancel"));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* button_row = new QHBoxLayout;
  button_row->addWidget(dont_ask_again_);
  button_row->addStretch(1);
  button_row->addWidget(ok);
  button_row->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label1);
  layout->addWidget(group);
  layout->addLayout(button_row);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

int TfrmSelChoice::SelectedAction() const {
  int action = choices_->checkedId();
  // checkedId is -1 when nothing is checked, and that also falls back to action 3.
  return action >= 1 && action <= 3 ? action : kDefaultAction;
}

tvx::ArrivalChoice TfrmSelChoice::Answer() const {
  // The Cancel button, Esc and the close box all leave the result not Accepted; the don't-ask box
  // is then ignored.
  if (result() != QDialog::Accepted) return tvx::ArrivalChoice{tvx::ArrivalAction::kCancel, false};
  return tvx::ArrivalChoice{static_cast<tvx::ArrivalAction>(SelectedAction()),
                            dont_ask_again_->isChecked()};
}

tvx::ArrivalChoice TfrmSelChoice::Ask(QWidget* parent, int preselected) {
  TfrmSelChoice window(preselected, parent);
  window.exec();
  return window.Answer();
}
