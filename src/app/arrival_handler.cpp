#include "app/arrival_handler.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "app/multilanguage.h"
#include "app/qt_ui.h"
#include "app/scan_process_window.h"
#include "base/context.h"
#include "base/error.h"
#include "base/job.h"
#include "base/ui.h"
#include "config/language.h"
#include "config/settings.h"
#include "data/definition_files.h"
#include "platform/device_watch.h"
#include "platform/ini.h"
#include "platform/machine.h"
#include "platform/run_identity.h"
#include "scan/run_recorder.h"
#include "scan/run_report.h"

namespace tvx {

namespace {

// The scan window's label shows one path; a walk examines thousands a second.
constexpr std::chrono::milliseconds kProgressEvery(40);
// Scan windows of drives handled at once are moved this far from each other.
constexpr int kCascade = 28;
// Drives that arrive within this of each other get one summary pop-up.
constexpr std::chrono::seconds kBatchWindow(2);

// The Ui one arrival job is given. Questions are asked on the window thread while the job's
// worker waits for the answer; once the job is closed (the program ends) a waiting question gets
// its default answer and later ones are not asked, so the worker can always finish and be joined
// even when the window thread no longer runs its event loop.
class JobUi : public Ui {
 public:
  // `receiver` lives on the window thread; `before_question` runs there before each question and
  // pop-up (the scan window goes first).
  JobUi(QtUi& ui, QObject* receiver, std::function<void()> before_question)
      : ui_(ui), receiver_(receiver), before_question_(std::move(before_question)) {}

  void Close() {
    std::vector<std::shared_ptr<Call>> waiting;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      waiting.swap(calls_);
    }
    for (const std::shared_ptr<Call>& call : waiting) {
      if (!call->claimed.exchange(true)) call->fallback();
    }
  }

  // True once after the choice window stored an answer.
  bool TakeChoiceStored() { return choice_stored_.exchange(false); }

  MsgResult ShowMessage(const MessageRequest& request) override {
    return Ask([this, &request] { return ui_.ShowMessage(request); }, request.default_result);
  }
  TipAnswer AskTip(const std::string& tip_id, const std::string& text) override {
    return Ask([&] { return ui_.AskTip(tip_id, text); }, TipAnswer{});
  }
  std::optional<std::string> PasswordBox(const std::string& caption,
                                         const std::string& prompt) override {
    return Ask([&] { return ui_.PasswordBox(caption, prompt); }, std::optional<std::string>());
  }
  std::optional<std::string> BrowseForFolder(const std::string& title) override {
    return Ask([&] { return ui_.BrowseForFolder(title); }, std::optional<std::string>());
  }
  void ShowPopup(const std::string& title, const std::string& text) override {
    QMetaObject::invokeMethod(
        receiver_, [this] { before_question_(); }, Qt::QueuedConnection);
    // A drive of a batch: the batch's one summary stands for its pop-up.
    if (hold_popups_ && hold_popups_->load()) return;
    ui_.ShowPopup(title, text);
  }
  // While `*hold` is true the job's pop-ups are not shown.
  void HoldPopupsWhile(const std::atomic<bool>* hold) { hold_popups_ = hold; }
  void ShowTrayBalloon(const std::string& title, const std::string& text, MsgIcon icon) override {
    ui_.ShowTrayBalloon(title, text, icon);
  }
  RecoveryAnswer ShowRecoveryWindow(const std::vector<std::string>& entries) override {
    return Ask([&] { return ui_.ShowRecoveryWindow(entries); }, RecoveryAnswer{});
  }
  ArrivalChoice AskArrivalChoice(ArrivalAction preselected) override {
    ArrivalChoice choice = Ask([&] { return ui_.AskArrivalChoice(preselected); }, ArrivalChoice{});
    // The core stores a confirmed choice as soon as this returns.
    if (choice.action != ArrivalAction::kCancel) choice_stored_ = true;
    return choice;
  }
  bool OpenInShell(const std::string& target) override { return ui_.OpenInShell(target); }
  bool ShowItemInFolder(const std::string& native_path) override {
    return ui_.ShowItemInFolder(native_path);
  }

 private:
  struct Call {
    std::atomic<bool> claimed{false};
    std::function<void()> fallback;
  };

