/*
 * Keeps each tip's "show again" choice as a bool in section ShowDiag of UserSettings.ini and asks
 * the Ui before an action. ShowTip reads the choice through TipEnabled, asks only when it is on,
 * and after a confirmation writes the choice back through SetTipEnabled.
 */
#include "config/tips.h"

#include "base/context.h"
#include "base/error.h"
#include "base/ui.h"
#include "config/settings.h"

namespace tvx {

bool IsValidTipId(std::string_view id) {
  if (id.empty() || id.front() == ' ' || id.back() == ' ') return false;
  for (char c : id) {
    auto byte = static_cast<unsigned char>(c);
    // For example "A=B" or "[x" is refused, since '=' and brackets would break the key's INI line.
    if (byte < 0x20 || byte == 0x7F || c == '=' || c == ';' || c == '[' || c == ']') return false;
  }
  return true;
}

bool TipEnabled(const std::string& program_folder, std::string_view id) {
  // An invalid id cannot be stored, so it is shown without reading the file.
  if (!IsValidTipId(id)) return true;
  return ReadIniBool(program_folder, kShowDiagSection, id, kUserSettingsFile, true);
}

bool TipEnabled(const Context& ctx, std::string_view id) {
  return TipEnabled(ctx.program_folder(), id);
}

void SetTipEnabled(const std::string& program_folder, std::string_view id, bool enabled) {
  if (!IsValidTipId(id)) throw Error("'" + std::string(id) + "' is not a tip id");
  WriteIniBool(program_folder, kShowDiagSection, id, kUserSettingsFile, enabled);
}

void SetTipEnabled(const Context& ctx, std::string_view id, bool enabled) {
  SetTipEnabled(ctx.program_folder(), id, enabled);
}

TipResult ShowTip(Context& ctx, std::string_view id, const std::string& text) {
  if (!TipEnabled(ctx, id)) return TipResult::kGoAhead;
  TipAnswer answer = ctx.ui().AskTip(std::string(id), text);
  if (answer.result != TipResult::kGoAhead) return TipResult::kCancel;
  // Ticking "do not show again" stores 0, so the next ShowTip goes ahead without asking; an
  // unwritable file throws here even after the user confirmed.
  SetTipEnabled(ctx, id, !answer.dont_show_again);
  return TipResult::kGoAhead;
}

}  // namespace tvx
