#pragma once
// The beating heart as still images for the drag: the pulse sampled at 30 frames a second,
// round(1.51 × 30) = 45 images 120 × 120 logical px, image i at BeatingHeart::scale(i / 30).
// Rendered once, on first use, at the primary screen's pixel ratio (2 without a screen), and
// shared by every drag in the program. Main thread only.
#include <QPixmap>

#include <vector>

namespace tovrin::handoff {

class HeartDragFrames {
 public:
  HeartDragFrames() = delete;

  static constexpr double kSide = 120;
  static constexpr double kFrameRate = 30;

  static const std::vector<QPixmap>& frames();
  // How many frames one pulse takes.
  static int count();
  // The pixel ratio the frames are rendered at.
  static double pixelRatio();

 private:
  static QPixmap render(double scale);
};

}  // namespace tovrin::handoff