  template <typename Work, typename Result>
  Result Ask(Work work, Result fallback) {
    if (QThread::currentThread() == receiver_->thread()) return work();
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> answer = promise->get_future();
    auto call = std::make_shared<Call>();
    call->fallback = [promise, fallback] { promise->set_value(fallback); };
    {
      std::lock_guard lock(mutex_);
      if (closed_) return fallback;
      calls_.push_back(call);
    }
    QMetaObject::invokeMethod(
        receiver_,
        [this, call, promise, work] {
          if (call->claimed.exchange(true)) return;
          before_question_();
          try {
            promise->set_value(work());
          } catch (...) {
            promise->set_exception(std::current_exception());
          }
        },
        Qt::QueuedConnection);
    Result result = answer.get();
    std::lock_guard lock(mutex_);
    std::erase(calls_, call);
    return result;
  }

  QtUi& ui_;
  QObject* receiver_;
  std::function<void()> before_question_;
  const std::atomic<bool>* hold_popups_ = nullptr;
  std::mutex mutex_;
  bool closed_ = false;
  std::vector<std::shared_ptr<Call>> calls_;
  std::atomic<bool> choice_stored_{false};
};

}  // namespace

// One arrival: its job on a worker thread, its Ui, its stop and its scan window. Lives on the
// window thread; the worker reaches it through queued calls only.
class ArrivalHandler::Job : public QObject, public JobEvents {
 public:
  Job(ArrivalHandler& owner, const DeviceEvent& event)
      : owner_(owner),
        event_(event),
        ui_(owner.ui_, this, [this] { EndScanWindow(); }),
        ctx_(owner.ctx_.machine(), ui_, owner.ctx_.program_folder()) {
    // What every job shares is copied as it is now; the engine stays loaded while this job runs.
    ctx_.folder_icon_codes = owner.ctx_.folder_icon_codes;
    ctx_.engine = owner.ctx_.engine;
    ctx_.messages = owner.ctx_.messages;
    ui_.HoldPopupsWhile(&batched_);
  }

  ~Job() override {
    Stop();
    if (worker_.joinable()) worker_.join();
    if (window_) window_->close();
  }

  void Start() {
    worker_ = std::thread([this] { Run(); });
  }

  void Stop() {
    stop_.request_stop();
    ui_.Close();
  }

  // Worker thread: the job's events.
  void OnPhase(JobPhase phase) override {
    NoteChoiceStored();
    Post([this, phase] {
      if (phase == JobPhase::kDrive) {
        owner_.ShowScanWindow(*this);
      } else {
        EndScanWindow();
      }
    });
  }
  void OnProgress(const JobProgress& progress) override {
    if (progress.phase != JobPhase::kDrive) return;
    auto now = std::chrono::steady_clock::now();
    if (now - last_progress_ < kProgressEvery) return;
    last_progress_ = now;
    Post([this, path = QString::fromStdString(progress.path)] {
      if (window_) window_->ShowScanning(path);
    });
  }
  void OnFinding(const FindingRow& row) override {
    if (row.action == FindingAction::kNone) ++found_;
  }

  QChar letter() const { return QChar(DriveLetterOf(event_.unit_mask)); }
  QPointer<TfrmScanProcess>& window() { return window_; }
  const DeviceEvent& event() const { return event_; }
  std::stop_source& stop_source() { return stop_; }
  // The run's record in the run history (0 while it runs or when none could be written).
  int64_t run() const { return run_; }
  // Part of a batch of drives that arrived together: one summary pop-up for all of them.
  bool batched() const { return batched_; }
  void set_batched() { batched_ = true; }
  std::chrono::steady_clock::time_point started_at() const { return started_at_; }

  // The scan ended (or a question or pop-up follows it): the window says so and closes.
  void EndScanWindow() {
    if (window_) window_->ScanEnded(found_ == 0);
  }

 private:
  static char DriveLetterOf(uint32_t mask) {
    for (int bit = 0; bit < 26; ++bit) {
      if (mask & (1u << bit)) return static_cast<char>('A' + bit);
    }
    return '?';
  }

  template <typename Work>
  void Post(Work work) {
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
  }

  void NoteChoiceStored() {
    if (!ui_.TakeChoiceStored()) return;
    ArrivalHandler* owner = &owner_;
    QMetaObject::invokeMethod(
        owner, [owner] { emit owner->settingsChanged(); }, Qt::QueuedConnection);
  }

