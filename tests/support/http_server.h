// A small HTTP server on 127.0.0.1 for tests of the upload: it records every request as it came
// in and answers with a chosen status, or hangs, or drops the connection.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tvx::testing {

enum class ServerMode {
  kAnswer,      // read the whole request, then answer
  kHang,        // read the whole request, never answer (until the server ends)
  kCloseEarly,  // read the request head, then close without an answer
};

struct ServerBehaviour {
  ServerMode mode = ServerMode::kAnswer;
  std::string status_line = "HTTP/1.1 200 OK";
  std::string extra_headers;  // complete lines, each ending in "\r\n"
  std::string body = "<html>ok</html>";
};

class TestHttpServer {
 public:
  using Mode = ServerMode;
  using Behaviour = ServerBehaviour;

  // Listens on 127.0.0.1 at a port of the system's choice; serves one connection at a time.
  explicit TestHttpServer(Behaviour behaviour = {});
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" + path.
  std::string Url(std::string_view path = "/upload/Softupload.asp") const;
  // The raw bytes of each request received (head and as much of the body as arrived).
  std::vector<std::string> Requests() const;

 private:
  void Serve();
  void HandleConnection(int fd);
  // Reads more bytes into `data`; false when the peer closed, on error, or when told to stop.
  bool ReadMore(int fd, std::string& data);

  Behaviour behaviour_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// One request taken apart.
struct HttpRequest {
  std::string request_line;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
  std::string body;

  // The value of the first header of that name (ASCII case ignored); empty when absent.
  std::string Header(std::string_view name) const;
  int HeaderCount(std::string_view name) const;
};
HttpRequest ParseHttpRequest(std::string_view raw);

// One part of a multipart/form-data body.
struct FormPart {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content;
  std::string Header(std::string_view name) const;
};
// The parts of `body` for the boundary named in `content_type`; empty when it does not parse.
std::vector<FormPart> ParseMultipart(std::string_view content_type, std::string_view body);

}  // namespace tvx::testing
