#pragma once
// Turns the heart in the drop well into a real file drag: the archive travels as a file URL
// (text/uri-list) offered with the copy action, through Qt's drag and drop (XDND on X11), and
// the drag image keeps beating.
//
// Qt cannot change a drag's image while the drag runs, so with two or more frames the drag
// carries no image of its own and a small window of ours shows the frames instead: borderless,
// override-redirect, input-transparent (an empty input shape, so the drop target under it is
// found as if it were not there), limited to the heart by a bounding shape, following the
// pointer and advancing one frame every 1 / frameRate s while the drag lasts. With one frame
// the drag carries it as a still image.
//
// The image starts centred on `heartCenter` wherever the press was; the displacement reported
// at the end is measured from the press point. Each press starts at most one drag; a drag ends
// with onPress(false) and then onPutDown(end point in root coordinates, displacement,
// accepted), accepted meaning the target took the drop with some action (a refusal, Escape or
// a drop on nothing gives false). Without a file or frames there is no drag, while hover and
// press are still reported.
#include <QPixmap>
#include <QPointF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/Clock.h"

namespace tovrin::handoff {

class HeartDragSource : public QWidget {
  Q_OBJECT

 public:
  struct Settings {
    std::optional<QString> file;  // local path of the file to drag
    QPointF heartCenter;          // in this widget's coordinates
    std::vector<QPixmap> frames;
    double frameRate = 30;
    std::function<void(bool)> onHover;
    std::function<void(bool)> onPress;
    std::function<void()> onPickUp;
    std::function<void(QPointF point, QSizeF displacement, bool accepted)> onPutDown;
  };

  HeartDragSource(Settings settings, ui::Clock& clock, QWidget* parent = nullptr);
  ~HeartDragSource() override;

  // Replaces every setting; the next drag uses the new ones.
  void setSettings(Settings settings);
  const Settings& settings() const { return settings_; }

  bool dragging() const { return dragging_; }
  int frameIndex() const { return frameIndex_; }
  // Where the drag image lies, in this widget's coordinates: a rect of the image's logical size
  // centred on `heartCenter`. The press point's offset from its top-left is the hot spot.
  static QRectF dragImageRect(QPointF heartCenter, QSizeF imageSize);

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  class ImageWindow;
  void startDrag(QPointF pressPoint);
  void tick();

  Settings settings_;
  ui::Clock& clock_;
  bool dragging_ = false;
  bool pressed_ = false;
  QPointF pressPoint_;
  QPointF pickUpPoint_;
  QPointF hotSpot_;
  int frameIndex_ = 0;
  ui::ScopedTimer frameTimer_;
  std::unique_ptr<ImageWindow> image_;
};

}  // namespace tovrin::handoff
