// The window's general error box: a command that fails shows its error here and the program
// keeps running.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace tvx {

void ShowErrorBox(QWidget* parent, const std::string& text);

// Runs a command of the window; a tvx::Error (or any other exception) it raises ends the command
// and is shown in the error box.
void RunGuarded(QWidget* parent, const std::function<void()>& command);

}  // namespace tvx
