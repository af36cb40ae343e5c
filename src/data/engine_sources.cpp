#include "data/engine_sources.h"

#include <clamav.h>

#include "base/ascii.h"
#include "platform/clamd_client.h"

namespace tvx {

std::optional<EngineUse> ParseEngineUse(std::string_view text) {
  std::string lower = LowerCase(std::string(text));
  if (lower == "own") return EngineUse::kOwn;
  if (lower == "clamd") return EngineUse::kClamd;
  if (lower == "auto") return EngineUse::kAuto;
  return std::nullopt;
}

ExtraSources::ExtraSources(const EngineSettings& settings, const std::string& library_path,
                           const std::string& temp_folder)
    : settings_(settings) {
  if (settings_.system_database) {
    system_ = std::make_unique<TClamAV>(library_path);
    system_->SetDBDir(settings_.system_database_folder);
    system_->SetTempDir(temp_folder);
    system_->SetActive(true);
  }
  if (settings_.use == EngineUse::kOwn) return;
  clamd_socket_ = settings_.clamd_socket.empty() ? ClamdSocketFromConfig() : settings_.clamd_socket;
  if (clamd_socket_.empty()) {
    clamd_problem_ = std::string("no LocalSocket in ") + kClamdConfig;
    return;
  }
  auto client = std::make_unique<ClamdClient>(clamd_socket_);
  if (!client->Alive()) {
    clamd_problem_ = "clamd does not answer at " + clamd_socket_;
    return;
  }
  clamd_ = std::move(client);
}

ExtraSources::~ExtraSources() = default;

ScanVerdict ExtraSources::Scan(int fd, const std::string& native_path,
                               const ScanVerdict& own) const {
  if (system_) {
    ScanVerdict verdict = system_->ScanDescriptor(fd, native_path);
    if (verdict.result == CL_VIRUS && !verdict.virus_name.empty()) {
      verdict.virus_name += std::string(" [") + kSystemDatabaseSource + "]";
      return verdict;
    }
  }
  if (clamd_) {
    ClamdVerdict answer = clamd_->ScanDescriptor(fd);
    if (answer.kind == ClamdVerdict::Kind::kVirus) {
      ScanVerdict verdict;
      verdict.result = CL_VIRUS;
      verdict.virus_name = answer.virus_name + " [" + kClamdSource + "]";
      return verdict;
    }
    // A daemon the user requires that did not answer leaves the file unchecked, not clean.
    if (answer.kind == ClamdVerdict::Kind::kError && settings_.use == EngineUse::kClamd) return {};
  }
  return own;
}

}  // namespace tvx
