// The password window: sets, changes or removes the access password. Changing or removing an
// existing password needs the current one.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

namespace tvx {
class Context;
}

class TfrmPasswordNew : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmPasswordNew(tvx::Context& ctx, QWidget* parent = nullptr);

 private:
  // "确认": the core checks the fields, stores the password and reports it; the window closes
  // only when that succeeded.
  void Confirm();

  tvx::Context& ctx_;
  QLineEdit* edit1_;
  QLineEdit* edit2_;
  QLineEdit* edit3_;
};
