#include "cli/terminal_ui.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace tvx {
namespace {

// Standard input and error replaced for the length of a test.
class ConsoleDouble {
 public:
  explicit ConsoleDouble(const std::string& input)
      : in_(input),
        saved_in_(std::cin.rdbuf(in_.rdbuf())),
        saved_err_(std::cerr.rdbuf(err_.rdbuf())) {}
  ~ConsoleDouble() {
    std::cin.rdbuf(saved_in_);
    std::cerr.rdbuf(saved_err_);
  }
  std::string err() const { return err_.str(); }

 private:
  std::istringstream in_;
  std::ostringstream err_;
  std::streambuf* saved_in_;
  std::streambuf* saved_err_;
};

// A copy into a folder that is not there would copy nothing and still say "recovered": the
// terminal's folder choice only takes a folder that exists, and asks again.
TEST(TerminalUiTest, FolderChoiceTakesOnlyAnExistingFolder) {
  testing::TempDir temp;
  const std::string target = temp.MakeDir("copies");
  ConsoleDouble console(temp.path() + "/missing\n" + target + "/\n");
  std::optional<std::string> chosen = TerminalUi(true).BrowseForFolder("Choose a folder");
  ASSERT_TRUE(chosen.has_value()) << console.err();
  EXPECT_EQ(*chosen, target);
  EXPECT_NE(console.err().find("tvx: " + temp.path() + "/missing: no such folder"),
            std::string::npos)
      << console.err();

  // An empty answer, or the end of input, chooses nothing.
  ConsoleDouble none("\n");
  EXPECT_FALSE(TerminalUi(true).BrowseForFolder("Choose a folder").has_value());
}

}  // namespace
}  // namespace tvx
