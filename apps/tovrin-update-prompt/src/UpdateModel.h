#pragma once
// The state of the update prompt, and the update itself driven through the daemon.
//
// The prompt offers the update (`available`); Update asks the daemon for `updates.apply`, then
// polls `updates.progress` until the daemon reports an outcome: each pass waits 0.25 s, then
// calls; a failed poll is silent; "complete" and "premiere-reload-required" finish the update
// (or hand a new Claude Desktop plugin archive to `showClaudeDesktop`), "failed" shows the
// daemon's reason, and after 180 s of polling the update counts as timed out. The deadline is
// tested before each wait, so a poll that began in time is always applied.
//
// The deadline runs on the monotonic clock of platform/ui (a changed wall clock neither
// shortens nor stretches it). Without a client (preview) no daemon is ever contacted.
// Main thread only; at most one daemon call is in flight.
#include "DaemonClient.h"
#include "ui/Clock.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tovrin {

struct UpdateProgress {
  double fraction = 0;  // as the daemon sends it, nominally 0..1; views clamp it
  QString label;
  std::optional<std::int64_t> received;  // bytes so far
  std::optional<std::int64_t> total;     // bytes in all
  bool operator==(const UpdateProgress&) const = default;
};

class UpdateStage {
 public:
  enum class Kind { available, updating, failed, done };

  static UpdateStage available() { return UpdateStage(Kind::available); }
  static UpdateStage updating(UpdateProgress progress);
  static UpdateStage failed(QString reason);
  static UpdateStage done() { return UpdateStage(Kind::done); }

  Kind kind() const { return kind_; }
  const UpdateProgress& progress() const { return progress_; }  // updating only
  const QString& reason() const { return reason_; }              // failed only
  bool operator==(const UpdateStage&) const = default;

 private:
  explicit UpdateStage(Kind kind) : kind_(kind) {}
  Kind kind_;
  UpdateProgress progress_;
  QString reason_;
};

// The reply of `updates.apply` and `updates.progress`; every member optional, null = absent,
// a member of the wrong type makes the whole reply unreadable.
struct UpdateReply {
  std::optional<std::string> phase;
  std::optional<std::string> error;
  std::optional<double> progress;
  std::optional<std::int64_t> received;
  std::optional<std::int64_t> total;
  std::optional<std::string> claudeDesktopUpload;
  static UpdateReply fromJson(const decode::Json& json);
};

// What the model asks of the daemon: DaemonUpdateCaller in the program, a fake in tests.
// `done` runs later, exactly once, on the main thread, unless the caller is destroyed first.
class UpdateCaller {
 public:
  virtual ~UpdateCaller() = default;
  virtual void call(const std::string& method, std::function<void(CallResult<UpdateReply>)> done) = 0;
};

// The real caller: each call through `client` with empty parameters; a call still running when
// the caller goes away is abandoned.
class DaemonUpdateCaller : public UpdateCaller {
 public:
  explicit DaemonUpdateCaller(DaemonClient client) : client_(std::move(client)) {}
  ~DaemonUpdateCaller() override { inFlight_.abandon(); }
  void call(const std::string& method, std::function<void(CallResult<UpdateReply>)> done) override {
    inFlight_ = client_.call<UpdateReply>(method, {}, std::move(done));
  }

 private:
  DaemonClient client_;
  DaemonCall inFlight_;
};

class UpdateModel : public QObject {
  Q_OBJECT
 public:
  static constexpr double pollInterval_s = 0.25;
  static constexpr double pollLimit_s = 180;

  struct Actions {
    std::function<void()> close;                  // hides the panel and ends the program
    std::function<void(QUrl)> showClaudeDesktop;  // hides the panel, opens the hand-off window
  };

  // `client` null: preview, no daemon.
  UpdateModel(UpdateStage first, QString available, std::unique_ptr<UpdateCaller> client,
              Actions actions, ui::Clock& clock = ui::systemClock(), QObject* parent = nullptr);
  ~UpdateModel() override;

  const UpdateStage& stage() const { return stage_; }
  const QString& available() const { return available_; }
  bool hasClient() const { return client_ != nullptr; }

  // Starts the update (again, after a failure). Returns at once.
  void update();
  // Later and OK.
  void close();

  // The label of a phase: "Checking update…" and the like; none for the others.
  static std::optional<QString> label(const std::optional<std::string>& phase);
  // The demo progress of the preview: 42 %, "Downloading update…", 63.4 MB of 105.6 MB.
  static UpdateProgress previewProgress();

 signals:
  void stageChanged();

 private:
  void setStage(UpdateStage stage);
  void waitForUpdate();  // the polling loop's head: the deadline test, then a wait
  void poll();
  void onProgress(const CallResult<UpdateReply>& reply);

  UpdateStage stage_;
  QString available_;
  std::unique_ptr<UpdateCaller> client_;
  Actions actions_;
  ui::Clock& clock_;
  double deadline_ = 0;
  ui::ScopedTimer wait_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // callbacks check it before `this`
};

}  // namespace tovrin
