#pragma once
// The content of the update prompt's Claude Desktop window: the header with "v<version>" and
// the finish screen for an update, on the prompt's gradient. Full layout: 560 px wide, padding
// 36 left and right, 12 on top, 30 at the bottom. Once the hand-off's `companion` turns on
// (the user opened Claude Desktop), it fades into the compact layout for good: no header, the
// companion title bar "Finish in Claude Desktop", padding 22 (below the 32 px title strip),
// 320 px wide, docked 20 px inside the top-left corner of the screen that shows Claude's window
// (else its own screen), following that screen when it changes. The window is always as tall as
// its content. Main thread only.
#include <QWidget>

#include <QEasingCurve>

#include <functional>
#include <memory>

#include "ui/Clock.h"

class QVBoxLayout;

namespace tovrin {
class PromptHeader;
}
namespace tovrin::companion {
class CompanionTitleBar;
class ContentHeightWatcher;
class WindowFitter;
}
namespace tovrin::handoff {
class ClaudeDesktopFinish;
class ClaudeHandoff;
}

namespace tovrin {

class ClaudeDesktopView : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kFullWidth = 560;
  static constexpr double kCompactWidth = 320;

  // `finished` runs when the user finishes the step.
  ClaudeDesktopView(handoff::ClaudeHandoff& handoff, QString version, std::function<void()> finished,
                    ui::Clock& clock, QWidget* parent = nullptr);
  ~ClaudeDesktopView() override;

  bool compact() const { return compact_; }
  double contentHeight() const { return contentHeight_; }
  double layoutWidth() const { return compact_ ? kCompactWidth : kFullWidth; }
  PromptHeader* header() const { return header_; }
  handoff::ClaudeDesktopFinish* finish() const { return finish_; }
  companion::CompanionTitleBar* titleBar() const { return titleBar_; }
  QWidget* content() const { return content_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void switchToCompact();
  void fit();

  handoff::ClaudeHandoff& handoff_;
  QString version_;
  ui::Clock& clock_;
  bool compact_ = false;
  double contentHeight_ = 0;
  QVBoxLayout* layout_ = nullptr;
  QWidget* content_ = nullptr;
  PromptHeader* header_ = nullptr;
  handoff::ClaudeDesktopFinish* finish_ = nullptr;
  companion::CompanionTitleBar* titleBar_ = nullptr;
  companion::ContentHeightWatcher* watcher_ = nullptr;
  std::unique_ptr<companion::WindowFitter> fitter_;
  std::function<void(double, double, const QEasingCurve&)> titleBarFade_;
};

}  // namespace tovrin
