/*
 * Fills the companion host with a header and the update's finish screen, then ties its layout to
 * the hand-off model. Both constructors end in the same build step, which installs the content and
 * dock before connecting the signals that switch to or refit the compact layout.
 */
#include "ClaudeDesktopView.h"

#include "ClaudeDesktop.h"
#include "ClaudeDesktopFinish.h"
#include "ClaudeHandoff.h"
#include "PromptHeader.h"

namespace tovrin {

ClaudeDesktopView::ClaudeDesktopView(handoff::ClaudeHandoff& handoff, const QString& version,
                                     std::function<void()> finished, ui::Clock& clock, QWidget* parent)
    : CompanionHost(clock, parent) {
  build(handoff, version, std::move(finished));
}

ClaudeDesktopView::ClaudeDesktopView(handoff::ClaudeHandoff& handoff, const QString& version,
                                     std::function<void()> finished, ui::Clock& clock,
                                     std::unique_ptr<companion::WindowFitter::Host> window,
                                     companion::WindowFitter::ScreenList screens, QWidget* parent)
    : CompanionHost(clock, std::move(window), std::move(screens), parent) {
  build(handoff, version, std::move(finished));
}

void ClaudeDesktopView::build(handoff::ClaudeHandoff& handoff, const QString& version,
                              std::function<void()> finished) {
  header_ = new PromptHeader(QStringLiteral("v") + version);
  setHeader(header_);
  finish_ = new handoff::ClaudeDesktopFinish(handoff, handoff::ClaudeDesktopFinish::Occasion::update,
                                             std::move(finished));
  setBody(finish_);
  // The dock callback keeps this pointer and asks for the screen later, so the hand-off model has
  // to outlive the view.
  glow::AppWindowTracker* tracker = &handoff.claudeWindow();
  setDock({[tracker] { return tracker->screen(); }, companion::CompanionCorner::topLeft,
           handoff::ClaudeDesktop::companionTitle()});
  // Turning off is ignored, which makes the compact layout one-way; `this` as context ends the
  // connection with the view.
  connect(&handoff, &handoff::ClaudeHandoff::companionChanged, this, [this](bool on) {
    if (on) enterCompanion();
  });
  connect(tracker, &glow::AppWindowTracker::screenChanged, this, [this] { refit(); });
}

}  // namespace tovrin
