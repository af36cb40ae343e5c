/*
 * Runs `tvx ini` in-process with output caught in string streams, against a CRLF file, and checks
 * that section and key names match without regard to case, that get can fall back to a default,
 * and that status 1 means not found and 2 a refused or malformed request.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "support/temp_dir.h"

namespace tvx {
namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome Tvx(std::vector<std::string> args) {
  std::ostringstream out, err;
  CommandEnv env(out, err, false);
  int status = RunTvx(env, std::move(args));
  return {status, out.str(), err.str()};
}

TEST(IniCommand, GetSetAndKeys) {
  testing::TempDir dir;
  std::string path = dir.WriteFile(
      "a.ini", "[Main]\r\nk=\"first\"\r\nK=second\r\nlong=" + std::string(3000, 'x') + "\r\n");

  // "main" and "K" match [Main] and k, so of two keys differing only in case the first wins,
  // returned without its quotes.
  Outcome got = Tvx({"ini", "get", path, "main", "K"});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, "first\n");
  // A 3000-character value comes back cut to its first 2047 characters.
  EXPECT_EQ(Tvx({"ini", "get", path, "Main", "long"}).out, std::string(2047, 'x') + "\n");

  Outcome missing = Tvx({"ini", "get", path, "Main", "absent"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(Tvx({"ini", "get", path, "Main", "absent", "dflt"}).out, "dflt\n");

  EXPECT_EQ(Tvx({"ini", "set", path, "Main", "new", "v"}).status, 0);
  // Each key is listed once; K, a case duplicate of k, is left out.
  EXPECT_EQ(Tvx({"ini", "keys", path, "MAIN"}).out, "k\nlong\nnew\n");
  EXPECT_EQ(Tvx({"ini", "--json", "get", path, "Main", "new"}).out, "{\"value\":\"v\"}\n");

  Outcome refused = Tvx({"ini", "set", path, "Main", "k", "a\nb"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err.rfind("tvx: ", 0), 0u);
  EXPECT_EQ(Tvx({"ini", "get", path}).status, 2);
}

}  // namespace
}  // namespace tvx
