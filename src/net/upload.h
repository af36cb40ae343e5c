// Posting the sample archive to the analysis service: one multipart form over HTTP(S), with the
// progress of the sending phase reported while it runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tvx {

class JobControl;

// Where the service takes samples when the host file names no [Network] UploadUrl.
inline constexpr std::string_view kDefaultUploadUrl =
    "http://upload.tornavex.example/upload/Softupload.asp";

// The request header values the service expects, exactly as its page was always called.
inline constexpr std::string_view kUploadUserAgent =
    "Mozilla/4.0(compatible;MSIE 6.0;Windows NT 5.2;)";
inline constexpr std::string_view kUploadAccept = "text/html, */*";
inline constexpr std::string_view kUploadFieldName = "upfile";
inline constexpr std::string_view kUploadContentType = "application/x-zip-compressed";

// The request of one upload.
struct TUpload_Parm {
  std::string url;             // http:// or https:// address of the upload page
  std::string archive_path;    // the native path of the archive to send
  std::string form_file_name;  // the file name the form part carries (the archive's full path
                               // as the program shows it); empty: archive_path
};

// How long a silent service is waited for.
struct UploadLimits {
  std::chrono::seconds connect_timeout{30};
  // The transfer is given up when fewer than one byte per second moved over this long.
  std::chrono::seconds stall_timeout{60};
};

struct UploadResult {
  long status = 0;         // the HTTP status of the answer (2xx)
  int64_t bytes_sent = 0;  // the size of the request body
};

// Sends the archive and reads (and discards) the answer. Raises tvx::Error with the HTTP
// client's text when the archive cannot be read, the address is not http(s), the service cannot
// be reached or goes silent, the connection breaks, or the answer is not a 2xx status
// (redirects are not followed: an upload is never sent on to another address).
// With a job: the transfer runs in its JobPhase kUpload, the body's bytes go to the job as
// progress (path: the archive, done and total in bytes; the last report has done == total), and
// the job's stop aborts the transfer (tvx::Error "The upload was stopped."). A step of a job.
UploadResult UploadSample(const TUpload_Parm& request, const UploadLimits& limits, JobControl* job);

}  // namespace tvx
