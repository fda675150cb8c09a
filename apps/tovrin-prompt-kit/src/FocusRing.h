#pragma once
// The ring that shows which control has the keyboard focus: a line in `Theme::accent` around the
// control's outline, a little outside it. It shows only while the control has the focus and the
// focus came from the keyboard (Tab, Shift+Tab, the arrow keys between buttons, a shortcut, or Tab
// pressed on the window's only control, where the focus stays); a
// focus given by a click, or by the program, shows none, and a click into the focused control
// takes the ring away. When the window loses and regains activation the ring comes back as it
// was.
//
// The ring is drawn by a widget of its own, laid just above the control in the nearest ancestor
// that has room for it, so it reaches outside the control without changing any layout and is
// not cut off at the edge of a tight container. It takes no mouse or focus, follows the
// control's place and size, and is drawn at the opacity of the faded containers between the
// control and that ancestor (a screen fading out takes the ring with it). It goes with the
// control.
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <vector>

class QGraphicsOpacityEffect;
class QPainter;

namespace tovrin {

class FocusRing : public QWidget {
  Q_OBJECT
 public:
  // A rounded rectangle, in the control's coordinates: the shape the ring goes around.
  struct Outline {
    QRectF rect;
    qreal radius = 0;
  };
  using OutlineOf = std::function<Outline(const QRectF& controlRect)>;

  static constexpr qreal kLineWidth = 2.5;
  static constexpr qreal kGap = 1.5;  // between the outline and the ring's inner edge
  // How far the ring's widget reaches beyond the outline on every side.
  static constexpr int kReach = 5;

  // Gives `control` a ring around `outline` (by default its whole rectangle with square
  // corners). The control keeps its own focus policy.
  static FocusRing* attach(QWidget* control, OutlineOf outline = {});
  // The ring of `control`, if it has one.
  static FocusRing* of(const QWidget* control);
  ~FocusRing() override;

  // The two usual outlines: a capsule filling the control, a rounded rectangle of `radius`.
  static OutlineOf capsule();
  static OutlineOf rounded(qreal radius, qreal outsetX = 0, qreal outsetY = 0);

  // Whether the ring is showing now.
  bool showing() const;
  QWidget* control() const { return control_; }

  // Draws a ring around `outline` (in the painter's coordinates) at `opacity`.
  static void paint(QPainter& painter, const Outline& outline, qreal opacity = 1);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  FocusRing(QWidget* control, OutlineOf outline);
  void refresh();
  void watchAncestors(bool on);
  void watchFades(bool on);
  // The faded containers' opacity between the control and the ring's parent.
  qreal fadeOpacity() const;

  QPointer<QWidget> control_;
  OutlineOf outline_;
  bool fromKeyboard_ = false;
  std::vector<QPointer<QWidget>> watched_;  // the control's ancestors below the ring's parent
  std::vector<QPointer<QGraphicsOpacityEffect>> effects_;
};

}  // namespace tovrin
