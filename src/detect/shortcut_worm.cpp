#include "detect/shortcut_worm.h"

#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/ascii.h"
#include "base/error.h"
#include "base/path_name.h"
#include "base/text_list.h"
#include "data/shell_link.h"
#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/machine.h"

namespace tvx {
namespace {

// What a shortcut may start directly: programs and the scripts Windows runs on a double click.
constexpr std::string_view kRunnableExtensions[] = {".exe", ".com", ".scr", ".pif", ".bat",
                                                    ".cmd", ".vbs", ".vbe", ".js",  ".jse",
                                                    ".wsf", ".wsh", ".hta", ".cpl", ".msi"};

// The programs that run a file given to them: a library (rundll32), a script (wscript, cscript,
// mshta) or a command line (cmd).
enum class Host { kNone, kLibrary, kScript, kCommandLine };

Host HostOf(std::string_view target) {
  std::string name = LowerCase(FileNamePart(target));
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  if (name == "rundll32") return Host::kLibrary;
  if (name == "wscript" || name == "cscript" || name == "mshta") return Host::kScript;
  if (name == "cmd") return Host::kCommandLine;
  return Host::kNone;
}

bool IsRunnable(std::string_view path) {
  return ExtensionIsOneOf(FileNamePart(path), kRunnableExtensions);
}

// Hidden folders a drive keeps for the system or other programs: they hold nobody's documents.
bool IsSystemFolderName(std::string_view name) {
  for (std::string_view known : {"RECYCLER", "RECYCLED", "RECYCLE.BIN", "$RECYCLE.BIN",
                                 "System Volume Information", "Autorun.inf", "MSOCache", "boot"}) {
    if (EqualsNoCase(name, known)) return true;
  }
  return name.starts_with('.') || StartsWithNoCase(name, "FOUND.");
}

// The words of a command line: a double-quoted run is one word; otherwise words end at blanks and
// at the characters cmd joins commands with.
TextList SplitWords(std::string_view text) {
  TextList words;
  std::string word;
  bool quoted = false;
  auto flush = [&] {
    if (!word.empty()) words.push_back(std::move(word));
    word.clear();
  };
  for (char c : text) {
    if (c == '"') {
      flush();
      quoted = !quoted;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '&' || c == '|' || c == '<' || c == '>' ||
                           c == '(' || c == ')')) {
      flush();
    } else {
      word.push_back(c);
    }
  }
  flush();
  return words;
}

// What the shortcut hands over to be run: the target itself, or the files a host is given.
TextList Candidates(const ShellLink& link) {
  TextList words = SplitWords(link.arguments);
  TextList candidates;
  switch (HostOf(link.target_path)) {
    case Host::kNone:
      if (IsRunnable(link.target_path)) candidates.push_back(link.target_path);
      break;
    case Host::kLibrary:
      // rundll32 LIBRARY,Entry: the library may carry any extension.
      if (!words.empty()) candidates.push_back(words.front().substr(0, words.front().find(',')));
      break;
    case Host::kScript:
      // Options start with '/' ("//B", "//e:VBScript"); the script may carry any extension.
      for (const std::string& word : words) {
        if (!word.starts_with('/')) candidates.push_back(word);
      }
      break;
    case Host::kCommandLine:
      for (const std::string& word : words) {
        if (!word.starts_with('/') && IsRunnable(word)) candidates.push_back(word);
      }
      break;
  }
  return candidates;
}

// The drive path a name given in a shortcut stands for, or nullopt when it is on no known place
// of this drive: another drive's letter, a network path, an environment variable, a step up.
// Relative names are taken from the drive's root, where the shortcut lies.
std::optional<std::string> OnDrive(std::string name, const std::string& root) {
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  if (name.starts_with("\\\\")) return std::nullopt;
  if (size_t percent = name.find('%');
      percent != std::string::npos && name.find('%', percent + 1) != std::string::npos) {
    return std::nullopt;
  }
  std::string_view rest = name;
  if (rest.size() >= 2 && rest[1] == ':') {
    if (AsciiUpper(rest[0]) != AsciiUpper(root[0])) return std::nullopt;
    rest.remove_prefix(2);
  }
  while (rest.starts_with('\\')) rest.remove_prefix(1);
  while (rest.starts_with(".\\")) rest.remove_prefix(2);
  if (rest.empty()) return std::nullopt;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('\\', start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view part = rest.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    start = end + 1;
  }
  return root + std::string(rest);
}

struct RootEntry {
  bool hidden = false;
  bool folder = false;
};

class DriveRoot {
 public:
  DriveRoot(const Machine& machine, std::string root) : root_(std::move(root)) {
    for (const FindData& entry : ListFolder(machine, root_)) {
      if (entry.kind != EntryKind::kRegular && entry.kind != EntryKind::kDirectory) continue;
      if (entry.is_mount_point) continue;
      RootEntry info{(entry.attributes & FILE_ATTRIBUTE_HIDDEN) != 0, entry.is_directory};
      entries_.emplace(UpperCase(entry.name), info);
      names_.push_back(entry.name);
      if (info.hidden && info.folder && !IsSystemFolderName(entry.name)) hidden_folder_ = true;
    }
  }

