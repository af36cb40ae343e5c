// The one place that decides whether the cleaning may act on a file or a process, whatever the
// verdict: what the package manager vouches for and what lies in the system's folders is only
// reported; an outside engine's word alone acts only on removable drives and the user's own
// files; a program found through a drive's contents is ended only where a drive could have put
// it; another user's process only when its own program is the finding; and one run stops acting
// once it would end or remove more than its limits allow outside removable drives (the brake).
// Every removal and every ending of a process of the cleaning asks it first.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tvx {

class Context;
class Machine;
struct ProcessEntry;

// Why an action was held back; kNone: it may go ahead.
enum class HoldReason {
  kNone,
  kPackageFile,     // the package manager's own file, bytes as recorded
  kPackageChanged,  // a package's file whose bytes differ from the record
  kSystemFolder,    // below /usr, /etc, /boot, ...
  kOutsideEngine,   // only an outside engine named it, and it is not a drive's or the user's file
  kNotOnDrive,      // found through a drive's contents, but runs from elsewhere
  kOtherUser,       // another user's process whose program is no finding of its own
  kBrake,           // the run reached its limit
};

// The fixed code of a reason in JSON ("package-file", "package-changed", "system-folder",
// "outside-engine", "not-on-drive", "other-user", "brake"); "" for kNone.
std::string_view HoldReasonCode(HoldReason reason);

// The English text of a held-back action by its reason code: "matches coreutils's own file,
// reported only", "coreutils's file was changed: reinstall it", ...
std::string HeldActionText(std::string_view reason_code, std::string_view package);

struct HeldAction {
  std::string path;  // native path of the file, or of the process's program
  std::string threat;
  int pid = 0;  // the process held back; 0 for a file
  HoldReason reason = HoldReason::kNone;
  std::string package;  // for the package reasons
};

// The brake's limits: section "Cleaning" of UserSettings.ini.
inline constexpr std::string_view kCleaningSection = "Cleaning";
inline constexpr std::string_view kMaxProcessesEnded = "MaxProcessesEnded";  // default 10
inline constexpr std::string_view kMaxFilesRemoved = "MaxFilesRemoved";      // default 50
inline constexpr int kActionLimitMax = 100000;

struct ActionLimits {
  int max_processes = 10;
  int max_files = 50;
};
// A value outside 0..kActionLimitMax gives the default.
ActionLimits ReadActionLimits(const Context& ctx);

// How a process came to be chosen.
enum class ProcessReach {
  kFinding,       // its own program (or a definition's name) was found
  kThroughDrive,  // a drive's contents named it (an Autorun.inf target, a drive file's code)
};

class ActionPolicy {
 public:
  explicit ActionPolicy(const Machine& machine, ActionLimits limits = {});
  ~ActionPolicy();
  ActionPolicy(const ActionPolicy&) = delete;
  ActionPolicy& operator=(const ActionPolicy&) = delete;

  void set_limits(ActionLimits limits) { limits_ = limits; }

  // What a verdict said about a file (native path): its threat. An outside engine's name
  // ("... [clamd]") makes its removal the removable drives' and the user's files' alone, and
  // another user's process running it may be ended.
  void NoteFinding(const std::string& native_path, std::string_view threat);

  // kNone when the file may be removed (it is counted); else the reason, and the file is
  // recorded as held back.
  HoldReason ForFileRemoval(const std::string& native_path);
  // The same for ending a process; `program` is its program's native path ("" when unknown).
  HoldReason ForProcessEnd(const ProcessEntry& process, const std::string& program,
                           ProcessReach reach);

  // The package that vouches for the file at `native_path` (bytes as recorded or not).
  struct PackageTrust {
    std::string package;
    bool bytes_match = false;
  };
  std::optional<PackageTrust> PackageOf(const std::string& native_path);

  const std::vector<HeldAction>& held() const { return held_; }
  // The actions held back since the last call.
  std::vector<HeldAction> TakeNewHeld();
  // True once the brake held something back.
  bool braked() const { return braked_; }
  const ActionLimits& limits() const { return limits_; }

 private:
  HoldReason Hold(HoldReason reason, const std::string& path, int pid, std::string package = {});

  const Machine& machine_;
  ActionLimits limits_;
  struct Folders;
  std::unique_ptr<Folders> folders_;                       // made on first need
  std::unordered_map<std::string, std::string> findings_;  // native path -> threat
  std::vector<HeldAction> held_;
  size_t reported_ = 0;
  int files_removed_ = 0;
  int processes_ended_ = 0;
  bool braked_ = false;
};

}  // namespace tvx
