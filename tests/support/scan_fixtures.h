// What the scanning tests share: the shipped definitions, the test files engines know, the real
// engine library, and a job that records what a scan reports.
#pragma once

#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "base/job.h"
#include "base/text_list.h"

namespace tvx::testing {

// True when the native path names anything, a dangling link too.
bool PathExists(const std::string& native_path);

// The definition database of resources/definitions, as `tvx prepare` decrypts it.
std::string ShippedDefinitions();

// The EICAR test file, built from two halves so no source file is itself a find.
std::string Eicar();

// A zip whose one entry is marked encrypted: an engine can only say that it is.
std::string EncryptedZip();

// The real libclamav: the build's copy in the program folder, else the system's; "" when none.
std::string SystemEngineLibrary();

// A job of its own that records what it reports; `on_progress` lets a test act in the middle of
// a walk (`stop` is the job's stop button).
class RecordingJob : public JobEvents {
 public:
  void OnPhase(JobPhase phase) override { phases.push_back(phase); }
  void OnProgress(const JobProgress& progress) override;
  void OnFinding(const FindingRow& row) override;
  void OnEnded(JobEnd end, const std::string& error) override;

  std::function<void(const std::string&)> on_progress;
  std::vector<JobPhase> phases;
  TextList progress;
  std::map<std::string, std::string> findings;  // path -> name, of the files found to remove
  TextList reported_only;                       // paths found that are never acted on
  std::vector<FindingRow> acted;                // rows of what was done
  std::vector<JobEnd> ends;
  std::string error;

  std::stop_source stop;
  JobControl job{stop.get_token(), this};
};

}  // namespace tvx::testing
