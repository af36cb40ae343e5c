#include "detect/code_matches.h"

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/ascii.h"
#include "base/context.h"
#include "base/job.h"
#include "data/file_code.h"
#include "data/sha256.h"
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
  Sha256 hash;
  // A file larger than any program the definitions name is not read for it.
  if (!hash.UpdateFromFd(fd.get(), kFileCodeReadLimit)) return std::nullopt;
  return hash.HexFinal();
}

TextList WithDigest(const Machine& machine, const std::string& digest, const TextList& paths) {
  TextList same;
  if (digest.empty()) return same;
  for (const std::string& path : paths) {
    // A drive holding a copy of one of the system's own programs, and naming it, would have that
    // program ended and deleted: the same bytes there are the system's, not the drive's.
    auto place = FilePlace::Open(machine, path);
    if (!place || IsInSystemFolder(place->native_path())) continue;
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
