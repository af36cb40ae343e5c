#include "net/upload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/job.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace tvx {
namespace {

using testing::TempDir;
using testing::TestHttpServer;

// What the job was told, in order: the body's size as each report's total, and the bytes done.
class RecordedProgress : public JobEvents {
 public:
  void OnPhase(JobPhase phase) override { phases.push_back(phase); }
  void OnProgress(const JobProgress& progress) override {
    if (progress.total &&
        (totals.empty() || totals.back() != static_cast<int64_t>(*progress.total))) {
      totals.push_back(static_cast<int64_t>(*progress.total));
    }
    done_values.push_back(static_cast<int64_t>(progress.done));
    if (on_progress) on_progress();
  }

  std::vector<JobPhase> phases;
  std::vector<int64_t> totals;
  std::vector<int64_t> done_values;
  std::function<void()> on_progress;
  std::stop_source stop;
  JobControl job{stop.get_token(), this};
};

class UploadTest : public ::testing::Test {
 protected:
  TUpload_Parm Request(const TestHttpServer& server) {
    return {server.Url(), archive_, "C:\\Temp\\uploadusb.zip"};
  }
  // A second is enough for the local server. (A service that goes silent after the request is
  // still noticed only some seconds later: the client judges the speed over a few seconds.)
  UploadLimits ShortLimits() {
    UploadLimits limits;
    limits.connect_timeout = std::chrono::seconds(2);
    limits.stall_timeout = std::chrono::seconds(1);
    return limits;
  }

  TempDir temp_;
  // Binary content with every byte value, CR LF and something that looks like a boundary.
  std::string content_ = [] {
    std::string bytes = "PK\x03\x04\r\n--------------------------boundary\r\n";
    for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 7 % 256);
    return bytes;
  }();
  std::string archive_ = temp_.WriteFile("uploadusb.zip", content_);
};

TEST_F(UploadTest, PostsTheArchiveAsTheServicesFormExpectsIt) {
  TestHttpServer server;
  RecordedProgress progress;
  UploadResult result = UploadSample(Request(server), ShortLimits(), &progress.job);
  EXPECT_EQ(result.status, 200);

  ASSERT_EQ(server.Requests().size(), 1u);
  testing::HttpRequest request = testing::ParseHttpRequest(server.Requests()[0]);
  EXPECT_EQ(request.request_line, "POST /upload/Softupload.asp HTTP/1.1");
  EXPECT_EQ(request.Header("User-Agent"), "Mozilla/4.0(compatible;MSIE 6.0;Windows NT 5.2;)");
  EXPECT_EQ(request.Header("Accept"), "text/html, */*");
  EXPECT_EQ(request.HeaderCount("Accept"), 1);
  EXPECT_TRUE(request.Header("Content-Type").starts_with("multipart/form-data; boundary="));
  EXPECT_EQ(request.HeaderCount("Expect"), 0);
  EXPECT_EQ(request.HeaderCount("Authorization"), 0);

  std::vector<testing::FormPart> parts =
      testing::ParseMultipart(request.Header("Content-Type"), request.body);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].Header("Content-Disposition"),
            "form-data; name=\"upfile\"; filename=\"C:\\Temp\\uploadusb.zip\"");
  EXPECT_EQ(parts[0].Header("Content-Type"), "application/x-zip-compressed");
  EXPECT_EQ(parts[0].content, content_);

  // The bar covers exactly the body sent, moves forward only and ends full.
  EXPECT_EQ(progress.phases, std::vector<JobPhase>{JobPhase::kUpload});
  ASSERT_EQ(progress.totals.size(), 1u);
  EXPECT_EQ(progress.totals[0], static_cast<int64_t>(request.body.size()));
  EXPECT_EQ(result.bytes_sent, progress.totals[0]);
  ASSERT_FALSE(progress.done_values.empty());
  EXPECT_TRUE(std::is_sorted(progress.done_values.begin(), progress.done_values.end()));
  EXPECT_EQ(progress.done_values.back(), progress.totals[0]);
}

TEST_F(UploadTest, EveryFailureOfTheServiceRaisesTheClientsError) {
  using Mode = TestHttpServer::Mode;
  struct Case {
    const char* what;
    TestHttpServer::Behaviour behaviour;
    std::string expected_text;
  };
  const Case cases[] = {
      {"error status",
       {Mode::kAnswer, "HTTP/1.1 500 Internal Server Error", "", "oops"},
       "HTTP/1.1 500 Internal Server Error"},
      {"not found", {Mode::kAnswer, "HTTP/1.1 404 Not Found", "", ""}, "404"},
      {"redirect",
       {Mode::kAnswer, "HTTP/1.1 302 Found", "Location: http://127.0.0.1:1/elsewhere\r\n", ""},
       "http://127.0.0.1:1/elsewhere"},
      {"hangs", {Mode::kHang}, "The upload failed"},
      {"closes early", {Mode::kCloseEarly}, "The upload failed"},
  };
  for (const Case& c : cases) {
    TestHttpServer server(c.behaviour);
    auto start = std::chrono::steady_clock::now();
    try {
      UploadSample(Request(server), ShortLimits(), nullptr);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const Error& error) {
      EXPECT_NE(std::string(error.what()).find(c.expected_text), std::string::npos)
          << c.what << ": " << error.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.what;
    // A redirect is never followed: the one request is all the server saw.
    EXPECT_LE(server.Requests().size(), 1u) << c.what;
  }
}

// The job's stop aborts the transfer: an error, never an upload reported as done.
TEST_F(UploadTest, TheJobsStopAbortsTheTransfer) {
  TestHttpServer server(TestHttpServer::Behaviour{TestHttpServer::Mode::kHang});
  RecordedProgress progress;
  progress.stop.request_stop();
  try {
    UploadSample(Request(server), ShortLimits(), &progress.job);
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(), "The upload was stopped.");
  }
}

TEST_F(UploadTest, RefusesWhatIsNotAnUploadToAWebAddress) {
  TestHttpServer server;
  const TUpload_Parm requests[] = {
      {"file:///etc/passwd", archive_, ""},
      {"ftp://127.0.0.1/x", archive_, ""},
      {server.Url(), temp_ / "missing.zip", ""},
      // Nothing listens on port 1.
      {"http://127.0.0.1:1/upload/Softupload.asp", archive_, ""},
  };
  for (const TUpload_Parm& request : requests) {
    EXPECT_THROW(UploadSample(request, ShortLimits(), nullptr), Error) << request.url;
  }
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace tvx
