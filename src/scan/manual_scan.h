// The manual scan: memory, then the fixed drives, then the removable drives, each phase adding
// rows (name, where it was, what was done) and the page's status text, and the offer to recover
// hidden files on the removable drives at the end.
#pragma once

#include <string>
#include <vector>

namespace tvx {

class Context;
class ProcessTable;
class ScanSink;

struct ManualScanOptions {
  bool memory = true;
  bool fixed = true;
  bool removable = true;
};

// One row of the result list.
struct ScanRow {
  std::string name;      // the virus name, or the file removed
  std::string location;  // message 38 (memory), 42 (local disk) or 43 (removable drive)
  std::string result;    // message 39, for memory rows with the scan's note when there is one
};

// Where the manual scan shows its state: the status label and the result list.
class ManualScanView {
 public:
  virtual ~ManualScanView() = default;
  virtual void OnStatus(const std::string& text) = 0;
  virtual void OnRow(const ScanRow& row) = 0;
};

struct ManualScanResult {
  std::vector<ScanRow> rows;
  bool stopped = false;       // the stop flag ended the scan before its last phase
  std::string final_status;   // message 41 when there are rows, otherwise 44
};

// Runs the phases chosen, in order. Clears the stop flag first; a phase does not start once the
// flag is set. `progress` receives the files examined; `view` (when given) the status texts and
// each row as it is added.
ManualScanResult RunManualScan(Context& ctx, ProcessTable& table, const ManualScanOptions& options,
                               ScanSink* progress, ManualScanView* view);

}  // namespace tvx
