/*
 * Finds which viruses of the definitions are present and cleans them. BuildCodeMatches matches
 * running processes against the definitions' process codes. It then walks the system drive through
 * a VerdictPool, matching each file of the scanned types by code or by name against the file codes
 * of the definitions and those generated at run time. The matches are stored in
 * ScanState.code_matches before IsVirusPresent is asked about each virus name. MemoryScan then
 * cleans each present virus and ends the processes of the files found, plus wscript.exe and
 * cmd.exe. Last, it deletes those files as the objects judged and reports each outcome to the job.
 */
#include "scan/memory_scan.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <unordered_set>

#include "base/ascii.h"
#include "base/job.h"
#include "base/path_name.h"
#include "clean/clean_run.h"
#include "clean/removal.h"
#include "clean/virus_clean.h"
#include "data/clamav.h"
#include "data/definitions.h"
#include "data/file_code.h"
#include "detect/autorun.h"
#include "detect/code_matches.h"
#include "detect/folder_walk.h"
#include "detect/suspect_file.h"
#include "detect/verdict_pool.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/tree_walk.h"

namespace tvx {
namespace {

// The file types whose codes and names are compared with the definitions; ExtensionIsOneOf tests a
// name against them.
constexpr std::array<std::string_view, 11> kScanExtensions = {
    ".exe", ".txt", ".inf", ".vbe", ".vbs", ".bat", ".com", ".fne", ".fnr", ".run", ".js"};
// A native name holding any of these cannot be a Windows file name and is left out of the
// memory-scan types.
constexpr std::string_view kForbiddenNameChars = "\\:/*?\"<>|";
// Compared with CharCount, so the limit is in characters, not bytes.
constexpr size_t kMaxNameChars = 260;
// Pseudo-file systems of a Linux root: never entered, even where they are not reported as
// mount points.
constexpr std::array<std::string_view, 4> kVirtualRootFolders = {"proc", "sys", "dev", "run"};
// The code of an empty or unreadable file.
constexpr std::string_view kNothingCode = "0000";
// Time for ended processes to let go of their files before those are deleted.
constexpr auto kReleaseWait = std::chrono::milliseconds(300);

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx). For example, "é" (two bytes)
// counts once, so a long non-ASCII name is judged by its character length.
size_t CharCount(std::string_view utf8) {
  size_t count = 0;
  for (char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// The code of the first of `paths` that exists, when it identifies a file.
std::optional<std::string> CodeOfFirstExisting(const Machine& machine,
                                               std::initializer_list<std::string_view> paths) {
  // Only the first path that exists is read. If C:\rising.exe exists but gives kNothingCode,
  // D:\rising.exe is not tried and no code is returned.
  for (std::string_view path : paths) {
    if (!FileExists(machine, path)) continue;
    std::string code = FileCode(machine, path);
    if (code.empty() || code == kNothingCode) return std::nullopt;
    return code;
  }
  return std::nullopt;
}

// "abc.exe" -> "abc": the first '.' and the three characters after it go.
std::string WithoutFirstExtension(std::string_view name) {
  std::string result(name);
  size_t dot = result.find('.');
  // erase clamps at the end, so "x.js" gives "x". Only the first dot counts: "a.js.vbs" loses
  // ".js." and gives "avbs".
  if (dot != std::string::npos) result.erase(dot, 4);
  return result;
}

// Case-sensitive exact names; the walk asks this only for depth-0 folders of a root whose native
// path is "/".
bool IsVirtualRootFolder(std::string_view name) {
  for (std::string_view virtual_name : kVirtualRootFolders) {
    if (name == virtual_name) return true;
  }
  return false;
}

}  // namespace

// Each piece gives a name (the text before its first '\\', empty when there is none) and a code
// (the text after its first '=', the whole piece when there is none). For example, "x\\y=1234"
// gives name "x" and code "1234". Both vectors get one entry per piece, so they stay
// index-aligned.
CodeEntries ParseCodeEntries(std::string_view value) {
  CodeEntries entries;
  for (const std::string& piece : SplitList(value)) {
    size_t slash = piece.find('\\');
    size_t equals = piece.find('=');
    entries.names.push_back(slash == std::string::npos ? std::string() : piece.substr(0, slash));
    entries.codes.push_back(equals == std::string::npos ? piece : piece.substr(equals + 1));
  }
  return entries;
}

// Codes of files found only at run time. The add helper drops a missing code with its name, so
// names and codes stay aligned; the names are labels carried into the matches.
CodeEntries GeneratedCodeEntries(Context& ctx, ScanState& state) {
  const Machine& machine = ctx.machine();
  CodeEntries entries;
  auto add = [&](std::string name, std::optional<std::string> code) {
    if (!code) return;
    entries.names.push_back(std::move(name));
    entries.codes.push_back(std::move(*code));
  };

  add("rising", CodeOfFirstExisting(machine, {"C:\\rising.exe", "D:\\rising.exe"}));

  // The first script target of D:'s Autorun.inf names an MSInfo library. For example, target
  // "D:\\x.vbs" leads to "x.dll" there.
  std::string target = FirstScriptTarget(machine, GetAutorunTargets(machine, "D:\\"));
  if (!target.empty()) {
    // With no '\\' in the target, rfind gives npos, and npos + 1 wraps to 0, so the whole target
    // becomes the name.
    std::string name = target.substr(target.rfind('\\') + 1);
    std::string library = machine.ProgramFilesFolder() +
                          "Common Files\\Microsoft Shared\\MSInfo\\" + WithoutFirstExtension(name) +
                          ".dll";
    add("random", CodeOfFirstExisting(machine, {library}));
  }

  add("auto", CodeOfFirstExisting(machine, {"C:\\auto.exe", "D:\\auto.exe"}));
  // The job's autorun virus code, taken from the shared state.
  add("未知病毒", AutorunVirusCode(ctx, state));
  return entries;
}

// The first two characters of the system folder, for example "C:" from a system folder on drive C.
std::string SystemDrive(const Machine& machine) { return machine.SystemFolder().substr(0, 2); }

bool IsMemoryScanFile(std::string_view native_name) {
  if (native_name.find_first_of(kForbiddenNameChars) != std::string_view::npos) return false;
  if (CharCount(native_name) > kMaxNameChars) return false;
  return ExtensionIsOneOf(native_name, kScanExtensions);
}

SystemDriveWalkResult WalkSystemDrive(Context& ctx, const CodeEntries& entries, JobControl& job) {
  SystemDriveWalkResult result;
  const std::string root = SystemDrive(ctx.machine()) + "\\";
  auto place = FilePlace::Open(ctx.machine(), root);
  // A system drive that is not there has nothing to walk.
  if (!place) return result;
  // Only when the system drive maps to "/" are the pseudo-file systems at its top skipped.
  const bool linux_root = place->native_path() == "/";

  struct Code {
    std::string text;
    bool by_name;  // a file name rather than a code
  };
  std::vector<Code> codes;
  for (const std::string& code : entries.codes) {
    // Each code is upper-cased once, before the walk. A code containing '.' is a file name,
    // matched by name with letter case ignored; any other is compared exactly with the file's
    // code.
    codes.push_back({UpperCase(code), code.find('.') != std::string::npos});
  }
  FileExaminer examiner(ctx);
  VerdictPool pool(examiner, ConfiguredWorkers(ctx), job.stop_token());

  TreeWalkResult walk = WalkTree(
      *place, root,
      [&](const WalkEntry& entry) {
        if (entry.data.kind == EntryKind::kDirectory) {
          return linux_root && entry.depth == 0 && IsVirtualRootFolder(entry.data.native_name)
                     ? WalkStep::kSkip
                     : WalkStep::kContinue;
        }
        // Links, devices and other non-regular entries are passed over without being examined.
        if (entry.data.kind != EntryKind::kRegular) return WalkStep::kContinue;
        const bool own_type = IsMemoryScanFile(entry.data.native_name);
        // The engines beside ours also get what runs on Windows or in Wine, and archives.
        const bool outside_type =
            examiner.has_outside_engines() && IsWindowsCodeOrArchive(entry.data.native_name);
        // A file outside both type sets never reaches the pool.
        if (!own_type && !outside_type) return WalkStep::kContinue;
        ExamineRequest request;
        request.folder = entry.folder;
        request.native_name = entry.data.native_name;
        // The engine and the file code are asked for only for our own types, since only those are
        // compared with the codes.
        request.engine_type = own_type && examiner.has_engine();
        request.outside_type = outside_type;
        request.need_code = own_type;
        // Runs when the pool answers for this file. The entry's fields are captured by value
        // because the walk has moved on by then, while result, codes and job are shared by
        // reference.
        pool.Submit(std::move(request), [&, path = entry.path, native = entry.native,
                                         name = entry.data.name,
                                         folder = entry.folder](Examination& examination) {
          // When CountExamination returns false, the answer is neither reported nor matched.
          if (!CountExamination(examination, path, result.counts, job)) return;
          if (!examination.threat.empty()) {
            // An encrypted-only finding is reported as kReportedOnly and never added to found, so
            // it is never deleted.
            const bool removable = !IsEncryptedOnlyFinding(examination.threat);
            job.ReportFound(path, examination.threat,
                            removable ? FindingOutcome::kDone : FindingOutcome::kReportedOnly);
            if (removable) {
              FileThreat threat;
              threat.name = examination.threat;
              threat.path = path;
              threat.native_path = native;
              threat.display_path = LowerCase(path);
              // The identity ties the threat to the object examined, so that the later deletion
              // removes only that object.
              threat.identity = IdentityInFolder(folder->get(), examination.inode);
              result.found.push_back(std::move(threat));
            }
          }
          // The definitions' codes and names are about our own file types only.
          if (!IsMemoryScanFile(name)) return;
          // Every entry that matches adds its own match, so one file can match several. An index
          // past names gets an empty name.
          for (size_t i = 0; i < codes.size(); ++i) {
            const Code& wanted = codes[i];
            bool match =
                wanted.by_name ? EqualsNoCase(name, wanted.text) : wanted.text == examination.code;
            if (!match) continue;
            result.matches.push_back(
                {i < entries.names.size() ? entries.names[i] : std::string(), path});
          }
        });
        return WalkStep::kContinue;
      },
      WalkLimits{}, job.stop_token());
  // Finished before result is completed and returned, since the pool's callbacks write into it.
  pool.Finish();
  result.counts.AddUnreadableFolders(walk.unreadable_folders, walk.unreadable_folder_paths);
  // A stop during the last answers drops those after it, as a stop during the walk does.
  result.stopped = walk.stopped || job.stop_token().stop_requested();
  result.incomplete = walk.incomplete;
  return result;
}

void BuildCodeMatches(Context& ctx, ScanState& state, const ProcessTable& table, JobControl& job,
                      std::vector<FileThreat>& found) {
  // Rebuilt on each call, so matches from an earlier scan do not carry over.
  state.code_matches.clear();

  CodeEntries processes =
      ParseCodeEntries(ReadDefinition(ctx, "Processes", "VirusProcessCode", ""));
  for (const std::string& match :
       ProcessesWithCodes(ctx, table, processes.codes, &processes.names, false, &job, &found)) {
    // A match "a,b" splits into "a" and "b". With no comma, npos + 1 wraps to 0, so both halves
    // are the whole text.
    size_t comma = match.find(',');
    state.code_matches.push_back({match.substr(0, comma), match.substr(comma + 1)});
  }

  CodeEntries files = ParseCodeEntries(ReadDefinition(ctx, "Files", "VirusFileCode", ""));
  // The generated entries follow the definitions' file codes, so each match's index points into
  // the joined lists.
  CodeEntries generated = GeneratedCodeEntries(ctx, state);
  Append(files.names, generated.names);
  Append(files.codes, generated.codes);
  SystemDriveWalkResult walk = WalkSystemDrive(ctx, files, job);
  state.counts.Add(walk.counts);
  for (FileThreat& threat : walk.found) found.push_back(std::move(threat));
  for (CodeMatch& match : walk.matches) state.code_matches.push_back(std::move(match));
}

TextList FindPresentViruses(Context& ctx, ScanState& state, const ProcessTable& table,
                            JobControl& job, std::vector<FileThreat>& found) {
  const TextList names = SplitList(ReadDefinition(ctx, "VirusName", "Name", "None"));
  TextList present;
  // With no virus names, neither the processes nor the system drive are examined.
  if (names.empty()) return present;
  // The matches must be in place before IsVirusPresent is asked about any name.
  BuildCodeMatches(ctx, state, table, job, found);
  for (const std::string& name : names) {
    if (IsVirusPresent(ctx, state, table, name)) present.push_back(name);
  }
  return present;
}

namespace {

// True when the run's action policy held back the removal of the file at `native_path`.
bool IsHeldBack(CleanRun& run, const std::string& native_path) {
  const std::vector<HeldAction>& held = run.policy().held();
  return std::any_of(held.begin(), held.end(), [&](const HeldAction& action) {
    // Only held actions with pid 0 and this exact native path count.
    return action.pid == 0 && action.path == native_path;
  });
}

}  // namespace

TextList MemoryScan(Context& ctx, ProcessTable& table, ScanState& state, JobControl& job,
                    TextList* notes, CleanRun* run) {
  std::optional<CleanRun> own_run;
  // Without a run from the caller, this call's own run lives until the function returns.
  if (!run) run = &own_run.emplace(ctx);
  std::vector<FileThreat> threats;
  const TextList viruses = FindPresentViruses(ctx, state, table, job, threats);
  // Each threat is noted to the policy under its native path, mapped from the Windows path when
  // none was kept, before anything is removed.
  for (const FileThreat& threat : threats) {
    run->policy().NoteFinding(
        threat.native_path.empty() ? ctx.machine().ToNative(threat.path) : threat.native_path,
        threat.name);
  }
  // The paths are exact: two names that differ in letter case are two files.
  TextList found;
  std::vector<JudgedFile> judged;
  for (const FileThreat& threat : threats) {
    // A path seen twice keeps only its first threat's native path and identity.
    if (std::find(found.begin(), found.end(), threat.path) == found.end()) {
      found.push_back(threat.path);
      judged.push_back({threat.path, threat.native_path, threat.identity});
    }
  }

  TextList result;
  for (const std::string& virus : viruses) {
    // Viruses are cleaned in definition order; the definitions' Note goes into the row and, when
    // asked for, into notes.
    CleanVirus(ctx, state, table, virus, nullptr, run);
    result.push_back(virus);
    std::string note = ReadDefinition(ctx, virus, "Note", "");
    job.Report(FindingRow{"", virus, FindingLocation::kMemory, FindingAction::kVirusCleaned,
                          FindingOutcome::kDone, note});
    if (notes) notes->push_back(std::move(note));
  }

  // Only what this scan found is acted on.
  TextList to_end = found;
  to_end.push_back("wscript.exe");
  to_end.push_back("cmd.exe");
  // The pause happens only when at least one process was ended.
  if (!EndProcesses(ctx, table, to_end, run).empty()) std::this_thread::sleep_for(kReleaseWait);

  // Set after the cleaning and ending steps, so only the deletions below carry this cause.
  run->SetCause("", "memory scan");
  // Each file the walk read is removed only as the very object it judged; one that is no longer
  // that object (or cannot go) is reported as not removed, never left out.
  const TextList removed = DeleteJudgedFiles(ctx.machine(), judged, run);
  for (const std::string& path : removed) {
    result.push_back(path);
    job.Report(FindingRow{path,
                          {},
                          FindingLocation::kMemory,
                          FindingAction::kFileRemoved,
                          RemovalOutcome(ctx.machine(), path, run),
                          {}});
  }
  // Each judged file that was not removed and not held back gets a kFailed row, so no judged file
  // goes unreported.
  for (const JudgedFile& file : judged) {
    if (std::find(removed.begin(), removed.end(), file.path) != removed.end()) continue;
    // What the action policy held back is reported with its reason below.
    if (IsHeldBack(*run, file.native_path.empty() ? ctx.machine().ToNative(file.path)
                                                  : file.native_path)) {
      continue;
    }
    job.Report(FindingRow{file.path,
                          {},
                          FindingLocation::kMemory,
                          FindingAction::kFileRemoved,
                          FindingOutcome::kFailed,
                          {}});
  }
  // Reports what the run's actions did, including those its policy held back.
  ReportRunActions(ctx.machine(), *run, job, FindingLocation::kMemory);
  return result;
}

}  // namespace tvx
