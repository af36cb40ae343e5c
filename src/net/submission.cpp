/*
 * Finds suspicious files on the drives, keeps the submission page's lists and sends them as one
 * uploaded archive. DetectAutomatically adds what it finds to detected_files_ and rebuilds
 * display_lines_, while AddFiles feeds display_lines_ and submit_files_. Submit runs BeginSubmit
 * on the page's thread to copy the lists into a batch, then SendSubmitBatch, which packs the batch
 * into the temporary folder's archive and uploads it without touching the page. Last it runs
 * EndSubmit to merge the batch's detected files into submit_files_ and keep what the archive held.
 */
#include "net/submission.h"

#include "base/context.h"
#include "base/error.h"
#include "base/path_name.h"
#include "config/language.h"
#include "detect/autorun.h"
#include "detect/drive_lists.h"
#include "platform/connectivity.h"
#include "platform/machine.h"
#include "platform/native_fs.h"
#include "scan/hidden_recovery.h"

namespace tvx {

namespace {

std::string RootOf(char letter) { return std::string(1, letter) + ":\\"; }

// The archive is for this one upload: it goes whether the upload succeeded or not.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
  // An archive that was never made leaves nothing to remove.
  ~RemoveOnExit() { RemoveNativeFile(path_); }
  // A copy would remove the same file again from its own destructor.
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  std::string path_;
};

}  // namespace

DetectionChecks DriveDetectionChecks(const Machine& machine) {
  return {
      [&machine](std::string_view root) { return IsSuspiciousAutorun(machine, root); },
      [&machine](std::string_view root) { return FindDisguisedExecutables(machine, root); },
  };
}

TextList AutoDetectSuspiciousFiles(const Machine& machine, const DetectionChecks& checks) {
  std::string removable = GetRemovableDrives(machine);
  TextList found;
  // Every ready drive gets the Autorun.inf check, removable ones first, but only the removable
  // drives are searched for disguised executables below.
  for (char letter : removable + GetFixedDrives(machine)) {
    std::string root = RootOf(letter);
    if (checks.is_suspicious_autorun(root)) Append(found, GetAutorunTargets(machine, root));
  }
  for (char letter : removable) Append(found, checks.find_disguised_executables(RootOf(letter)));
  return UniqueByFileName(found);
}

TextList UniqueByFileName(const TextList& paths) {
  TextList kept;
  TextList kept_names;
  for (const std::string& path : paths) {
    std::string_view name = FileNamePart(path);
    // With "E:\a\X.EXE" kept, a later "F:\x.exe" is dropped even though it is another file.
    if (ContainsNoCase(kept_names, name)) continue;
    kept_names.emplace_back(name);
    kept.push_back(path);
  }
  return kept;
}

std::string UploadUrl(const Machine& machine) {
  const std::string& configured = machine.config().upload_url;
  return configured.empty() ? std::string(kDefaultUploadUrl) : configured;
}

void SampleSubmission::Inform(Msg message, MsgIcon icon) {
  MessageRequest request;
  request.caption = GetLangString(context_, Msg::kTitle);
  request.text = GetLangString(context_, message);
  request.icon = icon;
  context_.ui().ShowMessage(request);
}

TextList SampleSubmission::DetectAutomatically(const DetectionChecks& checks) {
  // Cleared before detecting, so a detection that finds nothing leaves the display list empty and
  // BeginSubmit then refuses to send.
  display_lines_.clear();
  TextList found = AutoDetectSuspiciousFiles(context_.machine(), checks);
  Append(detected_files_, found);
  if (found.empty()) {
    Inform(Msg::kNothingDetected, MsgIcon::kInformation);
    return found;
  }
  std::string label = GetLangString(context_, Msg::kDetectedFile);
  // The lines carry the label and an index, not the paths: three files give label0, label1,
  // label2.
  for (size_t i = 0; i < found.size(); ++i) display_lines_.push_back(label + std::to_string(i));
  return found;
}

void SampleSubmission::AddFiles(const TextList& chosen) {
  Append(display_lines_, chosen);
  Append(submit_files_, chosen);
}

SubmitOutcome SendSubmitBatch(Machine& machine, const SubmitBatch& batch,
                              const SubmitSettings& settings, JobControl* job,
                              std::vector<ArchivedFile>& archived) {
  bool connected = settings.is_connected ? settings.is_connected() : IsInternetConnected();
  if (!connected) return SubmitOutcome::kNotConnected;

  std::string archive = machine.NativeTempFolder() + std::string(kSampleArchiveName);
  // Set up before ZipFiles, so the archive is removed also when packing or the upload throws.
  RemoveOnExit remove_archive(archive);
  archived = ZipFiles(machine, batch.files, archive);
  // An empty archive would be thanked for as if samples had gone out.
  if (archived.empty()) {
    throw Error("None of the files to submit exists any more; nothing was sent.");
  }

  TUpload_Parm request;
  request.url = settings.url.empty() ? UploadUrl(machine) : settings.url;
  request.archive_path = archive;
  // The archive is read through its native path; the form's file name uses the Windows view of the
  // same temporary file.
  request.form_file_name = machine.TempFolder() + std::string(kSampleArchiveName);
  UploadSample(request, settings.limits, job);
  return SubmitOutcome::kSent;
}

std::optional<SubmitBatch> SampleSubmission::BeginSubmit() {
  // The page's list decides, even when earlier use left files to submit.
  if (display_lines_.empty()) {
    Inform(Msg::kUploadListEmpty, MsgIcon::kInformation);
    return std::nullopt;
  }
  SubmitBatch batch;
  batch.files = submit_files_;
  // After earlier submissions the detected files already sit in submit_files_, so entries repeat;
  // ZipFiles stores each file once by device and inode.
  Append(batch.files, detected_files_);
  batch.detected = detected_files_;
  return batch;
}

void SampleSubmission::EndSubmit(const SubmitBatch& batch, SubmitOutcome outcome,
                                 std::vector<ArchivedFile> archived) {
  // Without network the batch's detected files are not merged into the files to submit.
  if (outcome == SubmitOutcome::kNotConnected) {
    Inform(Msg::kNoConnection, MsgIcon::kInformation);
    return;
  }
  Append(submit_files_, batch.detected);
  // A failed send still merges the detected files but keeps the previous archived_ list.
  if (outcome != SubmitOutcome::kSent) return;
  archived_ = std::move(archived);
  Inform(Msg::kSampleSent, MsgIcon::kNone);
}

SubmitOutcome SampleSubmission::Submit(const SubmitSettings& settings, JobControl* job) {
  std::optional<SubmitBatch> batch = BeginSubmit();
  if (!batch) return SubmitOutcome::kListEmpty;
  std::vector<ArchivedFile> archived;
  SubmitOutcome outcome = SubmitOutcome::kFailed;
  try {
    outcome = SendSubmitBatch(context_.machine(), *batch, settings, job, archived);
  } catch (...) {
    // The files were taken for this submission even though it failed.
    EndSubmit(*batch, SubmitOutcome::kFailed, {});
    // EndSubmit runs first, so the lists grow even when the error reaches the caller.
    throw;
  }
  EndSubmit(*batch, outcome, std::move(archived));
  return outcome;
}

}  // namespace tvx
