#pragma once
// Preview pictures: a cut-out thumbnail (the frame shown through its matte over a
// checkerboard, 360 pixels on its longer side) and the contact sheet of such tiles.
#include <opencv2/core.hpp>

#include <set>
#include <string>
#include <vector>

namespace tovrin::mask {

// The checkerboard's two greys as rendered (sRGB 8-bit).
constexpr int kCheckerLight = 229, kCheckerDark = 203;

// Frame (BGR CV_8UC3) and matte (CV_8U, white = object) of the same size give a BGR tile
// scaled by 360 / max(w, h); a fractional side is rounded up (202.5 -> 203). The checkerboard's
// squares are max(w, h) / 40 source pixels, counted from the bottom-left corner. Returns an
// empty Mat when the inputs cannot be used.
cv::Mat cutoutThumbnail(const cv::Mat& frameBgr, const cv::Mat& matte);

// `size` scaled by `factor`, each side rounded up (at least 1).
cv::Size scaledSize(cv::Size size, double factor);

// Lays the tiles (BGR CV_8UC3; the first one's size is the tile size) out in rows, 4 columns
// for landscape or square tiles and 6 for portrait ones (at most the tile count), with 6-pixel
// white gutters, outlines the tiles at the `outlined` positions with a 4-pixel red frame, and
// writes it as JPEG (quality 85) whatever the file name says. Throws MaskHelperError::failure
// "cannot draw the preview sheet" / "cannot write the preview sheet".
void writeContactSheet(const std::vector<cv::Mat>& tiles, const std::string& path,
                       const std::set<int>& outlined);

// The sheet picture itself (BGR), as written by writeContactSheet.
cv::Mat drawContactSheet(const std::vector<cv::Mat>& tiles, const std::set<int>& outlined);

}  // namespace tovrin::mask
