/*
 * Runs a one-thread HTTP server on loopback for tests. The constructor binds an ephemeral port and
 * starts Serve, which accepts one connection at a time and hands it to HandleConnection; that
 * reads the head and, by Content-Length, the body, records the raw bytes under the mutex, then
 * answers, hangs or closes as the behaviour says. A pipe is polled alongside every socket so the
 * destructor can stop the thread even mid-request. ParseHttpRequest and ParseMultipart take
 * recorded bytes apart for assertions.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "base/ascii.h"

namespace tvx::testing {

namespace {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// "Name: value" lines up to the end of `head` (CR LF separated).
HeaderList ParseHeaderLines(std::string_view head) {
  // Lines without a colon are skipped; only spaces after the colon are trimmed, and names keep
  // their case, so "Host:  a" gives ("Host", "a").
  HeaderList headers;
  size_t pos = 0;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(pos, end - pos);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    // Steps over the CR LF; after the last line pos passes the end and the loop stops.
    pos = end + 2;
  }
  return headers;
}

// The first match wins; an absent header gives an empty string.
std::string FindHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (EqualsNoCase(key, name)) return value;
  }
  return {};
}

}  // namespace

TestHttpServer::TestHttpServer(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0 || pipe2(wake_pipe_, O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot create the test server's socket");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname then reads back into port_.
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listen_fd_, 8) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // Started last, once every descriptor Serve uses exists.
  thread_ = std::thread([this] { Serve(); });
}

TestHttpServer::~TestHttpServer() {
  char byte = 0;
  (void)!write(wake_pipe_[1], &byte, 1);
  if (thread_.joinable()) thread_.join();
  close(listen_fd_);
  close(wake_pipe_[0]);
  close(wake_pipe_[1]);
}

std::string TestHttpServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> TestHttpServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TestHttpServer::Serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    // A failed poll is retried; a readable wake pipe ends the loop before any further accept.
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    int connection = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    HandleConnection(connection);
    close(connection);
  }
}

bool TestHttpServer::ReadMore(int fd, std::string& data) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
  // Waits without a timeout for data or the wake pipe; the pipe is never drained, so once written
  // every later call returns false at once.
  if (poll(fds, 2, -1) <= 0 || fds[1].revents != 0) return false;
  char buffer[65536];
  ssize_t count = read(fd, buffer, sizeof(buffer));
  if (count <= 0) return false;
  data.append(buffer, static_cast<size_t>(count));
  return true;
}

void TestHttpServer::HandleConnection(int fd) {
  std::string data;
  size_t head_end;
  // Reads until the blank line ending the head; if the peer closes first, the partial bytes are
  // still recorded.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (!ReadMore(fd, data)) break;
  }
  bool complete = head_end != std::string::npos;
  if (complete && behaviour_.mode != Mode::kCloseEarly) {
    HeaderList headers = ParseHeaderLines(std::string_view(data).substr(0, head_end));
    // An empty or non-numeric value parses as 0, giving no body. With head_end 100 and
    // Content-Length 20, reading goes on until 124 bytes arrived.
    size_t body_length = std::strtoul(FindHeader(headers, "Content-Length").c_str(), nullptr, 10);
    while (data.size() < head_end + 4 + body_length && complete) complete = ReadMore(fd, data);
  }
  {
    std::lock_guard lock(mutex_);
    // Recorded before any answer, so Requests shows it in hang and close-early modes too.
    requests_.push_back(data);
  }
  if (!complete || behaviour_.mode == Mode::kCloseEarly) return;
  if (behaviour_.mode == Mode::kHang) {
    std::string ignored;
    // Keeps reading and discarding until the peer closes or the server stops, sending nothing.
    while (ReadMore(fd, ignored)) {
    }
    return;
  }
  // extra_headers must end each line in CR LF; the lone CR LF after them ends the head.
  std::string answer = behaviour_.status_line + "\r\nContent-Type: text/html\r\nContent-Length: " +
                       std::to_string(behaviour_.body.size()) + "\r\nConnection: close\r\n" +
                       behaviour_.extra_headers + "\r\n" + behaviour_.body;
  (void)!write(fd, answer.data(), answer.size());
}

std::string HttpRequest::Header(std::string_view name) const { return FindHeader(headers, name); }

int HttpRequest::HeaderCount(std::string_view name) const {
  int count = 0;
  for (const auto& header : headers) count += EqualsNoCase(header.first, name) ? 1 : 0;
  return count;
}

// Without CR LF CR LF the whole input is head and the body stays empty; without any CR LF the
// whole head is the request line.
HttpRequest ParseHttpRequest(std::string_view raw) {
  HttpRequest request;
  size_t head_end = raw.find("\r\n\r\n");
  std::string_view head = raw.substr(0, head_end);
  size_t line_end = head.find("\r\n");
  request.request_line = std::string(head.substr(0, line_end));
  if (line_end != std::string_view::npos)
    request.headers = ParseHeaderLines(head.substr(line_end + 2));
  if (head_end != std::string_view::npos) request.body = std::string(raw.substr(head_end + 4));
  return request;
}

std::string FormPart::Header(std::string_view name) const { return FindHeader(headers, name); }

std::vector<FormPart> ParseMultipart(std::string_view content_type, std::string_view body) {
  std::vector<FormPart> parts;
  size_t at = content_type.find("boundary=");
  if (at == std::string_view::npos) return parts;
  // The delimiter is "--" followed by everything after "boundary=".
  std::string delimiter = "--" + std::string(content_type.substr(at + 9));
  size_t pos = body.find(delimiter);
  while (pos != std::string_view::npos) {
    pos += delimiter.size();
    // After a delimiter, "--" ends with the parts found so far, CR LF starts a part, anything else
    // makes the body malformed.
    if (body.substr(pos, 2) == "--") return parts;  // the closing delimiter
    if (body.substr(pos, 2) != "\r\n") return {};
    pos += 2;
    // A part ends at the CR LF before the next delimiter; that CR LF belongs to the delimiter, not
    // to the content.
    size_t next = body.find("\r\n" + delimiter, pos);
    if (next == std::string_view::npos) return {};
    std::string_view part = body.substr(pos, next - pos);
    size_t head_end = part.find("\r\n\r\n");
    if (head_end == std::string_view::npos) return {};
    parts.push_back(
        {ParseHeaderLines(part.substr(0, head_end)), std::string(part.substr(head_end + 4))});
    // Leaves pos at the next delimiter itself.
    pos = next + 2;
  }
  // Reached only when no closing delimiter was found, so such a body counts as malformed.
  return {};
}

}  // namespace tvx::testing
