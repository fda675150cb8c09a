#pragma once
// The content of the update prompt's Claude Desktop window: a companion host (see
// CompanionHost) with the header "v<version>" and the finish screen for an update. Once the
// hand-off's `companion` turns on (the user opened Claude Desktop) it fades into the compact
// layout for good, titled "Finish in Claude Desktop" and docked top-left on the screen that
// shows Claude's window (else its own screen), following that screen when it changes.
// Main thread only.
#include <QString>

#include <functional>

#include "CompanionHost.h"
#include "ui/Clock.h"

namespace tovrin {
class PromptHeader;
}
namespace tovrin::handoff {
class ClaudeDesktopFinish;
class ClaudeHandoff;
}

namespace tovrin {

class ClaudeDesktopView : public companion::CompanionHost {
  Q_OBJECT

 public:
  // `finished` runs when the user finishes the step.
  ClaudeDesktopView(handoff::ClaudeHandoff& handoff, const QString& version, std::function<void()> finished,
                    ui::Clock& clock, QWidget* parent = nullptr);
  // The same with the window and screens the fitter works on given (tests).
  ClaudeDesktopView(handoff::ClaudeHandoff& handoff, const QString& version, std::function<void()> finished,
                    ui::Clock& clock, std::unique_ptr<companion::WindowFitter::Host> window,
                    companion::WindowFitter::ScreenList screens, QWidget* parent = nullptr);

  PromptHeader* promptHeader() const { return header_; }
  handoff::ClaudeDesktopFinish* finish() const { return finish_; }

 private:
  void build(handoff::ClaudeHandoff& handoff, const QString& version, std::function<void()> finished);

  PromptHeader* header_ = nullptr;
  handoff::ClaudeDesktopFinish* finish_ = nullptr;
};

}  // namespace tovrin
