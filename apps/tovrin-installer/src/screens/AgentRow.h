#pragma once
// One agent application on the agent screen: a check circle, the application's name (as it is)
// with a "Detected" badge when it was found on this machine, and what Tovrin sets up there.
// The whole padded row (12 px left and right, 8 px top and bottom) is one button whose click
// runs `toggle`; under the pointer it gets a faint fill (white 5 %, radius 12). It carries
// the checked state for accessibility while selected, but only `setSelected` changes it: the
// selection lives in the view model. Tab reaches it (a click does not focus it) and Space
// toggles it; focused from the keyboard it wears a focus ring around its rounded rectangle.
//
// The check circle (22 × 22): a ring (white 25 %, 1.5 px) while off; a lavender disc with a
// lavender glow (45 %, radius 6) and a heavy 10 pt tick in ink while on. Ticking pops the disc
// in from 0.4 and the tick from 0.5 of their size as they fade in, on a spring (response
// 0.3 s, damping 0.7) on the given clock.
#include <QAbstractButton>

#include <functional>
#include <memory>

#include "AgentHost.h"
#include "ui/Clock.h"

class QPainter;

namespace tovrin {
class Badge;
}

namespace tovrin::ui {
class SpringTween;
}

namespace tovrin::installer {

class TextBlock;

class CheckCircle : public QWidget {
  Q_OBJECT
 public:
  static constexpr qreal kSide = 22;
  static constexpr double kResponse_s = 0.3;
  static constexpr double kDamping = 0.7;

  CheckCircle(bool on, ui::Clock& clock, QWidget* parent = nullptr);
  ~CheckCircle() override;

  bool on() const { return on_; }
  void setOn(bool on);
  // 0 (off) to 1 (on); in between while the spring moves.
  double progress() const;

  QSize sizeHint() const override { return QSize(int(kSide), int(kSide)); }
  // Draws a circle at `progress` in `frame` (the glow reaches beyond it).
  static void paint(QPainter& painter, const QRectF& frame, double progress);

 private:
  bool on_;
  std::unique_ptr<ui::SpringTween> spring_;
};

class AgentRow : public QAbstractButton {
  Q_OBJECT
 public:
  static constexpr int kPaddingX = 12;
  static constexpr int kPaddingY = 8;
  static constexpr qreal kHoverRadius = 12;
  static constexpr qreal kHoverOpacity = 0.05;

  AgentRow(AgentHost host, bool detected, bool selected, std::function<void()> toggle, ui::Clock& clock,
           QWidget* parent = nullptr);

  AgentHost host() const { return host_; }
  bool detected() const { return detected_; }
  bool selected() const { return isChecked(); }
  void setSelected(bool selected);
  bool hovering() const { return hovering_; }

  CheckCircle* checkCircle() const { return circle_; }
  TextBlock* nameText() const { return name_; }
  TextBlock* descriptionText() const { return description_; }
  // Null when not detected.
  Badge* detectedBadge() const { return badge_; }

  // Sizes come from the row's layout (its height follows its width: the description wraps).

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void nextCheckState() override {}  // the view model decides

 private:
  AgentHost host_;
  bool detected_;
  std::function<void()> toggle_;
  bool hovering_ = false;
  CheckCircle* circle_ = nullptr;
  TextBlock* name_ = nullptr;
  TextBlock* description_ = nullptr;
  Badge* badge_ = nullptr;
};

}  // namespace tovrin::installer
