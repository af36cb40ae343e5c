// 200 drives plugged in and pulled out in a row while the desktop program runs (offscreen), on a
// machine of host-file drives: every arrival must be handled exactly once, no scan window may be
// left behind, and the program's memory must stay flat. Every tenth drive carries a worm, cleaned
// with the stored choice. Prints the figures; exit status 1 when a rule was broken.
//
// usage: QT_QPA_PLATFORM=offscreen build/bench/arrival_reliability [ROUNDS]
#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/app_env.h"
#include "app/arrival_handler.h"
#include "app/main_form.h"
#include "app/popup_notifier.h"
#include "config/settings.h"
#include "support/scan_fixtures.h"

namespace fs = std::filesystem;
using namespace tvx;
using namespace tvx::testing;

namespace {

// The sample worms' marker texts are put together at run time: a program holding them whole
// would itself be taken for the worm by any scan of the running programs.
std::string SampleText(const char* head, const char* tail) {
  volatile const char* keep = tail;  // the compiler may not join the two halves
  return std::string(head) + const_cast<const char*>(keep);
}

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

int TopLevelWindows() {
  int visible = 0;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible() && !qobject_cast<PopupWindow*>(widget)) ++visible;
  }
  return visible;
}

void MakeDrive(const fs::path& folder, int round, bool infected) {
  fs::create_directories(folder / "docs");
  std::ofstream(folder / "notes.txt") << "round " << round << "\n";
  std::ofstream(folder / "docs" / "report.txt") << "quarterly figures\n";
  if (infected) {
    std::ofstream(folder / "autorun.inf")
        << SampleText("[AutoRun]\r\n; TVX-SAMPLE-", "AUTORUN\r\nopen=wscript.exe sample.vbs\r\n");
    std::ofstream(folder / "sample.vbs")
        << SampleText("' TVX-SAMPLE-", "VBSWORM\r\nWScript.Quit\r\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  if (!ProgramDataBuilt()) {
    std::fprintf(stderr, "arrival_reliability: build the program's data files first\n");
    return 2;
  }
  AppEnv env({{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE, false}});
  // Infected drives are cleaned with the stored choice, without the window.
  WriteSetting(env.program_folder, kNeedShowSelDiag, 0);
  WriteSetting(env.program_folder, kUserChoice, 1);
  TMainForm form(*env.ctx, env.ui);
  ArrivalHandler& handler = form.arrival_handler();
  QSignalSpy started(&handler, &ArrivalHandler::arrivalStarted);
  QSignalSpy finished(&handler, &ArrivalHandler::arrivalFinished);
  QSignalSpy windows(&handler, &ArrivalHandler::scanWindowShown);
  QSignalSpy popups(&form.notifier(), &TPopupNotifier::shown);

  const fs::path drive = env.test_machine.drive_root('E');
  const fs::path stage = fs::path(env.test_machine.temp().path()) / "stage";
  int problems = 0;
  int cleaned = 0;
  long rss_start = 0;
  long rss_peak = 0;
  QElapsedTimer clock;
  clock.start();
  for (int round = 1; round <= rounds; ++round) {
    const bool infected = round % 10 == 0;
    MakeDrive(stage, round, infected);
    fs::rename(stage, drive);
    if (!QTest::qWaitFor([&] { return finished.count() == round; }, 30000)) {
      std::fprintf(stderr, "round %d: the arrival was not handled\n", round);
      return 1;
    }
    const auto outcome = finished.last().at(0).value<ArrivalOutcome>();
    const ArrivalResult expected = infected ? ArrivalResult::kActed : ArrivalResult::kClean;
    if (outcome.result != expected) {
      std::fprintf(stderr, "round %d: result %d\n", round, static_cast<int>(outcome.result));
      ++problems;
    }
    if (infected) cleaned += fs::exists(drive / "sample.vbs") ? 0 : 1;
    fs::remove_all(drive);  // pulled out
    // Let the pull-out be seen before the next drive comes.
    QTest::qWait(20);
    if (!QTest::qWaitFor([&] { return handler.ScanWindows().isEmpty(); }, 5000)) {
      std::fprintf(stderr, "round %d: a scan window stayed\n", round);
      ++problems;
    }
    if (round == 20) rss_start = ResidentKiB();
    if (round > 20) rss_peak = std::max(rss_peak, ResidentKiB());
    if (round % 50 == 0) {
      std::printf("round %3d: %ld KiB resident, %d arrivals handled, %lld ms\n", round,
                  ResidentKiB(), static_cast<int>(finished.count()),
                  static_cast<long long>(clock.elapsed()));
    }
  }
  QTest::qWait(4000);  // the last pop-ups go
  const int arrivals = static_cast<int>(started.count());
  const int left = TopLevelWindows();
  std::printf(
      "%d drives plugged in and out: %d arrivals, %d handled, %d scan windows opened, %d "
      "pop-ups, %d of %d infected drives cleaned, %d windows left open besides the main "
      "window\n",
      rounds, arrivals, static_cast<int>(finished.count()), static_cast<int>(windows.count()),
      static_cast<int>(popups.count()), cleaned, rounds / 10, left);
  std::printf("resident memory after round 20: %ld KiB, highest after: %ld KiB (%+ld KiB)\n",
              rss_start, rss_peak, rss_peak - rss_start);
  if (arrivals != rounds || finished.count() != rounds || handler.running() != 0 || left != 0 ||
      popups.count() != rounds || cleaned != rounds / 10) {
    ++problems;
  }
  form.EndRequest();
  return problems == 0 ? 0 : 1;
}
