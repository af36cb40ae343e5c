// The process's terminal: whether a standard stream is one, and typing without echo.
#pragma once

#include <memory>

namespace tvx {

bool StdinIsTerminal();
bool StderrIsTerminal();

// While it lives, what is typed on standard input is not shown (a password); the terminal's
// settings come back when it goes. Does nothing when standard input is no terminal.
class HiddenInput {
 public:
  HiddenInput();
  ~HiddenInput();
  HiddenInput(const HiddenInput&) = delete;
  HiddenInput& operator=(const HiddenInput&) = delete;

  // True when echo was turned off (and is turned back on by the destructor).
  bool active() const { return active_; }

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
  bool active_ = false;
};

}  // namespace tvx