  void Run() {
    // The arrival's record in the run history, written on this worker as the job reports.
    RunRecorder record(ctx_, kRunArrival, this);
    record.AddDrive(DriveLetterOf(event_.unit_mask));
    JobControl job(stop_.get_token(), &record);
    ArrivalOutcome outcome;
    QString error;
    try {
      // A drive is never judged on part of the signatures: without the whole set the error box
      // says so and the drive is left as it came.
      if (event_.kind == DeviceEventKind::kArrival) RequireCompleteSignatureSet(ctx_.machine());
      outcome = tvx::HandleDeviceChange(ctx_, event_, job);
    } catch (const std::exception& failure) {
      // The drive could not be read: the error box says why; the watch goes on.
      error = QString::fromStdString(failure.what());
      record.MarkFailed(failure.what());
    }
    if (outcome.scan_incomplete) record.AddIncomplete("folders nested too deep to walk");
    if (outcome.result == ArrivalResult::kNotReady) record.AddIncomplete("drive not ready");
    record.Finish();
    run_ = record.run_id();
    NoteChoiceStored();
    ArrivalHandler* owner = &owner_;
    QMetaObject::invokeMethod(
        owner, [owner, self = this, outcome, error] { owner->Finished(self, outcome, error); },
        Qt::QueuedConnection);
  }

  ArrivalHandler& owner_;
  DeviceEvent event_;
  JobUi ui_;
  Context ctx_;
  std::stop_source stop_;
  QPointer<TfrmScanProcess> window_;
  std::atomic<int> found_{0};
  std::atomic<int64_t> run_{0};  // the record in the run history, once written
  std::atomic<bool> batched_{false};
  const std::chrono::steady_clock::time_point started_at_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_progress_{};
  std::thread worker_;
};

ArrivalHandler::ArrivalHandler(Context& ctx, QtUi& ui, QWidget* window, QObject* parent)
    : QObject(parent), ctx_(ctx), ui_(ui), window_(window) {
  qRegisterMetaType<tvx::ArrivalOutcome>();
  qRegisterMetaType<TfrmScanProcess*>();
}

ArrivalHandler::~ArrivalHandler() {
  StopAll();
  jobs_.clear();
}

std::optional<std::chrono::milliseconds> ArrivalHandler::StartWatching() {
  watcher_ = std::make_unique<DeviceWatcher>(ctx_.machine());
  for (const WaitDescriptor& wait : watcher_->wait_descriptors()) {
    auto type = wait.condition == WaitDescriptor::Condition::kException ? QSocketNotifier::Exception
                                                                        : QSocketNotifier::Read;
    auto* notifier = new QSocketNotifier(wait.fd, type, this);
    connect(notifier, &QSocketNotifier::activated, this, &ArrivalHandler::OnWatcherWoke);
    notifiers_ << notifier;
  }
  // Host-file drives whose parent folder cannot be watched are looked at on a timer; everything
  // else wakes the descriptors.
  recheck_ = new QTimer(this);
  connect(recheck_, &QTimer::timeout, this, &ArrivalHandler::OnWatcherWoke);
  std::optional<std::chrono::milliseconds> interval = watcher_->recheck_interval();
  if (interval) recheck_->start(*interval);
  return interval;
}

void ArrivalHandler::OnWatcherWoke() {
  if (!watcher_) return;
  for (const DeviceEvent& event : watcher_->ReadReady()) HandleDeviceChange(event);
  // A parent folder made or removed since changes what can be watched.
  std::optional<std::chrono::milliseconds> interval = watcher_->recheck_interval();
  if (interval && !recheck_->isActive()) {
    recheck_->start(*interval);
  } else if (!interval && recheck_->isActive()) {
    recheck_->stop();
  }
}

void ArrivalHandler::HandleDeviceChange(const DeviceEvent& event) {
  if (event.kind != DeviceEventKind::kArrival || event.unit_mask == 0) return;
  auto job = std::make_unique<Job>(*this, event);
  // Drives that arrive within a moment of each other are one batch: each keeps its scan window,
  // and one summary pop-up stands for their pop-ups.
  const auto now = std::chrono::steady_clock::now();
  for (const std::unique_ptr<Job>& other : jobs_) {
    if (now - other->started_at() <= kBatchWindow) {
      other->set_batched();
      job->set_batched();
    }
  }
  Job* started = job.get();
  jobs_.push_back(std::move(job));
  emit arrivalStarted(started->letter());
  started->Start();
}

