#pragma once
// The screen for how an install or uninstall ended (the view model's `result`), one of three
// layouts chosen from the state, in this order:
//   failed(M)                              a problem mark, "The operation could not be
//                                          completed", M exactly as given in a scrolling,
//                                          selectable monospaced box (plain text: markup shows as
//                                          written; at most 170 px tall, no taller than M), and
//                                          "Quit" / "Try Again" (Return: retry())
//   installed, Claude Desktop selected     the Claude Desktop step (ClaudeDesktopFinish, occasion
//                                          install), whose finish runs showNextStep(); it gets
//                                          the companion-layout flag this screen sees
//   anything else                          a done mark, "Tovrin is installed" / "Tovrin was
//                                          removed" (with a hint to restart the applications
//                                          after an uninstall), and "Next" (showNextStep()) or
//                                          "Done" (a quit request), on Return
// "Quit" and "Done" emit quitRequested(): the application decides when to quit. A state that is
// no end (idle after Try Again, a script running again) leaves the last layout as it is: the
// window is then leaving this screen.
//
// Reads the view model's state, selectedHosts and claudeHandoff (redrawn on stateChanged and
// selectedHostsChanged). The Claude Desktop step is one instance for as long as its layout is
// chosen (it keeps its own progress: dropped, shown in the file manager).
#include <QString>
#include <QWidget>

#include <functional>

#include "ClaudeDesktopFinish.h"

class QPlainTextEdit;
class QVBoxLayout;

namespace tovrin {
class ActionButton;
}

namespace tovrin::companion {
class CompanionLayoutWatch;
}

namespace tovrin::installer {

class InstallerViewModel;
class StatusMark;
class TextBlock;

class ResultScreen : public QWidget {
  Q_OBJECT
 public:
  enum class Layout { result, claudeDesktop, failure };

  static constexpr int kMessageMaxHeight = 170;
  static constexpr int kMessagePadding = 14;
  static constexpr qreal kMessageFontSize = 11;

  // What the Claude Desktop step draws with; the default makes the real glow and window level.
  using FinishParts = std::function<handoff::ClaudeDesktopFinish::Parts()>;

  explicit ResultScreen(InstallerViewModel& viewModel, QWidget* parent = nullptr);
  ResultScreen(InstallerViewModel& viewModel, FinishParts finishParts, QWidget* parent = nullptr);
  ~ResultScreen() override;

  Layout layout() const { return layout_; }
  // The parts, for the root view and tests (each null while its layout is not shown).
  StatusMark* mark() const;
  TextBlock* titleText() const;
  TextBlock* hintText() const { return hint_; }
  ActionButton* resultButton() const { return resultButton_; }
  QPlainTextEdit* messageView() const { return message_; }
  QWidget* messageBox() const { return messageBox_; }
  ActionButton* quitButton() const { return quit_; }
  ActionButton* tryAgainButton() const { return tryAgain_; }
  handoff::ClaudeDesktopFinish* claudeDesktopFinish() const { return finish_; }

 signals:
  // "Done" after an uninstall, "Quit" after a failure.
  void quitRequested();

 private:
  void refresh();
  QWidget* buildResult();
  QWidget* buildFailure();

  InstallerViewModel& vm_;
  FinishParts finishParts_;
  Layout layout_ = Layout::result;
  QVBoxLayout* pages_ = nullptr;
  QWidget* resultPage_ = nullptr;
  StatusMark* resultMark_ = nullptr;
  TextBlock* resultTitle_ = nullptr;
  TextBlock* hint_ = nullptr;
  ActionButton* resultButton_ = nullptr;
  QWidget* failurePage_ = nullptr;
  StatusMark* problemMark_ = nullptr;
  TextBlock* failureTitle_ = nullptr;
  QWidget* messageBox_ = nullptr;
  QPlainTextEdit* message_ = nullptr;
  QString shownMessage_;
  bool shownOnce_ = false;
  ActionButton* quit_ = nullptr;
  ActionButton* tryAgain_ = nullptr;
  handoff::ClaudeDesktopFinish* finish_ = nullptr;
  companion::CompanionLayoutWatch* companion_ = nullptr;
};

}  // namespace tovrin::installer