  const std::string& root() const { return root_; }
  const TextList& names() const { return names_; }
  bool has_hidden_folder() const { return hidden_folder_; }

  const RootEntry* Find(std::string_view name) const {
    auto it = entries_.find(UpperCase(name));
    return it == entries_.end() ? nullptr : &it->second;
  }

  // The root entry whose name, or whose name without its extension (a file's), is `base`, as
  // root + name; a hidden one first. Empty when there is none.
  std::string Named(std::string_view base) const {
    std::string visible;
    for (const std::string& name : names_) {
      const RootEntry* entry = Find(name);
      std::string_view stem = name;
      if (!entry->folder) {
        if (size_t dot = stem.rfind('.'); dot != std::string_view::npos && dot > 0) {
          stem = stem.substr(0, dot);
        }
      }
      if (!EqualsNoCase(name, base) && !EqualsNoCase(stem, base)) continue;
      if (entry->hidden) return root_ + name;
      if (visible.empty() && !EndsWithNoCase(name, ".lnk")) visible = root_ + name;
    }
    return visible;
  }

  bool IsHidden(const std::string& path) const {
    const RootEntry* entry = Find(std::string_view(path).substr(root_.size()));
    return entry && entry->hidden;
  }

  // True when the file at `path` (root + relative) is hidden, or lies in a hidden root folder.
  bool IsHiddenPlace(const std::string& path, const FileInfo& info) const {
    if (info.attributes & FILE_ATTRIBUTE_HIDDEN) return true;
    std::string_view relative = std::string_view(path).substr(root_.size());
    size_t slash = relative.find('\\');
    if (slash == std::string_view::npos) return false;
    const RootEntry* top = Find(relative.substr(0, slash));
    return top && top->folder && top->hidden;
  }

 private:
  std::string root_;
  std::unordered_map<std::string, RootEntry> entries_;  // upper-case name -> entry
  TextList names_;
  bool hidden_folder_ = false;
};

std::string WindowsRoot(const Machine& machine, std::string_view root) {
  std::string text(root);
  if (text.starts_with('/')) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    text = machine.ToWindows(text);
  }
  if (text.empty() || text.back() != '\\') text += '\\';
  return text;
}

}  // namespace

std::vector<ShortcutWorm> FindShortcutWorms(const Machine& machine, std::string_view root) {
  const std::string drive_root = WindowsRoot(machine, root);
  std::vector<ShortcutWorm> worms;
  if (drive_root.size() != 3 || drive_root[1] != ':') return worms;
  const DriveRoot drive(machine, drive_root);
  for (const std::string& name : drive.names()) {
    if (!EndsWithNoCase(name, ".lnk") || name.size() == 4) continue;
    const RootEntry* entry = drive.Find(name);
    if (entry->folder) continue;
    const std::string shortcut = drive_root + name;
    ShellLink link;
    try {
      link = ResolveShortcut(machine, shortcut);
    } catch (const Error&) {
      continue;  // a damaged shortcut starts nothing
    }
    const std::string imitated = drive.Named(std::string_view(name).substr(0, name.size() - 4));
    ShortcutWorm worm{shortcut, {}, imitated};
    bool starts_hidden = false;
    for (const std::string& candidate : Candidates(link)) {
      std::optional<std::string> path = OnDrive(candidate, drive_root);
      if (!path || EqualsNoCase(*path, shortcut) || EqualsNoCase(*path, imitated)) continue;
      std::optional<FileInfo> info = GetFileInfo(machine, *path);
      if (!info || info->kind != EntryKind::kRegular) continue;
      if (ContainsNoCase(worm.launched, *path)) continue;
      starts_hidden = starts_hidden || drive.IsHiddenPlace(*path, *info);
      worm.launched.push_back(*path);
    }
    if (worm.launched.empty()) continue;
    // A hidden entry of the shortcut's name is the worm's doing. Without one, the shortcut must
    // start a hidden file, and stand for a root entry of its name (one unhidden since) or for
    // the hidden folder the drive's files were moved into.
    const bool hides_entry = !imitated.empty() && drive.IsHidden(imitated);
    if (!hides_entry && !(starts_hidden && (!imitated.empty() || drive.has_hidden_folder()))) {
      continue;
    }
    if (!hides_entry && imitated.empty()) worm.imitated.clear();
    worms.push_back(std::move(worm));
  }
  return worms;
}

std::vector<FileThreat> ShortcutWormThreats(const Machine& machine, std::string_view root) {
  std::vector<FileThreat> threats;
  const std::string drive_root = WindowsRoot(machine, root);
  if (machine.GetDriveType(drive_root) != DRIVE_REMOVABLE) return threats;
  std::unordered_set<std::string> seen;
  auto add = [&](const std::string& path) {
    if (!seen.insert(UpperCase(path)).second) return;
    FileThreat threat;
    threat.name = kShortcutWormName;
    threat.path = path;
    threat.native_path = machine.ToNative(path);
    threat.display_path = LowerCase(path);
    threats.push_back(std::move(threat));
  };
  for (const ShortcutWorm& worm : FindShortcutWorms(machine, drive_root)) {
    add(worm.shortcut);
    for (const std::string& path : worm.launched) add(path);
  }
  return threats;
}

}  // namespace tvx
