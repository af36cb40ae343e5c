// The repair page: the entries of the definition database's "RegRepair" section with their ticks,
// ticking all or none, and the run of the ticked entries through the repair items.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "clean/repair.h"

namespace tvx {

class Context;

struct RepairPageItem {
  std::string caption;
  bool ticked = false;
};

// One step a ticked entry's repair item did.
struct RepairPageStep {
  std::string caption;
  std::string item;
  RepairStep step;
};

struct RepairPageRun {
  bool ran = false;        // at least one entry was ticked and the items ran (message 3 shown)
  bool must_exit = false;  // the definition database is gone: the user was told, the program ends
  std::vector<RepairPageStep> steps;
};

class RepairPage {
 public:
  // Refills the list from the prepared definition database, every entry unticked; done each
  // time the page is shown.
  void Refill(const Context& ctx);

  const std::vector<RepairPageItem>& items() const { return items_; }
  void TickAll();
  void UntickAll();
  // An index past the end changes nothing.
  void SetTicked(size_t index, bool ticked);

  // Without a ticked entry: message 4 and nothing else. Otherwise the definition files are
  // prepared again, each ticked entry's item is read anew (a missing value reads as "1") and run
  // in list order, and message 3 follows. A registry-script line that fails raises tvx::Error:
  // the later entries are not run and no closing message is shown.
  RepairPageRun Run(Context& ctx) const;

 private:
  std::vector<RepairPageItem> items_;
};

}  // namespace tvx
