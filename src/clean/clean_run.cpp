/*
 * Ties one clean's removals to its quarantine store, undo journal and action policy. Before
 * removing a file, a removal calls KeepBeforeRemoval, which copies the file into the store or
 * records why it was not kept. CommitKept then makes the batch durable before any of its files go.
 * RemovalFailed takes back the bookkeeping for a removal that did not happen. The not-kept list
 * later decides each reported file's outcome. ReportRunActions drains the registry changes and
 * held actions past its own marks, so each is reported once.
 */
#include "clean/clean_run.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/ascii.h"
#include "base/context.h"
#include "base/error.h"
#include "config/settings.h"
#include "platform/files.h"
#include "platform/machine.h"

namespace tvx {

QuarantineLimits ReadQuarantineLimits(const Context& ctx) {
  QuarantineLimits limits;
  // A negative value keeps the struct's default. The megabytes are shifted by 20 into bytes, so
  // 1024 gives 1073741824. Zero is accepted and leaves room only for items that take no bytes.
  const int megabytes =
      ReadIniInt(ctx, kQuarantineSection, kQuarantineMaxSizeMB, kUserSettingsFile, 1024);
  if (megabytes >= 0) limits.max_bytes = static_cast<uint64_t>(megabytes) << 20;
  const int days = ReadIniInt(ctx, kQuarantineSection, kQuarantineKeepDays, kUserSettingsFile, 30);
  // A negative count keeps the default. Zero is accepted, and LoadIndex then expires nothing.
  if (days >= 0) limits.keep_days = days;
  return limits;
}

// The bool only tells this overload apart from the public one. It makes the id and the policy but
// no store and no journal; the public constructor adds those, and WithoutStore leaves them out.
CleanRun::CleanRun(const Machine& machine, ActionLimits action_limits, bool)
    : id_(NewStoreId()), policy_(std::make_unique<ActionPolicy>(machine, action_limits)) {}

CleanRun::CleanRun(const Context& ctx)
    : CleanRun(ctx.machine(), ReadQuarantineLimits(ctx), ReadActionLimits(ctx)) {}

CleanRun::CleanRun(const Machine& machine, QuarantineLimits limits, ActionLimits action_limits)
    : CleanRun(machine, action_limits, true) {
  try {
    // Only opening the store is inside the try, so the journal below is made whether or not the
    // store opened.
    store_.emplace(QuarantineStore::DefaultFolder(machine), limits);
  } catch (const Error& error) {
    // The cleaning is never held back by the quarantine: its removals go ahead, not kept.
    no_store_reason_ = error.what();
  }
  journal_ = std::make_unique<UndoJournal>(UndoJournal::DefaultFolder(machine), id_);
}

CleanRun CleanRun::WithoutStore(const Machine& machine, std::string reason) {
  // The brake takes the struct's defaults here (10 processes, 50 files), not the settings.
  // journal_ stays null, so journal() returns nullptr.
  CleanRun run(machine, ActionLimits{}, true);
  run.no_store_reason_ = std::move(reason);
  return run;
}

CleanRun::CleanRun(CleanRun&&) noexcept = default;
CleanRun::~CleanRun() = default;

void CleanRun::SetCause(std::string_view threat, std::string_view rule) {
  // Applies to the records of every later KeepBeforeRemoval until the next call.
  threat_ = threat;
  rule_ = rule;
}

std::optional<std::string> CleanRun::KeepBeforeRemoval(const Machine& machine,
                                                       const std::string& path,
                                                       const FilePlace* place) {
  // Without a store, each path is listed as not kept with the reason saved at construction.
  // nullopt tells the caller the removal goes ahead without a copy.
  if (!store_) {
    not_kept_.push_back({path, no_store_reason_});
    return std::nullopt;
  }
  // A given place keeps exactly the judged object; without one, the store opens the path again.
  KeepOutcome outcome = place ? store_->KeepAt(machine, *place, id_, threat_, rule_)
                              : store_->Keep(machine, path, id_, threat_, rule_);
  if (!outcome.item) {
    not_kept_.push_back({path, outcome.reason});
    return std::nullopt;
  }
  // The item goes into both kept_ and staged_, so a failed commit can take it back out of kept_.
  kept_.push_back(outcome.item->id);
  staged_.push_back({outcome.item->id, path});
  return outcome.item->id;
}

void CleanRun::CommitKept() {
  std::vector<Staged> batch;
  // The batch is taken out first, so a later call never retries these items. With no store or a
  // successful commit nothing more happens. Otherwise each staged item leaves kept_, and its path
  // is listed as not kept with the text of errno as Commit left it.
  batch.swap(staged_);
  if (!store_ || store_->Commit()) return;
  const std::string reason = std::string("the quarantine cannot take it: ") + std::strerror(errno);
  for (const Staged& staged : batch) {
    std::erase(kept_, staged.id);
    not_kept_.push_back({staged.path, reason});
  }
}

void CleanRun::RemovalFailed(const std::optional<std::string>& item, const std::string& path) {
  // For a kept item, the store's copy is dropped and the id leaves kept_. For one not kept, every
  // not-kept entry for the path goes, since nothing was removed without a copy after all. A kept
  // item without a store changes nothing.
  if (item && store_) {
    store_->Forget(*item);
    std::erase(kept_, *item);
  } else if (!item) {
    std::erase_if(not_kept_, [&path](const NotKept& entry) { return entry.path == path; });
  }
}

bool CleanRun::RemovedNotKept(const Machine& machine, std::string_view path) const {
  // The removals keep native paths; the scans report the Windows view, in the letter case
  // they were given, which may differ from the name on disk.
  return std::any_of(not_kept_.begin(), not_kept_.end(), [&](const NotKept& entry) {
    // An exact match is tried first, then the entry's Windows view compared ignoring case.
    return entry.path == path || EqualsNoCase(machine.ToWindows(entry.path), path);
  });
}

bool CleanRun::WasKept(std::string_view path) const {
  // Only exact native-path matches count, so any path never offered for removal also reads as
  // kept.
  return std::none_of(not_kept_.begin(), not_kept_.end(),
                      [path](const NotKept& entry) { return entry.path == path; });
}

FindingOutcome RemovalOutcome(const Machine& machine, std::string_view path, const CleanRun* run) {
  // Existence is tested first, so a file still present is kScheduled even if it is also listed as
  // not kept. A null run gives kDone for any absent file.
  if (FileExists(machine, path)) return FindingOutcome::kScheduled;
  if (run && run->RemovedNotKept(machine, path)) return FindingOutcome::kRemovedNotKept;
  return FindingOutcome::kDone;
}

void ReportRunActions(const Machine& machine, CleanRun& run, JobControl& job,
                      FindingLocation location) {
  // registry_reported_ lives on the run, so each change is reported once across calls.
  for (; run.registry_reported_ < run.registry_changes_.size(); ++run.registry_reported_) {
    FindingRow row;
    row.path = run.registry_changes_[run.registry_reported_];
    row.location = location;
    row.action = FindingAction::kRegistryValueRemoved;
    job.Report(row);
  }
  for (HeldAction& held : run.policy().TakeNewHeld()) {
    FindingRow row;
    row.path = machine.ToWindows(held.path);
    row.threat = std::move(held.threat);
    row.location = location;
    // A nonzero pid marks a held process; file holds always carry pid 0.
    row.action = held.pid != 0 ? FindingAction::kProcessEnded : FindingAction::kFileRemoved;
    row.outcome = FindingOutcome::kReportedOnly;
    row.reason = HoldReasonCode(held.reason);
    row.package = std::move(held.package);
    job.Report(row);
  }
}

}  // namespace tvx
