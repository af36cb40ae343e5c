// Posting the sample archive to the analysis service: one multipart form over HTTP(S), with the
// progress of the sending phase reported while it runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tvx {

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

// Receives the transfer progress on the caller's thread, during the call.
class UploadProgress {
 public:
  virtual ~UploadProgress() = default;
  // The request body starts going out: `total` bytes (the bar's range becomes 0..total).
  virtual void OnSendStart(int64_t total) = 0;
  // `done` bytes of the body have been sent; the last report has done == total.
  virtual void OnSendProgress(int64_t done) = 0;
  // After every report of the HTTP client, also while the answer is read: pending events of the
  // user interface may run here.
  virtual void OnIdle() = 0;
};

struct UploadResult {
  long status = 0;         // the HTTP status of the answer (2xx)
  int64_t bytes_sent = 0;  // the size of the request body
};

// Sends the archive and reads (and discards) the answer. Raises tvx::Error with the HTTP
// client's text when the archive cannot be read, the address is not http(s), the service cannot
// be reached or goes silent, the connection breaks, or the answer is not a 2xx status
// (redirects are not followed: an upload is never sent on to another address).
UploadResult UploadSample(const TUpload_Parm& request, const UploadLimits& limits,
                          UploadProgress* progress);

}  // namespace tvx
