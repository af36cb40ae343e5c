// The confirmation tip: a short text with "confirm" and "cancel" and a box that keeps the tip
// from appearing again (the core remembers that choice per tip).
#pragma once

#include <QDialog>

#include "base/ui.h"

class QCheckBox;
class QLabel;

class TfrmTipWithNoShowAgain : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmTipWithNoShowAgain(QWidget* parent = nullptr);

  void SetText(const QString& text);
  // What the window answered once closed: confirm with the box's state, or cancel (also when
  // it was closed any other way).
  tvx::TipAnswer Answer() const;

  // Shows the tip modally over `parent` and returns its answer.
  static tvx::TipAnswer Ask(QWidget* parent, const QString& text);

 private:
  QLabel* label1_;
  QCheckBox* not_show_again_;
};
