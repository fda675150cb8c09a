#pragma once
// The matte of one frame at the source's display size, from the tracker's 1024 x 1024 logits.
//
// The logits are scaled to width x height with a Lanczos filter (edge pixels repeat outward),
// thresholded at 0 (strictly above is inside), and, with a positive feather radius, blurred by a
// Gaussian whose standard deviation is the radius. Because the threshold comes after the
// scaling, the edge lies on the zero crossing of the interpolated logits at full resolution.
#include <opencv2/core.hpp>

namespace tovrin::mask {

// The feather radius actually used: 0 for a radius that is 0, negative or not a number (a hard
// edge), at most max(width, height) (a wider blur cannot change the picture any further, and an
// unbounded kernel would stall every frame).
double effectiveFeather(double featherPixels, int width, int height);

class MatteRenderer {
 public:
  // Radii up to this are blurred exactly at full resolution; wider ones are blurred on a
  // reduced copy and scaled back, which keeps the cost per frame bounded.
  static constexpr double kExactBlurLimit = 8.0;

  // `logits` holds 1024 x 1024 floats, rows from the top. `matte` becomes CV_8UC1 of
  // width x height: 255 inside, 0 outside. Buffers are reused between calls.
  void render(const float* logits, int width, int height, double featherPixels, cv::Mat& matte);

 private:
  cv::Mat scaled_;
  cv::Mat small_;
};

}  // namespace tovrin::mask
