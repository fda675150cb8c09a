#pragma once
// Person segmentation with no model file: OpenCV's HOG people detector finds standing people,
// and GrabCut separates each from its background inside the detection box.
#include <opencv2/core.hpp>

#include <vector>

namespace tovrin::vision {

// Upright people boxes in the frame (BGR CV_8UC3), in frame pixels.
std::vector<cv::Rect> detectPeople(const cv::Mat& bgr);

// A soft mask of the people in the frame: CV_8U at the frame's size, 255 on a person, 0
// elsewhere, grey along the edges. All zeros when nobody is found.
cv::Mat segmentPeople(const cv::Mat& bgr);

}  // namespace tovrin::vision
