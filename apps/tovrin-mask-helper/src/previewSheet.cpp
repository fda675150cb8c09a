/*
 * Draws preview pictures with OpenCV and saves them as JPEG. cutoutThumbnail() blends a frame over
 * a checkerboard at full size and then scales the result, while drawContactSheet() arranges ready
 * tiles on one white picture that writeContactSheet() converts and stores. Unusable input gives an
 * empty Mat from the thumbnail but an exception from the sheet functions, so a caller has to test
 * the thumbnail before passing it on.
 */
#include "previewSheet.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "errors.h"
#include "image/image.h"

namespace tovrin::mask {

// The 1e-9 absorbs floating-point error: a product meant to be 360 that comes out a hair above it
// would otherwise round up to 361.
cv::Size scaledSize(cv::Size size, double factor) {
  auto side = [&](int v) {
    return std::max(1, static_cast<int>(std::ceil(v * factor - 1e-9)));
  };
  return {side(size.width), side(size.height)};
}

cv::Mat cutoutThumbnail(const cv::Mat& frame, const cv::Mat& matte) {
  if (frame.empty() || frame.type() != CV_8UC3 || matte.type() != CV_8UC1 ||
      frame.size() != matte.size())
    return {};
  const int w = frame.cols, h = frame.rows;
  // A 1920 x 1080 frame gets 48-pixel squares, 40 of them along the longer side.
  const double square = std::max(w, h) / 40.0;
  cv::Mat out(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y) {
    // Rows counted from the bottom edge, at the pixel's centre.
    int cellY = static_cast<int>(std::floor((h - y - 0.5) / square));
    const cv::Vec3b* f = frame.ptr<cv::Vec3b>(y);
    const uint8_t* m = matte.ptr<uint8_t>(y);
    cv::Vec3b* o = out.ptr<cv::Vec3b>(y);
    for (int x = 0; x < w; ++x) {
      int cellX = static_cast<int>(std::floor((x + 0.5) / square));
      // Both indices are zero or more, so the remainder is 0 or 1, and the bottom-left square (0 +
      // 0) is light.
      float grey = ((cellX + cellY) % 2 == 0) ? kCheckerLight : kCheckerDark;
      float a = m[x] / 255.0f;
      for (int c = 0; c < 3; ++c)
        o[x][c] = cv::saturate_cast<uint8_t>(f[x][c] * a + grey * (1.0f - a));
    }
  }
  cv::Mat tile;
  // The factor brings the longer side to 360 whatever it was, so a smaller frame is enlarged.
  cv::resize(out, tile, scaledSize(out.size(), 360.0 / std::max(w, h)), 0, 0, cv::INTER_AREA);
  return tile;
}

cv::Mat drawContactSheet(const std::vector<cv::Mat>& tiles, const std::set<int>& outlined) {
  if (tiles.empty() || tiles[0].empty() || tiles[0].type() != CV_8UC3)
    throw MaskHelperError::failure("cannot draw the preview sheet");
  const int n = static_cast<int>(tiles.size());
  const int tw = tiles[0].cols, th = tiles[0].rows;
  const int columns = std::min(tw < th ? 6 : 4, n);
  // Division rounded up: 9 landscape tiles in 4 columns need (9 + 3) / 4 = 3 rows.
  const int rows = (n + columns - 1) / columns;
  // Computed in 64 bits so that the size test comes before the narrowing to int. Four columns of
  // 360-pixel tiles give 1440 + 30 = 1470.
  const long long width = 1LL * tw * columns + 6LL * (columns + 1);
  const long long height = 1LL * th * rows + 6LL * (rows + 1);
  if (width > 65500 || height > 65500)
    throw MaskHelperError::failure("cannot draw the preview sheet");
  cv::Mat sheet(static_cast<int>(height), static_cast<int>(width), CV_8UC3,
                cv::Scalar(255, 255, 255));
  const cv::Scalar red(26, 26, 230);  // (0.9, 0.1, 0.1) in BGR
  cv::Rect bounds(0, 0, sheet.cols, sheet.rows);
  for (int k = 0; k < n; ++k) {
    const cv::Mat& t = tiles[k];
    if (t.type() != CV_8UC3) throw MaskHelperError::failure("cannot draw the preview sheet");
    cv::Rect r(6 + (k % columns) * (tw + 6), 6 + (k / columns) * (th + 6), t.cols, t.rows);
    // A tile larger than the first is cut to its cell's room on the sheet.
    cv::Rect dst = r & bounds;
    t(cv::Rect(0, 0, dst.width, dst.height)).copyTo(sheet(dst));
    if (outlined.count(k)) {
      cv::Rect cell(r.x, r.y, tw, th);
      // The bars lie inside the cell, over the tile's edge pixels, and get thinner when a side is
      // under 4 pixels so that they still fit.
      int line = std::min({4, tw, th});
      cv::rectangle(sheet, cv::Rect(cell.x, cell.y, cell.width, line), red, cv::FILLED);
      cv::rectangle(sheet, cv::Rect(cell.x, cell.y + cell.height - line, cell.width, line), red,
                    cv::FILLED);
      cv::rectangle(sheet, cv::Rect(cell.x, cell.y, line, cell.height), red, cv::FILLED);
      cv::rectangle(sheet, cv::Rect(cell.x + cell.width - line, cell.y, line, cell.height), red,
                    cv::FILLED);
    }
  }
  return sheet;
}

void writeContactSheet(const std::vector<cv::Mat>& tiles, const std::string& path,
                       const std::set<int>& outlined) {
  cv::Mat sheet = drawContactSheet(tiles, outlined);
  image::Image img;
  try {
    img = image::Image::allocate(sheet.cols, sheet.rows, image::PixelLayout::rgba);
  } catch (const std::exception&) {
    throw MaskHelperError::failure("cannot draw the preview sheet");
  }
  for (int y = 0; y < sheet.rows; ++y) {
    const cv::Vec3b* s = sheet.ptr<cv::Vec3b>(y);
    uint8_t* d = img.row(y);
    for (int x = 0; x < sheet.cols; ++x, d += 4) {
      // OpenCV holds blue first and the RGBA image red first, so channels 0 and 2 change places.
      d[0] = s[x][2];
      d[1] = s[x][1];
      d[2] = s[x][0];
      d[3] = 255;
    }
  }
  try {
    image::writeJpeg(img, path, 85);
  } catch (const std::exception&) {
    throw MaskHelperError::failure("cannot write the preview sheet");
  }
}

}  // namespace tovrin::mask
