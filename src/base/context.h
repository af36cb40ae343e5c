// The process-wide values of one run, owned by the main window or the `tvx` command and passed
// by reference to everything that needs them.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "base/text_list.h"

namespace tvx {

class Machine;
class Ui;
class TClamAV;

// A definition code match: the virus credited and the sign the match adds to it
// (a program's image name or a file's full path).
struct CodeMatch {
  std::string virus_name;
  std::string sign;
};

class Context {
 public:
  Context(Machine& machine, Ui& ui, std::string program_folder)
      : machine_(machine), ui_(ui), program_folder_(std::move(program_folder)) {}

  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  Machine& machine() const { return machine_; }
  Ui& ui() const { return ui_; }
  // The native folder of the executable and its data files, with a trailing '/'.
  const std::string& program_folder() const { return program_folder_; }

  // Set by the stop command (or Ctrl-C in `tvx`), tested by the file walks.
  std::atomic<bool> stop_scan_flag{false};

  // Findings of the running scan: paths to act on and the names they were found under.
  TextList pending_paths;
  TextList finding_names;

  std::vector<CodeMatch> code_match_list;
  // The file code taken from a suspicious Autorun.inf target during this run.
  std::string autorun_virus_code;
  // Icon file codes that mark a program as disguised as a folder.
  TextList folder_icon_codes;
  // The scanning engine, when loaded.
  std::shared_ptr<TClamAV> engine;
  // The message table of the current language: number -> text.
  std::map<int, std::string> messages;

 private:
  Machine& machine_;
  Ui& ui_;
  std::string program_folder_;
};

}  // namespace tvx
