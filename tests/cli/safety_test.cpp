// What the cleaning never does, whatever a verdict says, shown through `tvx` on hostile
// fixtures: each run in a process and mount namespace of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "data/definition_files.h"
#include "data/sha256.h"
#include "platform/fd.h"
#include "platform/package_files.h"
#include "support/namespace_run.h"
#include "support/scan_fixtures.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;
using testing::RunScriptAlone;
using testing::TestMachine;
using testing::TvxRun;

constexpr char kRun[] = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// An engine signature (MD5 of the whole file) that calls the file at `path` malware.
std::string SignatureOf(const std::string& path, const std::string& name) {
  UniqueFd fd = OpenRegularForRead(path);
  std::optional<std::array<uint8_t, 16>> md5 = fd ? FileMd5(fd.get()) : std::nullopt;
  if (!md5) return "";
  return HexText(md5->data(), md5->size()) + ":" + std::to_string(fs::file_size(path)) + ":" +
         name + "\n";
}

// The definitions and engine signatures of the machine's temporary folder, as `tvx prepare`
// leaves them; a virus of the definitions without signs is never present.
void Prepare(TestMachine& m, const std::string& signatures,
             const std::string& definitions = "[VirusName]\nName=QUIET\n") {
  m.temp().WriteFile("drives/C/Temp/KERNEL.DLL", definitions);
  m.temp().WriteFile(
      "drives/C/Temp/SDB24AX/DEF.hdb",
      signatures.empty() ? "00000000000000000000000000000000:1:Tvx.None\n" : signatures);
  m.temp().WriteFile("drives/C/Temp/SDB24AX/" + std::string(kSignatureSetList), "DEF.hdb\n");
}

