/*
 * Shows errors in a modal critical message box; RunGuarded runs a command and shows there the text
 * of any std::exception it throws, instead of letting the exception propagate.
 */
#include "app/error_box.h"

#include <QMessageBox>
#include <exception>

namespace tvx {

void ShowErrorBox(QWidget* parent, const std::string& text) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Tornavex"), QString::fromStdString(text),
                  QMessageBox::Ok, parent);
  box.setObjectName("ErrorBox");
  box.exec();
}

void RunGuarded(QWidget* parent, const std::function<void()>& command) {
  try {
    command();
  } catch (const std::exception& error) {
    ShowErrorBox(parent, error.what());
  }
}

}  // namespace tvx
