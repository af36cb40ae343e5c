// The undo journal: every registry value and key a clean changes is written down, with what it
// held before, before the change is made; one journal file per clean run. Undoing a run puts the
// previous values back, but never over a value that has changed since.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/registry_changes.h"
#include "platform/fd.h"
#include "platform/registry.h"

namespace tvx {

class Machine;

struct JournalEntry {
  enum class Kind {
    kValue,       // a value written or deleted: `before` and `after` (empty: absent)
    kKeyDeleted,  // a key deleted (its values follow as kValue entries)
    kKeyCreated,  // a key that did not exist was created
  };
  Kind kind = Kind::kValue;
  RegRoot root = RegRoot::kLocalMachine;
  std::string key;   // below the root
  std::string name;  // kValue: the value's name
  std::optional<RegValue> before;
  std::optional<RegValue> after;
};

// One line of a journal file, and back (nullopt for a line that is not a whole entry).
std::string FormatJournalEntry(const JournalEntry& entry);
std::optional<JournalEntry> ParseJournalEntry(std::string_view line);

class UndoJournal : public RegistryChangeLog {
 public:
  // The journal of run `run` in `folder` (created private on the first change).
  UndoJournal(std::string folder, std::string run);
  ~UndoJournal() override;

  // "undo-journal" beside the machine's quarantine.
  static std::string DefaultFolder(const Machine& machine);

  const std::string& run() const { return run_; }
  // Changes that could not be written down (the change was made all the same).
  int failures() const { return failures_; }

  void BeforeValueChange(Registry& registry, RegRoot root, std::string_view key_path,
                         std::string_view name, const std::optional<RegValue>& after) override;
  void BeforeKeyDelete(Registry& registry, RegRoot root, std::string_view key_path) override;
  void BeforeKeyCreate(Registry& registry, RegRoot root, std::string_view key_path) override;

 private:
  void Write(const JournalEntry& entry);
  void DeletedTree(Registry& registry, RegRoot root, const std::string& key, int depth);

  std::string folder_;
  std::string run_;
  UniqueFd file_;
  int failures_ = 0;
};

// A run that has a journal: its id and how many changes it holds.
struct JournalRun {
  std::string run;
  size_t changes = 0;
};
std::vector<JournalRun> ListJournalRuns(const std::string& folder);

// What undoing one change did: "restored", "deleted" (a created value or key taken away again),
// "unchanged" (it already holds what it held before), "refused" (it changed since; left alone),
// "failed".
struct UndoStep {
  std::string action;
  std::string target;  // "HKEY_...\key" or "HKEY_...\key\name"
  std::string note;
};
// Undoes the changes of `run`, the last first. Raises tvx::Error when the run has no journal.
std::vector<UndoStep> UndoRun(Registry& registry, const std::string& folder,
                              const std::string& run);

}  // namespace tvx
