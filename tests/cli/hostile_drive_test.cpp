// Drives built to abuse the program, run through `tvx`: each fixture is one way a drive could
// reach beyond itself, and the test shows that it no longer does.
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "data/definition_files.h"
#include "data/file_code.h"
#include "platform/attributes.h"
#include "support/child_process.h"
#include "support/program_folder.h"
#include "support/scan_fixtures.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::PathExists;
using testing::TestMachine;
using testing::TvxRun;

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A program folder with the build's engine library and data files over a machine with a fixed
// C: and a removable E:, both host-file folders of this machine's file system.
class HostileDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::ProgramDataBuilt()) {
      GTEST_SKIP() << "the program folder has no engine library or data files";
    }
    machine_.SetHostEnvironment();
    program_ = machine_.temp().MakeDir("program") + "/";
    testing::CopyProgramData(program_);
  }

  TvxRun Tvx(std::vector<std::string> args) {
    return testing::RunTvxWith(program_, ui_, std::move(args));
  }
  std::string Put(char letter, const std::string& relative, const std::string& content) {
    return machine_.temp().WriteFile(std::string("drives/") + letter + "/" + relative, content);
  }
  // A file of this machine that no drive holds.
  std::string Outside(const std::string& name, const std::string& content) {
    return machine_.temp().WriteFile("outside/" + name, content);
  }

  TestMachine machine_{{{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}}};
  ScriptedUi ui_;
  std::string program_;
};

// A copy of `sleep` with bytes of its own at the end, started as native_folder/name: no other
// program of the machine has its bytes, so a scan that acts on copies of it reaches nothing
// else on a machine where other `sleep` processes run.
ChildProcess StartOwnProgram(const std::string& native_folder, const std::string& name) {
  const std::string target = native_folder + "/" + name;
  char real_sleep[PATH_MAX];
  if (!realpath("/bin/sleep", real_sleep)) {
    ADD_FAILURE() << "no sleep program on this machine";
    return ChildProcess(-1, target);
  }
  std::error_code error;
  fs::copy_file(real_sleep, target, fs::copy_options::overwrite_existing, error);
  std::ofstream(target, std::ios::binary | std::ios::app)
      << "tvx test " << getpid() << " " << name << " "
      << std::chrono::steady_clock::now().time_since_epoch().count();
  if (error || chmod(target.c_str(), 0755) != 0) {
    ADD_FAILURE() << "cannot copy sleep to " << target;
    return ChildProcess(-1, target);
  }
  std::string duration = "100000";
  std::string program = target;
  char* argv[] = {program.data(), duration.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, target.c_str(), nullptr, nullptr, argv, environ) != 0) {
    ADD_FAILURE() << "cannot start " << target;
    return ChildProcess(-1, target);
  }
  ChildProcess child(pid, target);
  // posix_spawn may return before the exec: wait until /proc shows the copy running.
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  for (int i = 0; i < 2500; ++i) {
    std::error_code ec;
    if (fs::read_symlink(exe, ec) == target) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return child;
}

// Four bytes that, appended to `data`, give the whole the CRC-32 `wanted`: what a drive needs to
// give a file of its own the file code of any program.
std::string WithCrc(std::string data, uint32_t wanted) {
  std::array<uint32_t, 256> table{};
  std::array<uint8_t, 256> by_top_byte{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
    by_top_byte[c >> 24] = static_cast<uint8_t>(i);
  }
  const uint32_t now = ~static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  uint32_t state = ~wanted;
  for (int k = 0; k < 4; ++k) {
    const uint8_t index = by_top_byte[state >> 24];
    state = ((state ^ table[index]) << 8) | index;
  }
  state ^= now;
  for (int k = 0; k < 4; ++k) data += static_cast<char>((state >> (8 * k)) & 0xFF);
  return data;
}

