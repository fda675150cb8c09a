// Cut-out thumbnails and the preview sheet.
#include <gtest/gtest.h>

#include "errors.h"
#include "maskTestSupport.h"
#include "previewSheet.h"

using namespace tovrin::mask;

namespace {

// The vector holds n copies of one cv::Mat header, so all the tiles share a single pixel buffer;
// painting into one tile would change the others.
std::vector<cv::Mat> tiles(int n, cv::Size size, cv::Scalar colour = cv::Scalar(0, 128, 0)) {
  return std::vector<cv::Mat>(n, cv::Mat(size, CV_8UC3, colour));
}

// Takes x before y, while cv::Mat::at wants row first. The match is exact, with channels in BGR
// order.
bool isColour(const cv::Mat& sheet, int x, int y, cv::Vec3b c) {
  return sheet.at<cv::Vec3b>(y, x) == c;
}

}  // namespace

TEST(MaskPreviewSheet, Geometry) {
  struct Row {
    int n;
    cv::Size tile;
    cv::Size sheet;
  } rows[] = {
      {7, {360, 203}, {4 * 360 + 30, 2 * 203 + 18}},  // 4 columns, 2 rows
      {5, {203, 360}, {5 * 203 + 36, 360 + 12}},      // portrait: 5 columns, 1 row
      {8, {203, 360}, {6 * 203 + 42, 2 * 360 + 18}},  // portrait: 6 columns
      {1, {360, 203}, {372, 215}},
      {2, {720, 405}, {1458, 417}},                    // the seed's two tiles
  };
  // A sheet measures columns * tile width + 6 * (columns + 1), and likewise for rows: 7 tiles of
  // 360x203 in 4 columns and 2 rows give 1470x424.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.n);
    cv::Mat sheet = drawContactSheet(tiles(r.n, r.tile), {});
    EXPECT_EQ(sheet.size(), r.sheet);
  }
  // One tile: a 6-pixel white border all round, the tile inside.
  cv::Mat one = drawContactSheet(tiles(1, {360, 203}), {});
  const cv::Vec3b white(255, 255, 255), green(0, 128, 0);
  // The tile covers x 6 to 365 and y 6 to 208, so 366 and 209 are the first border pixels past it.
  for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {5, 5}, {371, 214}, {366, 100}, {100, 209}})
    EXPECT_TRUE(isColour(one, x, y, white)) << x << "," << y;
  for (auto [x, y] : std::vector<std::pair<int, int>>{{6, 6}, {365, 208}, {100, 100}})
    EXPECT_TRUE(isColour(one, x, y, green)) << x << "," << y;
}

TEST(MaskPreviewSheet, OutlinedTilesHaveARedFrameOverTheirOuterFourPixels) {
  cv::Mat sheet = drawContactSheet(tiles(3, {100, 60}), {1});
  const cv::Vec3b red(26, 26, 230), green(0, 128, 0);
  // Tiles repeat every 106 pixels, the 100-pixel width plus the 6-pixel gap, which puts tile 1 at
  // x 112.
  const int x0 = 6 + 106, y0 = 6;  // tile 1
  for (int d = 0; d < 4; ++d) {
    EXPECT_TRUE(isColour(sheet, x0 + d, y0 + 30, red)) << d;
    EXPECT_TRUE(isColour(sheet, x0 + 99 - d, y0 + 30, red)) << d;
    EXPECT_TRUE(isColour(sheet, x0 + 50, y0 + d, red)) << d;
    EXPECT_TRUE(isColour(sheet, x0 + 50, y0 + 59 - d, red)) << d;
  }
  // Offset 4 is the first pixel inside the frame; on the right edge that is 99 - 4 = 95.
  EXPECT_TRUE(isColour(sheet, x0 + 4, y0 + 30, green));
  EXPECT_TRUE(isColour(sheet, x0 + 50, y0 + 4, green));
  EXPECT_TRUE(isColour(sheet, x0 + 95, y0 + 30, green));
  EXPECT_TRUE(isColour(sheet, 6, 6, green));  // tile 0 is not outlined
  EXPECT_TRUE(isColour(sheet, 6 + 212, 6, green));
}

TEST(MaskPreviewSheet, WritesJpegWhateverTheNameAndFailsCleanly) {
  tovrin::test::TempDir dir;
  writeContactSheet(tiles(2, {40, 30}), dir.file("sheet.png"), {0});
  std::string bytes = tovrin::test::readFile(dir.file("sheet.png"));
  ASSERT_GE(bytes.size(), 3u);
  // These three bytes open a JPEG stream, so the .png name did not choose the format.
  EXPECT_EQ(bytes.substr(0, 3), "\xFF\xD8\xFF");
  auto img = tovrin::image::readImage(dir.file("sheet.png"));
  EXPECT_EQ(img.width, 2 * 40 + 18);
  EXPECT_EQ(img.height, 30 + 12);

  try {
    // The target is an existing directory, so the drawing succeeds and only the write can fail.
    writeContactSheet(tiles(1, {40, 30}), dir.path().string(), {});
    ADD_FAILURE();
  } catch (const MaskHelperError& e) {
    EXPECT_STREQ(e.what(), "cannot write the preview sheet");
  }
  try {
    // With no tiles the error comes from the drawing step, hence the different message.
    writeContactSheet({}, dir.file("none.jpg"), {});
    ADD_FAILURE();
  } catch (const MaskHelperError& e) {
    EXPECT_STREQ(e.what(), "cannot draw the preview sheet");
  }
}

TEST(MaskPreviewSheet, CutoutShowsTheFrameThroughTheMatteOverACheckerboard) {
  cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(0, 0, 200));
  cv::Mat matte(1080, 1920, CV_8U, cv::Scalar(0));
  matte(cv::Rect(0, 0, 960, 1080)).setTo(255);
  cv::Mat tile = cutoutThumbnail(frame, matte);
  ASSERT_EQ(tile.size(), cv::Size(360, 203));  // 202.5 rounds up
  EXPECT_EQ(tile.at<cv::Vec3b>(100, 60), cv::Vec3b(0, 0, 200));
  // Right half: 48-pixel source squares are 9 pixels here, alternating along a row; sample
  // the centres of the cells counted from the bottom-left corner.
  std::vector<int> greys;
  // The matte's edge falls at x 180, where cell 20 starts; cells 22 to 37 stay two clear of that
  // edge and of the tile's right side.
  for (int cell = 22; cell < 38; ++cell) {
    int x = static_cast<int>((cell + 0.5) * 9);
    // This gives 203 - 4 - 1 = 198, the middle of the bottom row of cells (194 to 202).
    int y = 203 - static_cast<int>(0.5 * 9) - 1;
    // The frame has no green, so any of it leaking through the matte would darken this reading.
    greys.push_back(tile.at<cv::Vec3b>(y, x)[1]);
  }
  for (size_t i = 0; i < greys.size(); ++i) {
    int expect = (22 + i) % 2 == 0 ? kCheckerLight : kCheckerDark;
    EXPECT_NEAR(greys[i], expect, 1) << i;
  }
  // A matte whose size differs from the frame's yields an empty image instead of an exception.
  EXPECT_TRUE(cutoutThumbnail(frame, cv::Mat(10, 10, CV_8U)).empty());
}
