// One clean run: its id, the quarantine that keeps what it removes and the undo journal of the
// registry changes it makes. The clean owns it and hands it to the removal actions; an action
// called without one makes its own for that call.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/job.h"
#include "clean/action_policy.h"
#include "clean/quarantine.h"
#include "clean/undo_journal.h"

namespace tvx {

class Context;
class FilePlace;
class Machine;

// The settings of the quarantine in UserSettings.ini.
inline constexpr std::string_view kQuarantineSection = "Quarantine";
inline constexpr std::string_view kQuarantineMaxSizeMB = "MaxSizeMB";  // default 1024
inline constexpr std::string_view kQuarantineKeepDays = "KeepDays";    // default 30; 0: forever

// The limits the settings give (defaults for missing or unusable values).
QuarantineLimits ReadQuarantineLimits(const Context& ctx);

class CleanRun {
 public:
  // The machine's own quarantine and journal. A store that cannot be opened (not ours, cannot
  // be created) leaves the run without one: its removals go ahead, not kept.
  explicit CleanRun(const Machine& machine, QuarantineLimits limits = {},
                    ActionLimits action_limits = {});
  // The same with the limits of the settings (quarantine and brake).
  explicit CleanRun(const Context& ctx);
  // A run whose removals are not kept and whose changes are not journaled (`reason` says why).
  static CleanRun WithoutStore(const Machine& machine, std::string reason);
  CleanRun(CleanRun&&) noexcept;
  ~CleanRun();

  const std::string& id() const { return id_; }
  QuarantineStore* store() { return store_ ? &*store_ : nullptr; }
  UndoJournal* journal() { return journal_.get(); }
  // What this run may act on; every removal and process ending of the run asks it.
  ActionPolicy& policy() { return *policy_; }
  const ActionPolicy& policy() const { return *policy_; }

  // What later removals are attributed to: the threat name found and the rule that removes.
  void SetCause(std::string_view threat, std::string_view rule);

  // Before a removal: copies the entry into the quarantine. The item id, or nullopt when it was
  // not kept (the reason is recorded with the path). The copies of a batch are whole only after
  // CommitKept, which comes before any of the batch's files is removed.
  // With `place` (the judged file's, FilePlace::Judged) exactly that object is kept.
  std::optional<std::string> KeepBeforeRemoval(const Machine& machine, const std::string& path,
                                               const FilePlace* place = nullptr);
  // Makes the batch kept since the last call durable; when that fails its paths are not kept.
  void CommitKept();
  // After a removal that did not happen after all: the copy goes again.
  void RemovalFailed(const std::optional<std::string>& item, const std::string& path);

  struct NotKept {
    std::string path;
    std::string reason;
  };
  // The paths removed without a copy kept ("removed, not kept"), with why.
  const std::vector<NotKept>& not_kept() const { return not_kept_; }
  bool WasKept(std::string_view path) const;
  // Whether a path the removal reported (Windows view or native) went without a copy kept.
  bool RemovedNotKept(const Machine& machine, std::string_view path) const;
  // A registry value the run removed or changed ("HKCU\...\Run\NAME"), for the scan's output.
  void NoteRegistryChange(std::string key_and_value) {
    registry_changes_.push_back(std::move(key_and_value));
  }
  // The items this run put into the quarantine.
  const std::vector<std::string>& kept_items() const { return kept_; }

 private:
  explicit CleanRun(const Machine& machine, ActionLimits action_limits, bool /*no_store*/);

  std::string id_;
  std::unique_ptr<ActionPolicy> policy_;
  std::optional<QuarantineStore> store_;
  std::string no_store_reason_;
  std::unique_ptr<UndoJournal> journal_;
  std::string threat_;
  std::string rule_;
  std::vector<NotKept> not_kept_;
  std::vector<std::string> kept_;
  std::vector<std::string> registry_changes_;
  size_t registry_reported_ = 0;
  friend void ReportRunActions(const Machine&, CleanRun&, JobControl&, FindingLocation);
  struct Staged {
    std::string id;
    std::string path;
  };
  std::vector<Staged> staged_;  // kept since the last CommitKept
};

// Reports as rows of `job` what the run did and held back since the last call that no other row
// shows: each action its policy held back (a kFileRemoved or kProcessEnded row with outcome
// kReportedOnly and the reason, its path in the Windows view) and each start-up value removed
// (kRegistryValueRemoved, the path "KEY\VALUE").
void ReportRunActions(const Machine& machine, CleanRun& run, JobControl& job,
                      FindingLocation location);

// The outcome of a file a removal reported: kScheduled while it is still there (it goes at the
// next start), kRemovedNotKept when `run` could not keep a copy, else kDone.
FindingOutcome RemovalOutcome(const Machine& machine, std::string_view path, const CleanRun* run);

}  // namespace tvx
