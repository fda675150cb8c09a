/*
 * Runs the update as a chain of callbacks on the clock and the daemon client. Starting it sends
 * the apply call; a good reply sets the deadline and enters a loop of wait, poll and evaluation,
 * which each unfinished or failed poll re-enters. Every stage change goes through one setter that
 * signals the views, and the loop ends by not scheduling another wait.
 */
#include "UpdateModel.h"

#include <QDir>

namespace tovrin {

UpdateStage UpdateStage::updating(UpdateProgress progress) {
  UpdateStage s(Kind::updating);
  s.progress_ = std::move(progress);
  return s;
}

UpdateStage UpdateStage::failed(QString reason) {
  UpdateStage s(Kind::failed);
  s.reason_ = std::move(reason);
  return s;
}

UpdateReply UpdateReply::fromJson(const decode::Json& json) {
  decode::Object o(json);
  // The values are matched by position, so they must keep the order of the struct's members;
  // swapping two of the same type would still compile.
  return {o.optional<std::string>("phase"),    o.optional<std::string>("error"),
          o.optional<double>("progress"),      o.optional<std::int64_t>("received"),
          o.optional<std::int64_t>("total"),   o.optional<std::string>("claudeDesktopUpload")};
}

UpdateModel::UpdateModel(UpdateStage first, QString available, std::unique_ptr<UpdateCaller> client,
                         Actions actions, ui::Clock& clock, QObject* parent)
    : QObject(parent), stage_(std::move(first)), available_(std::move(available)),
      client_(std::move(client)), actions_(std::move(actions)), clock_(clock) {}

UpdateModel::~UpdateModel() = default;

// An unknown or absent phase gives nothing, and the poll then keeps the label already shown.
std::optional<QString> UpdateModel::label(const std::optional<std::string>& phase) {
  if (!phase) return std::nullopt;
  const std::string& p = *phase;
  if (p == "checking" || p == "running" || p == "idle") return QStringLiteral("Checking update\u2026");
  if (p == "downloading") return QStringLiteral("Downloading update\u2026");
  if (p == "preparing") return QStringLiteral("Preparing update\u2026");
  if (p == "installing") return QStringLiteral("Installing update\u2026");
  return std::nullopt;
}

UpdateProgress UpdateModel::previewProgress() {
  return {0.42, QStringLiteral("Downloading update\u2026"), 63'400'000, 105'600'000};
}

void UpdateModel::setStage(UpdateStage stage) {
  stage_ = std::move(stage);
  emit stageChanged();
}

void UpdateModel::close() {
  if (actions_.close) actions_.close();
}

void UpdateModel::update() {
  if (!client_) {
    setStage(UpdateStage::updating(previewProgress()));
    return;
  }
  // Drops a wait left from an earlier run, which would otherwise poll alongside the new one.
  wait_.cancel();
  setStage(UpdateStage::updating({0, QStringLiteral("Checking update\u2026"), {}, {}}));
  // The weak pointer expires with the model, so a late reply returns before it touches `this`.
  client_->call("updates.apply", [this, alive = std::weak_ptr<int>(alive_)](CallResult<UpdateReply> r) {
    if (alive.expired()) return;
    if (!r.ok()) {
      setStage(UpdateStage::failed(QString::fromStdString(r.error().description())));
      return;
    }
    // The limit counts from the reply to the apply call, so time spent on that call is not
    // included.
    deadline_ = clock_.now() + pollLimit_s;
    waitForUpdate();
  });
}

void UpdateModel::waitForUpdate() {
  // Reaching the deadline exactly counts as timed out. With a deadline of 280, a wait begun at
  // 279.9 still polls at about 280.15, and its reply is applied.
  if (!(clock_.now() < deadline_)) {
    setStage(UpdateStage::failed(QStringLiteral("Update timed out. Try again.")));
    return;
  }
  wait_ = clock_.schedule(pollInterval_s, [this] { poll(); });
}

void UpdateModel::poll() {
  client_->call("updates.progress", [this, alive = std::weak_ptr<int>(alive_)](CallResult<UpdateReply> r) {
    if (!alive.expired()) onProgress(r);
  });
}

void UpdateModel::onProgress(const CallResult<UpdateReply>& result) {
  // The stage stays as it is, so the view keeps its last numbers; the deadline bounds the retries.
  if (!result.ok()) {  // transport, watchdog, a failure the daemon reports, an unreadable reply
    waitForUpdate();
    return;
  }
  const UpdateReply& reply = result.value();
  const std::string phase = reply.phase.value_or("");
  if (phase == "complete" || phase == "premiere-reload-required") {
    // An empty path names no archive: the update is simply done.
    if (reply.claudeDesktopUpload && !reply.claudeDesktopUpload->empty()) {
      // A relative path is resolved against the program's working directory; an absolute one stays
      // as it is.
      const QString path = QString::fromStdString(*reply.claudeDesktopUpload);
      if (actions_.showClaudeDesktop)
        actions_.showClaudeDesktop(QUrl::fromLocalFile(QDir::current().absoluteFilePath(path)));
    } else {
      setStage(UpdateStage::done());
    }
    return;
  }
  if (phase == "failed") {
    setStage(UpdateStage::failed(reply.error ? QString::fromStdString(*reply.error)
                                             : QStringLiteral("Unknown error")));
    return;
  }
  if (stage_.kind() != UpdateStage::Kind::updating) return;
  // Starts from the progress on show, so a reply without a fraction or known phase keeps the old
  // ones. The byte counts are replaced even when absent, which removes the byte line.
  UpdateProgress next = stage_.progress();
  if (reply.progress) next.fraction = *reply.progress;
  if (auto l = label(reply.phase)) next.label = *l;
  next.received = reply.received;
  next.total = reply.total;
  setStage(UpdateStage::updating(std::move(next)));
  waitForUpdate();
}

}  // namespace tovrin
