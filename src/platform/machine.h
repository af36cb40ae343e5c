// The Windows view of this Linux machine: the drive table, Windows-view paths and their native
// counterparts, the special folders, the private temporary folder and the system language.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvx {

class Registry;

// GetDriveType results.
inline constexpr int DRIVE_UNKNOWN = 0;
inline constexpr int DRIVE_NO_ROOT_DIR = 1;
inline constexpr int DRIVE_REMOVABLE = 2;
inline constexpr int DRIVE_FIXED = 3;
inline constexpr int DRIVE_REMOTE = 4;
inline constexpr int DRIVE_CDROM = 5;
inline constexpr int DRIVE_RAMDISK = 6;

struct DriveInfo {
  char letter = 0;           // 'A' .. 'Z'
  int type = DRIVE_FIXED;    // DRIVE_*
  std::string native_root;   // absolute native folder without a trailing '/' ("/" for the root)
  bool needs_mount = false;  // ready only while a filesystem is mounted at native_root
  std::string device;        // the block device of a detected drive ("/dev/sdb1"), else empty
};

// What the host file says, or what detection found.
struct HostConfig {
  std::string source;             // the host file, empty when detected from the running system
  std::vector<DriveInfo> drives;  // host-file drives; empty (and computed live) when detected
  bool detect_drives = false;     // the drives follow the mount table (no host file)
  // Windows-view special folders, without a trailing '\'.
  std::string windows_folder = "C:\\Windows";
  std::string system_folder = "C:\\Windows\\System32";
  std::string program_files_folder = "C:\\Program Files";
  std::string temp_folder;    // Windows view; empty: the private native temporary folder
  std::string machine_store;  // native path of the HKLM/HKCR/HKEY_USERS database
  std::string user_store;     // native path of the HKCU database
  uint16_t language_id = 0x0409;
  std::string modprobe_dir = "/etc/modprobe.d";
  std::string udev_rules_dir = "/etc/udev/rules.d";
  std::string upload_url;
  // The root whose system folders (/usr, /etc, ...) the cleaning never changes, and dpkg's
  // database that vouches for the package files ([System] Root, PackageDatabase).
  std::string system_root = "/";
  std::string package_database = "/var/lib/dpkg";
  // The machine's ClamAV: the daemon's configuration and the database freshclam keeps.
  std::string clamd_config = "/etc/clamav/clamd.conf";
  std::string clamav_database = "/var/lib/clamav";
};

// Reads a host file; a malformed [Drives], [Folders] or [Registry] line raises tvx::Error
// naming the file and the line.
HostConfig ParseHostFile(const std::string& path);
// The configuration of the running system when no host file is given.
HostConfig DetectHost();
// The Windows language id of a locale name ("zh_CN.UTF-8" -> 0x0804); 0x0409 when unknown.
uint16_t LanguageIdFromLocale(std::string_view locale);

// A Windows-view path resolved onto the native file system.
struct ResolvedPath {
  std::string native;              // the full native path
  std::optional<DriveInfo> drive;  // the drive it lies on (none for a native path off every drive)
  std::string relative;  // the path below the drive's native root, no leading '/'; "" = root
};

class Machine {
 public:
  explicit Machine(HostConfig config);
  ~Machine();
  Machine(Machine&&) noexcept;
  Machine& operator=(Machine&&) noexcept;

  // From the host file named by TORNAVEX_HOST, else detected.
  static Machine FromEnvironment();

  const HostConfig& config() const { return config_; }

  // The drives as they are now (detected drives follow the mount table).
  std::vector<DriveInfo> Drives() const;
  std::optional<DriveInfo> Drive(char letter) const;
  // Bit 0 = A: ... bit 25 = Z:.
  uint32_t GetLogicalDrives() const;
  // "E:", "E:\" and "E" alike; DRIVE_NO_ROOT_DIR for an unmapped letter.
  int GetDriveType(std::string_view root) const;
  bool IsDriveReady(char letter) const;

  // Maps a Windows-view path ("E:\Dir\x.exe") or an absolute native path onto the native file
  // system. Components are matched exactly first, else case-insensitively (first match in
  // directory order); missing components are kept as written. U+F000+code characters map back
  // to the byte they stand for. nullopt for an unmapped drive letter, ".." that would leave the
  // drive's folder, a relative path, or a path over 32767 bytes.
  std::optional<ResolvedPath> Resolve(std::string_view path) const;
  // The native path, or an empty text when Resolve fails.
  std::string ToNative(std::string_view path) const;
  // The Windows view of a native path, through the drive whose folder is its longest prefix;
  // a path outside every drive keeps its native form. Characters Windows cannot hold in a name
  // appear as U+F000+code.
  std::string ToWindows(std::string_view native_path) const;
  // The drive whose native folder is the longest prefix of an absolute native path.
  std::optional<DriveInfo> DriveOfNative(std::string_view native_path) const;

  // Special folders in the Windows view, each with a trailing '\'.
  std::string WindowsFolder() const;
  std::string SystemFolder() const;
  std::string ProgramFilesFolder() const;
  // The temporary folder with a trailing '\' (Windows view), or its native form with a trailing
  // '/' when it lies off every drive; checked like NativeTempFolder.
  std::string TempFolder() const;
  // The native temporary folder with a trailing '/', created with mode 0700 and checked to be
  // ours (owner, mode, not a link) on every call; raises tvx::Error when it is not safe.
  // A host-file Temp folder must be a folder, not a link, not writable by others.
  std::string NativeTempFolder() const;

  uint16_t SystemDefaultLangId() const { return config_.language_id; }

  // The registry stores of this machine, opened on first use; shared by every thread.
  Registry& registry();

 private:
  struct LiveDrives;

  HostConfig config_;
  std::unique_ptr<Registry> registry_;
  std::unique_ptr<LiveDrives> live_;  // the last mount table read and the drives made from it
};

// The shared temporary folder: $TMPDIR, else /tmp; without a trailing '/'.
std::string SharedTempFolder();
// This user's stable private folder, never in a shared folder: $XDG_RUNTIME_DIR/tornavex when
// that folder is this user's own and no one else may write it, else /run/tornavex for root and
// /run/user/UID/tornavex (on the same condition) for a user; "" when there is none.
std::string StablePrivateFolder();
// The native temporary folder used when the host file names none: StablePrivateFolder(), else a
// fresh folder made with mkdtemp in SharedTempFolder() (never a name someone could make first).
// The fresh folder's name is recorded in the user's own state folder
// ($XDG_STATE_HOME/tornavex/private-temp, by default under ~/.local/state) and taken again by
// later runs while it is still the user's private folder, so that the instance lock and the
// prepared definitions stay where the next run looks; without a home each run makes its own.
// Without a trailing '/'. The caller checks it before use (EnsurePrivateFolder).
std::string PrivateTempBase();

// Windows-view <-> native name mapping of single names: `\ : * ? " < > |` and control
// characters become U+F000+code and back. A native name that already holds such a character, or
// U+F080, shows it behind a U+F080, so each Windows view stands for exactly one native name.
std::string NameToWindows(std::string_view native_name);
std::string NameToNative(std::string_view windows_name);

}  // namespace tvx
