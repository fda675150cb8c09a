#pragma once
// The update prompt's Claude Desktop window: opens at once (560 × 400 until its content is
// measured, centred, activated) with a hand-off model for the archive and the finish screen
// for the version on offer. Closing the window, or finishing the step, ends the program (exit
// status 0). The object owns the window, the view and the model.
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace tovrin::handoff {
class ClaudeHandoff;
}
namespace tovrin::companion {
class CompanionWindow;
}

namespace tovrin {

class ClaudeDesktopView;

class ClaudeDesktopWindow : public QObject {
  Q_OBJECT

 public:
  // `quit` ends the program (default: QCoreApplication::quit).
  ClaudeDesktopWindow(const QUrl& archive, const QString& version, std::function<void()> quit = {});
  // The same on a model made by the caller (tests pass one on fakes).
  ClaudeDesktopWindow(std::unique_ptr<handoff::ClaudeHandoff> handoff, const QString& version,
                      std::function<void()> quit = {});
  ~ClaudeDesktopWindow() override;

  ClaudeDesktopView* view() const { return view_; }
  handoff::ClaudeHandoff& handoff() { return *handoff_; }

 private:
  void quit();

  std::unique_ptr<handoff::ClaudeHandoff> handoff_;  // outlives the window
  std::unique_ptr<companion::CompanionWindow> window_;
  ClaudeDesktopView* view_ = nullptr;
  std::function<void()> quit_;
};

}  // namespace tovrin
