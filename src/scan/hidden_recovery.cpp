#include "scan/hidden_recovery.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/context.h"
#include "base/job.h"
#include "base/path_name.h"
#include "base/ui.h"
#include "clean/removal.h"
#include "clean/unhide.h"
#include "config/messages.h"
#include "detect/drive_lists.h"
#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/machine.h"

namespace tvx {
namespace {

// Names a drive root keeps hidden on purpose: the system's own folders and files, the recycle
// bins, the immunity folder and the players' lists.
constexpr std::array<std::string_view, 29> kSystemNames = {
    "RECYCLER",
    "System volume information",
    "..",
    ".",
    "RECYCLE.BIN",
    "Config.Msi",
    "Autorun.inf",
    "boot",
    "$RECYCLE.BIN",
    "Recycled",
    "FOUND.000",
    "desktop.ini",
    "Thumbs.db",
    "MSDOS.SYS",
    "IO.SYS",
    "$AVG",
    "found.001",
    "found.002",
    "AUTOEXEC.BAT",
    "boot.ini",
    "NTDETECT.COM",
    "ntldr",
    "pagefile.sys",
    ".Trashes",
    "bootmgr",
    "BOOTSECT.BAK",
    "audio_play_list.txt",
    "video_list.txt",
    "MSOCache",
};

// What worms call their stand-ins when there is no folder name to imitate.
constexpr std::array<std::string_view, 3> kFakeNames = {"New Folder.exe", "...exe", "Notepad.exe"};

constexpr int kMaxNameAttempts = 9999;

bool IsNativePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

// The folder with its separator at the end ("E:" and "E:\" alike give "E:\").
std::string WithSeparator(std::string_view folder) {
  std::string result(folder);
  char separator = IsNativePath(folder) ? '/' : '\\';
  if (result.empty() || (result.back() != separator && result.back() != '/')) result += separator;
  return result;
}

// The last component of a path (trailing separators aside). A native name may hold a '\', so
// a native path is split at '/' only.
std::string_view NamePart(std::string_view path) {
  const bool native = IsNativePath(path);
  while (path.size() > 1 && (path.back() == '/' || (!native && path.back() == '\\'))) {
    path.remove_suffix(1);
  }
  if (!native) return FileNamePart(path);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// One name in both views: native paths take the name on disk, Windows-view paths its mapping.
struct EntryName {
  std::string windows;
  std::string native;
};

EntryName NameOfPath(std::string_view path) {
  std::string name(NamePart(path));
  if (IsNativePath(path)) return {NameToWindows(name), name};
  return {name, NameToNative(name)};
}

std::string ChildPath(std::string_view folder, const EntryName& name) {
  return WithSeparator(folder) + (IsNativePath(folder) ? name.native : name.windows);
}

// "report.doc" -> "report (2).doc"; folders and names without an extension get the number at
// the end, so that a copy keeps the type that opens it.
std::string NumberedName(const std::string& name, int number, bool keep_extension) {
  if (number == 1) return name;
  const std::string suffix = " (" + std::to_string(number) + ")";
  size_t dot = name.rfind('.');
  if (!keep_extension || dot == std::string::npos || dot == 0) return name + suffix;
  return name.substr(0, dot) + suffix + name.substr(dot);
}

// Makes a new entry in `folder` under the entry's name, or the first numbered name not in use;
// `make` fails with EEXIST when its target exists. The path made, or nullopt.
template <typename Make>
std::optional<std::string> MakeUnique(std::string_view folder, const EntryName& name,
                                      bool is_folder, Make make) {
  for (int number = 1; number <= kMaxNameAttempts; ++number) {
    EntryName candidate{NumberedName(name.windows, number, !is_folder),
                        NumberedName(name.native, number, !is_folder)};
    std::string path = ChildPath(folder, candidate);
    if (make(path)) return path;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> IdOf(const Machine& machine, std::string_view path) {
  auto info = GetFileInfo(machine, path);
  if (!info) return std::nullopt;
  return FileId{info->device, info->inode};
}

class TreeCopier {
 public:
  TreeCopier(Context& ctx, std::optional<FileId> copy_root, JobControl* job)
      : ctx_(ctx), copy_root_(copy_root), job_(job) {}

  // Copies what `source` holds into the existing folder `target`; false when anything failed.
  bool CopyContent(const std::string& source, const std::string& target, int depth) {
    bool complete = true;
    for (const FindData& entry : ListFolder(ctx_.machine(), source)) {
      // A stopped copy is an incomplete one: what is copied stays, the rest is not.
      if (job_ && job_->stop_requested()) return false;
      // Another file system mounted here is not the drive's; links, devices and pipes are never
      // read through: the copy holds the drive's own files only.
      if (entry.is_mount_point) continue;
      const EntryName name{entry.name, entry.native_name};
      const std::string from = ChildPath(source, name);
      if (entry.kind == EntryKind::kDirectory) {
        complete = CopySubfolder(from, name, target, depth) && complete;
      } else if (entry.kind == EntryKind::kRegular) {
        if (job_) job_->Examining(from);
        complete = CopyOneFile(ctx_, from, name, target).has_value() && complete;
      }
    }
    return complete;
  }

  static std::optional<std::string> CopyOneFile(Context& ctx, const std::string& from,
                                                const EntryName& name, const std::string& target) {
    return MakeUnique(target, name, false, [&](const std::string& to) {
      return CopyFile(ctx.machine(), from, to, /*fail_if_exists=*/true);
    });
  }

 private:
  bool CopySubfolder(const std::string& from, const EntryName& name, const std::string& target,
                     int depth) {
    // A destination inside the source folder is not copied into itself.
    if (copy_root_ && IdOf(ctx_.machine(), from) == copy_root_) return true;
    if (depth >= kMaxCopyDepth) return false;
    auto made = MakeUnique(target, name, true,
                           [&](const std::string& to) { return CreateFolder(ctx_.machine(), to); });
    if (!made) return false;
    return CopyContent(from, *made, depth + 1);
  }

  Context& ctx_;
  std::optional<FileId> copy_root_;
  JobControl* job_;
};

std::string FindingLine(const Context& ctx, std::string_view path) {
  return GetLangString(ctx, Msg::kDeleted) + std::string(path);
}

// The folder an executable's name imitates: its path without ".exe", in its own letter case.
std::optional<std::string> ImitatedFolder(std::string_view executable) {
  if (!EndsWithNoCase(executable, ".exe")) return std::nullopt;
  return std::string(executable.substr(0, executable.size() - 4));
}

}  // namespace

TextList FindHiddenEntries(const Machine& machine, std::string_view root) {
  const std::string prefix = WithSeparator(root);
  const bool native = IsNativePath(root);
  TextList entries;
  for (const FindData& entry : FindFiles(machine, prefix, "*.*")) {
    if (entry.is_mount_point || (entry.attributes & FILE_ATTRIBUTE_HIDDEN) == 0) continue;
    entries.push_back(prefix + (native ? entry.native_name : entry.name));
  }
  return entries;
}

TextList FilterSystemNames(TextList entries) {
  std::erase_if(entries, [](const std::string& entry) {
    std::string_view name = NamePart(entry);
    for (std::string_view system_name : kSystemNames) {
      if (EqualsNoCase(name, system_name)) return true;
    }
    return false;
  });
  return entries;
}

bool ShowHiddenFileRecovery(Context& ctx, std::string_view root, JobControl& job,
                            const RecoveryWait& wait) {
  TextList entries = FilterSystemNames(FindHiddenEntries(ctx.machine(), root));
  if (entries.empty()) return false;
  Ui& ui = ctx.ui();
  RecoveryAnswer answer = ui.ShowRecoveryWindow(entries);
  if (!answer.recover || (!answer.in_place && !answer.copy_out)) return true;
  if (answer.in_place) {
    UnhideEntries(ctx.machine(), entries);
    for (const std::string& entry : entries) {
      job.Report(FindingRow{entry,
                            {},
                            FindingLocation::kRemovableDrive,
                            FindingAction::kUnhidden,
                            FindingOutcome::kDone,
                            {}});
    }
  }
  if (answer.copy_out) {
    // A cancelled folder choice skips the copy; the in-place unhide above stays done.
    if (std::optional<std::string> folder =
            ui.BrowseForFolder(GetLangString(ctx, Msg::kChooseCopyFolder))) {
      CopyHiddenEntries(ctx, entries, *folder, &job);
      std::string native = ctx.machine().ToNative(*folder);
      if (!native.empty()) ui.OpenInShell(native);
    }
  }
  if (wait) {
    wait(kRecoveryPause);
  } else {
    std::this_thread::sleep_for(kRecoveryPause);
  }
  ui.ShowMessage({GetLangString(ctx, Msg::kTitle), GetLangString(ctx, Msg::kRecoveryDone),
                  MsgIcon::kInformation, MsgButtons::kOk, MsgResult::kOk});
  return true;
}

void RecoverHiddenFilesOnRemovableDrives(Context& ctx, JobControl& job, const RecoveryWait& wait) {
  for (char letter : GetRemovableDrives(ctx.machine())) {
    if (job.stop_requested()) return;
    ShowHiddenFileRecovery(ctx, std::string(1, letter) + ":\\", job, wait);
  }
}

TextList FindDisguisedExecutables(const Machine& machine, std::string_view root) {
  const std::string prefix = WithSeparator(root);
  const bool native = IsNativePath(root);
  const std::vector<FindData> listing = ListFolder(machine, prefix);
  // The folder a name stands for, found as a path is resolved: the exact name first, else the
  // first in directory order that differs only in letter case.
  auto folder_named = [&](std::string_view name) -> const FindData* {
    const FindData* loose = nullptr;
    for (const FindData& entry : listing) {
      if (entry.name == name) return &entry;
      if (!loose && EqualsNoCase(entry.name, name)) loose = &entry;
    }
    return loose;
  };
  TextList executables;
  for (const FindData& entry : listing) {
    if (entry.kind != EntryKind::kRegular && entry.kind != EntryKind::kLink) continue;
    if (!MaskMatches("*.exe", entry.name)) continue;
    auto imitated = ImitatedFolder(entry.name);
    if (!imitated || imitated->empty()) continue;
    const FindData* folder = folder_named(*imitated);
    if (folder && folder->kind == EntryKind::kDirectory &&
        (folder->attributes & FILE_ATTRIBUTE_HIDDEN) != 0) {
      executables.push_back(prefix + (native ? entry.native_name : entry.name));
    }
  }
  return executables;
}

TextList RemoveFakeExecutables(Context& ctx, const TextList& executables, std::string_view root,
                               CleanRun* run) {
  Machine& machine = ctx.machine();
  // The fixed names belong to the drive being handled: other drives are not this arrival's.
  TextList fixed;
  const std::string prefix = WithSeparator(root);
  for (std::string_view name : kFakeNames) {
    std::string path = prefix + std::string(name);
    if (!ContainsNoCase(executables, path)) fixed.push_back(std::move(path));
  }
  // The executables given were found on disk: exactly those files go. The fixed names are the
  // program's own and match in any letter case, as on the drive's own system.
  TextList deleted = DeleteFoundFiles(machine, executables, run);
  Append(deleted, DeleteFiles(machine, fixed, run));

  TextList all = executables;
  Append(all, fixed);
  TextList imitated;
  for (const std::string& executable : all) {
    // "...exe" imitates "..", the drive root itself: path resolution refuses it, so the drive is
    // never unhidden as a whole.
    if (auto folder = ImitatedFolder(executable)) imitated.push_back(std::move(*folder));
  }
  UnhideEntries(machine, imitated);

  TextList lines;
  for (const std::string& path : deleted) lines.push_back(FindingLine(ctx, path));
  return lines;
}

std::string StripExeExtension(std::string_view path) {
  std::string lower = LowerCase(path);
  lower.resize(lower.size() >= 4 ? lower.size() - 4 : 0);
  return lower;
}

RecoveredCopy CopyHiddenEntry(Context& ctx, std::string_view entry, const std::string& destination,
                              JobControl* job) {
  Machine& machine = ctx.machine();
  RecoveredCopy result;
  auto info = GetFileInfo(machine, entry);
  if (!info) return result;
  if (info->kind == EntryKind::kDirectory) {
    result.complete = CopyFolder(ctx, entry, destination, &result.copied_to, job);
    // Only the new folder is unhidden: what the user already had in the destination stays.
    if (!result.copied_to.empty()) UnhideEntries(machine, {result.copied_to});
  } else if (info->kind == EntryKind::kRegular) {
    auto copy = TreeCopier::CopyOneFile(ctx, std::string(entry), NameOfPath(entry), destination);
    if (copy) {
      result.copied_to = *copy;
      // A destination without an attribute store keeps the copy as it is: the copy is there.
      SetFileAttributes(machine, *copy, FILE_ATTRIBUTE_DIRECTORY);
      result.complete = true;
    }
  }
  return result;
}

void CopyHiddenEntries(Context& ctx, const TextList& entries, const std::string& destination,
                       JobControl* job) {
  // An entry that cannot be copied is skipped: the others are still recovered.
  for (const std::string& entry : entries) {
    if (job && job->stop_requested()) return;
    RecoveredCopy copy = CopyHiddenEntry(ctx, entry, destination, job);
    if (job) {
      job->Report(FindingRow{entry,
                             {},
                             FindingLocation::kRemovableDrive,
                             FindingAction::kCopied,
                             copy.complete ? FindingOutcome::kDone : FindingOutcome::kFailed,
                             copy.copied_to});
    }
  }
}

bool CopyFolder(Context& ctx, std::string_view source, const std::string& destination,
                std::string* copied_to, JobControl* job) {
  Machine& machine = ctx.machine();
  auto info = GetFileInfo(machine, source);
  if (!info || info->kind != EntryKind::kDirectory) return false;
  auto made = MakeUnique(destination, NameOfPath(source), true,
                         [&](const std::string& to) { return CreateFolder(machine, to); });
  if (!made) return false;
  if (copied_to) *copied_to = *made;
  TreeCopier copier(ctx, IdOf(machine, *made), job);
  return copier.CopyContent(std::string(source), *made, 0);
}

}  // namespace tvx
