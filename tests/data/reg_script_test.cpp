/*
 * Runs registry script lines against a registry kept in two files under a temporary folder. A line
 * is a comma-separated operation on a key under a named root. Run alone, a line is either applied,
 * passed over, or raises an Error. A script of '$'-separated lines runs in order and stops at the
 * first line that raises, naming its number. Root names are split off a path separately, and DWORD
 * data is parsed as decimal or '$'-prefixed hexadecimal in 32 bits. Each case restores the fixture
 * registry first, so no case sees another's changes.
 */
#include "data/reg_script.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/error.h"
#include "support/temp_dir.h"

namespace tvx {
namespace {

using testing::TempDir;

constexpr RegRoot kCU = RegRoot::kCurrentUser;
constexpr RegRoot kLM = RegRoot::kLocalMachine;

// A registry whose HKCU\Software\X holds the value OLD and the subkey SUB (with a value).
class RegScriptTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void Reset() {
    // Deleting the whole key drops whatever an earlier case added or removed. Opening SUB with
    // true must create it again, since the ASSERT needs a key, so the later open of Software\X
    // with false finds an existing key.
    registry_.DeleteKey(kCU, "Software\\X");
    auto sub = registry_.OpenKey(kCU, "Software\\X\\SUB", true);
    ASSERT_TRUE(sub->SetValue(RegValue::MakeString("KEEP", "k")));
    ASSERT_TRUE(
        registry_.OpenKey(kCU, "Software\\X", false)->SetValue(RegValue::MakeString("OLD", "o")));
  }
  std::optional<RegValue> Value(std::string_view name, std::string_view key = "Software\\X") {
    return registry_.GetValue(kCU, key, name);
  }
  // The text of the error `body` raises, or "" when it raises none.
  static std::string ErrorOf(const std::function<void()>& body) {
    // Only tvx's Error is caught; any other exception escapes and fails the test.
    try {
      body();
    } catch (const Error& error) {
      return error.what();
    }
    return "";
  }

