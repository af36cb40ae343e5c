// The process-wide values, owned by the main window or the `tvx` command and passed by reference
// to everything that needs them.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/text_list.h"
#include "base/walk_counts.h"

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

// What one scan job learns as it runs and reads again later in the same run: every job has its
// own, so two scans at once never see each other's half-built lists.
struct ScanState {
  // The code matches of the memory scan (rebuilt by each memory scan of the job).
  std::vector<CodeMatch> code_matches;
  // The file code taken from a suspicious Autorun.inf target of a fixed drive: read once, with
  // the SHA-256 (hex) of that file's bytes, which anything outside the drive must share before
  // the code alone may act on it.
  std::optional<std::string> autorun_virus_code;
  std::string autorun_virus_digest;
  // The files the job's walks examined, how their verdicts were reached, what was left unread.
  WalkCounts counts;
};

// What every job shares: nothing in here belongs to one run. Jobs on several threads read it at
// once; it is filled before the first job starts and not changed while one runs.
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
