#include "matte.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace tovrin::mask {

double effectiveFeather(double featherPixels, int width, int height) {
  if (!(featherPixels > 0)) return 0;  // also NaN
  return std::min(featherPixels, static_cast<double>(std::max(width, height)));
}

void MatteRenderer::render(const float* logits, int width, int height, double featherPixels,
                           cv::Mat& matte) {
  const cv::Mat square(1024, 1024, CV_32FC1, const_cast<float*>(logits));
  cv::resize(square, scaled_, cv::Size(width, height), 0, 0, cv::INTER_LANCZOS4);
  // Strictly above 0 is inside; a NaN logit is outside.
  cv::compare(scaled_, 0.0, matte, cv::CMP_GT);

  const double sigma = effectiveFeather(featherPixels, width, height);
  if (sigma <= 0) return;
  if (sigma <= kExactBlurLimit) {
    cv::GaussianBlur(matte, matte, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
    return;
  }
  // A wide feather: blur a copy reduced by f with sigma / f and scale it back. The result
  // differs from the exact blur by a small fraction of a grey level per step of f.
  const double f = std::ceil(sigma / kExactBlurLimit);
  const int sw = std::max(1, static_cast<int>(std::lround(width / f)));
  const int sh = std::max(1, static_cast<int>(std::lround(height / f)));
  cv::resize(matte, small_, cv::Size(sw, sh), 0, 0, cv::INTER_AREA);
  const double sx = sigma * sw / width, sy = sigma * sh / height;
  cv::GaussianBlur(small_, small_, cv::Size(0, 0), sx, sy, cv::BORDER_REPLICATE);
  cv::resize(small_, matte, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
}

}  // namespace tovrin::mask
