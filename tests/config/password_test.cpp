/*
 * Tests the access password kept in the local-machine registry. WritePassword stores a salted hash
 * with a pbkdf2-sha256 prefix, and PasswordMatches compares an entry without regard to case. A
 * plain-text stored value is replaced by a hash after a right entry. CheckPassword prompts through
 * the scripted UI only when a password is set, and ApplyPasswordChange handles setting, changing
 * and removing. PasswordEnv loads the language strings first, so the texts shown are those of the
 * default simplified Chinese language.
 */
#include "config/password.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "config/language.h"
#include "config_env.h"
#include "platform/registry.h"

namespace tvx {
namespace {

using testing::ConfigEnv;

// "<missing>" keeps an absent value apart from the empty string an empty password stores.
std::string StoredValue(Machine& machine) {
  auto value = machine.registry().GetValue(RegRoot::kLocalMachine, kPasswordKey, kPasswordValue);
  return value ? value->AsText() : "<missing>";
}

// Writes the text as it is, without hashing, to stand for a plain stored value.
void StorePlain(Machine& machine, const std::string& text) {
  auto key = machine.registry().OpenKey(RegRoot::kLocalMachine, kPasswordKey, true);
  ASSERT_TRUE(key->SetValue(RegValue::MakeString(std::string(kPasswordValue), text)));
}

struct PasswordEnv : ConfigEnv {
  PasswordEnv() { LoadLanguageStrings(ctx); }
  // The texts shown to the user, in order.
  std::vector<std::string> Shown() const {
    std::vector<std::string> texts;
    for (const auto& shown : ui.shown) texts.push_back(shown.kind + ":" + shown.text);
    return texts;
  }
};

TEST(Password, StoredAsSaltedHashMatchedWithoutRegardToCase) {
  PasswordEnv env;
  EXPECT_FALSE(IsPasswordSet(env.machine()));
  EXPECT_FALSE(env.machine().registry().KeyExists(RegRoot::kLocalMachine, kPasswordKey));
  WritePassword(env.machine(), "Open Sesame");
  std::string stored = StoredValue(env.machine());
  EXPECT_TRUE(IsPasswordSet(env.machine()));
  EXPECT_EQ(stored.find("Sesame"), std::string::npos);
  EXPECT_EQ(stored.find("SESAME"), std::string::npos);
  EXPECT_EQ(stored.rfind("pbkdf2-sha256$200000$", 0), 0u) << stored;
  // Hashing the same text again gives a different string, so the test cannot compare hashes
  // directly and must go through the matcher.
  EXPECT_NE(HashPassword("Open Sesame"), stored);  // a fresh salt every time
  struct Case {
    const char* entered;
    bool matches;
  } cases[] = {{"Open Sesame", true},
               {"OPEN sesame", true},
               {"Open Sesame ", false},
               {"Open", false},
               {"", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(PasswordMatches(env.machine(), c.entered), c.matches) << c.entered;
  }
  // An empty password is stored as an empty value that counts as no password, and the empty entry
  // does not match it.
  WritePassword(env.machine(), "");
  EXPECT_EQ(StoredValue(env.machine()), "");
  EXPECT_FALSE(IsPasswordSet(env.machine()));
  EXPECT_FALSE(PasswordMatches(env.machine(), ""));
}

TEST(Password, PlainValueOfOlderVersionsIsHashedAfterARightEntry) {
  PasswordEnv env;
  StorePlain(env.machine(), "Secret");
  EXPECT_FALSE(PasswordMatches(env.machine(), "wrong"));
  EXPECT_EQ(StoredValue(env.machine()), "Secret");
  EXPECT_TRUE(PasswordMatches(env.machine(), "sECRET"));
  // Only the right entry rewrote the plain value as a hash; the wrong one above left it as it was.
  EXPECT_EQ(StoredValue(env.machine()).rfind("pbkdf2-sha256$", 0), 0u);
  EXPECT_TRUE(PasswordMatches(env.machine(), "secret"));
}

TEST(Password, DamagedHashMatchesNothing) {
  std::string salt(32, 'a');
  std::string hash(64, 'b');
  for (const std::string& stored : std::vector<std::string>{
           "pbkdf2-sha256$0$" + salt + "$" + hash, "pbkdf2-sha256$99999999999$" + salt + "$" + hash,
           "pbkdf2-sha256$1$zz$" + hash, "pbkdf2-sha256$1$" + salt + "$abc",
           "pbkdf2-sha256$1$$" + hash, "pbkdf2-sha256$1$" + salt, "pbkdf2-sha256$",
           "pbkdf2-sha256$1$" + salt + "$" + hash + "$x"}) {
    // Each damaged form fails: an iteration count of zero or out of range, a salt that is not hex
    // or is empty, a short hash, or a missing or extra field. Using the stored text itself as the
    // entry fails too, so a damaged value is not read as plain text.
    EXPECT_FALSE(StoredPasswordMatches(stored, "x")) << stored;
    EXPECT_FALSE(StoredPasswordMatches(stored, stored)) << stored;
  }
}

TEST(Password, GateAsksOnlyWhenSetAndWarnsOnlyOnAWrongEntry) {
  PasswordEnv env;
  EXPECT_TRUE(CheckPassword(env.ctx));
  EXPECT_EQ(env.ui.Count("password"), 0);

  WritePassword(env.machine(), "Secret");
  // Answers are used in order: nullopt is a cancelled prompt, then come an empty, a wrong and a
  // right entry.
  env.ui.password_answers = {std::nullopt, std::string(), std::string("nope"),
                             std::string("SECRET")};
  EXPECT_FALSE(CheckPassword(env.ctx));  // cancelled
  EXPECT_FALSE(CheckPassword(env.ctx));  // empty entry
  EXPECT_FALSE(CheckPassword(env.ctx));  // wrong
  EXPECT_TRUE(CheckPassword(env.ctx));
  // The warning follows only the wrong entry; a cancel or an empty entry refuses without one.
  EXPECT_EQ(env.Shown(),
            (std::vector<std::string>{"password:请输入访问密码：", "password:请输入访问密码：",
                                      "password:请输入访问密码：", "message:密码错误，操作已取消。",
                                      "password:请输入访问密码："}));
  EXPECT_EQ(env.ui.shown[0].caption, "Tornavex");
}

TEST(Password, WindowConfirmSetsChangesAndRemoves) {
  // PasswordChange holds the current, new and confirmed entries. In these cases, 31 answers a
  // removal, 32 a save, 33 differing entries and 34 a wrong current password.
  struct Case {
    const char* name;
    const char* stored;  // before; "" = none
    PasswordChange change;
    bool closes;
    int message;
    const char* opens_after;  // an entry that passes afterwards; "" = no password is set
  } cases[] = {
      {"set", "", {"", "Abc", "aBC"}, true, 32, "ABC"},
      {"set-differing", "", {"", "Abc", "Abd"}, false, 33, ""},
      {"set-empty", "", {"", "", ""}, true, 32, ""},
      {"change", "Old", {"old", "New", "NEW"}, true, 32, "new"},
      {"change-wrong-current", "Old", {"bad", "New", "New"}, false, 34, "old"},
      {"change-differing", "Old", {"Old", "New", "Nex"}, false, 33, "old"},
      {"remove", "Old", {"OLD", "", ""}, true, 31, ""},
  };
  for (const Case& c : cases) {
    PasswordEnv env;
    if (*c.stored) WritePassword(env.machine(), c.stored);
    EXPECT_EQ(ApplyPasswordChange(env.ctx, c.change), c.closes) << c.name;
    ASSERT_EQ(env.ui.shown.size(), 1u) << c.name;
    EXPECT_EQ(env.ui.shown[0].text, GetLangString(env.ctx, c.message)) << c.name;
    EXPECT_EQ(IsPasswordSet(env.machine()), *c.opens_after != '\0') << c.name;
    if (*c.opens_after) {
      EXPECT_TRUE(PasswordMatches(env.machine(), c.opens_after)) << c.name;
    }
  }
}

TEST(Password, StoreThatCannotBeWrittenReportsNoSuccess) {
  PasswordEnv env;
  HostConfig config = env.machine().config();
  config.machine_store = env.test_machine.temp().WriteFile("not-a-folder", "") + "/machine.db";
  Machine machine(config);
  Context ctx(machine, env.ui, env.program_folder);
  LoadLanguageStrings(ctx);
  // The store path runs through a plain file, so the store cannot be created. The change throws
  // before any message is shown, and with no password stored CheckPassword lets the user in.
  EXPECT_THROW(ApplyPasswordChange(ctx, {"", "New", "New"}), Error);
  EXPECT_TRUE(env.ui.shown.empty());
  EXPECT_FALSE(IsPasswordSet(machine));
  EXPECT_TRUE(CheckPassword(ctx));
}

}  // namespace
}  // namespace tvx