// A fixed drive's Autorun.inf names a program whose file code is that of a program running
// outside every drive. Only a program of the very same bytes is ended and removed; a forged
// code of 41 bytes ends nothing.
TEST_F(HostileDriveTest, ForgedFileCodeEndsNoProgramOutsideTheDrive) {
  const std::string folder = machine_.temp().MakeDir("outside");
  ChildProcess child = StartOwnProgram(folder, testing::UniqueProgramName("helper"));
  ASSERT_GT(child.pid(), 0);
  const std::string code = FileCode(machine_.machine(), child.native_path());
  ASSERT_FALSE(code.empty());
  const std::string forged = WithCrc(std::string(37, 'F'), std::stoul(code, nullptr, 16));
  ASSERT_EQ(forged.size(), 41u);

  Put('C', "Autorun.inf", "[autorun]\nshellexecute=tool.exe\n");
  const std::string tool = Put('C', "tool.exe", forged);
  ASSERT_EQ(FileCode(machine_.machine(), tool), code);
  Put('E', "Autorun.inf", "[autorun]\nopen=setup.exe\n");

  TvxRun run = Tvx({"scan", "--removable"});
  EXPECT_NE(run.status, 2) << run.err;
  EXPECT_FALSE(child.WaitEnded(300)) << "a forged file code ended a program outside the drive";
  EXPECT_TRUE(PathExists(child.native_path()));

  // The same bytes are the virus itself: that program is ended and removed.
  fs::copy_file(child.native_path(), tool, fs::copy_options::overwrite_existing);
  Put('E', "Autorun.inf", "[autorun]\nopen=setup.exe\n");  // the first scan removed it
  run = Tvx({"scan", "--removable"});
  EXPECT_NE(run.status, 2) << run.err;
  EXPECT_TRUE(child.WaitEnded(3000));
  EXPECT_FALSE(PathExists(child.native_path()));
}

