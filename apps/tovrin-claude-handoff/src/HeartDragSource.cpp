/*
 * Lets the user drag a file out of the widget by its heart. A left press arms it and the first
 * move with the button held calls startDrag(), which blocks in QDrag::exec() until the drop. With
 * two or more frames the picture is a separate window that tick() animates and moves after the
 * pointer; with one frame QDrag draws it. The state is then reset and the host told where the drag
 * ended and whether it was accepted.
 */
#include "HeartDragSource.h"

#include <QBitmap>
#include <QCursor>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QUrl>

namespace tovrin::handoff {

// The window that carries the beating image beside the pointer.
class HeartDragSource::ImageWindow : public QWidget {
 public:
  explicit ImageWindow(std::vector<QPixmap> frames)
      : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                             Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus),
        frames_(std::move(frames)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (!frames_.empty()) resize(frames_.front().deviceIndependentSize().toSize());
  }
  int frameCount() const { return int(frames_.size()); }
  // The point of the window that sits under the pointer: kept out of the shape, so the window
  // search of the drag (which follows bounding shapes) finds the target below it.
  void setHotSpot(QPoint p) { hole_ = QRegion(p.x() - 3, p.y() - 3, 7, 7); }
  void setFrame(int i) {
    index_ = i;
    // A bounding shape per frame keeps the window to the heart where nothing blends.
    if (masks_.size() != frames_.size()) masks_.resize(frames_.size());
    // Masks are built on first use and cached without the hole, which is cut out at each setMask()
    // call.
    if (masks_[i].isEmpty()) {
      const QPixmap& f = frames_[i];
      QBitmap bits = QBitmap::fromImage(f.toImage().createAlphaMask());
      QRegion r(bits);
      const double dpr = f.devicePixelRatio();
      // The alpha mask is in device pixels but a widget mask is in logical ones, so at a ratio of
      // 2 a 240 pixel mask shrinks to 120.
      masks_[i] = dpr == 1 ? r : QTransform::fromScale(1 / dpr, 1 / dpr).map(r);
      // An empty region would count as not built yet, and Qt treats an empty mask as no mask at
      // all.
      if (masks_[i].isEmpty()) masks_[i] = QRegion(0, 0, 1, 1);
    }
    setMask(masks_[i].subtracted(hole_));
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Source mode overwrites the old pixels with transparency; blending a transparent colour over
    // them would leave the previous frame visible.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (index_ < int(frames_.size())) p.drawPixmap(QPointF(0, 0), frames_[index_]);
  }

 private:
  std::vector<QPixmap> frames_;
  std::vector<QRegion> masks_;
  QRegion hole_;
  int index_ = 0;
};

HeartDragSource::HeartDragSource(Settings settings, ui::Clock& clock, QWidget* parent)
    : QWidget(parent), settings_(std::move(settings)), clock_(clock) {
  setMouseTracking(true);
  setCursor(Qt::OpenHandCursor);
}

HeartDragSource::~HeartDragSource() = default;

void HeartDragSource::setSettings(Settings settings) { settings_ = std::move(settings); }

QRectF HeartDragSource::dragImageRect(QPointF heartCenter, QSizeF imageSize) {
  // A centre of (100, 80) and a 120 × 120 image give a top left corner of (40, 20).
  return {heartCenter - QPointF(imageSize.width() / 2, imageSize.height() / 2), imageSize};
}

void HeartDragSource::enterEvent(QEnterEvent* event) {
  if (settings_.onHover) settings_.onHover(true);
  QWidget::enterEvent(event);
}

void HeartDragSource::leaveEvent(QEvent* event) {
  if (settings_.onHover) settings_.onHover(false);
  QWidget::leaveEvent(event);
}

void HeartDragSource::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragging_ = false;
  pressed_ = true;
  pressPoint_ = event->position();
  if (settings_.onPress) settings_.onPress(true);
  setCursor(Qt::ClosedHandCursor);
}

void HeartDragSource::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressed_ = false;
  setCursor(Qt::OpenHandCursor);
  if (settings_.onPress) settings_.onPress(false);
}

void HeartDragSource::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_ || !(event->buttons() & Qt::LeftButton)) return;
  if (dragging_) return;
  // The press stays armed, so a later move can still start the drag once a file and frames are
  // set.
  if (!settings_.file || settings_.frames.empty()) return;
  startDrag(event->position());
}

void HeartDragSource::startDrag(QPointF point) {
  // Set before exec(), whose nested event loop could otherwise let another move start a second
  // drag.
  dragging_ = true;
  // The callbacks of this drag, even if the host replaces them meanwhile.
  const Settings s = settings_;
  const QRectF imageRect = dragImageRect(s.heartCenter, s.frames.front().deviceIndependentSize());
  pickUpPoint_ = point;
  // The pointer's offset inside the image: a start at (110, 70) with the corner at (40, 20) gives
  // (70, 50), so the heart does not jump when picked up.
  hotSpot_ = point - imageRect.topLeft();

  auto* mime = new QMimeData;
  mime->setUrls({QUrl::fromLocalFile(*s.file)});
  QPointer<QDrag> drag = new QDrag(this);
  drag->setMimeData(mime);
  const bool animated = s.frames.size() >= 2;
  if (animated) {
    // QDrag gets one transparent pixel, leaving the visible picture to the image window.
    QPixmap none(1, 1);
    none.fill(Qt::transparent);
    drag->setPixmap(none);
    drag->setHotSpot(QPoint(0, 0));
    image_ = std::make_unique<ImageWindow>(s.frames);
    frameIndex_ = 0;
    // Must come before setFrame(), which cuts the hole into the mask it applies.
    image_->setHotSpot(hotSpot_.toPoint());
    image_->setFrame(0);
    image_->move((QCursor::pos() - hotSpot_).toPoint());
    image_->show();
    frameTimer_ = clock_.scheduleRepeating(1.0 / s.frameRate, [this] { tick(); });
  } else {
    drag->setPixmap(s.frames.front());
    drag->setHotSpot(hotSpot_.toPoint());
  }
  if (s.onPickUp) s.onPickUp();

  // The host may delete this widget while exec() runs its event loop. After that no member may be
  // touched, and the callbacks are skipped too.
  QPointer<HeartDragSource> alive(this);
  const Qt::DropAction action = drag->exec(Qt::CopyAction, Qt::CopyAction);
  if (!alive) return;
  const QPointF end = QCursor::pos();
  frameTimer_.cancel();
  image_.reset();
  dragging_ = false;
  // The drag takes over the mouse, so the release handler cannot be relied on to clear the press;
  // its work is repeated here.
  pressed_ = false;
  setCursor(Qt::OpenHandCursor);
  const QPointF local = mapFromGlobal(end);
  const QPointF d = local - pickUpPoint_;
  if (s.onPress) s.onPress(false);
  // The end point is in screen coordinates, the distance in the widget's: from (110, 70) to (310,
  // 20) is (200, -50).
  if (s.onPutDown) s.onPutDown(end, QSizeF(d.x(), d.y()), action != Qt::IgnoreAction);
}

void HeartDragSource::tick() {
  if (!dragging_ || !image_) return;
  const int n = image_->frameCount();
  if (n < 2) return;
  // Wraps round to repeat the pulse: with 45 frames, 44 is followed by 0.
  frameIndex_ = (frameIndex_ + 1) % n;
  image_->setFrame(frameIndex_);
  // Runs on each tick even if the pointer rests, and is what makes the picture follow it during
  // the drag.
  image_->move((QCursor::pos() - hotSpot_).toPoint());
}

}  // namespace tovrin::handoff
