/*
 * Walks a removable drive and judges each entry against a set of Linux desktop rules, keeping only
 * the gravest verdict per entry. FindLinuxThreats normalises the root, returns nothing unless the
 * root is a removable drive, and feeds every walk entry to one DriveChecks. DriveChecks chooses
 * the checks by entry kind. A regular file is screened by its name and mode before any open, and
 * is read only up to a short prefix. ReportLinuxThreats then turns the findings into job rows and
 * plain file threats, and LinuxRuleCode maps a threat name to its fixed code through the table
 * below.
 */
#include "detect/linux_threats.h"

#include <array>
#include <optional>

#include "base/ascii.h"
#include "base/job.h"
#include "platform/entry_peek.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/native_fs.h"
#include "platform/tree_walk.h"

namespace tvx {
namespace {

// What is read of a file: a launcher, a folder's settings or an auto-start script says what it
// does in its first lines. The desktop's own type sniffing looks at the first 32 bytes.
constexpr size_t kPrefixLimit = 16 * 1024;
// A file that nothing names as a launcher, folder settings, an auto-open file or an auto-start
// script is read only this far, enough for content sniffing.
constexpr size_t kMagicWindow = 32;

struct RuleInfo {
  std::string_view name;
  std::string_view code;
};
// Searched linearly by LinuxRuleCode; each threat name appears once, so the order has no effect.
constexpr std::array kRules = {
    RuleInfo{kLinuxAutorunName, "linux-autorun"},
    RuleInfo{kLinuxLauncherName, "linux-launcher"},
    RuleInfo{kLinuxDirectoryExecName, "linux-directory-exec"},
    RuleInfo{kLinuxDisguisedProgramName, "linux-disguised-program"},
    RuleInfo{kLinuxAutoOpenName, "linux-auto-open"},
    RuleInfo{kLinuxEscapingLinkName, "linux-escaping-link"},
    RuleInfo{kLinuxInjectionNameName, "linux-injection-name"},
};

}  // namespace

std::string_view LinuxRuleCode(std::string_view threat) {
  for (const RuleInfo& rule : kRules) {
    if (rule.name == threat) return rule.code;
  }
  // An unknown threat name gets an empty code rather than a failure.
  return {};
}

namespace {

// The checks of one walk, entry by entry.
class DriveChecks {
 public:
  // The drive's native path, passed to the expansion and launcher judges.
  DriveChecks(std::string drive_native) : drive_native_(std::move(drive_native)) {}

  // `rule` is written only when some verdict beats kNone, so the caller must start it empty.
  // Because `consider` keeps a candidate only when its severity is strictly greater, a tie goes to
  // the rule considered first. For example, a low injection name followed by a low link verdict
  // keeps the injection-name rule.
  LinuxVerdict Check(const WalkEntry& entry, std::string_view& rule) {
    const std::string& name = entry.data.native_name;
    LinuxVerdict best;
    auto consider = [&](std::string_view candidate, LinuxVerdict verdict) {
      if (verdict.severity > best.severity) {
        best = std::move(verdict);
        rule = candidate;
      }
    };
    if (IsInjectionName(name)) {
      consider(kLinuxInjectionNameName, {LinuxSeverity::kLow, "a name that runs commands"});
    }
    switch (entry.data.kind) {
      case EntryKind::kLink:
        consider(kLinuxEscapingLinkName, JudgeLink(entry));
        // A link at the drive root is also judged as an auto-start name, with false saying it is
        // not a regular file.
        if (entry.depth == 0) consider(kLinuxAutorunName, JudgeAutostartName(name, false));
        break;
      case EntryKind::kOther:
        // FIFOs, sockets and devices are filed under the escaping-link rule.
        consider(kLinuxEscapingLinkName, JudgeSpecial(entry));
        break;
      case EntryKind::kRegular:
        CheckFile(entry, consider);
        break;
      // Directories and any other kinds get only the injection-name check above.
      default:
        break;
    }
    return best;
  }

