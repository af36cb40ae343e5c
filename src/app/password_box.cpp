/*
 * Builds a modal masked-password dialog and sizes it from its font. The constructor lays out a
 * wrapping prompt, a masked line edit preloaded with the given text, and an OK/Cancel button box
 * wired to accept and reject. DialogUnits turns the fixed 180 x 63 unit size into pixels. The
 * dialog takes that size or the layout's minimum, whichever is larger on each side. Ask runs the
 * box on the stack with exec and returns the text only when it was accepted.
 */
#include "app/password_box.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kMaxPasswordLength = 255;
// The box measures 180 x 63 dialog units: a horizontal unit is a quarter of the average width
// of the letters, a vertical unit an eighth of their height.
constexpr int kWidthUnits = 180;
constexpr int kHeightUnits = 63;

QSize DialogUnits(const QFontMetrics& metrics, int width_units, int height_units) {
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // The advance of all 52 letters divided by 26 is twice the average width, so adding 1 and
  // halving rounds it: a total of 390 pixels gives 15, then (15 + 1) / 2 = 8.
  const int average_width = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
  // Integer arithmetic truncates: with an average width of 8 and a 16-pixel line height, 180 units
  // give 360 pixels and 63 units give 126.
  return QSize(width_units * average_width / 4, height_units * metrics.height() / 8);
}

}  // namespace

PasswordBoxDialog::PasswordBoxDialog(const QString& caption, const QString& prompt,
                                     const QString& text, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName(QStringLiteral("PasswordBox"));
  setWindowTitle(caption);

  auto* label = new QLabel(prompt, this);
  label->setObjectName(QStringLiteral("lblPrompt"));
  label->setWordWrap(true);

  edit_ = new QLineEdit(text, this);
  edit_->setObjectName(QStringLiteral("edtPassword"));
  edit_->setEchoMode(QLineEdit::Password);
  edit_->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // '*'
  // Typing or pasting stops at 255 characters, and preset text is held to the same limit.
  edit_->setMaxLength(kMaxPasswordLength);
  // Asks input methods not to show, predict or keep what is typed.
  edit_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
  // Selecting the preset text lets the first keystroke replace it.
  edit_->selectAll();
  label->setBuddy(edit_);

  // OK is the default button; Escape cancels.
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->setObjectName(QStringLiteral("btnsPassword"));
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  ok->setObjectName(QStringLiteral("btnOK"));
  ok->setText(QStringLiteral("确定"));
  QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
  cancel->setObjectName(QStringLiteral("btnCancel"));
  cancel->setText(QStringLiteral("取消"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label);
  layout->addWidget(edit_);
  layout->addStretch(1);
  layout->addWidget(buttons);
  // The dialog cannot be shrunk below what the layout needs, so a long wrapped prompt and the
  // buttons stay whole.
  layout->setSizeConstraint(QLayout::SetMinimumSize);
  const QSize units = DialogUnits(fontMetrics(), kWidthUnits, kHeightUnits);
  // expandedTo keeps the larger value on each side, so the layout can grow the box beyond its
  // dialog-unit size but never shrink it.
  resize(units.expandedTo(layout->minimumSize()));
  edit_->setFocus();
}

QString PasswordBoxDialog::Text() const { return edit_->text(); }

std::optional<std::string> PasswordBoxDialog::Ask(QWidget* parent, const QString& caption,
                                                  const QString& prompt, const QString& text) {
  PasswordBoxDialog box(caption, prompt, text, parent);
  if (box.exec() != QDialog::Accepted) return std::nullopt;
  // Only an accepted box reaches this point; the text is handed back UTF-8 encoded.
  return box.Text().toStdString();
}
