// Refreshing the process page (a new snapshot, each process classified by Process.dat, the list
// rebuilt with its grey rows) for 2,000 processes: once over a made-up process table (the page's
// own cost), once over the machine's real process table with 2,000 real programs started from a
// removable drive (the cost of reading /proc for each as well). The page must refresh in under
// half a second.
//
// usage: build/bench/process_list_bench [--benchmark_repetitions=N ...]
//   Runs offscreen unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/process_page.h"
#include "base/context.h"
#include "platform/process.h"
#include "support/process_table_double.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

extern char** environ;

namespace tvx {
namespace {

constexpr int kProcesses = 2000;

// The shipped system list, and a trusted list of 40 folders.
void WriteProcessDat(const std::string& program_folder) {
  std::string trusted;
  for (int i = 0; i < 40; ++i) trusted += "C:\\TOOLS" + std::to_string(i) + "\\,";
  std::ofstream(program_folder + "Process.dat", std::ios::binary)
      << "[Process]\nSystemProcesses=%systemroot%\\smss.exe,%systemroot%\\csrss.exe,"
         "%systemroot%\\winlogon.exe,%systemroot%\\services.exe,%systemroot%\\lsass.exe,"
         "%systemroot%\\svchost.exe,%systemroot%\\spoolsv.exe,%systemroot%\\alg.exe,C:\\sbin\\,"
         "C:\\usr\\sbin\\,C:\\lib\\systemd\\,C:\\usr\\lib\\systemd\\,\nTrustProcesses="
      << trusted << "\n";
}

struct PageSetup {
  PageSetup() {
    ctx.messages = {{61, "System process"}, {62, "Trusted process"}, {63, "Unknown process"}};
    WriteProcessDat(program_folder);
  }
  testing::TestMachine m{{{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}}};
  std::string program_folder = m.temp().MakeDir("program") + "/";
  ScriptedUi ui;
  Context ctx{m.machine(), ui, program_folder};
};

void Refresh(benchmark::State& state, ProcessPage& page) {
  for (auto _ : state) {
    page.RefreshProcessList();
    QApplication::processEvents();
    benchmark::DoNotOptimize(page.list()->topLevelItemCount());
  }
  state.counters["rows"] = page.list()->topLevelItemCount();
}

void BM_RefreshMadeUpTable(benchmark::State& state) {
  PageSetup setup;
  auto table = std::make_unique<testing::FakeProcessTable>();
  for (int i = 0; i < kProcesses; ++i) {
    const std::string name = "program" + std::to_string(i) + ".exe";
    switch (i % 4) {
      case 0:
        table->Add("svchost.exe", "C:\\Windows\\System32\\svchost.exe");
        break;
      case 1:
        table->Add(name, "C:\\Tools" + std::to_string(i % 40) + "\\" + name);
        break;
      case 2:
        table->Add(name, "E:\\folder\\" + name);
        break;
      default:
        table->Add(name, "");
        break;
    }
  }
  ProcessPage page(setup.ctx, std::move(table));
  page.resize(490, 336);
  page.show();
  Refresh(state, page);
}
BENCHMARK(BM_RefreshMadeUpTable)->Unit(benchmark::kMillisecond);

// 2,000 copies of `sleep` running from E:, then the page over the whole real process table.
void BM_RefreshRealProcesses(benchmark::State& state) {
  PageSetup setup;
  const std::string program = setup.m.Native('E', "worm.exe");
  std::filesystem::copy_file("/bin/sleep", program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("600"), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) break;
    children.push_back(pid);
  }
  {
    ProcessPage page(setup.ctx, std::make_unique<SystemProcessTable>(setup.m.machine()));
    page.resize(490, 336);
    page.show();
    Refresh(state, page);
    state.counters["children"] = static_cast<double>(children.size());
  }
  for (pid_t pid : children) kill(pid, SIGKILL);
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
}
BENCHMARK(BM_RefreshRealProcesses)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace tvx

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
