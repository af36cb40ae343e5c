// What the desktop program's tests share: a small machine with a program folder holding the
// build's data and language files, private XDG folders, and an answerer for the dialogs the
// program opens (they are modal, so a test answers them from a timer).
#pragma once

#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/multilanguage.h"
#include "app/password_box.h"
#include "app/qt_ui.h"
#include "base/context.h"
#include "config/language.h"
#include "support/program_folder.h"
#include "support/test_machine.h"

namespace tvx::testing {

class AppEnv {
 public:
  explicit AppEnv(std::vector<TestDrive> drives = {{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}})
      : test_machine(std::move(drives)),
        program_folder(test_machine.temp().MakeDir("drives/C/prog") + "/") {
    setenv("XDG_CONFIG_HOME", (test_machine.temp() / "xdg").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", test_machine.temp().MakeDir("run").c_str(), 1);
    CopyProgramData(program_folder);
    SetCurrentLanguage(program_folder, "ENGLISH");
    ctx.emplace(test_machine.machine(), ui, program_folder);
    LoadLanguageStringsInForce(*ctx);
  }

  TestMachine test_machine;
  std::string program_folder;
  QtUi ui;
  std::optional<Context> ctx;
};

// Answers every modal dialog that opens: a text for password and input boxes (accepted), the
// default button of a message box, and closes any other window; records what each showed.
class DialogAnswerer : public QObject {
 public:
  DialogAnswerer() {
    timer_.setInterval(30);
    connect(&timer_, &QTimer::timeout, this, &DialogAnswerer::Answer);
    timer_.start();
  }
  std::vector<QString> shown;  // "objectName: text"
  std::vector<QString> input_answers;

 private:
  void Answer() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    if (auto* password = qobject_cast<PasswordBoxDialog*>(modal)) {
      auto* prompt = password->findChild<QLabel*>(QStringLiteral("lblPrompt"));
      shown.push_back(password->objectName() + ": " + (prompt ? prompt->text() : QString()));
      password->findChild<QLineEdit*>(QStringLiteral("edtPassword"))
          ->setText(input_answers.empty() ? QString() : input_answers.front());
      if (!input_answers.empty()) input_answers.erase(input_answers.begin());
      password->accept();
    } else if (auto* input = qobject_cast<QInputDialog*>(modal)) {
      shown.push_back(input->objectName() + ": " + input->labelText());
      input->setTextValue(input_answers.empty() ? QString() : input_answers.front());
      if (!input_answers.empty()) input_answers.erase(input_answers.begin());
      input->accept();
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      shown.push_back(box->objectName() + ": " + box->text());
      box->done(box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::Ok);
    } else {
      shown.push_back(modal->objectName());
      modal->close();
    }
  }
  QTimer timer_;
};

}  // namespace tvx::testing
