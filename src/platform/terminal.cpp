/*
 * Checks whether the standard streams are terminals, and turns echo off on standard input while a
 * HiddenInput lives.
 */
#include "platform/terminal.h"

#include <termios.h>
#include <unistd.h>

namespace tvx {

bool StdinIsTerminal() { return isatty(STDIN_FILENO) != 0; }

bool StderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

struct HiddenInput::Saved {
  termios settings{};
};

HiddenInput::HiddenInput() : saved_(std::make_unique<Saved>()) {
  // When standard input is no terminal, tcgetattr fails and active_ stays false, so the destructor
  // changes nothing.
  if (tcgetattr(STDIN_FILENO, &saved_->settings) != 0) return;
  termios quiet = saved_->settings;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  active_ = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
}

HiddenInput::~HiddenInput() {
  if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_->settings);
}

}  // namespace tvx
