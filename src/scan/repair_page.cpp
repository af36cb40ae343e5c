#include "scan/repair_page.h"

#include <algorithm>

#include "base/context.h"
#include "base/ui.h"
#include "clean/repair.h"
#include "config/messages.h"
#include "data/definition_files.h"
#include "data/definitions.h"

namespace tvx {
namespace {

constexpr std::string_view kRepairSection = "RegRepair";

void ShowPageMessage(Context& ctx, Msg message, MsgIcon icon) {
  ctx.ui().ShowMessage({GetLangString(ctx, Msg::kTitle), GetLangString(ctx, message), icon,
                        MsgButtons::kOk, MsgResult::kOk});
}

}  // namespace

void RepairPage::Refill(const Context& ctx) {
  items_.clear();
  for (const std::string& caption : ListDefinitionKeys(ctx, kRepairSection)) {
    items_.push_back({caption, false});
  }
}

void RepairPage::TickAll() {
  for (RepairPageItem& item : items_) item.ticked = true;
}

void RepairPage::UntickAll() {
  for (RepairPageItem& item : items_) item.ticked = false;
}

void RepairPage::SetTicked(size_t index, bool ticked) {
  if (index < items_.size()) items_[index].ticked = ticked;
}

RepairPageRun RepairPage::Run(Context& ctx) const {
  RepairPageRun run;
  if (std::none_of(items_.begin(), items_.end(),
                   [](const RepairPageItem& item) { return item.ticked; })) {
    ShowPageMessage(ctx, Msg::kRepairNothingTicked, MsgIcon::kInformation);
    return run;
  }
  // The items are read from freshly decrypted definitions, whatever happened to the copies in
  // the temporary folder since the page was filled.
  if (PrepareDefinitionFiles(ctx).must_exit) {
    run.must_exit = true;
    return run;
  }
  for (const RepairPageItem& entry : items_) {
    if (!entry.ticked) continue;
    std::string item = ReadDefinition(ctx, kRepairSection, entry.caption, "1");
    for (RepairStep& step : RunRepairItem(ctx, item, nullptr, RepItemRule::kRepairPage)) {
      run.steps.push_back({entry.caption, item, std::move(step)});
    }
  }
  // Windows would broadcast a settings change here; a Linux desktop has no such message.
  run.ran = true;
  ShowPageMessage(ctx, Msg::kRepairDone, MsgIcon::kInformation);
  return run;
}

}  // namespace tvx
