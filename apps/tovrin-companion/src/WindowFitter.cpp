/*
 * Turns content heights into window frames. ContentHeightWatcher measures widgets and signals
 * changes; WindowFitter::update() holds the values it is given in a short timer, and fit() then
 * works out one target frame for the host to apply, at once the first time and animated later. The
 * target also depends on state from earlier fits: whether the window was docked and where a
 * running move ends. The window is reached only through Host, so the fitting logic itself needs no
 * real widget.
 */
#include "WindowFitter.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cmath>

#include "ui/Curves.h"

namespace tovrin::companion {

namespace {

QRectF toQ(const desktop::Rect& r) { return QRectF(r.x, r.y, r.width, r.height); }

}  // namespace

double ContentHeightKey::combine(const std::vector<double>& reports) {
  double value = defaultValue;
  for (double r : reports) reduce(value, r);
  return value;
}

void ContentHeightWatcher::watch(QWidget* content) {
  // `content` must not be null here, but it may be deleted later: the QPointer then turns null and
  // height() skips it.
  contents_.emplace_back(content);
  content->installEventFilter(this);
}

double ContentHeightWatcher::height() const {
  std::vector<double> reports;
  for (const auto& w : contents_) {
    if (!w) continue;
    const int h = w->hasHeightForWidth() ? w->heightForWidth(w->width()) : -1;
    // A negative heightForWidth() means the widget has no such height, so its size hint counts.
    // Widgets reporting 120 and 80 combine to 120.
    reports.push_back(h >= 0 ? h : w->sizeHint().height());
  }
  return ContentHeightKey::combine(reports);
}

bool ContentHeightWatcher::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize ||
      event->type() == QEvent::Show) {
    const double h = height();
    // last_ starts at -1 and heights are at least 0, so the first event handled here emits.
    // Staying silent on equal heights also keeps a resize made in answer to the signal from
    // causing another one without end.
    if (h != last_) {
      last_ = h;
      emit heightChanged(h);
    }
  }
  return QObject::eventFilter(watched, event);
}

WindowFitter::WindowFitter(QWidget* view)
    : WindowFitter(std::make_unique<WidgetFitterHost>(view, ui::systemClock()), &qtScreens,
                   ui::systemClock(), view) {}

WindowFitter::WindowFitter(std::unique_ptr<Host> host, ScreenList screens, ui::Clock& clock,
                           QObject* parent)
    : QObject(parent), host_(std::move(host)), screens_(std::move(screens)), clock_(clock) {}

WindowFitter::~WindowFitter() = default;

void WindowFitter::update(double contentHeight, double width, bool docked,
                          std::optional<desktop::Screen> dockScreen, CompanionCorner corner) {
  // Replacing the timer drops the fit still waiting. The values are captured by copy, so the fit
  // uses those of the last call, even if the caller's have changed since.
  pending_ = clock_.schedule(kDebounce_s, [this, contentHeight, width, docked, dockScreen, corner] {
    fit(contentHeight, width, docked, dockScreen, corner);
  });
}

std::vector<desktop::Screen> WindowFitter::qtScreens() {
  std::vector<desktop::Screen> out;
  auto add = [&out](QScreen* s) {
    const QRect g = s->geometry();
    const QRect v = s->availableGeometry();
    out.push_back({s->name().toStdString(),
                   {double(g.x()), double(g.y()), double(g.width()), double(g.height())},
                   {double(v.x()), double(v.y()), double(v.width()), double(v.height())}});
  };
  // The primary screen has to come first: fit() takes the front of the list as the main screen.
  QScreen* primary = QGuiApplication::primaryScreen();
  if (primary) add(primary);
  for (QScreen* s : QGuiApplication::screens())
    if (s != primary) add(s);
  return out;
}

QRectF WindowFitter::centred(QSizeF size, const QRectF& v) {
  // A 400 × 300 window in a 1920 × 1080 area at (0, 0) lands at x = 760, y = 260, a third of the
  // 780 px left over.
  return QRectF(v.center().x() - size.width() / 2, v.top() + (v.height() - size.height()) / 3,
                size.width(), size.height());
}

std::optional<desktop::Screen> WindowFitter::screenOf(
    const QRectF& frame, const std::vector<desktop::Screen>& screens) const {
  std::optional<desktop::Screen> best;
  double bestArea = 0;
  for (const auto& s : screens) {
    const QRectF overlap = frame.intersected(toQ(s.frame));
    const double area = overlap.width() * overlap.height();
    // Strictly greater, so a frame that overlaps no screen gives nullopt, and of two equal
    // overlaps the earlier screen wins.
    if (area > bestArea) {
      bestArea = area;
      best = s;
    }
  }
  return best;
}

