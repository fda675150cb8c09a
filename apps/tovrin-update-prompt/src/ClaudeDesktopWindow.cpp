/*
 * Builds the hand-off model, the view on it and the window around the view, and sends both ways of
 * ending, a closed window and a finished step, through one quit function.
 */
#include "ClaudeDesktopWindow.h"

#include <QCoreApplication>

#include "ClaudeDesktopView.h"
#include "ClaudeHandoff.h"
#include "CompanionHost.h"

namespace tovrin {

ClaudeDesktopWindow::ClaudeDesktopWindow(const QUrl& archive, const QString& version, std::function<void()> quit)
    : ClaudeDesktopWindow(std::make_unique<handoff::ClaudeHandoff>(archive), version, std::move(quit)) {}

ClaudeDesktopWindow::ClaudeDesktopWindow(std::unique_ptr<handoff::ClaudeHandoff> handoff, const QString& version,
                                         std::function<void()> quit)
    : handoff_(std::move(handoff)), quit_(std::move(quit)) {
  auto view = std::make_unique<ClaudeDesktopView>(*handoff_, version, [this] { this->quit(); }, handoff_->clock());
  // Taken before the move below, which leaves `view` null; the window owns the view from then on.
  view_ = view.get();
  window_ = std::make_unique<companion::CompanionWindow>(std::move(view), QStringLiteral("Tovrin"), [this] { this->quit(); });
}

ClaudeDesktopWindow::~ClaudeDesktopWindow() = default;

void ClaudeDesktopWindow::quit() {
  if (quit_)
    quit_();
  else
    QCoreApplication::quit();
}

}  // namespace tovrin
