// The host file: the drive table, the special folders, the registry stores and the system
// settings of a machine, in a small INI file of our own layout.
#include "platform/host_file.h"

#include <stdlib.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/error.h"
#include "platform/fd.h"
#include "platform/host_detect.h"
#include "platform/machine.h"
#include "platform/native_fs.h"

namespace tvx {
namespace {

constexpr size_t kHostFileLimit = 1024 * 1024;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

std::vector<std::string_view> SplitCommas(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (true) {
    size_t end = text.find(',', pos);
    parts.push_back(Trim(text.substr(pos, end == std::string_view::npos ? end : end - pos)));
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return parts;
}

// "/a//b/" -> "/a/b"; the root stays "/".
std::string CleanNativeFolder(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bool HasDotComponent(std::string_view path) {
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    if (part == "." || part == "..") return true;
    pos = end + 1;
  }
  return false;
}

std::optional<int> DriveType(std::string_view name) {
  struct Name {
    std::string_view name;
    int type;
  };
  static constexpr Name kTypes[] = {{"fixed", DRIVE_FIXED},
                                    {"removable", DRIVE_REMOVABLE},
                                    {"cdrom", DRIVE_CDROM},
                                    {"remote", DRIVE_REMOTE},
                                    {"ramdisk", DRIVE_RAMDISK}};
  for (const Name& entry : kTypes) {
    if (EqualsNoCase(entry.name, name)) return entry.type;
  }
  return std::nullopt;
}

// True when `folder` (a clean absolute native path) is `path` itself or a folder above it.
bool HoldsPath(std::string_view folder, std::string_view path) {
  if (folder == "/") return true;
  return path == folder || (path.starts_with(folder) && path[folder.size()] == '/');
}

// The folder part of a clean absolute native path ("/a/b" -> "/a", "/a" -> "/").
std::string FolderOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string_view::npos ? "/" : std::string(path.substr(0, slash));
}

// The system's own folders: a drive is never mapped onto one of them or onto a folder above one.
constexpr std::string_view kSystemFolders[] = {
    "/etc",   "/usr",    "/boot", "/bin",  "/sbin", "/lib", "/lib32",
    "/lib64", "/libx32", "/var",  "/proc", "/sys",  "/dev", "/run",
    "/opt",   "/root",   "/srv",  "/home", "/snap", "/efi", "/tmp"};
// Folders that never hold a drive anywhere below them; /run, /var and /home do (/run/media,
// /home/u/usb) and are refused only as they stand.
constexpr std::string_view kNoDriveBelow[] = {"/etc",    "/usr",  "/boot",  "/bin",
                                              "/sbin",   "/lib",  "/lib32", "/lib64",
                                              "/libx32", "/proc", "/sys",   "/dev"};

// Why a removable or fixed drive on `root` would let the scans and the cleaning act on this
// machine itself, or nullopt when it stays apart from it. `guarded` are the program folder, the
// registry store files and the private temporary folder.
std::optional<std::string> MachineFolderUnder(const std::string& root,
                                              const std::vector<std::string>& guarded) {
  if (root == "/") return "the root folder of this machine";
  for (std::string_view folder : kSystemFolders) {
    if (HoldsPath(root, folder)) return "the system folder " + std::string(folder);
  }
  for (std::string_view folder : kNoDriveBelow) {
    if (HoldsPath(folder, root)) return "the system folder " + std::string(folder);
  }
  for (const std::string& path : guarded) {
    if (!path.empty() && HoldsPath(root, path)) return path;
  }
  return std::nullopt;
}

std::optional<uint16_t> ParseLanguageId(std::string_view text) {
  int base = 10;
  if (StartsWithNoCase(text, "0x")) {
    text.remove_prefix(2);
    base = 16;
  }
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value > 0xFFFF) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

class HostFileParser {
 public:
  explicit HostFileParser(std::string path) : path_(std::move(path)) {
    config_.source = path_;
    config_.machine_store = kDefaultMachineStore;
    config_.user_store = DefaultUserStore();
  }

  const std::vector<std::string>& warnings() const { return warnings_; }

  HostConfig Parse(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      ++line_number_;
      ParseLine(text.substr(pos, end - pos));
      pos = end + 1;
    }
    CheckDrivesStayApart();
    return std::move(config_);
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const { FailAt(line_number_, what); }
  [[noreturn]] void FailAt(int line, const std::string& what) const {
    throw Error(path_ + ":" + std::to_string(line) + ": " + what);
  }

