/*
 * Tests the commands that handle the encrypted data files and file codes. encrypt and decrypt are
 * checked with an explicit key and mode and with the defaults, filecode with native and
 * drive-letter paths, and def after prepare has written the database. Every Tvx call uses the same
 * program folder and scripted user, so the files prepare writes are still there for the def calls
 * that follow.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "data/encrypted_file.h"
#include "support/program_folder.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::TestMachine;

class DataCommandsTest : public ::testing::Test {
 protected:
  DataCommandsTest() : program_folder_(machine_.temp().MakeDir("program") + "/") {
    machine_.SetHostEnvironment();
  }

  testing::TvxRun Tvx(std::vector<std::string> args) {
    return testing::RunTvxWith(program_folder_, ui_, std::move(args));
  }

  TestMachine machine_;
  ScriptedUi ui_;
  std::string program_folder_;
};

TEST_F(DataCommandsTest, EncryptAndDecryptWithKeyAndMode) {
  std::string plain = machine_.temp().WriteFile("plain.txt", "some definitions\n");
  std::string enc = machine_.temp() / "x.bin";
  std::string dec = machine_.temp() / "x.txt";
  // Options are accepted both as "--key value" and as "--key=value".
  EXPECT_EQ(Tvx({"encrypt", plain, enc, "--key", "secret", "--mode", "2"}).status, 0);
  EXPECT_EQ(Tvx({"decrypt", enc, dec, "--key=secret", "--mode=2"}).status, 0);
  EXPECT_EQ(machine_.temp().ReadFile("x.txt"), "some definitions\n");

  // The default key and mode are the data files' own.
  EXPECT_EQ(Tvx({"encrypt", plain, enc}).status, 0);
  // The file encrypted with no options decrypts with the data-file key and mode, which shows that
  // these are the defaults.
  DecryptFile(enc, dec, kDataFileKey, kDataFileKeyMode);
  EXPECT_EQ(machine_.temp().ReadFile("x.txt"), "some definitions\n");

  // Mode 3 is refused, and decrypt without an output path is a usage error.
  EXPECT_EQ(Tvx({"encrypt", plain, enc, "--mode", "3"}).status, 2);
  EXPECT_EQ(Tvx({"decrypt", enc}).status, 2);
  testing::TvxRun damaged = Tvx({"decrypt", machine_.temp().WriteFile("bad.bin", "short"), dec});
  EXPECT_EQ(damaged.status, 2);
  // A five-byte file is too short to decrypt; the stream's error text is printed after "tvx: ".
  EXPECT_EQ(damaged.err, "tvx: Stream read error\n");
}

TEST_F(DataCommandsTest, FileCodeOfNativeAndWindowsPaths) {
  std::string abc = machine_.temp().WriteFile("drives/C/abc.txt", "abc");
  // The native path and C:\ABC.TXT (matched without regard to case) name one file and give one
  // code; the missing file still makes the whole run exit 2 after the others are printed.
  testing::TvxRun run = Tvx({"filecode", abc, "C:\\ABC.TXT", "C:\\missing.txt"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, abc + "\t352441C2\nC:\\ABC.TXT\t352441C2\n");
  EXPECT_EQ(run.err, "tvx: C:\\missing.txt: no such file\n");
  EXPECT_EQ(Tvx({"filecode", "--json", abc}).out,
            "{\"path\":\"" + abc + "\",\"code\":\"352441C2\"}\n");
}

TEST_F(DataCommandsTest, PrepareThenReadTheDatabase) {
  std::string ini = machine_.temp().WriteFile(
      "kernel.ini",
      "[VirusName]\nName=worm1,Worm2,\n[RegRepair]\nFix one=repairavsoft\nFix two=1\n");
  EncryptFile(ini, program_folder_ + "kernel.dll", kDataFileKey, kDataFileKeyMode);
  // The same INI is encrypted under both file names that prepare reads.
  EncryptFile(ini, program_folder_ + "tol004.bin", kDataFileKey, kDataFileKeyMode);

  // Before prepare, def finds nothing and prints nothing.
  EXPECT_EQ(Tvx({"def", "names"}).out, "");  // nothing prepared yet
  testing::TvxRun prepared = Tvx({"prepare"});
  EXPECT_EQ(prepared.status, 0);
  const std::string temp = machine_.Native('C', "Temp");
  // prepare writes its decrypted files under C:\Temp and prints their native paths.
  EXPECT_EQ(prepared.out, temp + "/KERNEL.DLL\n" + temp + "/SDB24AX/TOL.db\n");

  // Names come back upper-cased, one per line, and the trailing comma adds no empty entry.
  EXPECT_EQ(Tvx({"def", "names"}).out, "WORM1\nWORM2\n");
  EXPECT_EQ(Tvx({"def", "keys", "RegRepair"}).out, "Fix one\nFix two\n");
  EXPECT_EQ(Tvx({"def", "get", "RegRepair", "Fix one"}).out, "repairavsoft\n");
  // The third argument is a default, printed when the section or key is absent.
  EXPECT_EQ(Tvx({"def", "get", "Version", "Program", "V3.1 Build1030"}).out, "V3.1 Build1030\n");
  EXPECT_EQ(Tvx({"def", "frobnicate"}).status, 2);
}

TEST_F(DataCommandsTest, PrepareWithoutTheDatabaseFails) {
  testing::TvxRun run = Tvx({"prepare"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // A failed prepare reports through one message in the user interface, with nothing on stdout.
  EXPECT_EQ(ui_.Count("message"), 1);
}

}  // namespace
}  // namespace tvx
