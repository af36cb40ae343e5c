/*
 * Posts one sample archive to the analysis service as a multipart form through libcurl, with every
 * libcurl object held by a unique_ptr so each error path frees it. UploadSample builds the form
 * and headers, sets the options, and runs one blocking curl_easy_perform. The callbacks share a
 * Transfer on UploadSample's stack: the header callback keeps the status line, and the progress
 * callback forwards sent bytes to the job and turns a stop request or a thrown exception into an
 * abort. After the transfer, outcomes are raised in a fixed order (receiver exception, stop,
 * libcurl error, non-2xx status), and then a last progress report makes done equal total.
 */
#include "net/upload.h"

#include <curl/curl.h>

#include <exception>
#include <memory>

#include "base/error.h"
#include "base/job.h"

namespace tvx {

namespace {

// Deleters for the three libcurl handle types. In UploadSample the header list and form are
// declared after the easy handle, so they are destroyed before the handle they were built for.
struct CurlCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct MimeFree {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;
using MimeHandle = std::unique_ptr<curl_mime, MimeFree>;
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

// What the callbacks of one transfer share.
struct Transfer {
  // Null when the upload runs outside a job; ReportProgress then does nothing.
  JobControl* job = nullptr;
  std::string path;  // the archive, as the progress names it
  // The body size: the first positive upload total libcurl reports, or the bytes sent when no
  // report ever came.
  int64_t total = 0;
  // A stop and a receiver exception both end curl_easy_perform with an error code, so this flag
  // and `failure` tell UploadSample which one it was.
  bool send_started = false;
  bool stopped = false;
  // Set once the whole body is out: from then on reading the answer no longer moves the bar.
  bool send_done = false;
  // The last "HTTP/" header line seen, so with an interim answer before the final one, the final
  // status line wins.
  std::string status_line;
  // An exception of the event receiver, carried past libcurl's C frames.
  std::exception_ptr failure;
};

// Returning the full count accepts the answer body; a smaller count would make libcurl fail the
// transfer with a write error.
size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

size_t KeepStatusLine(char* data, size_t size, size_t count, void* userdata) {
  auto* transfer = static_cast<Transfer*>(userdata);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    transfer->status_line = std::string(line);
  }
  return size * count;
}

void SendProgress(const Transfer& transfer, int64_t done) {
  transfer.job->events().OnProgress(JobProgress{JobPhase::kUpload, transfer.path,
                                                static_cast<uint64_t>(done),
                                                static_cast<uint64_t>(transfer.total)});
}

// libcurl's transfer-info callback: the download counters are ignored, and any nonzero return
// aborts the transfer.
int ReportProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t upload_total,
                   curl_off_t upload_now) {
  auto* transfer = static_cast<Transfer*>(userdata);
  if (transfer->job == nullptr) return 0;
  if (transfer->job->stop_requested()) {
    transfer->stopped = true;
    return 1;  // aborts the transfer
  }
  try {
    // upload_total stays 0 until libcurl knows the body size, so reporting starts with the first
    // positive total. With a total of 1000 and calls at 0, 400 and 1000, the job sees 0/1000,
    // 400/1000 and 1000/1000; the calls made while the answer is read report nothing.
    if (!transfer->send_started && upload_total > 0) {
      transfer->send_started = true;
      transfer->total = upload_total;
    }
    if (transfer->send_started && !transfer->send_done) {
      SendProgress(*transfer, upload_now);
      transfer->send_done = upload_now >= upload_total;
    }
  } catch (...) {
    // The exception cannot unwind through libcurl's C frames, so it is kept here and rethrown once
    // curl_easy_perform has returned.
    transfer->failure = std::current_exception();
    return 1;  // aborts the transfer
  }
  return 0;
}

[[noreturn]] void Fail(const std::string& detail) { throw Error("The upload failed: " + detail); }

void Check(CURLcode code, const char* what) {
  if (code != CURLE_OK) Fail(std::string(what) + ": " + curl_easy_strerror(code));
}

}  // namespace

