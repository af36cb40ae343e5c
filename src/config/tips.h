// The confirmation tips that can be told not to appear again: the per-tip memory in section
// "ShowDiag" of UserSettings.ini and the tip itself through the Ui.
#pragma once

#include <string>
#include <string_view>

#include "base/ui.h"

namespace tvx {

class Context;

inline constexpr std::string_view kTipUnlockFlash = "UnLockFlash";
inline constexpr std::string_view kTipCloseExplorer = "CloseExplorer";

// A tip id is an INI key: not empty, no surrounding blanks, no '=', ';', '[', ']' or control
// characters.
bool IsValidTipId(std::string_view id);

// Whether the tip is shown (default true). An invalid id is always shown.
bool TipEnabled(const Context& ctx, std::string_view id);
bool TipEnabled(const std::string& program_folder, std::string_view id);
// Stores the choice ("1" or "0"); tvx::Error for an invalid id or a file that cannot be written.
void SetTipEnabled(const Context& ctx, std::string_view id, bool enabled);
void SetTipEnabled(const std::string& program_folder, std::string_view id, bool enabled);

// A suppressed tip goes ahead without asking. Confirming stores whether the
// tip appears again (not when "do not show again" was ticked); cancelling stores nothing.
TipResult ShowTip(Context& ctx, std::string_view id, const std::string& text);

}  // namespace tvx