  // A removable or fixed drive is scanned and cleaned: it may not hold this machine's system,
  // the program, its registry stores (with the quarantine beside them) or its temporary folder.
  // A program started from a USB stick is the one exception: that stick is a removable drive
  // holding the program.
  void CheckDrivesStayApart() const {
    std::vector<std::string> guarded = {config_.machine_store, config_.user_store};
    // The private temporary folder: the stable one, else the shared folder a fresh one is made
    // in (looked at only, nothing is made here).
    if (config_.temp_folder.empty()) {
      std::string stable = StablePrivateFolder();
      guarded.push_back(stable.empty() ? SharedTempFolder() : stable);
    }
    std::vector<std::string> guarded_on_fixed = guarded;
    guarded_on_fixed.push_back(FolderOf(ExecutablePath()));
    for (size_t i = 0; i < config_.drives.size(); ++i) {
      const DriveInfo& drive = config_.drives[i];
      if (drive.type != DRIVE_REMOVABLE && drive.type != DRIVE_FIXED) continue;
      // The folder as written, and where it leads when it is (or passes through) a link.
      std::vector<std::string> roots = {drive.native_root};
      std::unique_ptr<char, decltype(&free)> real(realpath(drive.native_root.c_str(), nullptr),
                                                  &free);
      if (real && drive.native_root != real.get()) roots.emplace_back(real.get());
      for (const std::string& root : roots) {
        if (std::optional<std::string> what =
                MachineFolderUnder(root, drive.type == DRIVE_FIXED ? guarded_on_fixed : guarded)) {
          FailAt(drive_lines_[i], std::string(1, drive.letter) + ": on '" + root + "' would put " +
                                      *what + " on a drive");
        }
      }
    }
  }
  void Warn(const std::string& what) {
    warnings_.push_back(path_ + ":" + std::to_string(line_number_) + ": " + what);
  }
  static bool KnownSection(std::string_view name) {
    for (std::string_view known :
         {"Drives", "Folders", "Registry", "System", "Policy", "Network", "ClamAV"}) {
      if (EqualsNoCase(name, known)) return true;
    }
    return false;
  }

  void ParseLine(std::string_view line) {
    if (size_t comment = line.find(';'); comment != std::string_view::npos) {
      line = line.substr(0, comment);
    }
    line = Trim(line);
    if (line.empty()) return;
    if (line.front() == '[') {
      if (line.back() != ']') Fail("a section name needs a closing ']'");
      section_ = std::string(Trim(line.substr(1, line.size() - 2)));
      if (!KnownSection(section_)) Warn("unknown section [" + section_ + "] is ignored");
      return;
    }
    bool checked = EqualsNoCase(section_, "Drives") || EqualsNoCase(section_, "Folders") ||
                   EqualsNoCase(section_, "Registry");
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      if (checked) Fail("'=' is missing in '" + std::string(line) + "'");
      return;
    }
    std::string_view key = Trim(line.substr(0, equals));
    std::string_view value = Trim(line.substr(equals + 1));
    if (EqualsNoCase(section_, "Drives")) {
      ParseDrive(key, value);
    } else if (EqualsNoCase(section_, "Folders")) {
      ParseFolder(key, value);
    } else if (EqualsNoCase(section_, "Registry")) {
      ParseStore(key, value);
    } else if (EqualsNoCase(section_, "System")) {
      if (EqualsNoCase(key, "LanguageId")) {
        // A value that is no number leaves the language of an English system.
        if (auto id = ParseLanguageId(value)) config_.language_id = *id;
      } else if (EqualsNoCase(key, "Root")) {
        config_.system_root = CleanNativeFolder(value);
      } else if (EqualsNoCase(key, "PackageDatabase")) {
        config_.package_database = CleanNativeFolder(value);
      } else {
        WarnUnknownKey(key);
      }
    } else if (EqualsNoCase(section_, "Policy")) {
      if (EqualsNoCase(key, "ModprobeDir")) {
        config_.modprobe_dir = CleanNativeFolder(value);
      } else if (EqualsNoCase(key, "UdevRulesDir")) {
        config_.udev_rules_dir = CleanNativeFolder(value);
      } else {
        WarnUnknownKey(key);
      }
    } else if (EqualsNoCase(section_, "Network")) {
      if (EqualsNoCase(key, "UploadUrl")) {
        config_.upload_url = std::string(value);
      } else {
        WarnUnknownKey(key);
      }
    } else if (EqualsNoCase(section_, "ClamAV")) {
      if (EqualsNoCase(key, "ClamdConfig")) {
        config_.clamd_config = std::string(value);
      } else if (EqualsNoCase(key, "Database")) {
        config_.clamav_database = CleanNativeFolder(value);
      } else {
        WarnUnknownKey(key);
      }
    }
  }

