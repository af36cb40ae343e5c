/*
 * Starts the desktop program. It builds the Qt application, the machine view and the context with
 * its language strings, and then takes the per-user instance lock. A second instance opens its own
 * removable drive or shows a message, and returns 0. The instance holding the lock runs the
 * pending deletes, creates the main form, connects the control socket, and shows the form or
 * starts hidden; the event loop then runs until the form's ended signal exits with 0. Failing to
 * read the machine or to take the lock shows an error box and returns 2.
 */
#include "app/startup.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <optional>

#include "app/app_icon.h"
#include "app/control_server.h"
#include "app/error_box.h"
#include "app/main_form.h"
#include "app/multilanguage.h"
#include "app/qt_ui.h"
#include "app/screenshot.h"
#include "base/context.h"
#include "base/error.h"
#include "config/autostart.h"
#include "config/language.h"
#include "platform/control_socket.h"
#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/machine.h"
#include "platform/pending_delete.h"
#include "platform/shell.h"

namespace tvx {

namespace {

// Index in the language message table of the text a second instance shows.
constexpr int kAlreadyRunning = 74;

// Another instance runs: started from a removable drive, the drive is opened (the user plugged
// it in to look at it); otherwise the user is told.
void SecondInstance(Context& ctx, const std::string& program) {
  std::optional<DriveInfo> drive = ctx.machine().DriveOfNative(program);
  // Only a removable drive is opened; a program started from a fixed or unknown drive falls
  // through to the message.
  if (drive && drive->type == DRIVE_REMOVABLE) {
    ShellOpen(drive->native_root);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(),
                  QString::fromStdString(GetLangString(ctx, kAlreadyRunning)), QMessageBox::Ok);
  box.setObjectName("AlreadyRunning");
  box.exec();
}

}  // namespace

StartOptions ParseCommandLine(const QStringList& arguments) {
  StartOptions options;
  // Only the first argument counts and the comparison is case-sensitive, so "tornavex -Hide"
  // starts hidden but "tornavex -hide" and "tornavex x -Hide" do not.
  options.hide = arguments.size() > 1 && arguments[1] == QStringLiteral("-Hide");
  return options;
}

int RunDesktopProgram(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("tornavex"));
  QApplication::setApplicationDisplayName(QStringLiteral("Tornavex"));
  QApplication::setWindowIcon(AppIcon());
  // The program lives on in the notification area with no window open.
  QApplication::setQuitOnLastWindowClosed(false);
  StartOptions options = ParseCommandLine(QApplication::arguments());

  std::optional<Machine> machine;
  try {
    machine.emplace(Machine::FromEnvironment());
  } catch (const Error& error) {
    // No window exists yet, so the box has no parent.
    ShowErrorBox(nullptr, error.what());
    return 2;
  }
  // The trailing slash lets the program name and other file names be appended directly.
  std::string program_folder = QApplication::applicationDirPath().toStdString() + "/";
  std::string program = program_folder + std::string(kDesktopProgram);
  QtUi ui;
  Context ctx(*machine, ui, program_folder);
  // The message table is there before the first window.
  LoadLanguageStringsInForce(ctx);

  std::optional<InstanceLock> lock;
  try {
    lock = InstanceLock::TryAcquire(*machine);
  } catch (const Error& error) {
    ShowErrorBox(nullptr, error.what());
    return 2;
  }
  // An empty lock means another instance holds it; an Error means it could not be checked at all.
  // The lock object lives until this function returns, so it is held through app.exec().
  if (!lock) {
    SecondInstance(ctx, program);
    return 0;
  }
  // Only the instance holding the lock runs this, so two instances never run the pending deletes
  // at once.
  RunPendingDeletes(*machine);

  TMainForm form(ctx, ui);
  // Queued, so the exit happens after the slot that emitted ended has returned.
  QObject::connect(
      &form, &TMainForm::ended, &app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  std::unique_ptr<ControlServer> server;
  try {
    // The server lives until this function returns. When it cannot be created it stays null, and
    // the error box waits for the running event loop so it can sit over the form.
    server = std::make_unique<ControlServer>(ControlSocketPath(*machine));
    QObject::connect(server.get(), &ControlServer::endRequested, &form, &TMainForm::EndRequest);
    QObject::connect(server.get(), &ControlServer::pluginReport, &form,
                     &TMainForm::HandlePluginReport);
  } catch (const Error& error) {
    // Without its socket the program still protects; only other programs cannot reach it.
    QTimer::singleShot(0, &form,
                       [&form, text = std::string(error.what())] { ShowErrorBox(&form, text); });
  }

  // If the form decided during construction that it must end, it is neither shown nor started
  // hidden, but the event loop still runs.
  if (!form.must_exit()) {
    if (options.hide) {
      form.StartHidden();
    } else {
      form.show();
    }
  }
  // This does nothing unless the screenshot variable is set, and it is scheduled only after the
  // form's visibility has been settled.
  ScheduleScreenshotFromEnvironment(form);
  return app.exec();
}

}  // namespace tvx