void ArrivalHandler::StopAll() {
  for (const std::unique_ptr<Job>& job : jobs_) job->Stop();
}

int ArrivalHandler::running() const { return static_cast<int>(jobs_.size()); }

QList<TfrmScanProcess*> ArrivalHandler::ScanWindows() const {
  QList<TfrmScanProcess*> windows;
  for (const std::unique_ptr<Job>& job : jobs_) {
    if (job->window() && job->window()->isVisible()) windows << job->window();
  }
  return windows;
}

void ArrivalHandler::ShowScanWindow(Job& job) {
  if (job.window()) return;
  const int open = static_cast<int>(ScanWindows().size());
  const bool entire = ReadSetting(ctx_, kEntireUSBDrive) != 0;
  auto* window = new TfrmScanProcess(job.letter(), QString::fromStdString(job.event().native_root),
                                     entire, window_);
  TranslateWindow(window, ctx_);
  window->adjustSize();
  connect(window, &TfrmScanProcess::cancelRequested, &job,
          [&job] { job.stop_source().request_stop(); });
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QPoint centre = screen->availableGeometry().center() - window->rect().center();
    window->move(centre + QPoint(open * kCascade, open * kCascade));
  }
  window->ShowLastCheck(LastCheckText(job.letter()));
  job.window() = window;
  window->show();
  window->raise();
  emit scanWindowShown(window);
}

void ArrivalHandler::AddToBatch(const ArrivalOutcome& outcome, const QString& error) {
  ++batch_.drives;
  if (error.isEmpty() && outcome.result == ArrivalResult::kClean) {
    ++batch_.clean;
  } else if (error.isEmpty() && outcome.result == ArrivalResult::kActed &&
             !outcome.report.empty()) {
    ++batch_.cleaned;
  }
  const bool more = std::any_of(jobs_.begin(), jobs_.end(),
                                [](const std::unique_ptr<Job>& job) { return job->batched(); });
  if (more) return;
  std::optional<std::string> format =
      IniLookup(LanguageFileInForce(ctx_), "MainForm", "ArrivalSummary");
  const QString text =
      (format && !format->empty()
           ? QString::fromStdString(*format)
           : QStringLiteral("已检查 %1 个驱动器：%2 个干净，%3 个已清除，%4 个需要查看 — 详细信息"))
          .arg(batch_.drives)
          .arg(batch_.clean)
          .arg(batch_.cleaned)
          .arg(batch_.drives - batch_.clean - batch_.cleaned);
  batch_ = {};
  ui_.ShowPopup(GetLangString(ctx_, kProductNameMessage), text.toStdString());
  emit summaryShown(text);
}

QString ArrivalHandler::LastCheckText(QChar letter) const {
  try {
    const DriveDescription drive = DescribeDrive(ctx_.machine(), letter.toLatin1());
    std::unique_ptr<HistoryStore> store = OpenHistoryStore(ctx_);
    const std::optional<RunSummary> last =
        store->LastRunOfDrive({std::string(1, drive.letter), drive.native_root, drive.label,
                               drive.fs_type, drive.uuid, drive.vendor, drive.model, drive.size});
    if (!last) return {};
    std::optional<std::string> format =
        IniLookup(LanguageFileInForce(ctx_), "frmScanProcess", "LastChecked");
    const QString text = format && !format->empty() ? QString::fromStdString(*format)
                                                    : QStringLiteral("上次检查于 %1：%2");
    return text.arg(QString::fromStdString(ReportTime(last->run.started)),
                    QString::fromStdString(VerdictSentence(last->run, ReportTexts(ctx_))));
  } catch (const Error&) {
    return {};  // no history here: the window says nothing of earlier checks
  }
}

void ArrivalHandler::Finished(Job* job, const ArrivalOutcome& outcome, const QString& error) {
  job->EndScanWindow();
  auto it = std::find_if(jobs_.begin(), jobs_.end(),
                         [job](const std::unique_ptr<Job>& j) { return j.get() == job; });
  if (it == jobs_.end()) return;
  std::unique_ptr<Job> done = std::move(*it);
  jobs_.erase(it);
  const bool batched = done->batched();
  done.reset();  // its worker has ended: this only joins it
  if (batched) AddToBatch(outcome, error);
  if (!error.isEmpty()) emit failed(error);
  emit arrivalFinished(outcome);
}

}  // namespace tvx
