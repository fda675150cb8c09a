/*
 * Keeps the hand-off's state and drives the opening of Claude Desktop. openClaudeDesktop() turns
 * the companion on, launches the application and starts a wait whose result lands in the plugins
 * flag through setPluginsOpened(). The waits borrow the window tracker and the services, so they
 * must not outlive this object.
 */
#include "ClaudeHandoff.h"

#include "ClaudeDesktop.h"
#include "HandoffWorkspace.h"
#include "desktop/x11WindowSystem.h"
#include "desktop/workspace.h"

namespace tovrin::handoff {

namespace {
HandoffWorkspace& systemHandoffWorkspace() {
  // Never deleted, so the reference kept in Services stays valid even during program exit.
  static auto* ws = new SystemHandoffWorkspace(desktop::systemWorkspace());
  return *ws;
}
}  // namespace

ClaudeHandoff::ClaudeHandoff(std::optional<QUrl> claudeDesktopArchive)
    : ClaudeHandoff(std::move(claudeDesktopArchive),
                    Services{{desktop::systemWindowSystem(), desktop::systemWorkspace(), ui::systemClock()},
                             systemHandoffWorkspace()}) {}

ClaudeHandoff::ClaudeHandoff(std::optional<QUrl> claudeDesktopArchive, Services services)
    : services_(services),
      claudeWindow_(std::make_unique<glow::AppWindowTracker>(ClaudeDesktop::bundleIdentifier, false,
                                                             services.tracker)),
      archive_(std::move(claudeDesktopArchive)) {}

ClaudeHandoff::~ClaudeHandoff() = default;

void ClaudeHandoff::setClaudeDesktopArchive(std::optional<QUrl> archive) {
  emit aboutToChange();
  archive_ = std::move(archive);
  emit claudeDesktopArchiveChanged();
}

std::optional<QString> ClaudeHandoff::archivePath() const {
  if (!archive_ || !archive_->isLocalFile()) return std::nullopt;
  return archive_->toLocalFile();
}

void ClaudeHandoff::setCompanion(bool on) {
  if (on == companion_) return;
  emit aboutToChange();
  companion_ = on;
  emit companionChanged(on);
}

void ClaudeHandoff::setPluginsOpened(bool on) {
  emit aboutToChange();
  // Compared after aboutToChange(), so a listener's own change counts. That signal goes out on
  // each call, the second one only when the value differs.
  const bool changed = on != pluginsOpened_;
  pluginsOpened_ = on;
  if (changed) emit claudePluginsOpenedChanged(on);
}

void ClaudeHandoff::openClaudeDesktop() {
  // Comes before the lookup, so the hosts switch even when the application is not installed.
  setCompanion(true);
  auto app = services_.workspace.findApplication(ClaudeDesktop::bundleIdentifier);
  if (!app) return;
  services_.workspace.launch(*app);  // not awaited, not checked
  setPluginsOpened(true);
  // Finished waits are dropped here; each running one reports into the flag.
  std::erase_if(waits_, [](const auto& w) { return w->finished(); });
  // An earlier wait that still runs is kept and can still overwrite the flag. Erasing a wait
  // inside this callback would destroy it while its finish() is running.
  waits_.push_back(ClaudePlugins::open({*claudeWindow_, services_.workspace, services_.tracker.clock},
                                       [this](bool opened) { setPluginsOpened(opened); }));
}

void ClaudeHandoff::showClaudeDesktopArchiveInFinder() {
  if (auto path = archivePath()) services_.workspace.reveal(path->toStdString());
}

std::size_t ClaudeHandoff::waitsRunning() const {
  std::size_t n = 0;
  for (const auto& w : waits_) n += !w->finished();
  return n;
}

}  // namespace tovrin::handoff
