// Sending suspicious files to the analysis service: automatic detection of what a scan leaves
// behind on the drives, the submission lists of one run, and the page's three commands
// (detect, add by hand, submit), which pack the files into one archive and upload it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_list.h"
#include "base/ui.h"
#include "config/messages.h"
#include "net/sample_archive.h"
#include "net/upload.h"

namespace tvx {

class Context;
class JobControl;
class Machine;

// The questions automatic detection asks of a drive root ("E:\").
struct DetectionChecks {
  // The root holds an Autorun.inf without the markers of a harmless one.
  std::function<bool(std::string_view root)> is_suspicious_autorun;
  // Root executables named like a hidden folder beside them.
  std::function<TextList(std::string_view root)> find_disguised_executables;
};

// The checks as the drive scan and the hidden-file recovery make them.
DetectionChecks DriveDetectionChecks(const Machine& machine);

// The suspicious files of the ready drives: the targets of every suspicious Autorun.inf (the
// removable drives first, then the fixed ones, each followed by its Autorun.inf), then the
// disguised executables of the removable drives; each file name once (UniqueByFileName).
TextList AutoDetectSuspiciousFiles(const Machine& machine, const DetectionChecks& checks);

// The first entry, and each later one whose file name (after the last '\' or '/', ASCII case
// ignored) differs from those of all entries kept so far; order kept.
TextList UniqueByFileName(const TextList& paths);

// The upload address: the host file's [Network] UploadUrl, else kDefaultUploadUrl.
std::string UploadUrl(const Machine& machine);

struct SubmitSettings {
  std::string url;  // empty: UploadUrl(machine)
  UploadLimits limits;
  std::function<bool()> is_connected;  // empty: IsInternetConnected
};

enum class SubmitOutcome {
  kListEmpty,     // nothing on the page's list: message 15
  kNotConnected,  // no network: message 20
  kSent,          // uploaded: message 5
  kFailed,        // the archive or the upload failed (the error goes to the error box)
};

// One submission's files, taken on the page's thread so that the sending can run on another.
struct SubmitBatch {
  TextList files;     // what to pack: the files to submit, then the detected files
  TextList detected;  // the detected files as they were when the submission began
};

// The sending half of a submission, safe on any thread: shows nothing and touches no page.
// kNotConnected without network (nothing packed); otherwise packs the batch's files into the
// temporary folder's archive, uploads it and removes it again, and returns kSent with what the
// archive held in `archived`. Raises tvx::Error as SampleSubmission::Submit does.
SubmitOutcome SendSubmitBatch(Machine& machine, const SubmitBatch& batch,
                              const SubmitSettings& settings, JobControl* job,
                              std::vector<ArchivedFile>& archived);

// The submission page of one run. Its lists only grow until the program ends: every detection
// adds what it found to the detected files, every submission adds all detected files to the
// files to submit once more. The archive holds each existing file once all the same.
class SampleSubmission {
 public:
  explicit SampleSubmission(Context& context) : context_(context) {}

  // "Detect automatically": the display list is replaced by one line per file found (message 81
  // and its index); message 21 when nothing was found. Returns what was found.
  TextList DetectAutomatically(const DetectionChecks& checks);
  // "Add by hand": the chosen paths go to the display list and to the files to submit.
  void AddFiles(const TextList& chosen);
  // "Submit": packs the files to submit into the temporary folder's archive, uploads it and
  // removes it again; message 5 only once the service has accepted the upload. Raises tvx::Error
  // when the archive cannot be written, none of the files exists any more, or the upload fails.
  // With a job, the upload's progress goes to it and its stop aborts the upload.
  SubmitOutcome Submit(const SubmitSettings& settings, JobControl* job);

  // Submit in two halves around SendSubmitBatch, for a page that sends on a worker thread.
  // BeginSubmit: message 15 and nullopt when the list is empty, else the batch to send.
  std::optional<SubmitBatch> BeginSubmit();
  // EndSubmit, with the outcome of the send: the files to submit grow by the batch's detected
  // files (unless there was no network), then message 20 or 5 as Submit shows them.
  void EndSubmit(const SubmitBatch& batch, SubmitOutcome outcome,
                 std::vector<ArchivedFile> archived);

  const TextList& detected_files() const { return detected_files_; }
  const TextList& submit_files() const { return submit_files_; }
  const TextList& display_lines() const { return display_lines_; }
  // What the last submission's archive held.
  const std::vector<ArchivedFile>& archived() const { return archived_; }

 private:
  void Inform(Msg message, MsgIcon icon);

  Context& context_;
  TextList detected_files_;
  TextList submit_files_;
  TextList display_lines_;
  std::vector<ArchivedFile> archived_;
};

}  // namespace tvx