// A host-file drive shares its file system with the machine, so a drive entry can be a hard
// link to an outside file. Unhiding, recovering and deleting leave that file's mode and
// attributes alone; the drive's name for it may still go.
TEST_F(HostileDriveTest, HardLinksLeaveOutsideFilesUnchanged) {
  const std::string owner = Outside("owner.txt", "the owner's ledger\n");
  const std::string linked = machine_.Native('E', "ledger.txt");
  ASSERT_EQ(link(owner.c_str(), linked.c_str()), 0);
  ASSERT_TRUE(SetFileAttributes(machine_.machine(), owner,
                                FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  ASSERT_EQ(ModeOf(owner) & 0222, 0u);
  const unsigned mode = ModeOf(owner);
  const uint32_t attributes = GetFileAttributes(machine_.machine(), owner);
  // A file of the drive's own beside it is unhidden as before.
  const std::string own = Put('E', "notes.txt", "notes\n");
  ASSERT_TRUE(SetFileAttributes(machine_.machine(), own, FILE_ATTRIBUTE_HIDDEN));

  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"recover", "E:"}, {"unhide", "E:\\ledger.txt"}}) {
    Tvx(args);
    EXPECT_EQ(ModeOf(owner), mode) << args[0];
    EXPECT_EQ(GetFileAttributes(machine_.machine(), owner), attributes) << args[0];
  }
  EXPECT_EQ(GetFileAttributes(machine_.machine(), own) & FILE_ATTRIBUTE_HIDDEN, 0u);

  TvxRun run = Tvx({"rm", "E:\\ledger.txt"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(PathExists(linked));
  EXPECT_EQ(ModeOf(owner), mode);
  EXPECT_EQ(GetFileAttributes(machine_.machine(), owner), attributes);
  EXPECT_EQ(machine_.temp().ReadFile("outside/owner.txt"), "the owner's ledger\n");
}

// "doc:.com" is shown with a private-use character for the colon; a drive that also holds a
// name spelled with that character must never get the owner's file deleted in place of the
// malware, whichever of the two carries it.
TEST_F(HostileDriveTest, LookAlikeNameKeepsTheOwnersFile) {
  const std::string colon = "doc:.com";
  const std::string look_alike = "doc\xEF\x80\xBA.com";  // U+F03A in place of ':'
  for (const auto& [malware_name, owners_name] :
       {std::pair(colon, look_alike), std::pair(look_alike, colon)}) {
    const std::string malware = Put('E', malware_name, testing::Eicar());
    const std::string owners = Put('E', owners_name, "the owner's document\n");

    TvxRun run = Tvx({"scan", "--removable"});
    EXPECT_NE(run.status, 2) << run.err;
    EXPECT_FALSE(PathExists(malware)) << malware_name << "\n" << run.out;
    ASSERT_TRUE(PathExists(owners)) << owners_name << "\n" << run.out;
    EXPECT_EQ(machine_.temp().ReadFile("drives/E/" + owners_name), "the owner's document\n");
    fs::remove(owners);
  }
}

// One damaged engine file: the preparation fails, the set in use stays whole, and a scan
// without a whole set fails instead of passing the drive as clean.
TEST_F(HostileDriveTest, HalfPreparedSignaturesNeverScan) {
  const std::string eicar = Put('E', "eicar.com", testing::Eicar());
  const std::string damaged = program_ + "tol003.bin";
  ASSERT_TRUE(PathExists(damaged));
  const std::string good = machine_.temp().ReadFile("program/tol003.bin");

  // No set yet: the scan prepares one, fails on the damaged file, and scans nothing.
  machine_.temp().WriteFile("program/tol003.bin", std::string(20, 'x'));
  TvxRun run = Tvx({"scan", "--removable"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("the engine signatures could not be prepared"), std::string::npos)
      << run.err;
  EXPECT_TRUE(PathExists(eicar));
  const std::string data_folder = NativeDataFolder(machine_.machine());
  EXPECT_FALSE(IsCompleteSignatureSet(data_folder));

  // A whole set prepared, then a damaged update: the whole set stays in use.
  machine_.temp().WriteFile("program/tol003.bin", good);
  ASSERT_EQ(Tvx({"prepare"}).status, 0);
  ASSERT_TRUE(IsCompleteSignatureSet(data_folder));
  machine_.temp().WriteFile("program/tol003.bin", std::string(20, 'x'));
  EXPECT_EQ(Tvx({"prepare"}).status, 2);
  EXPECT_TRUE(IsCompleteSignatureSet(data_folder));
  run = Tvx({"scan", "--removable"});
  EXPECT_NE(run.status, 2) << run.err;
  EXPECT_FALSE(PathExists(eicar));

  // A folder filled some other way is no whole set.
  fs::remove(data_folder + std::string(kSignatureSetList));
  Put('E', "eicar.com", testing::Eicar());
  run = Tvx({"scan", "--removable"});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(PathExists(eicar));
}

// A host file that maps a drive onto the machine itself is refused, naming the file and line.
TEST(HostileHostFileTest, DriveOnTheMachineItselfIsRefused) {
  TestMachine machine({{'C', DRIVE_FIXED}});
  const std::string host = machine.temp().WriteFile(
      "onroot.ini", "[Drives]\nC=fixed," + machine.drive_root('C') + "\nE=removable,/\n");
  const std::optional<std::string> saved =
      getenv("TORNAVEX_HOST") ? std::optional<std::string>(getenv("TORNAVEX_HOST")) : std::nullopt;
  setenv("TORNAVEX_HOST", host.c_str(), 1);
  ScriptedUi ui;
  TvxRun run = testing::RunTvxWith(machine.temp().MakeDir("program") + "/", ui, {"drives"});
  if (saved) {
    setenv("TORNAVEX_HOST", saved->c_str(), 1);
  } else {
    unsetenv("TORNAVEX_HOST");
  }
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(
      run.err.find(host + ":3: E: on '/' would put the root folder of this machine on a drive"),
      std::string::npos)
      << run.err;
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace tvx
