#include "scan/drive_scan.h"

#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/ascii.h"
#include "base/context.h"
#include "base/error.h"
#include "base/job.h"
#include "base/path_name.h"
#include "clean/clean_run.h"
#include "clean/removal.h"
#include "config/language.h"
#include "config/messages.h"
#include "data/definitions.h"
#include "data/file_code.h"
#include "data/path_macros.h"
#include "detect/autorun.h"
#include "detect/code_matches.h"
#include "detect/drive_lists.h"
#include "detect/folder_walk.h"
#include "detect/linux_threats.h"
#include "detect/process_inspection.h"
#include "detect/shortcut_worm.h"
#include "detect/startup.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/process.h"

namespace tvx {
namespace {

// The virus the memory scan credits the autorun virus code to ("未知病毒", unknown virus).
constexpr std::string_view kUnknownVirus = "\xE6\x9C\xAA\xE7\x9F\xA5\xE7\x97\x85\xE6\xAF\x92";
// The script hosts a worm's autorun runs through: ended wherever they run.
constexpr std::string_view kScriptHosts[] = {"wscript.exe", "cmd.exe"};
// The code of an empty or unreadable file: it identifies nothing.
constexpr std::string_view kCodeOfNothing = "0000";

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string WithTrailingBackslash(std::string_view root) {
  std::string text(root);
  if (text.empty() || text.back() != '\\') text += '\\';
  return text;
}

std::string DriveRoot(char letter) { return std::string(1, letter) + ":\\"; }

bool IsUsableCode(std::string_view code) { return !code.empty() && code != kCodeOfNothing; }

// The root ("E:\") of the drive a path lies on; empty when it lies on none.
std::string DriveRootOf(const Machine& machine, std::string_view path) {
  if (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/') &&
      AsciiUpper(path[0]) >= 'A' && AsciiUpper(path[0]) <= 'Z') {
    return DriveRoot(AsciiUpper(path[0]));
  }
  if (path.starts_with('/')) {
    if (std::optional<DriveInfo> drive = machine.DriveOfNative(path)) {
      return DriveRoot(drive->letter);
    }
  }
  return "";
}

// The drive the first of `targets` lies on ("E:\"); empty when none lies on a drive.
std::string DriveRootOfTargets(const Machine& machine, const TextList& targets) {
  for (const std::string& target : targets) {
    if (std::string root = DriveRootOf(machine, target); !root.empty()) return root;
  }
  return "";
}

// The file name of each entry, without surrounding blanks; empty names left out (an empty name
// would be found in every text).
TextList FileNames(TextList::const_iterator begin, TextList::const_iterator end) {
  TextList names;
  for (auto it = begin; it != end; ++it) {
    std::string_view name = TrimBlanks(FileNamePart(*it));
    if (!name.empty()) names.emplace_back(name);
  }
  return names;
}

// The virus sections in processing order with their FileToDelete texts, read once per step.
struct VirusFiles {
  std::string name;
  std::string file_to_delete;
};
std::vector<VirusFiles> ReadVirusFiles(const Context& ctx) {
  std::vector<VirusFiles> viruses;
  for (const std::string& name : SplitList(ReadDefinition(ctx, "VirusName", "Name", "None"))) {
    if (name.empty()) continue;
    viruses.push_back({name, ReadDefinition(ctx, name, "FileToDelete", "None")});
  }
  return viruses;
}

// Deletes entries that each name one file (an autorun target, a program found by its code):
// the exact file when it is there, else the one whose name differs only in letter case, as
// Windows finds it. A name holding '*' or '?' names no single file and is left alone:
// wildcards are the definitions' alone.
TextList DeleteNamedFiles(Machine& machine, const TextList& paths, CleanRun* run) {
  TextList removed;
  for (const std::string& path : paths) {
    std::string_view name = FileNamePart(path);
    if (name.empty() || name.find_first_of("*?") != std::string_view::npos) continue;
    if (DeleteOutcome outcome = DeleteFoundFile(machine, path, run); IsRemoved(outcome)) {
      removed.push_back(path);
    } else if (outcome != DeleteOutcome::kHeld && GetFileInfo(machine, path) &&
               DeleteFileForced(machine, path, run)) {
      // Only when a letter-case match is there: the match lists the whole folder.
      removed.push_back(path);
    }
  }
  return removed;
}

// The image paths of the running processes named like one of the drive's targets that run a
// program from that target's drive, the target itself, or a copy of it (the same bytes; an
// equal file code alone is forged too easily). Other processes of that name are someone else's
// program: the drive's text does not reach them.
TextList ProcessesOfTargets(Context& ctx, const ProcessTable& table, const TextList& targets) {
  struct Target {
    const std::string* path;
    std::string root;
    std::optional<std::string> code;    // read on first need
    std::optional<std::string> digest;  // likewise
  };
  std::vector<Target> all;
  std::unordered_multimap<std::string, size_t> by_name;  // upper-case file name -> target
  for (const std::string& path : targets) {
    std::string_view name = TrimBlanks(FileNamePart(path));
    if (name.empty()) continue;
    by_name.emplace(UpperCase(name), all.size());
    all.push_back({&path, DriveRootOf(ctx.machine(), path), std::nullopt});
  }
  TextList images;
  if (all.empty()) return images;
  std::map<std::string, std::string> code_of_image;
  for (const ProcessEntry& process : table.Snapshot()) {
    auto [first, last] = by_name.equal_range(UpperCase(process.image_name));
    if (first == last) continue;
    const std::string image = GetProcessPath(table, process.pid);
    if (image.empty()) continue;  // a program that cannot be read cannot be placed
    for (auto it = first; it != last; ++it) {
      Target& target = all[it->second];
      bool ours = (!target.root.empty() && StartsWithNoCase(image, target.root)) ||
                  EqualsNoCase(image, *target.path);
      if (!ours) {
        if (!target.code) target.code = FileCode(ctx.machine(), *target.path);
        if (IsUsableCode(*target.code)) {
          auto known = code_of_image.find(image);
          if (known == code_of_image.end()) {
            known = code_of_image.emplace(image, FileCode(ctx.machine(), image)).first;
          }
          // Equal codes only point the way: a CRC-32 is forged in a few bytes.
          if (known->second == *target.code && !target.digest) {
            target.digest = FileDigest(ctx.machine(), *target.path).value_or("");
          }
          ours = known->second == *target.code &&
                 !WithDigest(ctx.machine(), *target.digest, {image}).empty();
        }
      }
      if (ours) {
        AddUniqueNoCase(images, image);
        break;
      }
    }
  }
  return images;
}

// What the walk found on one drive, cleaned with the drive's autorun targets (see ScanDrive).
TextList CleanScannedDrive(Context& ctx, ScanState& state, ProcessTable& table,
                           const std::string& root, const FolderWalkResult& walk, JobControl& job,
                           std::vector<FileThreat>* threats, CleanRun* run) {
  // A shortcut worm's shortcuts and the files they start count as the walk's findings.
  std::vector<FileThreat> all = walk.threats;
  for (FileThreat& threat : ShortcutWormThreats(ctx.machine(), root)) {
    all.push_back(std::move(threat));
  }
  // The threats to the Linux desktop are removed on their own: they say nothing of a Windows
  // worm's programs and start-up entries on this machine.
  const std::vector<FileThreat> desktop = LinuxDesktopThreats(ctx.machine(), root, true, &job);
  if (threats) {
    threats->insert(threats->end(), all.begin(), all.end());
    threats->insert(threats->end(), desktop.begin(), desktop.end());
  }
  // An encrypted archive is reported, never removed, and says nothing about the drive.
  const TextList found = PathsToRemove(all);
  for (const FileThreat& threat : all) {
    run->policy().NoteFinding(
        threat.native_path.empty() ? ctx.machine().ToNative(threat.path) : threat.native_path,
        threat.name);
  }
  TextList removed;
  if (!found.empty() || IsSuspiciousAutorun(ctx.machine(), root)) {
    TextList targets = GetAutorunTargets(ctx.machine(), root);
    removed = CleanByAutorunTargets(ctx, targets, run);
    Append(removed, CleanAutorunLeftovers(ctx, state, table, targets, run));
    Append(removed, DeleteFoundFiles(ctx.machine(), found, run));
  }
  Append(removed, DeleteFoundFiles(ctx.machine(), PathsToRemove(desktop), run));
  return removed;
}

// Where the rows of a drive's held-back actions belong.
FindingLocation LocationOfDrive(const Machine& machine, const std::string& root) {
  return machine.GetDriveType(root) == DRIVE_REMOVABLE ? FindingLocation::kRemovableDrive
                                                       : FindingLocation::kLocalDisk;
}

TextList ScanDrives(Context& ctx, ScanState& state, ProcessTable& table, const std::string& letters,
                    JobControl& job, std::vector<FileThreat>* threats, CleanRun* run) {
  std::optional<CleanRun> own_run;
  if (!run) run = &own_run.emplace(ctx);
  TextList removed;
  for (char letter : letters) {
    if (job.stop_requested()) break;
    const std::string root = DriveRoot(letter);
    const bool recursive = ctx.machine().GetDriveType(root) == DRIVE_REMOVABLE;
    FolderWalkResult walk;
    try {
      walk = ScanFolderThreats(ctx, root, recursive, job);
    } catch (const Error&) {
      // A drive pulled out since the list was taken, or one this user cannot read, is passed
      // over: the scan goes on with the next drive.
      continue;
    }
    state.counts.Add(walk.counts);
    Append(removed, CleanScannedDrive(ctx, state, table, root, walk, job, threats, run));
    ReportRunActions(ctx.machine(), *run, job, LocationOfDrive(ctx.machine(), root));
  }
  return removed;
}

}  // namespace

TextList CleanByAutorunTargets(Context& ctx, const TextList& targets, CleanRun* run) {
  TextList names = FileNames(targets.begin(), targets.end());
  for (auto it = names.begin(); it != names.end(); ++it) {
    if (EqualsNoCase(*it, "Autorun.inf")) {
      names.erase(it);
      break;
    }
  }
  TextList removed;
  if (names.empty()) return removed;
  Machine& machine = ctx.machine();
  // "%disk%" of a definition is the drive whose Autorun.inf named the worm: another drive's
  // file goes only when its own scan finds it.
  const std::string disk_root = DriveRootOfTargets(machine, targets);
  for (const VirusFiles& virus : ReadVirusFiles(ctx)) {
    const std::string text = UpperCase(virus.file_to_delete);
    for (const std::string& name : names) {
      if (text.find(UpperCase(name)) == std::string::npos) continue;
      // Each matching name is one more pass: a file already gone adds nothing.
      Append(
          removed,
          DeleteFiles(machine,
                      ExpandPathMacros(machine, SplitList(virus.file_to_delete), disk_root), run));
    }
  }
  return removed;
}

TextList CleanAutorunLeftovers(Context& ctx, ScanState& state, ProcessTable& table,
                               TextList& targets, CleanRun* run) {
  Machine& machine = ctx.machine();
  // The entries as passed in come from the drive's Autorun.inf; what joins them below was found
  // by the autorun virus code.
  const size_t drive_entries = targets.size();
  TextList by_name(std::begin(kScriptHosts), std::end(kScriptHosts));
  std::vector<StartupEntry> code_entries;
  if (const std::string code = AutorunVirusCode(ctx, state); !code.empty()) {
    // The code comes from a drive's file: what it finds elsewhere must be that file's bytes.
    const std::string& digest = state.autorun_virus_digest;
    code_entries = FindStartupEntries(machine, {code});
    std::erase_if(code_entries, [&](const StartupEntry& entry) {
      return WithDigest(machine, digest, {entry.program}).empty();
    });
    for (const StartupEntry& entry : code_entries) targets.push_back(entry.program);
    const TextList images =
        WithDigest(machine, digest, ProcessesWithCodes(ctx, table, {code}, nullptr, true));
    Append(targets, images);
    Append(targets, WithDigest(machine, digest, CodeMatchesFor(state, kUnknownVirus)));
    Append(by_name, FileNames(images.begin(), images.end()));
  }
  Append(by_name,
         FileNames(targets.begin() + static_cast<std::ptrdiff_t>(drive_entries), targets.end()));
  // A name holding '?' would be read as a name pattern, ending programs of other names.
  std::erase_if(by_name, [](const std::string& name) {
    return name.find_first_of("*?") != std::string::npos;
  });
  const TextList drive_targets(targets.begin(),
                               targets.begin() + static_cast<std::ptrdiff_t>(drive_entries));

  // The bytes of the drive's targets, read before they go: a start-up value elsewhere is the
  // drive's only when its program holds them.
  std::unordered_map<std::string, std::vector<std::string>> digests_by_name;
  for (const std::string& target : drive_targets) {
    std::string_view name = TrimBlanks(FileNamePart(target));
    if (name.empty()) continue;
    if (std::optional<std::string> digest = FileDigest(machine, target)) {
      digests_by_name[UpperCase(name)].push_back(std::move(*digest));
    } else {
      digests_by_name[UpperCase(name)];
    }
  }

  TextList to_end = by_name;
  Append(to_end, ProcessesOfTargets(ctx, table, drive_targets));
  // Found through a drive's contents: a program the drive could not have put there (a copy of
  // the owner's own program in /opt or ~/.local/bin) is reported, not ended.
  EndProcesses(ctx, table, to_end, run, ProcessReach::kThroughDrive);

  TextList removed = DeleteNamedFiles(machine, targets, run);

  // A start-up value goes only when its program is one of the drive's targets: it lies on that
  // drive, or holds the bytes of the drive's file of that name. A name alone ("OneDrive.exe",
  // "cmd.exe") is any program's. The entries found by the code hold the drive file's bytes.
  const std::string drive_root = DriveRootOfTargets(machine, drive_targets);
  for (const StartupEntry& entry : ListStartupEntries(machine)) {
    if (!IsProgramPath(entry.program)) continue;
    auto named = digests_by_name.find(UpperCase(FileNamePart(entry.program)));
    if (named == digests_by_name.end()) continue;
    bool ours = !drive_root.empty() && StartsWithNoCase(entry.program, drive_root);
    for (const std::string& digest : named->second) {
      if (ours) break;
      ours = !WithDigest(machine, digest, {entry.program}).empty();
    }
    if (ours) RemoveRunValues(machine, {entry.command}, entry.key_path, run);
  }
  for (const StartupEntry& entry : code_entries) {
    RemoveRunValues(machine, {entry.command}, entry.key_path, run);
  }
  return removed;
}

TextList CleanRootExecutables(Context& ctx, std::string_view root, CleanRun* run) {
  Machine& machine = ctx.machine();
  TextList executables;
  ListRootFiles(machine, root, "*.exe", executables);
  if (executables.empty()) return {};
  TextList names;
  for (const std::string& path : executables) {
    names.push_back(UpperCase(TrimBlanks(FileNamePart(path))));
  }
  TextList candidates;
  for (const VirusFiles& virus : ReadVirusFiles(ctx)) {
    const std::string text = UpperCase(virus.file_to_delete);
    for (size_t i = 0; i < executables.size(); ++i) {
      if (!names[i].empty() && text.find(names[i]) != std::string::npos) {
        candidates.push_back(executables[i]);
      }
    }
  }
  // Names found on disk: exactly those files, whatever characters their names hold.
  return DeleteFoundFiles(machine, candidates, run);
}

TextList ScanDrive(Context& ctx, ScanState& state, ProcessTable& table, std::string_view root,
                   JobControl& job, std::vector<FileThreat>* threats, CleanRun* run) {
  const std::string drive_root = WithTrailingBackslash(root);
  const bool recursive = ctx.machine().GetDriveType(drive_root) == DRIVE_REMOVABLE;
  FolderWalkResult walk = ScanFolderThreats(ctx, drive_root, recursive, job);
  state.counts.Add(walk.counts);
  std::optional<CleanRun> own_run;
  if (!run) run = &own_run.emplace(ctx);
  TextList removed = CleanScannedDrive(ctx, state, table, drive_root, walk, job, threats, run);
  ReportRunActions(ctx.machine(), *run, job, LocationOfDrive(ctx.machine(), drive_root));
  return removed;
}

TextList CleanArrivedDrive(Context& ctx, std::string_view root, CleanRun* run) {
  Machine& machine = ctx.machine();
  const std::string drive_root = WithTrailingBackslash(root);
  TextList removed;
  if (IsSuspiciousAutorun(machine, drive_root)) {
    const TextList targets = GetAutorunTargets(machine, drive_root);
    removed = CleanByAutorunTargets(ctx, targets, run);
    Append(removed, DeleteNamedFiles(machine, targets, run));
    Append(removed, CleanRootExecutables(ctx, drive_root, run));
  }
  Append(removed,
         DeleteFoundFiles(machine, PathsToRemove(ShortcutWormThreats(machine, drive_root)), run));
  Append(removed,
         DeleteFoundFiles(machine, PathsToRemove(LinuxDesktopThreats(machine, drive_root, false)),
                          run));
  return removed;
}

std::vector<FileThreat> LinuxDesktopThreats(const Machine& machine, std::string_view root,
                                            bool recursive, JobControl* job) {
  return ReportLinuxThreats(
      FindLinuxThreats(machine, root, recursive, job ? job->stop_token() : std::stop_token{}), job);
}

TextList ScanFixedDrives(Context& ctx, ScanState& state, ProcessTable& table, JobControl& job,
                         std::vector<FileThreat>* threats, CleanRun* run) {
  return ScanDrives(ctx, state, table, GetFixedDrives(ctx.machine()), job, threats, run);
}

TextList ScanRemovableDrives(Context& ctx, ScanState& state, ProcessTable& table, JobControl& job,
                             std::vector<FileThreat>* threats, CleanRun* run) {
  return ScanDrives(ctx, state, table, GetRemovableDrives(ctx.machine()), job, threats, run);
}

TextList PrefixFindings(const Context& ctx, const TextList& findings) {
  const std::string prefix = GetLangString(ctx, Msg::kDeleted);
  TextList lines;
  lines.reserve(findings.size());
  for (const std::string& finding : findings) lines.push_back(prefix + finding);
  return lines;
}

}  // namespace tvx
