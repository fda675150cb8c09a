/*
 * Turns video frames and mask pictures into the arrays the models take. A frame is wrapped or
 * stripped of its alpha, stretched to the square and split into float planes. A mask, whether read
 * from a file or found by person segmentation, first becomes a one-channel byte image, and both
 * kinds then pass through the same stretch and threshold. Apart from a lookup table built once,
 * state between calls lives only in the scratch object the caller passes in.
 */
#include "conversions.h"

#include <opencv2/imgproc.hpp>

#include <cstring>

#include "errors.h"
#include "image/image.h"
#include "personEngine.h"

namespace tovrin::mask {

cv::Mat frameView(const media::VideoFrame& frame) {
  // The cast widens the product before it can overflow an int. Rows are taken as tightly packed,
  // so 1920 x 1080 needs at least 8,294,400 bytes; a longer buffer is accepted.
  if (frame.width <= 0 || frame.height <= 0 ||
      frame.bgra.size() < static_cast<size_t>(frame.width) * frame.height * 4)
    throw MaskHelperError::failure("cannot allocate a " + std::to_string(frame.width) + "x" +
                                   std::to_string(frame.height) + " buffer");
  // cv::Mat has no constructor for const data, hence the cast; writing through the result would
  // change the caller's frame.
  return cv::Mat(frame.height, frame.width, CV_8UC4, const_cast<uint8_t*>(frame.bgra.data()));
}

cv::Mat frameImage(const media::VideoFrame& frame) {
  const cv::Mat bgra = frameView(frame);
  cv::Mat bgr;
  cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
  return bgr;
}

cv::Mat stretch(const cv::Mat& src, cv::Size size) {
  // A clone, so the result never shares pixels with `src`, even when no resize is needed.
  if (src.size() == size) return src.clone();
  // One shrinking axis decides for both: 1920 x 800 to 1024 x 1024 uses area averaging although
  // the height grows.
  bool shrinking = size.width < src.cols || size.height < src.rows;
  cv::Mat out;
  cv::resize(src, out, size, 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
  return out;
}

namespace {

// byte -> byte / 255 as a float, exactly as cv::Mat::convertTo(CV_32F, 1 / 255.0) gives it,
// so the table-driven conversion below matches the plain OpenCV one bit for bit.
struct UnitTable {
  float v[256];
  UnitTable() {
    cv::Mat bytes(1, 256, CV_8U);
    for (int i = 0; i < 256; ++i) bytes.at<uint8_t>(0, i) = static_cast<uint8_t>(i);
    // This header wraps `v`, so convertTo writes straight into the array. Size and type must match
    // the conversion exactly, or OpenCV would allocate a new buffer and leave `v` unfilled.
    cv::Mat floats(1, 256, CV_32F, v);
    bytes.convertTo(floats, CV_32F, 1.0 / 255.0);
  }
};

}  // namespace

void fillModelInput(const cv::Mat& frame, ml::Tensor& t, ModelInputScratch& scratch) {
  static const UnitTable unit;
  // `src` moves on to a scratch picture after each step that is needed; a BGR frame already at
  // 1024 x 1024 is read in place.
  const cv::Mat* src = &frame;
  // Alpha goes first: stretching a fourth channel would cost a third more than dropping it.
  if (frame.type() == CV_8UC4) {
    cv::cvtColor(frame, scratch.bgr, cv::COLOR_BGRA2BGR);
    src = &scratch.bgr;
  }
  CV_Assert(src->type() == CV_8UC3);
  const cv::Size side(kSquareSide, kSquareSide);
  if (src->size() != side) {
    const bool shrinking = side.width < src->cols || side.height < src->rows;
    cv::resize(*src, scratch.square, side, 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
    src = &scratch.square;
  }
  t.shape = {1, 3, kSquareSide, kSquareSide};
  const size_t plane = static_cast<size_t>(kSquareSide) * kSquareSide;
  t.data.resize(plane * 3);  // keeps the values of a reused tensor: every one is written below
  // Planes in R, G, B order; OpenCV keeps B, G, R.
  float* r = t.data.data();
  // Taken after the resize, which may move the storage. Green starts at 1,048,576 and blue at
  // 2,097,152.
  float* g = r + plane;
  float* b = g + plane;
  for (int y = 0; y < kSquareSide; ++y) {
    const uint8_t* p = src->ptr<uint8_t>(y);
    const size_t o = static_cast<size_t>(y) * kSquareSide;
    for (int x = 0; x < kSquareSide; ++x, p += 3) {
      b[o + x] = unit.v[p[0]];
      g[o + x] = unit.v[p[1]];
      r[o + x] = unit.v[p[2]];
    }
  }
}

ml::Tensor modelInput(const cv::Mat& frame) {
  ml::Tensor t;
  ModelInputScratch scratch;
  fillModelInput(frame, t, scratch);
  return t;
}

std::vector<float> binaryMask(const cv::Mat& grey) {
  CV_Assert(grey.type() == CV_8UC1);
  // Stretching comes before the threshold, so coverage decides: from a 2048 x 2048 mask, a 2 x 2
  // block with one white pixel averages 64 and gives 0, with three it averages 191 and gives 1.
  cv::Mat square = stretch(grey, {kSquareSide, kSquareSide});
  std::vector<float> mask(static_cast<size_t>(kSquareSide) * kSquareSide, 0.0f);
  for (int r = 0; r < kSquareSide; ++r) {
    const uint8_t* row = square.ptr<uint8_t>(r);
    float* out = mask.data() + static_cast<size_t>(r) * kSquareSide;
    for (int c = 0; c < kSquareSide; ++c) out[c] = row[c] >= 128 ? 1.0f : 0.0f;
  }
  return mask;
}

cv::Mat readMaskImage(const std::string& path) {
  image::Image img;
  try {
    img = image::readImage(path);
  } catch (const std::exception&) {
    throw MaskHelperError::failure("cannot read seed mask " + path);
  }
  // Guarantees four bytes per pixel, which the loop's step and its read of p[3] rely on.
  image::convertLayout(img, image::PixelLayout::rgba);
  cv::Mat grey(img.height, img.width, CV_8UC1);
  for (int y = 0; y < img.height; ++y) {
    const uint8_t* p = img.row(y);
    uint8_t* out = grey.ptr<uint8_t>(y);
    for (int x = 0; x < img.width; ++x, p += 4) {
      double lum = 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
      // Premultiplied colours already carry their alpha, and applying it twice would darken them.
      // White at alpha 128 gives 128 and still passes binaryMask's threshold; at alpha 127 it does
      // not.
      if (!img.premultiplied) lum = lum * p[3] / 255.0;
      // Adding 0.5 makes the truncating cast round to nearest; the cap keeps full white at 255.
      out[x] = static_cast<uint8_t>(std::min(255.0, lum + 0.5));
    }
  }
  return grey;
}

std::vector<float> seedMask(const std::string& path) { return binaryMask(readMaskImage(path)); }

std::vector<float> personMask(const cv::Mat& frameBgr) {
  return binaryMask(personSeedMask(frameBgr));
}

}  // namespace tovrin::mask
