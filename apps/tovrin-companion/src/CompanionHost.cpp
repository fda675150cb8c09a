/*
 * Lays out a header and body, switches them between the full and compact layouts, and keeps the
 * window sized to them. Changes to the content, width, dock or layout end in fit(), which measures
 * the column and hands the result to the fitter. Animated switches go through transition(), which
 * fades content and title bar together and runs the layout change as a callback. A separate window
 * object owns the host and watches it for the close event.
 */
#include "CompanionHost.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include "CompanionLayoutKey.h"
#include "CompanionTitleBar.h"
#include "Theme.h"

namespace tovrin::companion {

CompanionHost::CompanionHost(ui::Clock& clock, QWidget* parent)
    : CompanionHost(clock, nullptr, &WindowFitter::qtScreens, parent) {}

CompanionHost::CompanionHost(ui::Clock& clock, std::unique_ptr<WindowFitter::Host> window,
                             WindowFitter::ScreenList screens, QWidget* parent)
    : QWidget(parent), clock_(clock) {
  // No window given means the host adapts its own widget for the fitter.
  if (!window) window = std::make_unique<WidgetFitterHost>(this, clock_);
  fitter_ = std::make_unique<WindowFitter>(std::move(window), std::move(screens), clock_);

  layout_ = new QVBoxLayout(this);
  layout_->setSpacing(0);
  content_ = new QWidget(this);
  column_ = new QVBoxLayout(content_);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(kSpacing);
  layout_->addWidget(content_);
  layout_->addStretch(1);

  titleBar_ = new CompanionTitleBar(dock_.title, this);
  titleBar_->hide();
  contentFade_ = CompanionTransition::fadeContent(content_, clock_);
  titleBarFade_ = CompanionTransition::fadeContent(titleBar_, clock_);
  CompanionContext::on(this);

  watcher_ = new ContentHeightWatcher(this);
  watcher_->watch(content_);
  connect(watcher_, &ContentHeightWatcher::heightChanged, this, [this] { fit(); });
  applyLayout();
}

CompanionHost::~CompanionHost() = default;

QMargins CompanionHost::padding() const {
  if (!compact_) return kFullPadding;
  return QMargins(kCompactPadding, CompanionTitleBar::kHeight + kCompactPadding, kCompactPadding, kCompactPadding);
}

void CompanionHost::setHeader(QWidget* header) {
  // Setting the same widget again must stop here, or the delete below would destroy the widget
  // being installed.
  if (header == header_) return;
  delete header_;
  header_ = header;
  if (header_) {
    // Index 0 keeps the header above the body whichever of the two is set first.
    column_->insertWidget(0, header_);
    header_->setVisible(!compact_);
  }
  fit();
}

void CompanionHost::setBody(QWidget* body) {
  if (body == body_) return;
  delete body_;
  body_ = body;
  if (body_) {
    column_->addWidget(body_);
    body_->show();
  }
  fit();
}

void CompanionHost::setDock(Dock dock) {
  dock_ = std::move(dock);
  titleBar_->setTitle(dock_.title);
  fit();
}

void CompanionHost::setFullWidth(double width) {
  fullWidth_ = width;
  fit();
}

void CompanionHost::setCompact(bool on) {
  if (on == compact_) return;
  compact_ = on;
  applyLayout();
  // Margins and header visibility are already switched when the flag and the signal go out, and
  // fit() comes last so that it measures the content after listeners have reacted.
  setCompanionLayout(this, on);
  emit compactChanged(on);
  fit();
}

void CompanionHost::applyLayout() {
  layout_->setContentsMargins(padding());
  if (header_) header_->setVisible(!compact_);
  titleBar_->setVisible(compact_);
  // The title bar is not in the layout but lies over it, so it has to be raised above the content.
  if (compact_) titleBar_->raise();
}

void CompanionHost::fade(double target, double duration_s, const QEasingCurve& curve) {
  opacity_ = target;
  contentFade_(target, duration_s, curve);
  titleBarFade_(target, duration_s, curve);
}

void CompanionHost::transition(std::function<void()> switchLayout) {
  // The callbacks run later from the clock and may outlive the host. This guard also covers
  // callers' lambdas that capture a plain this, since they run only while the host exists.
  QPointer<CompanionHost> self(this);
  CompanionTransition::run(
      clock_,
      [self](double target, double duration_s, const QEasingCurve& curve) {
        if (self) self->fade(target, duration_s, curve);
      },
      [self, switchLayout = std::move(switchLayout)] {
        if (self && switchLayout) switchLayout();
      });
}

void CompanionHost::enterCompanion() {
  if (compact_ || entering_) return;
  // Set until the switch itself, because compact_ stays false during the fade out and a second
  // call would start another transition.
  entering_ = true;
  transition([this] {
    entering_ = false;
    setCompact(true);
  });
}

void CompanionHost::leaveCompanion(std::function<void()> atSwitch) {
  transition([this, atSwitch = std::move(atSwitch)] {
    // Runs while the host is still compact, so changes made here are in place before the full
    // layout is measured.
    if (atSwitch) atSwitch();
    setCompact(false);
  });
}

void CompanionHost::refit() { fit(); }

void CompanionHost::fit() {
  const double w = layoutWidth();
  const QMargins m = padding();
  // The width left for the column: 320 - 22 - 22 = 276 when compact, 560 - 36 - 36 = 488 at the
  // default full width.
  const int inner = int(w) - m.left() - m.right();
  const double h = content_->hasHeightForWidth() ? content_->heightForWidth(inner) : content_->sizeHint().height();
  // A column that reports no height keeps the last measured value, so the window does not collapse
  // to its padding.
  if (h > 0) contentHeight_ = h + m.top() + m.bottom();
  std::optional<desktop::Screen> dockScreen;
  if (compact_ && dock_.screen) dockScreen = dock_.screen();
  fitter_->update(contentHeight_, w, compact_, dockScreen, dock_.corner);
}

void CompanionHost::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::backgroundGradient(rect()));
}

// --- the window ---

CompanionWindow::CompanionWindow(std::unique_ptr<CompanionHost> host, const QString& title,
                                 std::function<void()> closed)
    : host_(std::move(host)), closed_(std::move(closed)) {
  QWidget* w = host_.get();
  w->setWindowTitle(title);
  w->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                    Qt::CustomizeWindowHint);
  w->resize(kInitialWidth, kInitialHeight);
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect a = s->availableGeometry();
    // With 1080 available pixels of height, the top offset is (1080 - 400) / 3 = 226.
    w->move(a.x() + (a.width() - kInitialWidth) / 2, a.y() + (a.height() - kInitialHeight) / 3);
  }
  w->installEventFilter(this);
  w->show();
  w->raise();
  w->activateWindow();
}

CompanionWindow::~CompanionWindow() {
  if (host_) host_->removeEventFilter(this);
}

bool CompanionWindow::eventFilter(QObject* watched, QEvent* event) {
  // The callback runs before the host handles the close; the event is then passed on rather than
  // swallowed.
  if (watched == host_.get() && event->type() == QEvent::Close && closed_) closed_();
  return QObject::eventFilter(watched, event);
}

}  // namespace tovrin::companion
