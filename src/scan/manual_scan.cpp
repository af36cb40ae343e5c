#include "scan/manual_scan.h"

#include "base/context.h"
#include "base/path_name.h"
#include "config/language.h"
#include "platform/files.h"
#include "platform/process.h"
#include "scan/drive_scan.h"
#include "scan/hidden_recovery.h"
#include "scan/memory_scan.h"

namespace tvx {

namespace {

constexpr int kScanning = 37;
constexpr int kMemory = 38;
constexpr int kRemoved = 39;
constexpr int kFoundSome = 41;
constexpr int kLocalDisk = 42;
constexpr int kRemovableDrive = 43;
constexpr int kFoundNothing = 44;

class Page {
 public:
  Page(Context& ctx, ManualScanView* view, ManualScanResult& result)
      : ctx_(ctx), view_(view), result_(result) {}

  void Status(int message) {
    if (view_) view_->OnStatus(GetLangString(ctx_, message));
  }

  void Add(ScanRow row) {
    if (view_) view_->OnRow(row);
    result_.rows.push_back(std::move(row));
  }

  // A drive phase's rows: a file that is still there (its deletion waits for the next start)
  // is shown by its file name, anything else by the whole entry.
  void AddDriveRows(const TextList& entries, int location) {
    for (const std::string& entry : entries) {
      std::string name =
          FileExists(ctx_.machine(), entry) ? std::string(FileNamePart(entry)) : entry;
      Add({name, GetLangString(ctx_, location), GetLangString(ctx_, kRemoved)});
    }
  }

 private:
  Context& ctx_;
  ManualScanView* view_;
  ManualScanResult& result_;
};

}  // namespace

ManualScanResult RunManualScan(Context& ctx, ProcessTable& table, const ManualScanOptions& options,
                               ScanSink* progress, ManualScanView* view) {
  ManualScanResult result;
  Page page(ctx, view, result);
  ctx.stop_scan_flag = false;

  if (options.memory) {
    page.Status(kScanning);
    TextList notes;
    TextList names = MemoryScan(ctx, table, &notes, progress);
    for (size_t i = 0; i < names.size(); ++i) {
      std::string outcome = GetLangString(ctx, kRemoved);
      if (i < notes.size()) outcome += " " + notes[i];
      page.Add({names[i], GetLangString(ctx, kMemory), outcome});
    }
    if (!options.fixed && !options.removable) page.Status(kFoundSome);
  }

  if (options.fixed && !ctx.stop_scan_flag) {
    page.Status(kScanning);
    page.AddDriveRows(ScanFixedDrives(ctx, table, progress), kLocalDisk);
    if (!options.removable) page.Status(kFoundSome);
  }

  if (options.removable && !ctx.stop_scan_flag) {
    page.Status(kScanning);
    page.AddDriveRows(ScanRemovableDrives(ctx, table, progress), kRemovableDrive);
    page.Status(kFoundSome);
    RecoverHiddenFilesOnRemovableDrives(ctx);
  }

  result.stopped = ctx.stop_scan_flag;
  result.final_status = GetLangString(ctx, result.rows.empty() ? kFoundNothing : kFoundSome);
  if (view) view->OnStatus(result.final_status);
  return result;
}

}  // namespace tvx
