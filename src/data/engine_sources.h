// The signatures beside our own: the database that freshclam keeps (/var/lib/clamav), loaded into
// an engine of its own, and the ClamAV daemon of the machine, which is handed the open file.
// Our own signatures are always loaded and asked first; these are asked only when ours find
// nothing, and a virus they find carries their name ("Win.Test.EICAR_HDB-1 [clamd]").
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "data/clamav.h"

namespace tvx {

class ClamdClient;

enum class EngineUse { kOwn, kClamd, kAuto };
enum class DatabaseUse { kOff, kOn, kAuto };

// The limits clamd.conf sets, clamd's defaults for what it leaves out.
ClamLimits ClamdLimitsFromConfig(const std::string& config_path);

// Section "Engine" of UserSettings.ini, with the places of the machine's ClamAV.
struct EngineSettings {
  EngineUse use = EngineUse::kAuto;  // "Use": own, clamd (required), auto (when it answers)
  std::string clamd_socket;          // "ClamdSocket": "" for LocalSocket of clamd.conf
  std::string clamd_config;          // clamd.conf of the machine (the host file may move it)
  // "SystemDatabase": off, on, or auto (when no daemon is used and freshclam's files are there,
  // for the faces that load it on auto).
  DatabaseUse system_database = DatabaseUse::kAuto;
  std::string system_database_folder = "/var/lib/clamav";  // "SystemDatabaseFolder"
  // Whether SystemDatabase=auto loads the database (the command line) or only notes that it is
  // there unused (the desktop program, which would keep it in memory all day).
  bool load_database_on_auto = true;
};

inline constexpr char kClamdSource[] = "clamd";
inline constexpr char kSystemDatabaseSource[] = "ClamAV database";

// "own", "clamd", "auto" (ASCII case ignored); nullopt for anything else.
std::optional<EngineUse> ParseEngineUse(std::string_view text);
// "0", "1", "auto" (also "yes", "no", "true", "false", "on", "off"); nullopt for anything else.
std::optional<DatabaseUse> ParseDatabaseUse(std::string_view text);

// True when `folder` holds the database freshclam writes (a .cvd or .cld file).
bool ClamavDatabaseInstalled(const std::string& folder);

// What the headers of freshclam's files say, without loading them: the signatures they hold
// together and the build time of the newest ("13 Dec 2026 08-12 +0000"; "" when none is there).
struct ClamavDatabaseInfo {
  uint64_t signatures = 0;
  std::string date;
};
ClamavDatabaseInfo ReadClamavDatabaseInfo(const std::string& folder);

class ExtraSources {
 public:
  // Looks for the daemon as the settings say, then loads the system database (with the engine
  // library of `library_path`, its temporary files in `temp_folder`) when the settings ask for it.
  // Never raises: what is not there is described by clamd_problem() and the system engine.
  ExtraSources(const EngineSettings& settings, const std::string& library_path,
               const std::string& temp_folder);
  ~ExtraSources();

  const EngineSettings& settings() const { return settings_; }
  // The engine over the system database; nullptr when it is not loaded.
  const TClamAV* system_engine() const { return system_.get(); }
  // How long loading the system database took.
  std::chrono::milliseconds database_load_time() const { return load_time_; }
  // freshclam's database is there and no source of ours uses it (SystemDatabase=auto in the
  // desktop program, with no daemon answering).
  bool database_unused() const { return database_unused_; }
  // The daemon the scans hand files to; nullptr when it is not used.
  const ClamdClient* clamd() const { return clamd_.get(); }
  // The socket asked and, when the daemon is wanted but not used, why.
  const std::string& clamd_socket() const { return clamd_socket_; }
  const std::string& clamd_problem() const { return clamd_problem_; }
  // Something listens at the socket but failed the trust check: never used, always an error.
  bool clamd_refused() const { return clamd_refused_; }

  // Whether any outside engine is used, and the largest file it examines.
  bool any() const { return system_ || clamd_; }
  int64_t size_limit() const;

  // Asks the system database, then the daemon, about the file open on `fd` (a regular file
  // opened by the caller). Returns `own` (our engine's clean answer) when neither finds a virus;
  // no answer (result -1) when the daemon is required (Use=clamd) and fails on the file, or the
  // process answering for it is refused.
  ScanVerdict Scan(int fd, const std::string& native_path, const ScanVerdict& own) const;

 private:
  void FindDaemon();
  void LoadDatabase(bool wanted);

  EngineSettings settings_;
  std::string library_path_;
  std::string temp_folder_;
  std::unique_ptr<TClamAV> system_;
  std::chrono::milliseconds load_time_{0};
  bool database_unused_ = false;
  std::unique_ptr<ClamdClient> clamd_;
  ClamLimits clamd_limits_;
  std::string clamd_socket_;
  std::string clamd_problem_;
  bool clamd_refused_ = false;
};

}  // namespace tvx
