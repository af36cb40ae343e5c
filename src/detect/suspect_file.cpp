#include "detect/suspect_file.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "base/ascii.h"
#include "base/context.h"
#include "base/scan_sink.h"
#include "base/ui.h"
#include "data/clamav.h"
#include "detect/folder_icon.h"
#include "platform/files.h"
#include "platform/machine.h"

namespace tvx {
namespace {

constexpr std::string_view kEncryptedPrefix = "Heuristics.Encrypted.";

// The engine's answer for one file, asked on a worker thread. Only the done flag is shared
// while the worker runs; the name is read after it is raised and the worker has been joined.
std::string ScanOnWorker(Context& ctx, const std::string& native_path) {
  std::string virus_name;
  std::atomic<bool> done{false};
  {
    std::jthread worker([&] {
      try {
        if (ctx.engine) virus_name = ctx.engine->ScanFile(native_path);
      } catch (...) {
        // An engine failure is a clean answer; the done flag is raised whatever happened.
      }
      done.store(true, std::memory_order_release);
    });
    // Most files take well under a millisecond: look often at first, then rest between the
    // rounds of message processing instead of spinning against the worker.
    for (int round = 0; !done.load(std::memory_order_acquire); ++round) {
      ctx.ui().ProcessMessages();
      if (round < 64) {
        std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    }
  }
  return virus_name;
}

}  // namespace

bool IsEncryptedOnlyFinding(std::string_view name) {
  return StartsWithNoCase(name, kEncryptedPrefix);
}

std::optional<FileThreat> CheckSuspectFile(Context& ctx, std::string_view path, ScanSink* sink) {
  auto info = GetFileInfo(ctx.machine(), path);
  if (!info || info->kind != EntryKind::kRegular) return std::nullopt;
  std::string native = ctx.machine().ToNative(path);
  if (native.empty()) return std::nullopt;

  FileThreat threat;
  threat.path = std::string(path);
  threat.native_path = native;
  threat.display_path = LowerCase(path);
  threat.name = ScanOnWorker(ctx, native);
  // A file the engine only calls encrypted may still be a disguised program.
  if (threat.name.empty() || IsEncryptedOnlyFinding(threat.name)) {
    if (IsFolderIconExe(ctx, path)) threat.name = kFolderVirusName;
  }
  if (threat.name.empty()) return std::nullopt;
  threat.removable = !IsEncryptedOnlyFinding(threat.name);
  if (sink && threat.removable) sink->OnFinding(threat.name, threat.path);
  return threat;
}

}  // namespace tvx
