#pragma once
// Between video frames / mask images and the models' 1024 x 1024 square.
//
// The square ignores the aspect ratio: a point at fraction (x, y) of a frame lands at
// (1024 x, 1024 y). Stretching uses area averaging when an axis shrinks and bilinear
// interpolation when it grows (cv::INTER_AREA / cv::INTER_LINEAR chosen per call by the larger
// factor), so a large frame does not alias and a small one is not blocky.
#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "media/video.h"
#include "ml/model.h"

namespace tovrin::mask {

constexpr int kSquareSide = 1024;

// An upright video frame (BGRA from the media layer) as BGR CV_8UC3.
cv::Mat frameImage(const media::VideoFrame& frame);

// The same frame as CV_8UC4 BGRA without a copy: the Mat points into `frame`, so it is valid
// only while `frame` lives and is not refilled. Same checks as frameImage().
cv::Mat frameView(const media::VideoFrame& frame);

// Resizes `src` to `size` with the rule above.
cv::Mat stretch(const cv::Mat& src, cv::Size size);

// The model input [1,3,1024,1024]: the frame stretched to the square, R, G, B planes of the
// 8-bit values / 255, rows from the top. `frameBgr` is CV_8UC3 (or CV_8UC4 BGRA, alpha ignored).
ml::Tensor modelInput(const cv::Mat& frameBgr);

// Working pictures of fillModelInput(), kept between calls.
struct ModelInputScratch {
  cv::Mat bgr;     // a BGRA frame without its alpha
  cv::Mat square;  // the frame stretched to the square
};

// modelInput() into `out`, reusing its storage and `scratch` from an earlier call, so a frame
// loop neither allocates nor faults in fresh pages every frame.
void fillModelInput(const cv::Mat& frameBgr, ml::Tensor& out, ModelInputScratch& scratch);

// The square mask (1,048,576 values 0 or 1, rows from the top) of an 8-bit one-channel mask
// image of any size: stretched, then 1 where the byte is >= 128.
std::vector<float> binaryMask(const cv::Mat& grey);

// A mask image file (PNG or JPEG) as 8-bit grey at its own size: grey stays, 16-bit becomes
// /257, RGB becomes its Rec. 709 luminance, and alpha multiplies (transparent is black).
// Throws MaskHelperError::failure "cannot read seed mask <path>".
cv::Mat readMaskImage(const std::string& path);

// binaryMask(readMaskImage(path)).
std::vector<float> seedMask(const std::string& path);

// The square mask of the people found in the frame (person segmentation, then binaryMask).
std::vector<float> personMask(const cv::Mat& frameBgr);

}  // namespace tovrin::mask
