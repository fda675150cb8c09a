/*
 * Turns the command line into options and starts either the hand-off alone or the model with its
 * panel. The model gets two actions that lead back here: close hides the panel and quits, while
 * showClaudeDesktop hides it, keeps the archive and opens the hand-off window if an opener was
 * given.
 */
#include "UpdatePrompt.h"

#include <QCoreApplication>
#include <QDir>

namespace tovrin {

std::optional<QString> argument(const QStringList& arguments, const QString& name) {
  const qsizetype i = arguments.indexOf(name);
  if (i < 0 || i + 1 >= arguments.size()) return std::nullopt;
  return arguments[i + 1];
}

std::optional<PromptOptions> parsePromptOptions(const QStringList& arguments) {
  PromptOptions o;
  o.preview = argument(arguments, QStringLiteral("--preview"));
  // An explicit version wins over the preview's default: "--preview done --available 0.4.0" offers
  // 0.4.0.
  if (auto available = argument(arguments, QStringLiteral("--available")))
    o.available = *available;
  else if (o.preview)
    o.available = QStringLiteral("0.3.0");
  else
    return std::nullopt;
  o.claudeDesktop = argument(arguments, QStringLiteral("--claude-desktop"));
  return o;
}

UpdateStage previewStage(const QString& name) {
  if (name == QLatin1String("updating")) return UpdateStage::updating(UpdateModel::previewProgress());
  if (name == QLatin1String("done")) return UpdateStage::done();
  if (name == QLatin1String("failed"))
    return UpdateStage::failed(QStringLiteral("Error: Update archive returned HTTP 503"));
  return UpdateStage::available();
}

UpdatePrompt::UpdatePrompt(PromptOptions options, Environment environment)
    : options_(std::move(options)), env_(std::move(environment)) {
  ui::Clock& clock = env_.clock ? *env_.clock : ui::systemClock();
  if (options_.claudeDesktop) {
    // A relative path is taken from the current folder.
    showClaudeDesktop(QUrl::fromLocalFile(QDir::current().absoluteFilePath(*options_.claudeDesktop)));
    // model_ and panel_ stay null on this path, which is why close and showClaudeDesktop test
    // panel_ first.
    return;
  }
  const UpdateStage first = options_.preview ? previewStage(*options_.preview) : UpdateStage::available();
  std::unique_ptr<UpdateCaller> client;
  if (!options_.preview) {
    client = env_.makeClient ? env_.makeClient()
                             : std::make_unique<DaemonUpdateCaller>(DaemonClient("tovrin-update", clock));
  }
  // The actions look up panel_ when they run, so they can be handed over before the panel exists.
  UpdateModel::Actions actions{[this] { close(); }, [this](QUrl archive) { showClaudeDesktop(archive); }};
  model_ = std::make_unique<UpdateModel>(first, options_.available, std::move(client), std::move(actions), clock);
  // The panel's view keeps a reference to the model, so the model is made first; member order also
  // destroys it after the panel.
  panel_ = std::make_unique<UpdatePanel>(*model_, clock, env_.screens, env_.pointer);
}

UpdatePrompt::~UpdatePrompt() = default;

void UpdatePrompt::showClaudeDesktop(const QUrl& archive) {
  if (panel_) panel_->hide();
  archive_ = archive;
  if (env_.openHandoff) {
    // Assignment alone would build the new window while the old one still exists, so the old one
    // is dropped first.
    handoff_.reset();
    handoff_ = env_.openHandoff(archive, options_.available);
  }
}

void UpdatePrompt::close() {
  if (panel_) panel_->hide();
  if (env_.quit)
    env_.quit();
  else
    QCoreApplication::quit();
}

}  // namespace tovrin
