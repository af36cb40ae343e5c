// `tvx walk`: the disguised-folder and file-type walk over a folder, with the scanning engine
// and the folder-icon codes of the prepared data.
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/scan_sink.h"
#include "cli/commands/commands.h"
#include "cli/engine_loader.h"
#include "data/clamav.h"
#include "data/definition_files.h"
#include "data/definitions.h"
#include "data/scan_engine.h"
#include "detect/folder_walk.h"
#include "platform/files.h"
#include "platform/machine.h"

namespace tvx {

extern const char kWalkUsage[] =
    "tvx walk ROOT [-r] [--json]\n"
    "Walks the folder ROOT (a drive root such as E:\\, or a native folder) as the drive scans\n"
    "do: files of the types worms use (.exe .com .bat .pif .vbs .vbe .js .inf .lnk .txt .vmx)\n"
    "below 8 MiB go to the scanning engine, and every .exe whose first icon is a known folder\n"
    "icon is reported as Trojan.Folder.Virus. With -r sub-folders are walked too; links,\n"
    "devices and other mounted file systems never are. Prints PATH<TAB>FINDING per finding\n"
    "with the path in lower case; a finding that only says a file is encrypted is printed but\n"
    "never counts as a file to remove. Progress goes to stderr when it is a terminal; Ctrl-C\n"
    "ends the walk after the current file and still prints what was found.\n"
    "The engine is wipob.bin beside the program with the signatures of the SDB24AX folder in\n"
    "the temporary folder (prepared first when missing, as 'tvx prepare' does).\n"
    "Exit status 1 when something was found, 0 when nothing was, 2 on an error or when the\n"
    "walk was stopped before its end without a finding.";

namespace {

// Ctrl-C raises the context's stop flag; a second Ctrl-C ends the program as usual. A signal
// handler can reach the flag only through a static: this is the one, set while a walk runs.
class StopOnInterrupt {
 public:
  explicit StopOnInterrupt(std::atomic<bool>& flag) {
    Target().store(&flag);
    previous_ = std::signal(SIGINT, &StopOnInterrupt::Handle);
  }
  ~StopOnInterrupt() {
    std::signal(SIGINT, previous_ == SIG_ERR ? SIG_DFL : previous_);
    Target().store(nullptr);
  }
  StopOnInterrupt(const StopOnInterrupt&) = delete;
  StopOnInterrupt& operator=(const StopOnInterrupt&) = delete;

 private:
  static std::atomic<std::atomic<bool>*>& Target() {
    static std::atomic<std::atomic<bool>*> target{nullptr};
    return target;
  }
  static void Handle(int) {
    std::atomic<bool>* flag = Target().load();
    if (flag) flag->store(true);
    std::signal(SIGINT, SIG_DFL);
  }

  void (*previous_)(int) = SIG_DFL;
};

// Progress on a terminal: the file now examined, at most a few times a second.
class TerminalProgress : public ScanSink {
 public:
  explicit TerminalProgress(CommandEnv& env) : env_(env) {}
  void OnProgress(const std::string& path) override {
    if (!env_.err_is_terminal) return;
    auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    std::string shown = path.size() > 70 ? "..." + path.substr(path.size() - 67) : path;
    env_.err << "\r\033[K" << shown << std::flush;
  }
  void OnFinding(const std::string&, const std::string&) override {}
  void OnWalkEnded() override {
    if (env_.err_is_terminal) env_.err << "\r\033[K" << std::flush;
  }

 private:
  CommandEnv& env_;
  std::chrono::steady_clock::time_point last_{};
};

void LoadEngine(CommandEnv& env) {
  std::shared_ptr<TClamAV> engine = LoadPreparedEngine(env);
  Context& ctx = env.context();
  ctx.folder_icon_codes.clear();
  for (std::string& code : ParseCommaText(ReadDefinition(ctx, "FolderVirus", "FolderList", ""))) {
    if (!code.empty()) ctx.folder_icon_codes.push_back(std::move(code));
  }
  env.Status("engine " + engine->EngineVersion() + ", " +
             std::to_string(engine->signature_count()) + " signatures, " +
             std::to_string(ctx.folder_icon_codes.size()) + " folder icons");
}

}  // namespace

int RunWalk(CommandEnv& env, std::vector<std::string>& args) {
  bool recursive = TakeFlag(args, "-r");
  if (args.size() != 1) throw UsageError("needs exactly one folder");
  const std::string root = args.front();
  if (!DirectoryExists(env.machine(), root)) throw Error(root + ": no such folder");
  LoadEngine(env);

  Context& ctx = env.context();
  ctx.stop_scan_flag = false;
  TerminalProgress progress(env);
  FolderWalkResult result;
  {
    StopOnInterrupt interrupt(ctx.stop_scan_flag);
    result = ScanFolderThreats(ctx, root, recursive, &progress);
  }
  for (const FileThreat& threat : result.threats) {
    env.Row({{"path", threat.display_path}, {"finding", threat.name}});
  }
  if (result.stopped) {
    env.err << "tvx: the walk was stopped after " << result.files_examined << " files\n";
  }
  env.Status(std::to_string(result.files_examined) + " files examined, " +
             std::to_string(result.threats.size()) + " found");
  if (!result.threats.empty()) return 1;
  return result.stopped ? 2 : 0;
}

}  // namespace tvx