  TempDir dir_;
  // dir_ is declared first, so it exists before the registry is built from its two files and is
  // removed only after the registry is destroyed.
  Registry registry_{dir_ / "m.db", dir_ / "u.db"};
};

TEST_F(RegScriptTest, SplitRootKeyKnowsTheScriptRoots) {
  struct Case {
    std::string path;
    std::optional<RegRoot> root;
    std::string rest;
  };
  // The text before the first '\' is matched case-insensitively and stripped, leaving the '\'. An
  // unknown name is stripped as well but gives no root. With no '\' the path is left as it is, and
  // an empty name (a leading '\') strips nothing.
  const Case cases[] = {
      {"HKLM\\SOFTWARE\\X", kLM, "\\SOFTWARE\\X"},
      {"hkey_local_machine\\Software", kLM, "\\Software"},
      {"HKCU\\", kCU, "\\"},
      {"HKEY_CURRENT_USER\\A\\", kCU, "\\A\\"},
      {"hkcr\\.exe", RegRoot::kClassesRoot, "\\.exe"},
      {"HKEY_CLASSES_ROOT\\x", RegRoot::kClassesRoot, "\\x"},
      {"HKEY_USERS\\.DEFAULT", RegRoot::kUsers, "\\.DEFAULT"},
      {"HKU\\.DEFAULT", std::nullopt, "\\.DEFAULT"},  // no short form for HKEY_USERS
      {"HKLM", std::nullopt, "HKLM"},                 // no '\': unchanged
      {" HKLM\\X", std::nullopt, "\\X"},              // a blank is part of the name
      {"\\HKLM\\X", std::nullopt, "\\HKLM\\X"},
      {"HKLMX\\Y", std::nullopt, "\\Y"},
  };
  for (const Case& c : cases) {
    // A copy, because SplitRootKey changes its argument in place.
    std::string path = c.path;
    EXPECT_EQ(SplitRootKey(path), c.root) << c.path;
    EXPECT_EQ(path, c.rest) << c.path;
  }
}

TEST_F(RegScriptTest, LinesChangeOnlyKeysThatExist) {
  using Check = std::function<void()>;
  struct Case {
    std::string line;
    bool applied;
    Check check;
  };
  // These return checks that run later, after Reset and the line, so the name and data are
  // captured by value.
  auto has_sz = [this](std::string name, std::string text, uint32_t type = REG_SZ) {
    return [=, this] { EXPECT_EQ(Value(name), RegValue::MakeString(name, text, type)); };
  };
  auto has_dword = [this](std::string name, uint32_t number) {
    return [=, this] { EXPECT_EQ(Value(name), RegValue::MakeDword(name, number)); };
  };
  // The fixture state: OLD as the only value, SUB as the only subkey, and nothing at
  // Software\MISSING. Every line that is passed over must leave it this way.
  auto unchanged = [this] {
    EXPECT_EQ(registry_.Values(kCU, "Software\\X").size(), 1u);
    EXPECT_EQ(registry_.SubKeys(kCU, "Software\\X"), std::vector<std::string>{"SUB"});
    EXPECT_FALSE(registry_.KeyExists(kCU, "Software\\MISSING"));
  };
  // A subkey longer than 255 characters raises (see below), but value data this long is stored.
  std::string long_data(2000, 'd');
  // Trailing fields such as ",extra," and the comma after long_data are ignored. Blanks inside the
  // data are kept, but a blank before the type or the root makes it unknown. An existing value is
  // overwritten (OLD becomes a DWORD), deleting a missing value still counts as applied, and
  // adding an existing subkey keeps its contents.
  const Case cases[] = {
      // Every field is used in upper case, the data too.
      {"regaddvalue,hkcu\\software\\x,name,reg_sz,abc", true, has_sz("NAME", "ABC")},
      {"REGADDVALUE,HKCU\\SOFTWARE\\X,NAME,REG_SZ,ABC", true, has_sz("NAME", "ABC")},
      {"RegAddValue,HKEY_CURRENT_USER\\Software\\X\\,n,Reg_Expand_Sz,%windir%\\a.exe,extra,", true,
       has_sz("N", "%WINDIR%\\A.EXE", REG_EXPAND_SZ)},
      {"regaddvalue,hkcu\\software\\x,,reg_sz, b ", true, has_sz("", " B ")},
      {"regaddvalue,hkcu\\software\\x,old,reg_dword,255", true, has_dword("OLD", 255)},
      {"regaddvalue,hkcu\\software\\x,n,reg_dword,$ff", true, has_dword("N", 255)},
      {"regaddvalue,hkcu\\software\\x,n,reg_dword,-1", true, has_dword("N", 0xFFFFFFFF)},
      {"regaddvalue,hkcu\\software\\x,n,reg_sz," + long_data + ",", true,
       has_sz("N", std::string(2000, 'D'))},
      {"regaddvalue,hkcu\\software\\x,n,reg_binary,00", false, unchanged},
      {"regaddvalue,hkcu\\software\\x,n, reg_sz,a", false, unchanged},
      // The key is opened, never created; a key that cannot be opened checks nothing else.
      {"regaddvalue,hkcu\\software\\missing,n,reg_sz,a", false, unchanged},
      {"regaddvalue,hkcu\\software\\missing,n,reg_dword,12AB", false, unchanged},
      {"regaddvalue,hku\\software\\x,n,reg_sz,a", false, unchanged},
      {"regaddvalue, hkcu\\software\\x,n,reg_sz,a", false, unchanged},
      {"regaddvalue,hkcu,n,reg_sz,a", false, unchanged},
      {"regaddkey,hkcu\\software\\missing,abc", false, unchanged},
      {"regfrobnicate,hkcu\\software\\x,old", false, unchanged},
      {"repairhostfile", false, unchanged},
      {"regdeletevalue,hkcu\\software\\x,old", true, [this] { EXPECT_FALSE(Value("OLD")); }},
      {"regdeletevalue,hkcu\\software\\x,nosuch", true, unchanged},
      {"regaddkey,hkcu\\software\\x,abc\\def", true,
       [this] { EXPECT_TRUE(registry_.KeyExists(kCU, "Software\\X\\ABC\\DEF")); }},
      {"regaddkey,hkcu\\software\\x,sub", true,
       [this] { EXPECT_TRUE(Value("KEEP", "Software\\X\\SUB")); }},
      {"regdeletekey,hkcu\\software\\x\\sub", true,
       [this] {
         EXPECT_FALSE(registry_.KeyExists(kCU, "Software\\X\\SUB"));
         EXPECT_TRUE(Value("OLD"));
       }},
      {"regdeletekey,hkcu\\software\\x", true,
       [this] {
         EXPECT_FALSE(registry_.KeyExists(kCU, "Software\\X"));
         EXPECT_TRUE(registry_.KeyExists(kCU, "Software"));
       }},
      {"regaddkey,hklm\\software,abc\\def", true,
       [this] { EXPECT_TRUE(registry_.KeyExists(kLM, "SOFTWARE\\ABC\\DEF")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 80));
    // Reset before each line, so each check sees only this line's effect on the fixture state.
    Reset();
    EXPECT_EQ(RunRegOperation(registry_, c.line), c.applied);
    c.check();
  }
}

TEST_F(RegScriptTest, ScriptRunsItsLinesInOrder) {
  // Lines are split at '$'; the trailing '$' adds no empty line, so three results come back, the
  // last for an unknown operation that is passed over.
  auto lines = RunRegScript(registry_,
                            "regdeletevalue,hkcu\\software\\x,old$"
                            "regaddvalue,hkcu\\software\\x,old,reg_sz,new$regnothing$");
  ASSERT_EQ(lines.size(), 3u);
  // Each result holds its line in upper case.
  EXPECT_EQ(lines[1].line, "REGADDVALUE,HKCU\\SOFTWARE\\X,OLD,REG_SZ,NEW");
  EXPECT_TRUE(lines[0].applied && lines[1].applied);
  EXPECT_FALSE(lines[2].applied);
  // The delete runs before the add, so OLD ends up as NEW instead of being removed.
  EXPECT_EQ(Value("OLD")->AsText(), "NEW");
  // A lone '$' gives no lines and no error, while "$$" between lines is an empty line that raises.
  EXPECT_TRUE(RunRegScript(registry_, "$").empty());
}

TEST_F(RegScriptTest, WrongLineStopsTheScriptWithAClearError) {
  const std::string a = "regaddvalue,hkcu\\software\\x,a,reg_sz,1";
  const std::string c = "regaddvalue,hkcu\\software\\x,c,reg_sz,3";
  struct Case {
    std::string middle;            // the line between a and c
    std::vector<std::string> say;  // parts of the error text
  };
  // An empty last field is not counted, so "reg_sz," leaves 3 fields, while an empty name in the
  // middle counts. Decimal stops at 2147483647, so 4294967295 is refused although it fits 32
  // unsigned bits. Software, a direct child of the root, and the root itself are refused by name.
  // The 2000-character subkey is quoted only in part.
  const Case cases[] = {
      {"regaddvalue,hkcu\\software\\x,b,reg_dword,12AB",
       {"line 2", "'12AB' is not a 32-bit whole number", "hexadecimal after '$'"}},
      {"regaddvalue,hkcu\\software\\x,b,reg_dword,4294967295", {"'4294967295'"}},
      {"", {"line 2", "is empty"}},  // "$$"
      {"regaddvalue,hkcu\\software\\x,b,reg_sz,", {"REGADDVALUE needs 4 fields", "has 3"}},
      {"regdeletevalue,hkcu\\software\\x", {"REGDELETEVALUE needs 2 fields"}},
      {"regaddkey,hkcu\\software\\x",
       {"REGADDKEY needs 2 fields after it (key, subkey) but has 1"}},
      {"regdeletekey", {"REGDELETEKEY needs 1 field after it (key) but has 0"}},
      {"regdeletekey,hkcu\\software", {"HKEY_CURRENT_USER\\Software", "never deleted"}},
      {"regdeletekey,hkcu\\", {"never deleted"}},
      {"regaddkey,hkcu\\software\\x," + std::string(2000, 'k'),
       {"line 2", "longer than 255 characters"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.middle.substr(0, 80));
    Reset();
    // Line a is applied before the faulty line raises, and line c never runs; the checks below
    // confirm both.
    std::string error = ErrorOf([&] { RunRegScript(registry_, a + "$" + k.middle + "$" + c); });
    for (const std::string& part : k.say) EXPECT_NE(error.find(part), std::string::npos) << error;
    EXPECT_NE(error.find("the lines after it were not run"), std::string::npos) << error;
    EXPECT_LT(error.size(), 400u);  // a long line is quoted in part
    EXPECT_TRUE(Value("A"));
    EXPECT_FALSE(Value("C"));
    EXPECT_TRUE(registry_.KeyExists(kCU, "Software"));
  }
  // The same faults in a single line name the line itself.
  EXPECT_EQ(ErrorOf([&] { RunRegOperation(registry_, ""); }),
            "Registry script line '': the line is empty");
  // Run alone, a line has no number, so the message quotes the whole line; '$FG' is refused
  // because G is not a hexadecimal digit.
  EXPECT_NE(ErrorOf([&] {
              RunRegOperation(registry_, "regaddvalue,hkcu\\software\\x,n,reg_dword,$FG");
            }).find("Registry script line 'regaddvalue,hkcu\\software\\x,n,reg_dword,$FG': "),
            std::string::npos);
}

TEST(ScriptDwordTest, DecimalOrDollarHexadecimalIn32Bits) {
  struct Case {
    std::string text;
    std::optional<uint32_t> number;
  };
  // Decimal allows one sign and leading blanks or zeros, and runs from -2147483648 to 2147483647,
  // with negatives kept as their 32-bit two's complement (-1 gives 0xFFFFFFFF, -2147483648 gives
  // 0x80000000). After '$', up to 32 bits of hexadecimal in either case are allowed. Trailing
  // blanks, "0x", a doubled sign, a fraction and a lone '$' are refused.
  const Case cases[] = {
      {"0", 0u},
      {"255", 255u},
      {"$FF", 255u},
      {"$ff", 255u},
      {"-1", 0xFFFFFFFFu},
      {"+7", 7u},
      {" 7", 7u},
      {"2147483647", 0x7FFFFFFFu},
      {"-2147483648", 0x80000000u},
      {"$FFFFFFFF", 0xFFFFFFFFu},
      {"0000000000000000012", 12u},
      {"", std::nullopt},
      {"12AB", std::nullopt},
      {"2147483648", std::nullopt},
      {"$100000000", std::nullopt},
      {"$", std::nullopt},
      {"7 ", std::nullopt},
      {"0x10", std::nullopt},
      {"--1", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseScriptDword(c.text), c.number) << c.text;
}

}  // namespace
}  // namespace tvx
