/*
 * Holds the engines asked beside our own signatures. It parses the Engine settings words, reads
 * clamd.conf limits and the headers of freshclam's files, and defines ExtraSources. The
 * ExtraSources constructor looks for the daemon first, unless Use=own, and then loads the system
 * database as the settings say. The auto case depends on that order, because it checks whether a
 * daemon was found. clamd_ is set only when the probe answers, and system_ only when
 * LoadDatabase(true) runs. Scan reads both and otherwise returns the caller's own verdict.
 */
#include "data/engine_sources.h"

#include <clamav.h>

#include <algorithm>

#include "base/ascii.h"
#include "platform/clamd_client.h"
#include "platform/fd.h"
#include "platform/native_fs.h"

namespace tvx {

std::optional<EngineUse> ParseEngineUse(std::string_view text) {
  std::string lower = LowerCase(std::string(text));
  if (lower == "own") return EngineUse::kOwn;
  if (lower == "clamd") return EngineUse::kClamd;
  if (lower == "auto") return EngineUse::kAuto;
  return std::nullopt;
}

std::optional<DatabaseUse> ParseDatabaseUse(std::string_view text) {
  std::string lower = LowerCase(std::string(text));
  if (lower == "auto") return DatabaseUse::kAuto;
  // Matching is exact after lower-casing: "Yes" is accepted, " yes" with a space is not.
  if (lower == "1" || lower == "yes" || lower == "true" || lower == "on") return DatabaseUse::kOn;
  if (lower == "0" || lower == "no" || lower == "false" || lower == "off") return DatabaseUse::kOff;
  return std::nullopt;
}

ClamLimits ClamdLimitsFromConfig(const std::string& config_path) {
  ClamLimits limits;
  auto read = [&](const char* key, int64_t& value) {
    // clamd reads 0 as "no limit"; a value it would refuse leaves its default.
    if (std::optional<int64_t> set = ParseClamdSize(ClamdConfigValue(config_path, key))) {
      // A configured 0 becomes INT64_MAX, so size_limit's maximum treats it as unbounded. For
      // example, "MaxFileSize 0" gives INT64_MAX.
      value = *set == 0 ? INT64_MAX : *set;
    }
  };
  read("MaxFileSize", limits.max_file_size);
  read("MaxScanSize", limits.max_scan_size);
  read("MaxRecursion", limits.max_recursion);
  read("MaxFiles", limits.max_files);
  return limits;
}

bool ClamavDatabaseInstalled(const std::string& folder) {
  // A folder that cannot be listed counts as empty, so the result is false.
  std::vector<std::string> names = ListNativeFolder(folder).value_or(std::vector<std::string>{});
  return std::any_of(names.begin(), names.end(), [](const std::string& name) {
    return name.ends_with(".cvd") || name.ends_with(".cld");
  });
}

ClamavDatabaseInfo ReadClamavDatabaseInfo(const std::string& folder) {
  constexpr size_t kHeaderSize = 512;
  ClamavDatabaseInfo info;
  uint64_t newest = 0;
  for (const std::string& name : ListNativeFolder(folder).value_or(std::vector<std::string>{})) {
    if (!name.ends_with(".cvd") && !name.ends_with(".cld")) continue;
    UniqueFd fd = OpenRegularForRead(folder + "/" + name);
    if (!fd) continue;
    std::string header(kHeaderSize, '\0');
    // Reads the first 512 bytes at offset 0. A shorter file keeps only what was read.
    int64_t n = ReadAt(fd.get(), header.data(), header.size(), 0);
    if (n <= 0) continue;
    header.resize(static_cast<size_t>(n));
    // "ClamAV-VDB:build time:version:signatures:level:md5:signature:builder:seconds", padded.
    if (!header.starts_with("ClamAV-VDB:")) continue;
    std::vector<std::string> fields;
    size_t start = 0;
    // Collects at most the first four colon-separated fields. For
    // "ClamAV-VDB:<time>:27000:8000000:..." they are "ClamAV-VDB", the build time, "27000"
    // (version) and "8000000" (signatures).
    for (size_t colon; (colon = header.find(':', start)) != std::string::npos && fields.size() < 4;
         start = colon + 1) {
      fields.push_back(header.substr(start, colon - start));
    }
    if (fields.size() < 4) continue;
    auto number = [](const std::string& text) -> std::optional<uint64_t> {
      // Allowing at most 18 digits keeps the value below 10^18, so stoull cannot go out of range
      // and throw.
      if (text.empty() || text.size() > 18 ||
          text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
      }
      return std::stoull(text);
    };
    std::optional<uint64_t> version = number(fields[2]);
    std::optional<uint64_t> signatures = number(fields[3]);
    if (!version || !signatures) continue;
    info.signatures += *signatures;
    // With >=, the file listed later wins the date on an equal version. Files whose header fails
    // to parse add neither signatures nor a date.
    if (*version >= newest) {
      newest = *version;
      info.date = fields[1];
    }
  }
  return info;
}

ExtraSources::ExtraSources(const EngineSettings& settings, const std::string& library_path,
                           const std::string& temp_folder)
    : settings_(settings), library_path_(library_path), temp_folder_(temp_folder) {
  // The config path must be set before FindDaemon, which reads the socket and trust settings from
  // it.
  if (settings_.clamd_config.empty()) settings_.clamd_config = kClamdConfig;
  if (settings_.use != EngineUse::kOwn) FindDaemon();
  switch (settings_.system_database) {
    case DatabaseUse::kOff:
      break;
    case DatabaseUse::kOn:
      LoadDatabase(true);
      break;
    case DatabaseUse::kAuto:
      // A daemon that answers has the same database loaded already.
      if (!clamd_ && ClamavDatabaseInstalled(settings_.system_database_folder)) {
        LoadDatabase(settings_.load_database_on_auto);
      }
      break;
  }
}

ExtraSources::~ExtraSources() = default;

void ExtraSources::FindDaemon() {
  // An explicit ClamdSocket setting overrides LocalSocket from clamd.conf.
  clamd_socket_ = settings_.clamd_socket.empty() ? ClamdSocketFromConfig(settings_.clamd_config)
                                                 : settings_.clamd_socket;
  if (clamd_socket_.empty()) {
    clamd_problem_ = "no LocalSocket in " + settings_.clamd_config;
    return;
  }
  auto client =
      std::make_unique<ClamdClient>(clamd_socket_, ClamdTrustFromConfig(settings_.clamd_config));
  ClamdProbe probe = client->Probe();
  if (probe.state != ClamdProbe::State::kAnswers) {
    clamd_problem_ = probe.problem;
    // A refusal is kept apart from other failures because Scan and callers treat a refused process
    // as an error even under auto.
    clamd_refused_ = probe.state == ClamdProbe::State::kRefused;
    return;
  }
  // The client and its limits are kept only when the probe answers. Otherwise clamd_ stays null
  // and Scan skips the daemon.
  clamd_limits_ = ClamdLimitsFromConfig(settings_.clamd_config);
  clamd_ = std::move(client);
}

void ExtraSources::LoadDatabase(bool wanted) {
  if (!wanted) {
    // Only the auto path passes false, and it does so only after finding freshclam's files with no
    // daemon answering.
    database_unused_ = true;
    return;
  }
  auto started = std::chrono::steady_clock::now();
  system_ = std::make_unique<TClamAV>(library_path_);
  system_->SetDBDir(settings_.system_database_folder);
  system_->SetTempDir(temp_folder_);
  // The system engine gets default ClamLimits, not the daemon's configured ones.
  system_->UseClamscanDefaults(ClamLimits{});
  system_->SetActive(true);
  load_time_ = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
}

int64_t ExtraSources::size_limit() const {
  int64_t limit = 0;
  // Gives the larger limit of the engines in use, or 0 when neither is loaded.
  if (system_) limit = std::max(limit, system_->clam_limits().max_file_size);
  if (clamd_) limit = std::max(limit, clamd_limits_.max_file_size);
  return limit;
}

ScanVerdict ExtraSources::Scan(int fd, const std::string& native_path,
                               const ScanVerdict& own) const {
  if (system_) {
    ScanVerdict verdict = system_->ScanDescriptor(fd, native_path);
    // A virus report is returned only when it carries a name, which is then tagged with its
    // source.
    if (verdict.result == CL_VIRUS && !verdict.virus_name.empty()) {
      verdict.virus_name += std::string(" [") + kSystemDatabaseSource + "]";
      return verdict;
    }
    // A file the database engine could not read has no verdict from it.
    if (!verdict.answered()) return {};
  }
  if (clamd_) {
    ClamdVerdict answer = clamd_->ScanDescriptor(fd);
    if (answer.kind == ClamdVerdict::Kind::kVirus) {
      ScanVerdict verdict;
      verdict.result = CL_VIRUS;
      verdict.virus_name = answer.virus_name + " [" + kClamdSource + "]";
      return verdict;
    }
    // A daemon the user requires that did not answer, or a process that is no longer one we
    // trust, leaves the file unchecked, not clean.
    if (answer.kind == ClamdVerdict::Kind::kError &&
        (settings_.use == EngineUse::kClamd || answer.refused)) {
      return {};
    }
  }
  return own;
}

}  // namespace tvx