 private:
  template <typename Consider>
  void CheckFile(const WalkEntry& entry, Consider& consider) {
    const std::string& name = entry.data.native_name;
    const bool launcher_name = EndsWithNoCase(name, ".desktop") || EndsWithNoCase(name, ".kdelnk");
    const bool directory_file = name == ".directory";
    const LinuxVerdict autostart =
        entry.depth == 0 ? JudgeAutostartName(name, true) : LinuxVerdict{};
    const bool auto_open = entry.depth == 0 && IsAutoOpenName(name);
    // An empty file says nothing.
    if (entry.data.size == 0 && autostart.severity == LinuxSeverity::kNone) return;
    const bool named = launcher_name || directory_file || auto_open ||
                       autostart.severity != LinuxSeverity::kNone || IsComicArchiveName(name);
    // The desktop takes a file whose extension it knows for that type, whatever its first bytes
    // say: such a file is read only when it is a program named to deceive, so most files of a
    // drive cost one look at their mode, not an open and a read.
    if (!named && HasKnownTypeExtension(name) && !NamePosesAsDocument(name)) {
      std::optional<EntryPeek> peek = PeekEntryAt(entry.dir_fd, name);
      if (!peek || !peek->executable || !HasHiddenTwin(entry)) return;
    }
    // Named files get the full prefix. The rest, including comic archives, get only the magic
    // window, and JudgeArchiveMembers reads an archive by itself.
    std::optional<FilePrefix> prefix = ReadFilePrefixAt(
        entry.dir_fd, name,
        launcher_name || directory_file || auto_open || autostart.severity != LinuxSeverity::kNone
            ? kPrefixLimit
            : kMagicWindow);
    // Every later check needs the bytes and the executable bit taken from this read.
    if (!prefix) return;  // gone since the listing, or unreadable: nothing to judge
    if (autostart.severity != LinuxSeverity::kNone) {
      consider(kLinuxAutorunName,
               JudgeAutostartScript(name, autostart, prefix->entry.executable, prefix->bytes));
    }
    if (auto_open) consider(kLinuxAutoOpenName, JudgeAutoOpen(entry, prefix->bytes));
    if (directory_file) {
      consider(kLinuxDirectoryExecName, JudgeExpansions(prefix->bytes, drive_native_, true));
    } else if (launcher_name || HasLauncherMagic(prefix->bytes)) {
      if (!launcher_name) {
        // Sniffed by its first bytes only: read the rest of its head now.
        prefix = ReadFilePrefixAt(entry.dir_fd, name, kPrefixLimit);
        if (!prefix) return;
      }
      LauncherPlace place;
      place.file_name = name;
      // Tells the launcher judge that the file was found by content, not by its extension.
      place.content_only = !launcher_name;
      place.hidden_twin = HasHiddenTwin(entry);
      place.drive_native = drive_native_;
      consider(kLinuxLauncherName, JudgeLauncher(prefix->bytes, place));
      consider(kLinuxDirectoryExecName, JudgeExpansions(prefix->bytes, drive_native_, false));
    }
    if (IsComicArchiveName(name)) consider(kLinuxInjectionNameName, JudgeArchiveMembers(entry));
    if (prefix->entry.executable && IsProgramContent(prefix->bytes)) {
      consider(kLinuxDisguisedProgramName, JudgeProgramName(name, HasHiddenTwin(entry)));
    }
  }

