/*
 * Exercises a Unix control socket end to end: a listener bound to a path in a temporary folder,
 * messages sent with SendControlMessage or as raw bytes, and results read back with Receive or
 * ReceiveReady. The raw-byte helpers build the wire header themselves, so bad, short, oversized
 * and stalled messages can be aimed at the listener. Other tests cover a sender with another uid
 * and sending with nobody listening. They also cover taking over a leftover socket file, and where
 * the socket's folder is placed and with what mode.
 */
#include "platform/control_socket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "base/error.h"
#include "config/config_env.h"
#include "support/temp_dir.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::TestMachine;

// Builds a zeroed address and copies the path without its terminator. The zeroed tail ends the
// string, so the path must be shorter than sun_path.
sockaddr_un AddressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

// A client that writes raw bytes, closing afterwards unless told to keep the connection.
UniqueFd ConnectAndSend(const std::string& path, std::string_view bytes) {
  // The descriptor is returned open, so the caller decides whether the peer hangs up or keeps the
  // connection. MSG_NOSIGNAL keeps a closed listener from raising SIGPIPE.
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address = AddressOf(path);
  EXPECT_EQ(connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  EXPECT_EQ(send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
  return fd;
}

// Lays out the magic, then version, kind and body size, each least significant byte first. With a
// four-byte magic the header is 12 bytes, and version 1 becomes the bytes 0x01 0x00.
std::string Header(std::string_view magic, uint16_t version, uint16_t kind, uint32_t size) {
  std::string bytes(magic);
  bytes += static_cast<char>(version & 0xFF);
  bytes += static_cast<char>(version >> 8);
  bytes += static_cast<char>(kind & 0xFF);
  bytes += static_cast<char>(kind >> 8);
  for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(size >> shift);
  return bytes;
}

TEST(ControlSocket, MessageArrivesWholeWithThePeersUser) {
  TempDir temp;
  ControlListener listener(temp / "s");
  EXPECT_FALSE(listener.Receive(0).has_value());  // nobody has connected

  // The body holds an embedded zero byte, so its length of 7 is given explicitly. It must arrive
  // whole, not cut at the zero.
  const std::string body("plug\0in", 7);
  SendControlMessage(listener.path(), ControlKind::kPluginReport, body);
  std::optional<ReceivedMessage> message = listener.Receive(1000);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->status, ReceiveStatus::kAccepted);
  EXPECT_EQ(message->kind, static_cast<uint16_t>(ControlKind::kPluginReport));
  EXPECT_EQ(message->body, body);
  EXPECT_EQ(message->peer_uid, geteuid());
}

// An event loop waits on fd() and takes every waiting message at once, a bad one among them,
// without blocking when nothing is left.
TEST(ControlSocket, ReadyMessagesAreTakenWhenTheDescriptorWakes) {
  TempDir temp;
  ControlListener listener(temp / "s");
  pollfd waiting{listener.fd(), POLLIN, 0};
  // A zero timeout checks that the descriptor is not already readable before anything is sent.
  EXPECT_EQ(poll(&waiting, 1, 0), 0);
  EXPECT_TRUE(listener.ReceiveReady().empty());

  SendControlMessage(listener.path(), ControlKind::kPluginReport, "first");
  // The returned client is dropped at once, which closes it. The listener therefore sees four
  // bytes that are not a header, between two good messages.
  ConnectAndSend(listener.path(), "XXXX");
  SendControlMessage(listener.path(), ControlKind::kPluginReport, "second");
  ASSERT_EQ(poll(&waiting, 1, 1000), 1);
  EXPECT_TRUE(waiting.revents & POLLIN);

  std::vector<ReceivedMessage> messages = listener.ReceiveReady();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].body, "first");
  EXPECT_EQ(messages[1].status, ReceiveStatus::kMalformed);
  EXPECT_EQ(messages[2].body, "second");
  waiting.revents = 0;
  // After ReceiveReady nothing is left to wake the loop, so a zero-timeout poll returns 0.
  EXPECT_EQ(poll(&waiting, 1, 0), 0);
  EXPECT_TRUE(listener.ReceiveReady().empty());
}

