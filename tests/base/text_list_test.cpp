/*
 * Checks that the case-insensitive text helpers fold only ASCII letters and that unique adds keep
 * the first spelling.
 */
#include "base/text_list.h"

#include <gtest/gtest.h>

#include "base/ascii.h"

namespace tvx {
namespace {

TEST(TextListTest, CaseRulesAreAsciiOnly) {
  EXPECT_EQ(UpperCase("abc\xe4z"), "ABC\xe4Z");
  EXPECT_TRUE(EqualsNoCase("Virus.EXE", "virus.exe"));
  EXPECT_FALSE(EqualsNoCase("\xc3\xa4", "\xc3\x84"));  // non-ASCII letters keep their case
  // Index 11 is the first character after C:\Windows\, which is eleven characters long.
  EXPECT_EQ(FindNoCase("C:\\Windows\\WSCRIPT.exe", "wscript"), 11u);
  TextList list{"A.EXE"};
  AddUniqueNoCase(list, "a.exe");
  AddUniqueNoCase(list, "b.exe");
  EXPECT_EQ(Join(list, ","), "A.EXE,b.exe");
}

}  // namespace
}  // namespace tvx
