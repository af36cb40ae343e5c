/*
 * Tests the clamd client: parsing replies and clamd.conf (socket path, keys, sizes, user),
 * refusing sockets whose path others could control, checking who answers on the socket, and
 * scanning by handing over an open descriptor. OneShotDaemon binds a socket and serves one
 * connection on its own thread. It reads a NUL-ended command, receives an SCM_RIGHTS descriptor,
 * reads the file through it and answers in clamd's NUL-terminated form. Its fields must only be
 * read after Join. kRootOnly trusts uid 0 both as owner of the socket path and as the answering
 * peer.
 */
#include "platform/clamd_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "platform/fd.h"
#include "support/temp_dir.h"

namespace tvx {
namespace {

using testing::TempDir;

// This test runs as root, like the daemons it starts.
const ClamdTrust kRootOnly{{0}, {0}};
// A user no test file belongs to.
constexpr uid_t kStranger = 54321;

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
    // A reply is a virus only for "fd[N]: NAME FOUND" with a non-empty name, and clean only for
    // OK; a trailing newline is ignored. ERROR lines, unknown text, an empty reply and an empty
    // name are all errors that carry a message.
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
  // Commented lines are skipped, leading spaces, quotes and a trailing CR are stripped, and the
  // last LocalSocket wins. LocalSocketGroup is not taken for LocalSocket, and a TCP-only or
  // missing file gives "".
  EXPECT_EQ(ClamdSocketFromConfig(config), "/run/clamav/clamd.ctl");
  EXPECT_EQ(ClamdSocketFromConfig(temp.WriteFile("tcp.conf", "TCPSocket 3310\n")), "");
  EXPECT_EQ(ClamdSocketFromConfig(temp / "missing.conf"), "");
  EXPECT_EQ(ClamdConfigValue(config, "LocalSocketGroup"), "clamav");
}

TEST(ClamdClientTest, ReadsSizesAsClamdWritesThem) {
  struct Case {
    const char* text;
    std::optional<int64_t> size;
  };
  const Case cases[] = {
      {"25M", 25 << 20},  {"400m", 400 << 20}, {"1024k", 1 << 20},    {"2048", 2048},
      {"0", 0},           {"", std::nullopt},  {"12G", std::nullopt}, {"-1M", std::nullopt},
      {"M", std::nullopt}};
  // A k or m suffix in either case multiplies by 2^10 or 2^20, so "25M" is 26214400. G, a sign, a
  // bare suffix and empty text are rejected.
  for (const Case& c : cases) EXPECT_EQ(ParseClamdSize(c.text), c.size) << c.text;
}

TEST(ClamdClientTest, TrustsClamdsUserFromItsConfiguration) {
  TempDir temp;
  ClamdTrust trust = ClamdTrustFromConfig(temp.WriteFile("clamd.conf", "User nobody\n"));
  // Root stays trusted as owner while the configured User becomes a trusted peer. Without a config
  // file only uid 0 is a peer.
  EXPECT_TRUE(trust.TrustsOwner(0));
  EXPECT_TRUE(trust.TrustsPeer(65534)) << "nobody is uid 65534 on Debian";
  EXPECT_FALSE(trust.TrustsPeer(kStranger));
  trust = ClamdTrustFromConfig(temp / "missing.conf");
  EXPECT_EQ(trust.peers, std::vector<uid_t>{0});
}

// A socket root bound in `folder`, for the place checks (nothing listens).
std::string BoundSocket(const std::string& folder, UniqueFd& holder) {
  // Binding creates the socket file, and holder keeps it bound. EXPECT rather than ASSERT is used
  // because the function returns a value. strncpy leaves the last byte of sun_path as NUL.
  std::string path = folder + "/clamd.ctl";
  holder.Reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  EXPECT_EQ(bind(holder.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << path;
  return path;
}

TEST(ClamdClientTest, RefusesASocketOthersCouldHavePutThere) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  struct Case {
    const char* name;
    mode_t folder_mode;
    uid_t folder_owner;
    uid_t socket_owner;
    mode_t parent_mode;   // of the folder above the socket's folder
    const char* refusal;  // "" when trusted
  };
  // A folder others can write to is refused even when sticky, but a sticky parent is accepted.
  // Ownership by anyone but root is refused for both the socket and its folder.
  const Case cases[] = {
      {"private folder", 0755, 0, 0, 0755, ""},
      {"folder anyone can write", 0777, 0, 0, 0755, "others can write to the folder"},
      {"sticky folder anyone can write", 01777, 0, 0, 0755, "others can write to the folder"},
      {"socket of another user", 0755, 0, kStranger, 0755, "belongs to user 54321"},
      {"folder of another user", 0755, kStranger, 0, 0755, "belongs to user 54321"},
      {"folder above anyone can write", 0755, 0, 0, 0777, "others can write to the folder"},
      {"sticky folder above", 0755, 0, 0, 01777, ""},
  };
  for (const Case& c : cases) {
    TempDir temp;
    std::string parent = temp.MakeDir("run");
    std::string folder = temp.MakeDir("run/clamav");
    UniqueFd holder;
    std::string socket_path = BoundSocket(folder, holder);
    ASSERT_EQ(chown(socket_path.c_str(), c.socket_owner, 0), 0);
    ASSERT_EQ(chown(folder.c_str(), c.folder_owner, 0), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
    ASSERT_EQ(chmod(parent.c_str(), c.parent_mode), 0);
    std::string refusal = ClamdSocketDistrust(socket_path, kRootOnly);
    if (*c.refusal == '\0') {
      EXPECT_EQ(refusal, "") << c.name;
    } else {
      EXPECT_NE(refusal.find(c.refusal), std::string::npos) << c.name << ": " << refusal;
    }
    // Puts the parent back to 0755 before this pass's temporary tree goes out of scope.
    chmod(parent.c_str(), 0755);
  }

  // A link on the way counts as where it leads (Debian's socket is below the link /var/run).
  TempDir temp;
  std::string real = temp.MakeDir("run/clamav");
  UniqueFd holder;
  std::string socket_path = BoundSocket(real, holder);
  ASSERT_EQ(symlink((temp / "run").c_str(), (temp / "var-run").c_str()), 0);
  // The socket is reached through var-run, a link to run, and judged at the resolved folder, so
  // making that folder 0777 is refused through the link path too.
  EXPECT_EQ(ClamdSocketDistrust(temp / "var-run/clamav/clamd.ctl", kRootOnly), "");
  ASSERT_EQ(chmod(real.c_str(), 0777), 0);
  EXPECT_NE(ClamdSocketDistrust(temp / "var-run/clamav/clamd.ctl", kRootOnly), "");
  // A link in the socket's place is no socket.
  ASSERT_EQ(symlink(socket_path.c_str(), (temp / "clamd.link").c_str()), 0);
  EXPECT_NE(ClamdSocketDistrust(temp / "clamd.link", kRootOnly).find("not a socket"),
            std::string::npos);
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
    // A backlog of 1 suffices for one connection. The serving thread starts only once bind and
    // listen have both succeeded.
    bound_ = bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
             listen(listener_.get(), 1) == 0;
    if (bound_) thread_ = std::thread([this] { Serve(); });
  }
  // Joining here keeps the thread from outliving the fields it writes.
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
    // Control space for exactly one int descriptor, aligned so CMSG_FIRSTHDR can read a cmsghdr
    // from it.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    // Sent when no descriptor arrives. Otherwise the reply names the received descriptor number
    // and reports a finding only if the first 256 bytes contain MARKER. The reply is sent with its
    // NUL, and MSG_NOSIGNAL avoids SIGPIPE if the client has closed.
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
    (void)!send(connection.get(), reply.c_str(), reply.size() + 1, MSG_NOSIGNAL);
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
  ClamdVerdict verdict = ClamdClient(socket_path, kRootOnly).ScanDescriptor(fd.get());
  daemon.Join();
  // The daemon must see exactly zFILDES and the file's content read through the passed descriptor,
  // since the path was unlinked first.
  EXPECT_EQ(daemon.command, "zFILDES");
  EXPECT_EQ(daemon.content, "xxMARKERxx");
  EXPECT_EQ(verdict.kind, ClamdVerdict::Kind::kVirus) << verdict.error;
  EXPECT_EQ(verdict.virus_name, "Tvx.Marker");

  // No daemon: an error, never a clean file.
  verdict = ClamdClient(temp / "absent.sock", kRootOnly).ScanDescriptor(fd.get());
  EXPECT_EQ(verdict.kind, ClamdVerdict::Kind::kError);
  EXPECT_NE(verdict.error.find("absent.sock"), std::string::npos) << verdict.error;
  // An absent socket gives an error naming the path, and Alive reports false.
  EXPECT_FALSE(ClamdClient(temp / "absent.sock", kRootOnly).Alive());
}

TEST(ClamdClientTest, RefusesWhoeverAnswersAsAnotherUser) {
  TempDir temp;
  std::string file = temp.WriteFile("tool.exe", "xxMARKERxx");
  UniqueFd fd = OpenRegularForRead(file);
  ASSERT_TRUE(fd);
  std::string socket_path = temp / "clamd.sock";
  OneShotDaemon daemon(socket_path);
  ASSERT_TRUE(daemon.bound());
  // The daemon runs as root; here only a stranger may answer: the file is never handed over.
  ClamdClient client(socket_path, ClamdTrust{{0}, {kStranger}});
  ClamdVerdict verdict = client.ScanDescriptor(fd.get());
  EXPECT_EQ(verdict.kind, ClamdVerdict::Kind::kError);
  EXPECT_TRUE(verdict.refused);
  EXPECT_NE(verdict.error.find("runs as user 0"), std::string::npos) << verdict.error;
  ClamdProbe probe = client.Probe();
  EXPECT_EQ(probe.state, ClamdProbe::State::kRefused);
  // Let the one-shot daemon go: its connection was the refused one.
  daemon.Join();
  // No descriptor reached the daemon, so it read no content.
  EXPECT_EQ(daemon.content, "");
}

}  // namespace
}  // namespace tvx
