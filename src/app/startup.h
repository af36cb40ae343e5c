// The program's start: one instance per user, the language, the main window, its socket, and
// the event loop until the program is told to end.
#pragma once

#include <QStringList>

namespace tvx {

struct StartOptions {
  // "-Hide" as the first argument, exactly as written: start in the notification area.
  bool hide = false;
};

StartOptions ParseCommandLine(const QStringList& arguments);

// Runs the desktop program; the process's exit status.
int RunDesktopProgram(int argc, char** argv);

}  // namespace tvx