void WindowFitter::fit(double contentHeight, double width, bool docked,
                       const std::optional<desktop::Screen>& dockScreen, CompanionCorner corner) {
  if (!host_->exists()) return;
  // Written as a negation so that NaN is turned away along with 0 and negative heights.
  if (!(contentHeight > 0)) return;
  host_->makeFixed();

  // Rounds up so that no content is cut: 300.2 of content under a 28 px title bar gives 329.
  const double H = std::ceil(contentHeight + host_->titleBarHeight());
  // The content gets the whole width: the window manager's borders come on top of it.
  const double W = width + host_->sideBorders();
  // Read before docked_ is overwritten; the difference between the two is how a fit recognises
  // that the window is leaving the dock.
  const bool wasDocked = docked_;
  docked_ = docked;
  // Once the move's time is over its target no longer counts, since the window may have been
  // dragged elsewhere; the real frame is used again.
  const bool moving = moveTarget_ && clock_.now() < moveEnds_;
  const QRectF cur = moving ? *moveTarget_ : host_->frame();

  const std::vector<desktop::Screen> screens = screens_ ? screens_() : std::vector<desktop::Screen>{};
  std::optional<desktop::Screen> windowScreen = screenOf(cur, screens);
  std::optional<desktop::Screen> mainScreen;
  if (!screens.empty()) mainScreen = screens.front();
  const std::optional<desktop::Screen> ownScreen = windowScreen ? windowScreen : mainScreen;

  std::optional<QRectF> target;
  if (docked) {
    const std::optional<desktop::Screen> s = dockScreen ? dockScreen : ownScreen;
    if (s) target = CompanionDock::frame(QSizeF(W, H), *s, corner);
  } else if (wasDocked && ownScreen) {
    const QRectF v = toQ(ownScreen->visibleFrame);
    target = QRectF(v.center().x() - W / 2, v.center().y() - H / 2, W, H);
  }
  // Docking with no screen known also ends up here, and the window then keeps its top edge
  // unclamped.
  if (!target) {
    double y = cur.top();
    if (ownScreen) {
      const QRectF v = toQ(ownScreen->visibleFrame);
      // The top bound is applied last so that it wins. In an area from 0 to 1000, a top edge of
      // 800 with H = 300 moves up to 700; with H = 1200 the first step gives -200 and the second
      // 0.
      y = std::max(std::min(y, v.bottom() - H), v.top());
    }
    target = QRectF(cur.center().x() - W / 2, y, W, H);
  }
  const QRectF T = *target;

  if (!placed_) {
    placed_ = true;
    moveTarget_.reset();
    host_->setFrame(T);
    if (!docked) {
      // T decides which screen a free window is centred on, with the main screen as fallback.
      // Without any screen the window stays at T.
      std::optional<desktop::Screen> s = screenOf(T, screens);
      if (!s) s = mainScreen;
      if (s) host_->setFrame(centred(T.size(), toQ(s->visibleFrame)));
    }
    return;
  }
  const bool differs = std::abs(cur.left() - T.left()) > kThreshold ||
                       std::abs(cur.top() - T.top()) > kThreshold ||
                       std::abs(cur.width() - T.width()) > kThreshold ||
                       std::abs(cur.height() - T.height()) > kThreshold;
  // During a move cur is that move's end, so a fit with the same target returns here and leaves
  // the animation running instead of restarting it.
  if (!differs) return;
  const double duration_s = (docked || wasDocked) ? kDockMove_s : kResize_s;
  moveTarget_ = T;
  moveEnds_ = clock_.now() + duration_s;
  host_->animateFrame(T, duration_s);
}

// --- the real window ---

QWidget* WidgetFitterHost::window() const { return view_ ? view_->window() : nullptr; }

// Needs a live view, as window() is null without one; fit() checks exists() before asking for the
// frame or borders.
QRectF WidgetFitterHost::frame() const { return QRectF(window()->frameGeometry()); }

double WidgetFitterHost::titleBarHeight() const {
  // The difference takes in a bottom border as well as the title bar.
  return window()->frameGeometry().height() - window()->geometry().height();
}

double WidgetFitterHost::sideBorders() const {
  return window()->frameGeometry().width() - window()->geometry().width();
}

void WidgetFitterHost::makeFixed() {
  // Equal minimum and maximum sizes tell the window manager the window can be neither resized
  // nor maximized. The window's Qt flags stay untouched: changing them makes Qt re-send its own
  // window states, which would drop the level a WindowLevel set.
  QWidget* w = window();
  w->setFixedSize(w->size());
}

void WidgetFitterHost::setFrame(const QRectF& f) {
  QWidget* window_ = window();
  // The animation calls this long after fit() checked the window, and the view may be gone by
  // then.
  if (!window_) return;
  const QRect frameNow = window_->frameGeometry();
  const QRect client = window_->geometry();
  const int extraW = frameNow.width() - client.width();
  const int extraH = frameNow.height() - client.height();
  // Qt sizes the area inside the decoration but moves the frame, so the decoration comes off the
  // size and not off the position: a 400 × 328 frame with a 28 px title bar gives 400 × 300. The
  // size is kept at 1 px or more.
  const QSize size(std::max(1, qRound(f.width()) - extraW), std::max(1, qRound(f.height()) - extraH));
  window_->setFixedSize(size);
  window_->move(qRound(f.x()), qRound(f.y()));
}

void WidgetFitterHost::animateFrame(const QRectF& target, double duration_s) {
  // Starts from where the window is now, so a move that replaces a running one goes on from there
  // without a jump.
  const QRectF from = frame();
  tween_.start(clock_, duration_s, ui::kEaseInOut, [this, from, target](double t) {
    setFrame(QRectF(from.x() + (target.x() - from.x()) * t, from.y() + (target.y() - from.y()) * t,
                    from.width() + (target.width() - from.width()) * t,
                    from.height() + (target.height() - from.height()) * t));
  });
}

}  // namespace tovrin::companion