  void WarnUnknownKey(std::string_view key) {
    Warn("unknown key '" + std::string(key) + "' in [" + section_ + "] is ignored");
  }

  std::string NativeFolder(std::string_view value, std::string_view what) const {
    if (value.empty() || value.front() != '/') {
      Fail(std::string(what) + " '" + std::string(value) + "' is not an absolute native path");
    }
    if (HasDotComponent(value)) {
      Fail(std::string(what) + " '" + std::string(value) + "' contains '.' or '..'");
    }
    return CleanNativeFolder(value);
  }

  void ParseDrive(std::string_view key, std::string_view value) {
    if (key.size() == 2 && key[1] == ':') key.remove_suffix(1);
    char letter = key.size() == 1 ? AsciiUpper(key[0]) : 0;
    if (letter < 'A' || letter > 'Z') Fail("'" + std::string(key) + "' is not a drive letter");
    for (const DriveInfo& drive : config_.drives) {
      if (drive.letter == letter) Fail(std::string(1, letter) + ": is mapped twice");
    }
    std::vector<std::string_view> parts = SplitCommas(value);
    std::optional<int> type = DriveType(parts[0]);
    if (!type) Fail("unknown drive type '" + std::string(parts[0]) + "'");
    if (parts.size() < 2) Fail(std::string(1, letter) + ": needs a native folder");
    DriveInfo drive;
    drive.letter = letter;
    drive.type = *type;
    drive.native_root = NativeFolder(parts[1], "the folder");
    for (size_t i = 2; i < parts.size(); ++i) {
      if (!EqualsNoCase(parts[i], "mount"))
        Fail("unknown drive option '" + std::string(parts[i]) + "'");
      drive.needs_mount = true;
    }
    config_.drives.push_back(std::move(drive));
    drive_lines_.push_back(line_number_);
  }

  void ParseFolder(std::string_view key, std::string_view value) {
    std::string folder(value);
    for (char& c : folder) {
      if (c == '/') c = '\\';
    }
    bool windows_path = folder.size() >= 3 && AsciiUpper(folder[0]) >= 'A' &&
                        AsciiUpper(folder[0]) <= 'Z' && folder[1] == ':' && folder[2] == '\\';
    if (!windows_path) Fail("'" + folder + "' is not a Windows path like C:\\Windows");
    folder[0] = AsciiUpper(folder[0]);
    while (folder.size() > 2 && folder.back() == '\\') folder.pop_back();
    std::string* target = nullptr;
    if (EqualsNoCase(key, "Windows")) target = &config_.windows_folder;
    if (EqualsNoCase(key, "System")) target = &config_.system_folder;
    if (EqualsNoCase(key, "ProgramFiles")) target = &config_.program_files_folder;
    if (EqualsNoCase(key, "Temp")) target = &config_.temp_folder;
    if (!target) Fail("unknown folder '" + std::string(key) + "'");
    *target = std::move(folder);
  }

  void ParseStore(std::string_view key, std::string_view value) {
    std::string store = NativeFolder(value, "the store");
    if (EqualsNoCase(key, "Machine")) {
      config_.machine_store = std::move(store);
    } else if (EqualsNoCase(key, "User")) {
      config_.user_store = std::move(store);
    } else {
      Fail("unknown registry store '" + std::string(key) + "'");
    }
  }

  std::string path_;
  HostConfig config_;
  std::vector<std::string> warnings_;
  std::string section_;
  int line_number_ = 0;
  std::vector<int> drive_lines_;  // the line of each drive of config_.drives
};

std::string ReadHostFile(const std::string& path) {
  // The host file is the administrator's own: a link to it is followed.
  std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
  std::optional<std::string> text;
  if (real) text = ReadFileContent(real.get(), kHostFileLimit + 1);
  if (!text) throw Error("cannot read the host file " + path + ": " + std::strerror(errno));
  if (text->size() > kHostFileLimit) throw Error("the host file " + path + " is too large");
  return std::move(*text);
}

}  // namespace

bool IsInSystemFolder(std::string_view native_path) {
  for (std::string_view folder : kNoDriveBelow) {
    if (HoldsPath(folder, native_path)) return true;
  }
  return false;
}

HostConfig ParseHostFile(const std::string& path) {
  return HostFileParser(path).Parse(ReadHostFile(path));
}

std::vector<std::string> HostFileWarnings(const std::string& path) {
  HostFileParser parser(path);
  parser.Parse(ReadHostFile(path));
  return parser.warnings();
}

}  // namespace tvx
