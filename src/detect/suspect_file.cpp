#include "detect/suspect_file.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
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

// The engine's answer for one file, asked on a worker thread while this thread keeps the user
// interface served. The worker wakes this thread the moment it is done, so a file costs no more
// than its scan; a long scan lets the interface run every few milliseconds.
std::string ScanOnWorker(Context& ctx, const std::string& native_path) {
  std::string virus_name;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::jthread worker([&] {
    std::string name;
    try {
      if (ctx.engine) name = ctx.engine->ScanFile(native_path);
    } catch (...) {
      // An engine failure is a clean answer; the waiting side is woken whatever happened.
    }
    std::lock_guard lock(mutex);
    virus_name = std::move(name);
    done = true;
    finished.notify_one();
  });
  std::unique_lock lock(mutex);
  while (!finished.wait_for(lock, std::chrono::milliseconds(10), [&] { return done; })) {
    lock.unlock();
    ctx.ui().ProcessMessages();
    lock.lock();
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
