#pragma once
// The installer's last screen: "Here's How It Works", one sentence, the animated illustration,
// two numbered instructions and a Done button (also Return) that runs `done` — the installer
// passes its closing fade, which fades the window out and quits. It is laid out for the
// installer's wide layout (648 pt of content width) and has no other exit.
#include <QLabel>
#include <QWidget>

#include <functional>
#include <vector>

#include "ui/Clock.h"

namespace tovrin {
class ActionButton;
}

namespace tovrin::installer {

class OnboardingStage;

class OnboardingScreen : public QWidget {
  Q_OBJECT
 public:
  OnboardingScreen(ui::Clock& clock, std::function<void()> done, QWidget* parent = nullptr);

  static constexpr int kWidth = 648;

  // Passed on to the stage.
  void setReduceMotion(bool on);

  OnboardingStage* stage() const { return stage_; }
  ActionButton* doneButton() const { return done_; }
  QLabel* title() const { return title_; }
  QLabel* sentence() const { return sentence_; }
  // The two instruction texts, and the widgets of their numbers.
  const std::vector<QLabel*>& instructions() const { return instructions_; }
  const std::vector<QWidget*>& instructionNumbers() const { return numbers_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  OnboardingStage* stage_ = nullptr;
  ActionButton* done_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* sentence_ = nullptr;
  std::vector<QLabel*> instructions_;
  std::vector<QWidget*> numbers_;
  std::function<void()> onDone_;
};

}  // namespace tovrin::installer