  // JudgeAutoOpenPath judges the path text first. Only a non-empty path it leaves at kNone is
  // followed on the drive.
  LinuxVerdict JudgeAutoOpen(const WalkEntry& entry, std::string_view text) const {
    const std::string path = AutoOpenPath(text);
    LinuxVerdict verdict = JudgeAutoOpenPath(path);
    if (path.empty() || verdict.severity != LinuxSeverity::kNone) return verdict;
    // A path below the root: what it names is looked at through the walk's handles, one folder
    // at a time, never through a link.
    UniqueFd held;
    int dir_fd = entry.dir_fd;
    std::string_view rest = path;
    while (!rest.empty()) {
      size_t slash = rest.find('/');
      const std::string part(rest.substr(0, slash));
      rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
      // Empty parts come from leading, trailing or doubled slashes. For "a//./b", the parts "a"
      // and "b" are looked at and the others are skipped.
      if (part.empty() || part == ".") continue;
      // A step up is no step into the drive: what it names is not looked at.
      if (part == "..") return verdict;
      std::optional<EntryPeek> peek = PeekEntryAt(dir_fd, part);
      if (!peek) return verdict;
      // A link at any step, not only the last one, gives a medium verdict.
      if (peek->kind == PeekKind::kLink) {
        return {LinuxSeverity::kMedium, "opens a link"};
      }
      if (rest.empty()) {
        if (peek->kind != PeekKind::kRegular) return verdict;
        // Only the magic window of the final regular file is read, enough to tell a program or a
        // launcher.
        std::optional<FilePrefix> target = ReadFilePrefixAt(dir_fd, part, kMagicWindow);
        if (target && (IsProgramContent(target->bytes) || HasLauncherMagic(target->bytes))) {
          verdict = {LinuxSeverity::kMedium, "opens a program or launcher"};
        }
        return verdict;
      }
      if (peek->kind != PeekKind::kDirectory) return verdict;
      UniqueFd child = OpenSubfolderAt(dir_fd, part);
      if (!child) return verdict;
      // `held` owns the folder now in use, and replacing it closes the one before. The first step
      // borrows the walk's handle, which is never closed here.
      held = std::move(child);
      dir_fd = held.get();
    }
    return verdict;
  }

  // A thumbnailer unpacks a comic book archive's members by their names.
  static LinuxVerdict JudgeArchiveMembers(const WalkEntry& entry) {
    // An archive that cannot be opened or sized gives no verdict.
    UniqueFd fd = OpenRegularForReadAt(entry.dir_fd, entry.data.native_name);
    if (!fd) return {};
    std::optional<uint64_t> size = OpenFileSize(fd.get());
    if (!size) return {};
    auto read = [&](uint64_t offset, size_t length) {
      std::string bytes(length, '\0');
      // A zero length skips the read. A failed or empty read yields an empty string, and a short
      // read shrinks the result to what arrived.
      const int64_t got = length == 0 ? 0 : ReadAt(fd.get(), bytes.data(), length, offset);
      bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
      return bytes;
    };
    for (const std::string& member : ComicArchiveMembers(entry.data.native_name, *size, read)) {
      // A member whose last path part starts with '-' is flagged too; "dir/-rf" counts by its
      // "-rf".
      if (IsInjectionName(member) || BaseNameOf(member).starts_with('-')) {
        return {LinuxSeverity::kLow, "an archive member named to run commands"};
      }
    }
    return {};
  }

  static std::string_view BaseNameOf(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
  }

  // A hidden folder ".NAME" beside "NAME" or "NAME.ext": the worm's way of putting its file in
  // the place of the owner's folder.
  static bool HasHiddenTwin(const WalkEntry& entry) {
    const std::string& name = entry.data.native_name;
    // A hidden entry is never given a twin.
    if (name.starts_with('.')) return false;
    // Both the whole name and its stem are tried with a leading dot; either one being a directory
    // is enough.
    for (const std::string& twin : {"." + name, "." + NameStem(name)}) {
      std::optional<EntryPeek> peek = PeekEntryAt(entry.dir_fd, twin);
      if (peek && peek->kind == PeekKind::kDirectory) return true;
    }
    return false;
  }

  static LinuxVerdict JudgeLink(const WalkEntry& entry) {
    // An unreadable link target gives no verdict.
    std::optional<std::string> target = ReadLinkAt(entry.dir_fd, entry.data.native_name);
    return target ? JudgeLinkTarget(*target, entry.depth) : LinuxVerdict{};
  }

