/*
 * Puts the update content into a frameless top-level window and keeps that window's height in step
 * with it. The constructor measures the view, picks a screen, sets the geometry and shows the
 * window. After that, a height reported by the view goes through a zero-delay timer to fit, which
 * animates the geometry. A resize on the way refills the child view and recuts the window's mask
 * where transparency is not available. The two rectangle calculations are static and touch no
 * window.
 */
#include "UpdatePanel.h"

#include "ui/ClockTween.h"
#include "WindowFitter.h"
#include "Theme.h"
#include "ui/WindowHints.h"

#include <QCursor>
#include <QGuiApplication>
#include <QEvent>
#include <QPainterPath>
#include <QRegion>

#include <cmath>

namespace tovrin {
namespace {

// The top-level window: keeps its one child view filling it.
class PanelWindow : public QWidget {
 public:
  PanelWindow() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {}
  std::function<void()> onResize;

 protected:
  void resizeEvent(QResizeEvent*) override {
    for (QObject* c : children())
      if (auto* w = qobject_cast<QWidget*>(c)) w->setGeometry(rect());
    if (onResize) onResize();
  }
};

}  // namespace

UpdatePanel::UpdatePanel(UpdateModel& model, ui::Clock& clock, ScreenList screens, PointerPosition pointer)
    : clock_(clock), tween_(std::make_unique<ui::ClockTween>()) {
  auto* window = new PanelWindow;
  panel_.reset(window);
  window->setWindowTitle(QStringLiteral("Tovrin Update"));
  window->setAttribute(Qt::WA_ShowWithoutActivating);
  // Outside X11 transparency is taken as given; on X11 it needs a running compositing manager. The
  // answer is taken once and decides for the panel's lifetime whether applyShape cuts a mask.
  translucent_ = !ui::onX11() || ui::compositingManagerRunning();
  if (translucent_) {
    window->setAttribute(Qt::WA_TranslucentBackground);
  } else {
    window->setAttribute(Qt::WA_NoSystemBackground);
  }
  window->resize(UpdateView::width, 280);

  view_ = new UpdateView(model, clock, window);
  view_->setGeometry(window->rect());
  window->onResize = [this] { applyShape(); };

  const int height = int(std::ceil(double(view_->contentHeight())));
  const auto screenList = screens ? screens() : companion::WindowFitter::qtScreens();
  const QPoint where = pointer ? pointer() : QCursor::pos();
  window->setGeometry(initialFrame(height, screenList, where));
  // Qt holds back the resize event of a hidden widget until it is shown, so the first mask is cut
  // directly.
  applyShape();

  // Height reports are applied one turn later, never in the middle of a layout.
  connect(view_, &UpdateView::contentHeightChanged, this, [this](int h) {
    pendingFit_ = clock_.schedule(0, [this, h] { fit(h); });
  });

  window->show();
  ui::setStackLevel(window, ui::StackLevel::floating);
  ui::setOnEveryWorkspace(window, true);
  ui::setSkipTaskbar(window, true);  // an accessory: no taskbar or pager entry
  window->raise();
}

// Defined here because the header only forward-declares ClockTween. Members go in reverse order:
// the timer and the tween are destroyed before the window they act on.
UpdatePanel::~UpdatePanel() = default;

void UpdatePanel::hide() {
  tween_->cancel();
  panel_->hide();
}

QRect UpdatePanel::initialFrame(int height, const std::vector<desktop::Screen>& screens, QPoint pointer) {
  desktop::Rect visible;  // no screen: a zero rectangle
  const desktop::Screen* chosen = nullptr;
  for (const auto& s : screens) {
    // Right and bottom edges are excluded, so a pointer at x 1920 between screens spanning 0 to
    // 1920 and 1920 to 3840 belongs to the second.
    if (pointer.x() >= s.frame.left() && pointer.x() < s.frame.right() && pointer.y() >= s.frame.top() &&
        pointer.y() < s.frame.bottom()) {
      chosen = &s;
      break;
    }
  }
  if (!chosen && !screens.empty()) chosen = &screens.front();
  if (chosen) visible = chosen->visibleFrame;
  const auto c = visible.centre();
  return QRect(int(std::lround(c.x - UpdateView::width / 2.0)), int(std::lround(c.y - height / 2.0)),
               UpdateView::width, height);
}

std::optional<QRect> UpdatePanel::fitFrame(double height, const QRect& current) {
  // Written as a negation so that NaN is turned away too.
  if (!(height > 0)) return std::nullopt;
  const int h = int(std::ceil(height));
  if (current.width() == UpdateView::width && current.height() == h) return std::nullopt;
  // The centre is taken in floating point because QRect::center rounds to whole pixels. A 430 x
  // 280 frame at 745,400 has its centre at 960,540; for a height of 340 the result starts at
  // 745,370.
  const QPointF c = QRectF(current).center();
  return QRect(int(std::lround(c.x() - UpdateView::width / 2.0)), int(std::lround(c.y() - h / 2.0)),
               UpdateView::width, h);
}

void UpdatePanel::fit(int height) {
  // While a resize runs, its end is the frame to fit around.
  const auto target = fitFrame(height, panel_->geometry());
  if (!target) return;
  const QRect from = panel_->geometry();
  QWidget* window = panel_.get();
  const QRect to = *target;
  tween_->start(clock_, resize_s, ui::kEaseInOut, [window, from, to](double t) {
    // Position and height use the same t, which holds the centre still up to rounding: halfway
    // from top 400, height 280 to top 370, height 340 gives top 385, height 310, still centred on
    // 540.
    auto mix = [t](int a, int b) { return int(std::lround(a + (b - a) * t)); };
    window->setGeometry(QRect(mix(from.x(), to.x()), mix(from.y(), to.y()), UpdateView::width,
                              mix(from.height(), to.height())));
  });
}

void UpdatePanel::applyShape() {
  if (translucent_) return;
  QPainterPath path;
  path.addRoundedRect(QRectF(panel_->rect()), Theme::cornerRadius, Theme::cornerRadius);
  panel_->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

}  // namespace tovrin