TEST(ControlSocket, BadOrOversizedMessagesAreRefused) {
  struct Case {
    const char* what;
    std::string bytes;
    bool keep_open;  // a peer that stops sending but does not hang up
    ReceiveStatus expected;
    size_t body_size;
  };
  // A body of exactly kControlBodyLimit bytes is the largest accepted. One declared byte more is
  // refused as too large, and that case sends no body at all.
  const std::string limit_body(kControlBodyLimit, 'n');
  const Case cases[] = {
      {"body at the limit", Header("TVXC", 1, 1, kControlBodyLimit) + limit_body, false,
       ReceiveStatus::kAccepted, kControlBodyLimit},
      {"declared over the limit", Header("TVXC", 1, 1, kControlBodyLimit + 1), false,
       ReceiveStatus::kTooLarge, 0},
      {"huge declared size", Header("TVXC", 1, 1, 0xFFFFFFFF) + "abc", false,
       ReceiveStatus::kTooLarge, 0},
      {"wrong magic", Header("XXXX", 1, 1, 3) + "abc", false, ReceiveStatus::kMalformed, 0},
      {"unknown version", Header("TVXC", 2, 1, 3) + "abc", false, ReceiveStatus::kMalformed, 0},
      {"short header", "TVXC\1", false, ReceiveStatus::kMalformed, 0},
      {"body cut short", Header("TVXC", 1, 1, 10) + "abc", false, ReceiveStatus::kMalformed, 0},
      {"stalled peer", Header("TVXC", 1, 1, 10) + "abc", true, ReceiveStatus::kMalformed, 0},
  };
  TempDir temp;
  ControlListener listener(temp / "s");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UniqueFd client = ConnectAndSend(listener.path(), c.bytes);
    // Closing the client gives the listener end of stream. The stalled case keeps its end open
    // until the loop iteration ends, so Receive has to settle it while the peer is still
    // connected.
    if (!c.keep_open) client.Reset();
    std::optional<ReceivedMessage> message = listener.Receive(1000, 200);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->status, c.expected);
    EXPECT_EQ(message->body.size(), c.body_size);
  }
}

TEST(ControlSocket, MessageFromAnotherUserIsIgnoredUnread) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  TempDir temp;
  std::string folder = temp.MakeDir("open");
  // The folders and the socket are widened so that the other uid can traverse to the socket and
  // connect.
  chmod(temp.path().c_str(), 0755);
  chmod(folder.c_str(), 0755);
  ControlListener listener(folder + "/s");
  chmod(listener.path().c_str(), 0666);  // let the other user reach it at all

  std::string message = EncodeControlMessage(ControlKind::kPluginReport, "abc");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group ids are dropped first, while still root, because after setresuid the child could
    // no longer change them. Exit codes 3, 4 and 5 tell which step failed.
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(3);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = AddressOf(listener.path());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) _exit(4);
    if (write(fd, message.data(), message.size()) != static_cast<ssize_t>(message.size())) {
      _exit(5);
    }
    _exit(0);
  }
  int status = 0;
  // The child has written and exited before Receive runs, so the message is already queued.
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::optional<ReceivedMessage> received = listener.Receive(1000);
  ASSERT_TRUE(received.has_value());
  // The sender's uid is reported, yet the body stays empty because the message is not read.
  EXPECT_EQ(received->status, ReceiveStatus::kOtherUser);
  EXPECT_EQ(received->peer_uid, 65534u);
  EXPECT_TRUE(received->body.empty());
}

TEST(ControlSocket, SendingWithNobodyListeningSaysSo) {
  TempDir temp;
  std::string path = temp / "s";
  try {
    SendControlMessage(path, ControlKind::kPluginReport, "abc");
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    EXPECT_NE(std::string(error.what()).find("not running"), std::string::npos) << error.what();
  }
  EXPECT_THROW(
      SendControlMessage(path, ControlKind::kPluginReport, std::string(kControlBodyLimit + 1, 'x')),
      Error);
}

// A socket left by a program that ended is taken over; a live listener and a file that is not a
// socket are left alone. A listener removes only its own socket.
TEST(ControlSocket, ListenerTakesOverOnlyADeadSocket) {
  TempDir temp;
  std::string path = temp / "s";
  {
    // Binding and then closing leaves a socket file that nobody listens on.
    UniqueFd dead(socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address = AddressOf(path);
    ASSERT_EQ(bind(dead.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  }
  {
    ControlListener listener(path);
    SendControlMessage(path, ControlKind::kPluginReport, "x");
    EXPECT_EQ(listener.Receive(1000)->status, ReceiveStatus::kAccepted);
    // A second listener on a path held by a live listener throws instead of taking the path.
    EXPECT_THROW(ControlListener second(path), Error);
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // Leaving the block destroys the listener, which removes its own socket file.
  EXPECT_FALSE(std::filesystem::exists(path));

  std::string file = temp.WriteFile("plain", "keep");
  EXPECT_THROW(ControlListener listener(file), Error);
  EXPECT_EQ(temp.ReadFile("plain"), "keep");
}

TEST(ControlSocket, FolderIsPrivateUnderTheRuntimeFolderElseTheTemporaryFolder) {
  TestMachine machine;
  std::string runtime = machine.temp().MakeDir("run");
  {
    ScopedEnv env("XDG_RUNTIME_DIR", runtime);
    // Under XDG_RUNTIME_DIR, the folder tornavex is created with mode 0700.
    EXPECT_EQ(ControlSocketPath(machine.machine()), runtime + "/tornavex/control.sock");
    struct stat st {};
    ASSERT_EQ(lstat((runtime + "/tornavex").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Once widened to 0755, the folder is refused rather than used.
    chmod((runtime + "/tornavex").c_str(), 0755);
    EXPECT_THROW(ControlSocketFolder(machine.machine()), Error);
  }
  // The variable is set empty through ScopedEnv, and unsetenv then removes it. The lookup sees it
  // absent and falls back to the machine's native temporary folder.
  ScopedEnv unset("XDG_RUNTIME_DIR", "");
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(ControlSocketFolder(machine.machine()), machine.machine().NativeTempFolder());
}

}  // namespace
}  // namespace tvx
