#include "platform/clamd_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "platform/fd.h"
#include "support/temp_dir.h"

namespace tvx {
namespace {

using testing::TempDir;

TEST(ClamdClientTest, ReadsTheDaemonsReplies) {
  struct Case {
    const char* reply;
    ClamdVerdict::Kind kind;
    const char* virus;
  };
  const Case cases[] = {
      {"fd[7]: OK", ClamdVerdict::Kind::kClean, ""},
      {"fd[7]: Win.Test.EICAR_HDB-1 FOUND", ClamdVerdict::Kind::kVirus, "Win.Test.EICAR_HDB-1"},
      {"fd[12]: Tvx.Marker.UNOFFICIAL FOUND\n", ClamdVerdict::Kind::kVirus,
       "Tvx.Marker.UNOFFICIAL"},
      {"fd[7]: lstat() failed: No such file or directory. ERROR", ClamdVerdict::Kind::kError, ""},
      {"fd[7]:  FOUND", ClamdVerdict::Kind::kError, ""},  // no name is no finding
      {"UNKNOWN COMMAND", ClamdVerdict::Kind::kError, ""},
      {"", ClamdVerdict::Kind::kError, ""},
  };
  for (const Case& c : cases) {
    ClamdVerdict verdict = ParseClamdReply(c.reply);
    EXPECT_EQ(verdict.kind, c.kind) << c.reply;
    EXPECT_EQ(verdict.virus_name, c.virus) << c.reply;
    if (c.kind == ClamdVerdict::Kind::kError) {
      EXPECT_FALSE(verdict.error.empty()) << c.reply;
    }
  }
}

TEST(ClamdClientTest, FindsTheSocketInTheDaemonsConfiguration) {
  TempDir temp;
  std::string config = temp.WriteFile("clamd.conf",
                                      "# LocalSocket /commented/out\n"
                                      "LocalSocketGroup clamav\n"
                                      "LocalSocket /old/clamd.ctl\n"
                                      "  LocalSocket   \"/run/clamav/clamd.ctl\"  \r\n"
                                      "FixStaleSocket true\n");
  EXPECT_EQ(ClamdSocketFromConfig(config), "/run/clamav/clamd.ctl");
  EXPECT_EQ(ClamdSocketFromConfig(temp.WriteFile("tcp.conf", "TCPSocket 3310\n")), "");
  EXPECT_EQ(ClamdSocketFromConfig(temp / "missing.conf"), "");
}

// A stand-in daemon for one connection: it takes the command and the passed descriptor, reads
// the file through that descriptor only, and answers as clamd does.
class OneShotDaemon {
 public:
  explicit OneShotDaemon(const std::string& path) {
    listener_.Reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    bound_ = bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
             listen(listener_.get(), 1) == 0;
    if (bound_) thread_ = std::thread([this] { Serve(); });
  }
  ~OneShotDaemon() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  bool bound() const { return bound_; }
  std::string command;
  std::string content;  // what the passed descriptor read

 private:
  void Serve() {
    UniqueFd connection(accept(listener_.get(), nullptr, nullptr));
    if (!connection) return;
    char c;
    while (read(connection.get(), &c, 1) == 1 && c != '\0') command += c;
    char byte;
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    std::string reply = "fd[-1]: no descriptor ERROR";
    if (recvmsg(connection.get(), &message, 0) == 1) {
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      if (header && header->cmsg_type == SCM_RIGHTS) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(header), sizeof(int));
        char buffer[256];
        ssize_t n = pread(fd, buffer, sizeof(buffer), 0);
        if (n > 0) content.assign(buffer, size_t(n));
        close(fd);
        reply = "fd[" + std::to_string(fd) +
                "]: " + (content.find("MARKER") != std::string::npos ? "Tvx.Marker FOUND" : "OK");
      }
    }
    (void)!write(connection.get(), reply.c_str(), reply.size() + 1);
  }

  UniqueFd listener_;
  bool bound_ = false;
  std::thread thread_;
};

TEST(ClamdClientTest, HandsTheOpenFileOverNeverItsPath) {
  TempDir temp;
  std::string file = temp.WriteFile("tool.exe", "xxMARKERxx");
  UniqueFd fd = OpenRegularForRead(file);
  ASSERT_TRUE(fd);
  // The path is gone before the daemon is asked: only the descriptor can reach the file.
  ASSERT_EQ(unlink(file.c_str()), 0);

  std::string socket_path = temp / "clamd.sock";
  OneShotDaemon daemon(socket_path);
  ASSERT_TRUE(daemon.bound());
  ClamdVerdict verdict = ClamdClient(socket_path).ScanDescriptor(fd.get());
  daemon.Join();
  EXPECT_EQ(daemon.command, "zFILDES");
  EXPECT_EQ(daemon.content, "xxMARKERxx");
  EXPECT_EQ(verdict.kind, ClamdVerdict::Kind::kVirus) << verdict.error;
  EXPECT_EQ(verdict.virus_name, "Tvx.Marker");

  // No daemon: an error, never a clean file.
  verdict = ClamdClient(temp / "absent.sock").ScanDescriptor(fd.get());
  EXPECT_EQ(verdict.kind, ClamdVerdict::Kind::kError);
  EXPECT_NE(verdict.error.find("absent.sock"), std::string::npos) << verdict.error;
  EXPECT_FALSE(ClamdClient(temp / "absent.sock").Alive());
}

}  // namespace
}  // namespace tvx
