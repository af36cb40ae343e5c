/*
 * Tests the don't-show-again tips. ShowTip shows a tip through the scripted UI unless it was
 * silenced. Confirming with the box ticked stores the tip as off under [ShowDiag] in
 * UserSettings.ini, while a cancel stores nothing.
 */
#include "config/tips.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "config/settings.h"
#include "config_env.h"

namespace tvx {
namespace {

using testing::ConfigEnv;

TEST(Tips, ConfirmWithTheBoxTickedSilencesTheTipCancelStoresNothing) {
  ConfigEnv env;
  EXPECT_TRUE(TipEnabled(env.ctx, kTipUnlockFlash));  // no settings file yet

  env.ui.tip_answers = {TipAnswer{TipResult::kCancel, true}};
  EXPECT_EQ(ShowTip(env.ctx, kTipUnlockFlash, "text"), TipResult::kCancel);
  EXPECT_FALSE(std::filesystem::exists(env.program_folder + "UserSettings.ini"));

  env.ui.tip_answers = {TipAnswer{TipResult::kGoAhead, false}};
  EXPECT_EQ(ShowTip(env.ctx, kTipUnlockFlash, "text"), TipResult::kGoAhead);
  EXPECT_TRUE(TipEnabled(env.ctx, kTipUnlockFlash));

  env.ui.tip_answers = {TipAnswer{TipResult::kGoAhead, true}};
  EXPECT_EQ(ShowTip(env.ctx, kTipUnlockFlash, "text"), TipResult::kGoAhead);
  EXPECT_FALSE(TipEnabled(env.ctx, "unlockflash"));
  // A silenced tip is not shown but answers kGoAhead, and its id matches without regard to case.
  // Only three tips reached the UI.
  EXPECT_EQ(ShowTip(env.ctx, kTipUnlockFlash, "text"), TipResult::kGoAhead);
  EXPECT_EQ(env.ui.Count("tip"), 3);
  EXPECT_TRUE(TipEnabled(env.ctx, kTipCloseExplorer));

  SetTipEnabled(env.ctx, kTipUnlockFlash, true);
  EXPECT_EQ(ReadIniString(env.ctx, "ShowDiag", "UnLockFlash", "", kUserSettingsFile), "1");
  // Ids that are empty, start with a space, or hold =, brackets, a newline or ; are refused.
  for (const char* bad : {"", " x", "a=b", "[x]", "a\nb", "a;b"}) {
    EXPECT_FALSE(IsValidTipId(bad)) << bad;
    EXPECT_THROW(SetTipEnabled(env.ctx, bad, false), Error) << bad;
  }
}

}  // namespace
}  // namespace tvx
