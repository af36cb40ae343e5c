#include "net/upload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace tvx {
namespace {

using testing::TempDir;
using testing::TestHttpServer;

// What the progress receiver was told, in order.
class RecordedProgress : public UploadProgress {
 public:
  void OnSendStart(int64_t total) override { starts.push_back(total); }
  void OnSendProgress(int64_t done) override { done_values.push_back(done); }
  void OnIdle() override { ++idle_calls; }

  std::vector<int64_t> starts;
  std::vector<int64_t> done_values;
  int idle_calls = 0;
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
  UploadResult result = UploadSample(Request(server), ShortLimits(), &progress);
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
  ASSERT_EQ(progress.starts.size(), 1u);
  EXPECT_EQ(progress.starts[0], static_cast<int64_t>(request.body.size()));
  EXPECT_EQ(result.bytes_sent, progress.starts[0]);
  ASSERT_FALSE(progress.done_values.empty());
  EXPECT_TRUE(std::is_sorted(progress.done_values.begin(), progress.done_values.end()));
  EXPECT_EQ(progress.done_values.back(), progress.starts[0]);
  EXPECT_GT(progress.idle_calls, 0);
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