  static LinuxVerdict JudgeSpecial(const WalkEntry& entry) {
    std::optional<EntryPeek> peek = PeekEntryAt(entry.dir_fd, entry.data.native_name);
    if (!peek) return {};
    switch (peek->kind) {
      case PeekKind::kFifo:
        return {LinuxSeverity::kMedium, "a FIFO"};
      case PeekKind::kSocket:
        return {LinuxSeverity::kMedium, "a socket"};
      case PeekKind::kDevice:
        // Devices rank above FIFOs and sockets, yet all three stay report-only, because
        // FindLinuxThreats never marks a kOther entry removable.
        return {LinuxSeverity::kHigh, "a device node"};
      default:
        return {};
    }
  }

  std::string drive_native_;
};

}  // namespace

std::vector<LinuxThreat> FindLinuxThreats(const Machine& machine, std::string_view root,
                                          bool recursive, std::stop_token stop) {
  std::vector<LinuxThreat> threats;
  std::string shown(root);
  // A root starting with '/' is a native folder and is converted to its Windows form.
  const bool native = shown.starts_with('/');
  while (shown.size() > 1 && (shown.back() == '\\' || shown.back() == '/')) shown.pop_back();
  std::string windows_root = native ? machine.ToWindows(shown) : shown;
  // A drive root is given a trailing backslash, so "E:" becomes "E:\", as the drive-type query
  // expects.
  if (windows_root.empty() || windows_root.back() != '\\') windows_root += '\\';
  if (machine.GetDriveType(windows_root) != DRIVE_REMOVABLE) return threats;
  std::optional<FilePlace> place = FilePlace::Open(machine, native ? shown : windows_root);
  if (!place) return threats;
  // The checks use the opened place's native path, not the text the caller passed.
  DriveChecks checks(place->native_path());
  WalkTree(
      *place, shown,
      [&](const WalkEntry& entry) {
        std::string_view rule;
        LinuxVerdict verdict = checks.Check(entry, rule);
        if (verdict.severity != LinuxSeverity::kNone) {
          LinuxThreat threat;
          threat.file.name = std::string(rule);
          threat.file.path = entry.path;
          threat.file.native_path = entry.native;
          // The display path is the walk path in lower case.
          threat.file.display_path = LowerCase(entry.path);
          // A finding is removable only when it is at least medium, is not an injection name and
          // is no special file.
          threat.file.removable = verdict.severity >= LinuxSeverity::kMedium &&
                                  rule != kLinuxInjectionNameName &&
                                  entry.data.kind != EntryKind::kOther;
          threat.severity = verdict.severity;
          threat.reason = std::move(verdict.reason);
          threats.push_back(std::move(threat));
        }
        if (entry.data.kind != EntryKind::kDirectory) return WalkStep::kContinue;
        // A directory is still judged itself; kSkip keeps the walk from entering it when the walk
        // is not recursive.
        return recursive ? WalkStep::kContinue : WalkStep::kSkip;
      },
      WalkLimits{}, std::move(stop));
  return threats;
}

std::vector<FileThreat> ReportLinuxThreats(const std::vector<LinuxThreat>& threats,
                                           JobControl* job) {
  std::vector<FileThreat> files;
  for (const LinuxThreat& threat : threats) {
    // With no job, the findings are only gathered. Every row carries FindingAction::kNone, and its
    // outcome follows the removable flag.
    if (job) {
      job->Report(
          FindingRow{threat.file.path, threat.file.name, FindingLocation::kRemovableDrive,
                     FindingAction::kNone,
                     threat.file.removable ? FindingOutcome::kDone : FindingOutcome::kReportedOnly,
                     std::string(SeverityText(threat.severity)) + ": " + threat.reason});
    }
    files.push_back(threat.file);
  }
  return files;
}

}  // namespace tvx
