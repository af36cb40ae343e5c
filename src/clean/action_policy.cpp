/*
 * Decides, for each file removal or process ending, whether the cleaning may act, and records
 * every refusal. ForFileRemoval and ForProcessEnd place the path through an EntryPlacer made on
 * first need. They then test package ownership, system folders, drive reach, outside-engine
 * findings and the process owner in a fixed order, and the first test that matches decides. Hold
 * appends a HeldAction carrying the threat that NoteFinding stored for that path. Counters of
 * allowed actions off removable drives feed the brake. TakeNewHeld hands out only the holds added
 * since its previous call.
 */
#include "clean/action_policy.h"

#include "base/context.h"
#include "config/settings.h"
#include "data/engine_sources.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/system_folders.h"

namespace tvx {
namespace {

// A finding only an outside engine made carries its source's name ("Win.Trojan.X [clamd]").
bool IsOutsideEngineThreat(std::string_view threat) {
  // Each source counts only as the bracketed suffix at the very end of the threat, so a name that
  // merely contains a source's name elsewhere is not an outside engine's finding.
  for (std::string_view source : {kClamdSource, kSystemDatabaseSource}) {
    const std::string mark = " [" + std::string(source) + "]";
    if (threat.ends_with(mark)) return true;
  }
  return false;
}

// A value below zero or above kActionLimitMax falls back to the default rather than being clamped.
// Zero is kept, so a limit of 0 makes the brake hold the first action off removable drives.
int LimitSetting(const Context& ctx, std::string_view key, int default_value) {
  const int value = ReadIniInt(ctx, kCleaningSection, key, kUserSettingsFile, default_value);
  return value >= 0 && value <= kActionLimitMax ? value : default_value;
}

}  // namespace

// Holds the placer that classifies paths, built from the machine's system root and package
// database; each policy method creates it on its first call.
struct ActionPolicy::Folders {
  explicit Folders(const Machine& machine)
      : placer(machine.config().system_root, machine.config().package_database) {}
  EntryPlacer placer;
};

std::string_view HoldReasonCode(HoldReason reason) {
  switch (reason) {
    case HoldReason::kNone:
      return "";
    case HoldReason::kPackageFile:
      return "package-file";
    case HoldReason::kPackageChanged:
      return "package-changed";
    case HoldReason::kSystemFolder:
      return "system-folder";
    case HoldReason::kOutsideEngine:
      return "outside-engine";
    case HoldReason::kNotOnDrive:
      return "not-on-drive";
    case HoldReason::kOtherUser:
      return "other-user";
    case HoldReason::kBrake:
      return "brake";
  }
  // Reached only for a value outside the enumerators, such as one produced by a cast.
  return "";
}

// Takes the code rather than the enum, so it pairs with HoldReasonCode's output. An empty or
// unknown code gives the plain fallback, and `package` appears only in the two package texts.
std::string HeldActionText(std::string_view reason_code, std::string_view package) {
  const std::string owner(package);
  if (reason_code == "package-file") return "matches " + owner + "'s own file, reported only";
  if (reason_code == "package-changed") return owner + "'s file was changed: reinstall it";
  if (reason_code == "system-folder") return "in a system folder, reported only";
  if (reason_code == "outside-engine") return "only an outside engine's finding, reported only";
  if (reason_code == "not-on-drive") return "runs from outside the drive, reported only";
  if (reason_code == "other-user") return "another user's process, reported only";
  if (reason_code == "brake") return "held back by the brake, reported only";
  return "reported only";
}

ActionLimits ReadActionLimits(const Context& ctx) {
  ActionLimits limits;
  // Each limit starts from the struct's default, which LimitSetting hands back when the setting is
  // missing or out of range.
  limits.max_processes = LimitSetting(ctx, kMaxProcessesEnded, limits.max_processes);
  limits.max_files = LimitSetting(ctx, kMaxFilesRemoved, limits.max_files);
  return limits;
}

ActionPolicy::ActionPolicy(const Machine& machine, ActionLimits limits)
    : machine_(machine), limits_(limits) {}
ActionPolicy::~ActionPolicy() = default;

void ActionPolicy::NoteFinding(const std::string& native_path, std::string_view threat) {
  // An empty path is ignored. A later finding for the same path replaces the earlier threat, so
  // the last verdict decides whether the path counts as only an outside engine's.
  if (!native_path.empty()) findings_[native_path] = std::string(threat);
}

HoldReason ActionPolicy::Hold(HoldReason reason, const std::string& path, int pid,
                              std::string package) {
  // braked_ is shared by files and processes for the rest of the run: once the file limit trips
  // it, processes off removable drives that pass the earlier checks are held too, and the reverse.
  if (reason == HoldReason::kBrake) braked_ = true;
  // The threat is looked up by exact path; a path with no noted finding is held with an empty
  // threat.
  auto finding = findings_.find(path);
  held_.push_back({path, finding != findings_.end() ? finding->second : std::string(), pid, reason,
                   std::move(package)});
  return reason;
}

HoldReason ActionPolicy::ForFileRemoval(const std::string& native_path) {
  if (!folders_) folders_ = std::make_unique<Folders>(machine_);
  const EntryPlace place = folders_->placer.Place(native_path);
  // Nothing there: the removal finds nothing to act on.
  if (!place.found)
    return place.system ? Hold(HoldReason::kSystemFolder, native_path, 0) : HoldReason::kNone;
  // Ownership by a package is tested before system folders, so a package's file inside a system
  // folder is reported with its package reason and package name.
  if (place.package) {
    return Hold(place.package->bytes_match ? HoldReason::kPackageFile : HoldReason::kPackageChanged,
                native_path, 0, place.package->package);
  }
  if (place.system) return Hold(HoldReason::kSystemFolder, native_path, 0);
  std::optional<DriveInfo> drive = machine_.DriveOfNative(native_path);
  // A path on no known drive, or on a drive that is not removable, counts as not removable.
  const bool removable = drive && drive->type == DRIVE_REMOVABLE;
  auto finding = findings_.find(native_path);
  if (finding != findings_.end() && IsOutsideEngineThreat(finding->second) && !removable &&
      !place.users_own) {
    return Hold(HoldReason::kOutsideEngine, native_path, 0);
  }
  // Removals on removable drives are never counted or braked. Each other allowed removal uses one
  // unit of max_files: with the limit at 50, the 51st such removal finds files_removed_ at 50, is
  // held, and trips the brake.
  if (!removable) {
    if (braked_ || files_removed_ >= limits_.max_files) {
      return Hold(HoldReason::kBrake, native_path, 0);
    }
    ++files_removed_;
  }
  return HoldReason::kNone;
}

HoldReason ActionPolicy::ForProcessEnd(const ProcessEntry& process, const std::string& program,
                                       ProcessReach reach) {
  if (!folders_) folders_ = std::make_unique<Folders>(machine_);
  // The given program path wins over the snapshot's. A path not starting with '/' is taken as the
  // Windows view and converted to native first.
  std::string path = program.empty() ? process.native_path : program;
  if (!path.empty() && !path.starts_with('/')) path = machine_.ToNative(path);
  // A process the snapshot read itself is checked against the program it runs now.
  const int pid = process.native_path.empty() ? 0 : process.pid;
  // With no path at all, a default EntryPlace is used, so none of the placement holds apply and
  // the process falls through to the later checks.
  const EntryPlace place = path.empty() ? EntryPlace{} : folders_->placer.Place(path, pid);
  if (place.package) {
    return Hold(place.package->bytes_match ? HoldReason::kPackageFile : HoldReason::kPackageChanged,
                path, process.pid, place.package->package);
  }
  if (place.system) return Hold(HoldReason::kSystemFolder, path, process.pid);
  std::optional<DriveInfo> drive = path.empty() ? std::nullopt : machine_.DriveOfNative(path);
  const bool removable = drive && drive->type == DRIVE_REMOVABLE;
  auto finding = findings_.find(path);
  const bool is_finding = finding != findings_.end();
  // A process reached through a drive's contents is ended only when its program is on a removable
  // drive or in a place the placer marks temporary. This test comes before the outside-engine
  // test, so it wins when both apply.
  if (reach == ProcessReach::kThroughDrive && !removable && !place.temporary) {
    return Hold(HoldReason::kNotOnDrive, path, process.pid);
  }
  if (is_finding && IsOutsideEngineThreat(finding->second) && !removable && !place.users_own) {
    return Hold(HoldReason::kOutsideEngine, path, process.pid);
  }
  // Only when running as root: a process with a known nonzero uid is held unless its program is
  // itself a noted finding or lies on a removable drive. An unknown uid skips this test.
  if (RunningAsRoot() && process.uid && *process.uid != 0 && !removable && !is_finding) {
    return Hold(HoldReason::kOtherUser, path, process.pid);
  }
  // Counted and braked exactly like file removals, but against max_processes and processes_ended_.
  if (!removable) {
    if (braked_ || processes_ended_ >= limits_.max_processes) {
      return Hold(HoldReason::kBrake, path, process.pid);
    }
    ++processes_ended_;
  }
  return HoldReason::kNone;
}

// Classifies only; unlike the other methods, it records no hold.
std::optional<ActionPolicy::PackageTrust> ActionPolicy::PackageOf(const std::string& native_path) {
  if (!folders_) folders_ = std::make_unique<Folders>(machine_);
  std::optional<PackageFile> owner = folders_->placer.PackageOf(native_path);
  if (!owner) return std::nullopt;
  return PackageTrust{owner->package, owner->bytes_match};
}

std::vector<HeldAction> ActionPolicy::TakeNewHeld() {
  // reported_ marks how many holds were already handed out. The copy takes the rest and moves the
  // mark to the end, so a second call with no new holds returns an empty vector.
  std::vector<HeldAction> fresh(held_.begin() + static_cast<std::ptrdiff_t>(reported_),
                                held_.end());
  reported_ = held_.size();
  return fresh;
}

}  // namespace tvx
