// The signatures beside our own: the database that freshclam keeps (/var/lib/clamav), loaded into
// an engine of its own, and the ClamAV daemon of the machine, which is handed the open file.
// Our own signatures are always loaded and asked first; these are asked only when ours find
// nothing, and a virus they find carries their name ("Win.Test.EICAR_HDB-1 [clamd]").
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "data/clamav.h"

namespace tvx {

class ClamdClient;

enum class EngineUse { kOwn, kClamd, kAuto };

// Section "Engine" of UserSettings.ini.
struct EngineSettings {
  EngineUse use = EngineUse::kOwn;  // "Use": own, clamd (required), auto (when it answers)
  std::string clamd_socket;         // "ClamdSocket": "" for LocalSocket of clamd.conf
  bool system_database = false;     // "SystemDatabase": load the folder below beside ours
  std::string system_database_folder = "/var/lib/clamav";  // "SystemDatabaseFolder"
};

inline constexpr char kClamdSource[] = "clamd";
inline constexpr char kSystemDatabaseSource[] = "ClamAV database";

// "own", "clamd", "auto" (ASCII case ignored); nullopt for anything else.
std::optional<EngineUse> ParseEngineUse(std::string_view text);

class ExtraSources {
 public:
  // Loads the system database (with the engine library of `library_path`, its temporary files in
  // `temp_folder`) and looks for the daemon as the settings say. Never raises: what is not there
  // is described by clamd_problem() and the system engine's counts.
  ExtraSources(const EngineSettings& settings, const std::string& library_path,
               const std::string& temp_folder);
  ~ExtraSources();

  const EngineSettings& settings() const { return settings_; }
  // The engine over the system database; nullptr when the setting is off.
  const TClamAV* system_engine() const { return system_.get(); }
  // The daemon the scans hand files to; nullptr when it is not used.
  const ClamdClient* clamd() const { return clamd_.get(); }
  // The socket asked and, when the daemon is wanted but not used, why.
  const std::string& clamd_socket() const { return clamd_socket_; }
  const std::string& clamd_problem() const { return clamd_problem_; }

  // Asks the system database, then the daemon, about the file open on `fd` (a regular file
  // opened by the caller). Returns `own` (our engine's clean answer) when neither finds a virus;
  // no answer (result -1) when the daemon is required (Use=clamd) and fails on the file.
  ScanVerdict Scan(int fd, const std::string& native_path, const ScanVerdict& own) const;

 private:
  EngineSettings settings_;
  std::unique_ptr<TClamAV> system_;
  std::unique_ptr<ClamdClient> clamd_;
  std::string clamd_socket_;
  std::string clamd_problem_;
};

}  // namespace tvx
