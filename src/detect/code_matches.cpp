#include "detect/code_matches.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/ascii.h"
#include "base/context.h"
#include "base/job.h"
#include "data/file_code.h"
#include "detect/process_inspection.h"
#include "detect/suspect_file.h"
#include "platform/files.h"
#include "platform/process.h"

namespace tvx {

TextList ProcessesWithCodes(Context& ctx, const ProcessTable& table, const TextList& codes,
                            const TextList* names, bool full_path, JobControl* job,
                            std::vector<FileThreat>* found_files) {
  TextList wanted;
  wanted.reserve(codes.size());
  for (const std::string& code : codes) wanted.push_back(UpperCase(code));

  TextList found;
  // Many processes run the same program: its file is read once per walk.
  std::map<std::string, std::string> code_of_path;
  std::optional<FileVerdict> verdict;  // made once, at the first program judged
  for (const ProcessEntry& entry : table.Snapshot()) {
    std::string path = GetProcessPath(table, entry.pid);
    std::string code;
    if (!path.empty()) {
      auto known = code_of_path.find(path);
      if (known == code_of_path.end()) {
        known = code_of_path.emplace(path, FileCode(ctx.machine(), path)).first;
      }
      code = known->second;
    }
    if (job) {
      job->Examining(path);
      if (!path.empty()) {
        if (!verdict) verdict.emplace(ctx);
        if (std::optional<FileThreat> threat = verdict->JudgePath(path)) {
          job->ReportFound(
              threat->path, threat->name,
              threat->removable ? FindingOutcome::kDone : FindingOutcome::kReportedOnly);
          if (found_files && threat->removable) found_files->push_back(std::move(*threat));
        }
      }
    }
    if (code.empty()) continue;  // an unreadable program matches no code, not even an empty one
    for (size_t i = 0; i < wanted.size(); ++i) {
      if (wanted[i] != code) continue;
      if (names) {
        std::string name = i < names->size() ? (*names)[i] : std::string();
        found.push_back(name + "," + entry.image_name);
      } else {
        found.push_back(full_path ? path : entry.image_name);
      }
    }
  }
  return found;
}

std::optional<std::string> FileDigest(const Machine& machine, std::string_view path) {
  UniqueFd fd = OpenFileForRead(machine, path);
  if (!fd) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(),
                                                                 &EVP_MD_CTX_free);
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<char> buffer(1 << 16);
  while (true) {
    ssize_t n = read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    EVP_DigestUpdate(digest.get(), buffer.data(), static_cast<size_t>(n));
  }
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (EVP_DigestFinal_ex(digest.get(), bytes, &size) != 1) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < size; ++i) {
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0xF];
  }
  return text;
}

TextList WithDigest(const Machine& machine, const std::string& digest, const TextList& paths) {
  TextList same;
  if (digest.empty()) return same;
  for (const std::string& path : paths) {
    if (FileDigest(machine, path) == digest) same.push_back(path);
  }
  return same;
}

TextList CodeMatchesFor(const ScanState& state, std::string_view virus) {
  TextList signs;
  if (virus.empty()) return signs;
  const std::string marker = UpperCase(virus) + ",";
  for (const CodeMatch& match : state.code_matches) {
    // A containment test, as the lists have always been read: an entry of a virus "CAB" also
    // belongs to a virus "AB".
    if (UpperCase(match.virus_name + "," + match.sign).find(marker) != std::string::npos) {
      signs.push_back(match.sign);
    }
  }
  return signs;
}

}  // namespace tvx