UploadResult UploadSample(const TUpload_Parm& request, const UploadLimits& limits,
                          JobControl* job) {
  CurlHandle curl(curl_easy_init());
  if (!curl) Fail("the HTTP client could not be started");
  CURL* handle = curl.get();

  MimeHandle form(curl_mime_init(handle));
  curl_mimepart* part = form ? curl_mime_addpart(form.get()) : nullptr;
  if (part == nullptr) Fail("the request could not be prepared");
  Check(curl_mime_name(part, std::string(kUploadFieldName).c_str()), "the form");
  // A nonzero result here is reported as an unreadable archive rather than as a form error.
  if (curl_mime_filedata(part, request.archive_path.c_str()) != CURLE_OK) {
    Fail("cannot read the archive " + request.archive_path);
  }
  // A reference into `request`, which outlives every use made of it here.
  const std::string& file_name =
      request.form_file_name.empty() ? request.archive_path : request.form_file_name;
  Check(curl_mime_filename(part, file_name.c_str()), "the form");
  Check(curl_mime_type(part, std::string(kUploadContentType).c_str()), "the form");

  // The service expects the body at once: no "Expect: 100-continue" round trip.
  std::string accept = "Accept: " + std::string(kUploadAccept);
  // curl_slist_append returns null when it fails. The second append returns the head that
  // `headers` already owns, so `more` is only checked and never freed. "Expect:" with no value
  // removes that header from the request.
  HeaderList headers(curl_slist_append(nullptr, accept.c_str()));
  curl_slist* more = headers ? curl_slist_append(headers.get(), "Expect:") : nullptr;
  if (more == nullptr) Fail("the request could not be prepared");

  Transfer transfer;
  transfer.job = job;
  transfer.path = request.archive_path;
  // The phase is entered before any progress event, so each report belongs to kUpload.
  if (job != nullptr) job->EnterPhase(JobPhase::kUpload);
  // libcurl fills this only when a transfer fails. Zeroing it first lets an empty first byte mean
  // that nothing was written.
  char error_text[CURL_ERROR_SIZE] = {};
  // A string_view need not end in a NUL, so the constants are copied into std::string to get a C
  // string.
  std::string user_agent(kUploadUserAgent);

  Check(curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str()), "the address");
  // Only the web: an address of another scheme (file:, ftp:, ...) is refused.
  Check(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"), "the address");
  // A sample is never sent on to an address the service names.
  Check(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L), "the request");
  Check(curl_easy_setopt(handle, CURLOPT_USERAGENT, user_agent.c_str()), "the request");
  Check(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()), "the request");
  Check(curl_easy_setopt(handle, CURLOPT_MIMEPOST, form.get()), "the request");
  // Keeps libcurl from using signals for its timeouts, which a program with threads needs.
  Check(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L), "the request");
  Check(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT,
                         static_cast<long>(limits.connect_timeout.count())),
        "the request");
  // Together with LOW_SPEED_TIME: under 1 byte per second for stall_timeout seconds (60 by
  // default) aborts the transfer.
  Check(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L), "the request");
  Check(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(limits.stall_timeout.count())),
        "the request");
  Check(curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text), "the request");
  Check(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, DiscardBody), "the request");
  Check(curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, KeepStatusLine), "the request");
  Check(curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer), "the request");
  Check(curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, ReportProgress), "the request");
  Check(curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer), "the request");
  // Without this, libcurl never calls ReportProgress.
  Check(curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L), "the request");

  CURLcode code = curl_easy_perform(handle);
  // The receiver's own exception comes first, then the stop; only after that is the libcurl code
  // taken as a network failure.
  if (transfer.failure) std::rethrow_exception(transfer.failure);
  if (transfer.stopped) throw Error("The upload was stopped.");
  if (code != CURLE_OK) Fail(error_text[0] != '\0' ? error_text : curl_easy_strerror(code));

  UploadResult result;
  // The getinfo results are not checked. A status that cannot be read stays 0 and falls into the
  // non-2xx branch below.
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
  curl_off_t sent = 0;
  curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &sent);
  result.bytes_sent = sent;
  // Redirects are not followed, so a 3xx answer also ends here. REDIRECT_URL names the address
  // libcurl would have gone on to.
  if (result.status < 200 || result.status > 299) {
    std::string answer = transfer.status_line.empty()
                             ? "HTTP status " + std::to_string(result.status)
                             : transfer.status_line;
    char* location = nullptr;
    curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
    if (location != nullptr) answer += " (sent on to " + std::string(location) + ", not followed)";
    Fail("the service answered " + answer);
  }
  // The last report of a fast transfer may come before the last bytes are counted.
  if (job != nullptr && !transfer.send_done) {
    if (!transfer.send_started) transfer.total = sent;
    SendProgress(transfer, sent);
  }
  return result;
}

}  // namespace tvx