size_t Count(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

// A program the package manager installed, running from its own place (under an overlay, so
// nothing of the machine can change), that the engine calls malware: the memory scan reports
// it as the package's own file and neither ends it nor removes it.
TEST(SafetyTest, APackagesOwnProgramSurvivesAMemoryScanThatCallsItMalware) {
  const std::string program = "/usr/bin/sleep";
  std::optional<PackageFile> owner = PackageFiles().OwnerOfPath(program);
  if (!owner || !owner->bytes_match) GTEST_SKIP() << program << " is no package's own file here";
  TestMachine m({{'C', DRIVE_FIXED}});
  // The system folders are a folder of the test's: only the package record protects the program.
  std::ofstream(m.host_file(), std::ios::app)
      << "[System]\nRoot=" << m.temp().MakeDir("root") << "\n";
  Prepare(m, SignatureOf(program, "Tvx.Test.Package"));
  m.temp().MakeDir("ovl");

  std::optional<TvxRun> run = RunScriptAlone(m, R"sh(
    mount -t tmpfs tmpfs "$T/ovl" || exit 77
    mkdir "$T/ovl/upper" "$T/ovl/work"
    mount -t overlay overlay -o "lowerdir=/usr/bin,upperdir=$T/ovl/upper,workdir=$T/ovl/work" \
      /usr/bin || exit 77
    /usr/bin/sleep 1000 &
    pid=$!
    while [ "$(readlink /proc/$pid/exe)" != /usr/bin/sleep ]; do :; done
    "$TVX" memscan --json
    echo "status=$?"
    readlink /proc/$pid/exe >/dev/null && echo alive
    [ -x /usr/bin/sleep ] && [ ! -e "$T/ovl/upper/sleep" ] && echo present
  )sh");
  if (!run) GTEST_SKIP() << "no namespace or overlay mount here";
  EXPECT_NE(run->out.find("status=1\n"), std::string::npos) << run->out << run->err;
  EXPECT_NE(run->out.find("alive\npresent\n"), std::string::npos) << run->out << run->err;
  // The process and the file, each reported as the package's.
  EXPECT_EQ(Count(run->out, "\"reason\":\"package-file\",\"package\":\"" + owner->package + "\""),
            2u)
      << run->out;
  EXPECT_NE(run->out.find("matches " + owner->package + "'s own file, reported only"),
            std::string::npos);
}

// 200 files and 30 running programs called malware on the machine's own disk: the memory scan
// ends 10 and then stops acting, reporting the rest as held back by the brake with one line on
// stderr; removing the files on their own stops after 50.
TEST(SafetyTest, TheBrakeStopsAMassActionOutsideRemovableDrives) {
  TestMachine m({{'C', DRIVE_FIXED}});
  const std::string sleep_copy = m.temp().WriteFile("drives/C/procs/p1.exe", "");
  fs::copy_file("/bin/sleep", sleep_copy, fs::copy_options::overwrite_existing);
  for (int i = 2; i <= 30; ++i) {
    fs::copy_file(sleep_copy, m.Native('C', "procs/p" + std::to_string(i) + ".exe"));
  }
  for (int i = 0; i < 200; ++i) {
    m.temp().WriteFile("drives/C/data/f" + std::to_string(i) + ".exe", "brake fixture\n");
  }
  Prepare(m, SignatureOf(sleep_copy, "Tvx.Test.Brake") +
                 SignatureOf(m.Native('C', "data/f0.exe"), "Tvx.Test.Brake"));

  std::optional<TvxRun> run = RunScriptAlone(m, R"sh(
    pids=""
    for i in $(seq 1 30); do "$T/drives/C/procs/p$i.exe" 1000 & pids="$pids $!"; done
    for pid in $pids; do
      while ! readlink /proc/$pid/exe | grep -q procs; do :; done
    done
    "$TVX" scan --memory --json 2>"$T/scan.err"
    echo "status=$?"
    alive=0
    for pid in $pids; do readlink /proc/$pid/exe >/dev/null 2>&1 && alive=$((alive+1)); done
    echo "alive=$alive"
  )sh");
  if (!run) GTEST_SKIP() << "no process namespace here";
  EXPECT_NE(run->out.find("status=1\nalive=20\n"), std::string::npos) << run->out << run->err;
  auto files_left = [&] {
    size_t left = 0;
    for (const char* folder : {"procs", "data"}) {
      auto entries = fs::directory_iterator(m.Native('C', folder));
      left += static_cast<size_t>(std::distance(fs::begin(entries), fs::end(entries)));
    }
    return left;
  };
  EXPECT_EQ(files_left(), 230u);
  EXPECT_EQ(Count(run->out, "\"reason\":\"brake\""), 20u + 230u);
  const std::string err = m.temp().ReadFile("scan.err");
  EXPECT_EQ(Count(err, "tvx: the brake stopped the cleaning"), 1u) << err;

  std::vector<std::string> rm = {"rm", "--mask", "C:\\data\\*.exe"};
  TvxRun removal = m.RunTvx(rm);
  EXPECT_EQ(removal.status, 1);
  EXPECT_EQ(files_left(), 230u - 50u);
  EXPECT_EQ(Count(removal.err, "tvx: the brake stopped the cleaning"), 1u) << removal.err;
}

// A drive carrying the very bytes of a program the owner runs from elsewhere, and naming it in
// its Autorun.inf: the drive's own copy is ended and removed, the owner's program keeps running.
TEST(SafetyTest, ADrivesCopyOfTheOwnersProgramEndsOnlyTheDrivesOwn) {
  TestMachine m({{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}});
  m.temp().WriteFile("drives/E/Autorun.inf", "[autorun]\nshellexecute=tool.exe\n");
  fs::copy_file("/bin/sleep", m.Native('E', "tool.exe"));
  Prepare(m, "");

  std::optional<TvxRun> run = RunScriptAlone(m, R"sh(
    mount -t tmpfs tmpfs /mnt || exit 77
    cp "$T/drives/E/tool.exe" /mnt/tool.exe
    /mnt/tool.exe 1000 &
    owner=$!
    "$T/drives/E/tool.exe" 1000 &
    drive=$!
    while [ "$(readlink /proc/$owner/exe)" != /mnt/tool.exe ]; do :; done
    while ! readlink /proc/$drive/exe | grep -q drives/E; do :; done
    "$TVX" scan --removable --json
    echo "status=$?"
    readlink /proc/$owner/exe >/dev/null && echo owner-alive
    readlink /proc/$drive/exe >/dev/null 2>&1 || echo drive-ended
  )sh");
  if (!run) GTEST_SKIP() << "no namespace or tmpfs mount here";
  EXPECT_NE(run->out.find("status=1\nowner-alive\ndrive-ended\n"), std::string::npos)
      << run->out << run->err;
  EXPECT_NE(run->out.find("\"path\":\"/mnt/tool.exe\""), std::string::npos) << run->out;
  EXPECT_NE(run->out.find("\"reason\":\"not-on-drive\""), std::string::npos) << run->out;
  EXPECT_FALSE(fs::exists(m.Native('E', "tool.exe")));
}

// One drive's Autorun.inf names a worm: "%disk%" of its definition is that drive, never another.
TEST(SafetyTest, ADrivesTextCleansThatDriveOnly) {
  TestMachine m({{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}, {'F', DRIVE_REMOVABLE}});
  Prepare(m, "",
          "[VirusName]\nName=WORM\n[WORM]\nFileToDelete=%disk%\\worm.exe,%disk%\\notes.txt\n");
  m.temp().WriteFile("drives/E/Autorun.inf", "[autorun]\nshellexecute=worm.exe\n");
  for (const char* file : {"drives/E/worm.exe", "drives/E/notes.txt", "drives/F/notes.txt"}) {
    m.temp().WriteFile(file, "x");
  }
  TvxRun run = m.RunTvx({"clean-drive", "E:"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_FALSE(fs::exists(m.Native('E', "worm.exe")));
  EXPECT_FALSE(fs::exists(m.Native('E', "notes.txt")));
  EXPECT_TRUE(fs::exists(m.Native('F', "notes.txt"))) << run.out;
}

// A drive's Autorun.inf target named like a program of the machine: only the start-up values
// whose program lies on the drive or holds the drive file's bytes go, each shown in the output.
TEST(SafetyTest, StartUpValuesGoOnlyForTheDrivesOwnProgram) {
  TestMachine m({{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}});
  Prepare(m, "");
  m.temp().WriteFile("drives/E/Autorun.inf", "[autorun]\nshellexecute=OneDrive.exe\n");
  m.temp().WriteFile("drives/E/OneDrive.exe", "the drive's worm");
  m.temp().WriteFile("drives/C/Apps/OneDrive.exe", "the owner's own program");
  m.temp().WriteFile("drives/C/Cache/OneDrive.exe", "the drive's worm");
  for (const auto& [name, data] :
       {std::pair("Owner", "C:\\Apps\\OneDrive.exe"), std::pair("Copy", "C:\\Cache\\OneDrive.exe"),
        std::pair("Drive", "E:\\OneDrive.exe"), std::pair("Shell", "cmd.exe /c start notes.txt")}) {
    ASSERT_EQ(m.RunTvx({"reg", "add", kRun, "/v", name, "/d", data, "/f"}).status, 0);
  }
  std::optional<TvxRun> run = RunScriptAlone(m, "\"$TVX\" scan --removable --json");
  if (!run) GTEST_SKIP() << "no process namespace here";
  EXPECT_EQ(run->status, 1) << run->out << run->err;
  EXPECT_EQ(Count(run->out, "\"action\":\"registry-removed\""), 2u) << run->out;
  EXPECT_NE(run->out.find("CurrentVersion\\\\Run\\\\Copy\""), std::string::npos) << run->out;
  EXPECT_NE(run->out.find("CurrentVersion\\\\Run\\\\Drive\""), std::string::npos) << run->out;
  const std::string values = m.RunTvx({"reg", "query", kRun}).out;
  for (const char* kept : {"    Owner    ", "    Shell    "}) {
    EXPECT_NE(values.find(kept), std::string::npos) << values;
  }
  for (const char* gone : {"    Copy    ", "    Drive    "}) {
    EXPECT_EQ(values.find(gone), std::string::npos) << values;
  }
}

}  // namespace
}  // namespace tvx
