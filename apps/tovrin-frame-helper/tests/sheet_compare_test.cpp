/*
 * Covers the two commands that work on finished pictures: sheet, which lays tiles with labels on
 * one JPEG, and compare, which counts differing pixels. Layout, drawing and counting are also
 * called in process with sizes and pixels made up in the test, so the expected numbers can be
 * worked out by hand. The command cases start the built tool and check its status, its JSON and
 * what is left on disk. Colour checks on sheets allow a small distance, because the sheet is read
 * back from a lossy JPEG.
 */
#include "compare.h"
#include "image/image.h"
#include "sheet.h"

#include "harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

using namespace tovrin::frame;
using nlohmann::json;
using tovrin::image::Image;
using tovrin::test::fixture;
using tovrin::test::runProcess;
using tovrin::test::TempDir;
using tovrin::test::toolPath;

namespace {

tovrin::test::ProcessResult run(const std::vector<std::string>& args) {
  return runProcess(toolPath("tovrin-frame-helper"), args);
}

// Fills an opaque RGBA picture with one colour, so a sample anywhere inside its tile has a known
// value, whatever the scaling.
Image solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  Image img = Image::allocate(w, h);
  for (size_t i = 0; i < img.pixels.size(); i += 4) {
    img.pixels[i] = r;
    img.pixels[i + 1] = g;
    img.pixels[i + 2] = b;
    img.pixels[i + 3] = 255;
  }
  return img;
}

// Four bytes per pixel, with no range check here. The pointer leads into img, which has to outlive
// it.
const uint8_t* px(const Image& img, int x, int y) { return img.row(y) + x * 4; }

}  // namespace

TEST(SheetGeometry, Table) {
  struct Case {
    std::vector<std::pair<int, int>> sizes;
    int tileWidth, columns, rows, rowHeight, width, height;
  };
  // Width is 16 for the margins, plus the tiles, plus 4 between columns: 16 + 4 * 480 + 3 * 4 =
  // 1948. Each row adds 26 for labels to its image height, with 4 between rows: 16 + 2 * 296 + 4 =
  // 612. At most four tiles stand in a row.
  const Case cases[] = {
      {{{320, 180}}, 480, 1, 1, 270, 496, 312},                        // one tile: (W+16) x (th+42)
      {std::vector<std::pair<int, int>>(5, {1920, 1080}), 480, 4, 2, 270, 1948, 612},
      {{{160, 90}, {160, 120}, {100, 100}}, 200, 3, 1, 200, 624, 242},  // tallest tile sets the row
      {{{100, 101}}, 7, 1, 1, 7, 23, 49},                              // 7.07 + 0.5 cut to 7
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SheetGeometry g = sheetGeometry(c.sizes, c.tileWidth);
    EXPECT_EQ(g.columns, c.columns) << k;
    EXPECT_EQ(g.rows, c.rows) << k;
    EXPECT_EQ(g.rowImageHeight, c.rowHeight) << k;
    EXPECT_EQ(g.width, c.width) << k;
    EXPECT_EQ(g.height, c.height) << k;
  }
  SheetGeometry five = sheetGeometry(std::vector<std::pair<int, int>>(5, {16, 9}), 480);
  // Tile 4 is the fifth and wraps to the first column. The row step of 300 is 26 + 270 + 4, and
  // the column step of 484 is 480 + 4.
  EXPECT_EQ(five.cellX(4), 8);
  EXPECT_EQ(five.cellY(4), 8 + 300);
  EXPECT_EQ(five.cellX(3), 8 + 3 * 484);
  // A sheet too tall for a JPEG is an error, not a crash.
  try {
    // Scaled to a width of 480, this tile would be 4000 * 480 = 1,920,000 pixels high, while a
    // JPEG side holds at most 65535.
    sheetGeometry({{1, 4000}}, 480);
    ADD_FAILURE();
  } catch (const HelperError& e) {
    EXPECT_EQ(e.message, "cannot create sheet bitmap");
  }
}

TEST(ComposeSheet, DrawsTilesLabelsAndBackground) {
  TempDir dir;
  std::vector<Tile> tiles;
  tiles.push_back({solid(160, 90, 230, 30, 30), "wide"});
  tiles.push_back({solid(160, 120, 30, 200, 30), "four by three"});
  tiles.push_back({solid(100, 100, 30, 30, 220), "a label much wider than its cell, running on"});
  json r = composeSheet(tiles, 200, dir.file("s.jpg"));
  EXPECT_EQ(r["file"], dir.file("s.jpg"));
  EXPECT_EQ(r["width"], 624);
  EXPECT_EQ(r["height"], 242);
  EXPECT_EQ(r["mime"], "image/jpeg");
  Image sheet = tovrin::image::readImage(dir.file("s.jpg"));
  ASSERT_EQ(sheet.width, 624);
  // JPEG coding shifts colours a little, so each channel may be off by up to 8.
  auto near = [](const uint8_t* p, int r, int g, int b) {
    return std::abs(p[0] - r) <= 8 && std::abs(p[1] - g) <= 8 && std::abs(p[2] - b) <= 8;
  };
  EXPECT_TRUE(near(px(sheet, 2, 2), 23, 23, 26));
  // Tile centres (images start at y + 26).
  EXPECT_TRUE(near(px(sheet, 8 + 100, 34 + 56), 230, 30, 30));
  // The second tile starts at 8 + 204 = 212. Its picture is scaled to 200 x 150, so the centre
  // lies 100 across and 75 down from the image top at 34.
  EXPECT_TRUE(near(px(sheet, 212 + 100, 34 + 75), 30, 200, 30));
  EXPECT_TRUE(near(px(sheet, 416 + 100, 34 + 100), 30, 30, 220));
  // The 16:9 tile is 113 tall and top-aligned: background below it in its cell.
  EXPECT_TRUE(near(px(sheet, 8 + 100, 34 + 113 + 20), 23, 23, 26));
  // Labels are light text in the band above each image.
  int light = 0;
  for (int y = 8; y < 34; ++y)
    for (int x = 8; x < 208; ++x) light += px(sheet, x, y)[0] > 150;
  // Asks for a modest number of light pixels rather than exact shapes, so that the check does not
  // hang on one font.
  EXPECT_GT(light, 20);
  // The long label of the last tile runs past the sheet's right margin area (no clipping):
  // text appears beyond x + W.
  int beyond = 0;
  // The last cell ends at 616, which leaves the 8 pixels of the right margin to search.
  for (int y = 8; y < 34; ++y)
    for (int x = 416 + 200; x < 624; ++x) beyond += px(sheet, x, y)[0] > 120;
  EXPECT_GT(beyond, 0);

  try {
    composeSheet({}, 480, dir.file("none.jpg"));
    ADD_FAILURE();
  } catch (const HelperError& e) {
    EXPECT_EQ(e.message, "no frames to compose into a sheet");
  }
  // The empty list is refused before the output file is created.
  EXPECT_FALSE(std::filesystem::exists(dir.file("none.jpg")));
}

TEST(SheetCommand, ValidationAndFailures) {
  TempDir dir;
  const std::string a = fixture("tile169.png"), b = fixture("tile43.png");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::string out = dir.file("s.jpg");
  // Labels are separated by the byte 0x1f, files by commas, and empty entries are dropped on both
  // sides before the counts are compared. "x, empty, y, empty" is two labels and fits two files,
  // while a lone comma gives no files at all.
  const Case cases[] = {
      {{"sheet", "--files", a + "," + b + "," + a, "--labels", "x\x1fy", "--out", out}, 2,
       "--files and --labels must be non-empty lists of equal length"},
      {{"sheet", "--files", a + "," + b, "--labels", "x\x1f\x1fy\x1f", "--out", out}, 0, ""},
      {{"sheet", "--files", a + "," + b + "," + a, "--labels", "x\x1f\x1fy\x1fz", "--out", out}, 0, ""},
      {{"sheet", "--files", a + ",,", "--labels", "x\x1f\x1f", "--out", out}, 0, ""},
      {{"sheet", "--files", ",", "--labels", "x", "--out", out}, 2,
       "--files and --labels must be non-empty lists of equal length"},
      {{"sheet", "--files", a + "," + dir.file("missing.png"), "--labels", "x\x1fy", "--out", out}, 1,
       "cannot read image: " + dir.file("missing.png")},
      {{"sheet", "--files", a + "," + fixture("huge.png"), "--labels", "x\x1fy", "--out", out}, 1,
       "cannot read image: " + fixture("huge.png")},
      {{"sheet", "--files", a, "--labels", "x", "--out", out, "--tile-width", "-3"}, 2,
       "--tile-width must be a positive integer"},
      {{"sheet", "--files", fixture("tall.png"), "--labels", "x", "--out", out}, 1, "cannot create sheet bitmap"},
      {{"sheet", "--files", a, "--labels", "x", "--out", dir.file("no/such/dir.jpg")}, 1,
       "cannot create sheet destination: " + dir.file("no/such/dir.jpg")},
  };
  for (const auto& c : cases) {
    // Successful cases leave a sheet behind. Without this removal the check at the end of the loop
    // would find the file of an earlier case.
    std::filesystem::remove(out);
    auto r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.message << r.err;
    if (c.status == 0) {
      EXPECT_TRUE(json::parse(r.out)["sheet"].is_object());
      continue;
    }
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(json::parse(r.err)["error"]["message"], c.message);
    EXPECT_FALSE(std::filesystem::exists(out)) << c.message;
  }
}

// The EXIF orientation is not applied: a 100x50 JPEG tagged "rotate 90" stays 100 wide.
TEST(SheetCommand, UsesStoredImageSize) {
  TempDir dir;
  auto r = run({"sheet", "--files", fixture("exif6.jpg"), "--labels", "exif", "--out", dir.file("s.jpg"),
                "--tile-width", "100"});
  ASSERT_EQ(r.status, 0) << r.err;
  json s = json::parse(r.out)["sheet"];
  // 100 + 16 wide and 50 + 42 high. Had the rotation been applied, the picture would be 50 x 100
  // and the sheet taller.
  EXPECT_EQ(s["width"], 116);
  EXPECT_EQ(s["height"], 50 + 42);
}

TEST(CompareCommand, Table) {
  struct Case {
    std::string a, b;
    bool differ;
    int64_t differing, pixels;
  };
  // Pictures of different size differ in every pixel, and the total is taken from --a: 100 x 100
  // against 100 x 101 reports 10000 of 10000, not 10100.
  const Case cases[] = {
      {fixture("red100.png"), fixture("red100.png"), false, 0, 10000},
      {fixture("red100.png"), fixture("red100x101.png"), true, 10000, 10000},
      {fixture("red100.png"), fixture("red6px.png"), true, 6, 10000},
      {fixture("alpha-a.png"), fixture("alpha-b.png"), false, 0, 64},
      {fixture("exif6.jpg"), fixture("exif6.jpg"), false, 0, 5000},
  };
  for (const auto& c : cases) {
    auto r = run({"compare", "--a", c.a, "--b", c.b});
    ASSERT_EQ(r.status, 0) << r.err;
    json v = json::parse(r.out);
    EXPECT_EQ(v["differ"], c.differ) << c.a << " " << c.b;
    EXPECT_EQ(v["differingPixels"], c.differing) << c.a << " " << c.b;
    EXPECT_EQ(v["pixels"], c.pixels);
  }
  // A JPEG copy of a PNG differs by its compression.
  json v = json::parse(run({"compare", "--a", fixture("red100.png"), "--b", fixture("red100.jpg")}).out);
  EXPECT_EQ(v["differ"], true);
  EXPECT_EQ(v["pixels"], 10000);
}

// Pixels compare in sRGB: the same samples under another colour space differ; files that say
// sRGB in another way (an sRGB chunk, gAMA 1/2.2) or carry an unreadable profile do not.
TEST(CompareCommand, ColourProfilesCount) {
  struct Case {
    std::string a, b;
    bool differ;
    // A lower bound, as some pixels may come out equal after conversion: 300000 of 307200 leaves
    // room for 7200. Where no difference is expected, 0 demands nothing and the differ flag
    // decides.
    int64_t atLeast;
  };
  const Case cases[] = {
      {"color-plain.png", "color-adobe.png", true, 300000},
      {"color-plain.png", "color-adobe-chrm.png", true, 300000},
      {"color-plain.png", "color-linear.png", true, 300000},
      {"color-plain.jpg", "color-adobe.jpg", true, 300000},
      {"color-plain.png", "color-srgb.png", false, 0},
      {"color-plain.png", "color-g22.png", false, 0},
      {"color-plain.png", "color-badicc.png", false, 0},
  };
  for (const auto& c : cases) {
    auto r = run({"compare", "--a", fixture(c.a), "--b", fixture(c.b)});
    ASSERT_EQ(r.status, 0) << r.err;
    json v = json::parse(r.out);
    EXPECT_EQ(v["differ"], c.differ) << c.b;
    EXPECT_GE(v["differingPixels"].get<int64_t>(), c.atLeast) << c.b;
    EXPECT_EQ(v["pixels"], 640 * 480);
  }
}

// A sheet draws tagged images in sRGB too: the solid block (200, 60, 40) in Adobe RGB is about
// (231, 57, 33) in sRGB.
TEST(SheetCommand, DrawsTaggedImagesInSrgb) {
  TempDir dir;
  // The literal is split after \x1f because a hex escape takes in every hex digit that follows,
  // and the "a" of adobe is one.
  auto r = run({"sheet", "--files", fixture("color-plain.png") + "," + fixture("color-adobe.png"), "--labels",
                "plain\x1f" "adobe", "--out", dir.file("s.jpg")});
  ASSERT_EQ(r.status, 0) << r.err;
  Image sheet = tovrin::image::readImage(dir.file("s.jpg"));
  // Tile i: left edge 8 + i * 484, image top 34; the block covers the first 120 x 90 pixels.
  const uint8_t* plain = px(sheet, 8 + 40, 34 + 40);
  // The pictures shrink from 640 to 480 wide, so the 40,40 sample comes from about 53,53 in the
  // source, well inside the block.
  const uint8_t* adobe = px(sheet, 8 + 484 + 40, 34 + 40);
  // Red differs by 31 between the two, far beyond the tolerance of 4, so a skipped conversion
  // cannot pass.
  const int wantPlain[3] = {200, 60, 40}, wantAdobe[3] = {231, 57, 33};
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(plain[c], wantPlain[c], 4) << c;
    EXPECT_NEAR(adobe[c], wantAdobe[c], 4) << c;
  }
}

TEST(CompareCommand, Failures) {
  struct Case {
    std::string a, b, message;
  };
  // With two unusable files the error names the first, as in the opening case. The huge picture
  // gives "cannot decode" here, where the sheet command says "cannot read".
  const Case cases[] = {
      {"/no/such.png", fixture("huge.png"), "cannot read image: /no/such.png"},
      {fixture("red100.png"), fixture("bad.mp4"), "cannot read image: " + fixture("bad.mp4")},
      {fixture("huge.png"), fixture("red100.png"), "cannot decode image: " + fixture("huge.png")},
      {fixture("empty.mp4"), fixture("red100.png"), "cannot read image: " + fixture("empty.mp4")},
  };
  for (const auto& c : cases) {
    auto r = run({"compare", "--a", c.a, "--b", c.b});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    json e = json::parse(r.err)["error"];
    EXPECT_EQ(e["code"], "MEDIA_FRAMES_FAILED");
    EXPECT_EQ(e["message"], c.message);
  }
}

TEST(Compare, CountsEveryDifferingPixel) {
  // 37 is no multiple of 4, 8 or 16, so a count that works in blocks must also handle the rest;
  // pixel 36 is the last one.
  std::vector<uint8_t> a(4 * 37, 7), b = a;
  // Flips the lowest bit of one byte per pixel, 7 to 6. The smallest change in a single channel
  // has to count, and count once.
  for (size_t i : {0u, 9u, 16u, 36u}) b[i * 4 + (i % 4)] ^= 1;
  EXPECT_EQ(countDifferingPixels(a.data(), b.data(), 37), 4);
  EXPECT_EQ(countDifferingPixels(a.data(), a.data(), 37), 0);
}

// The capacity agrees with the geometry: one more tile than it allows cannot be composed.
TEST(SheetGeometry, CapacityMatchesTheJpegLimit) {
  for (auto [w, h] : std::vector<std::pair<int, int>>{{320, 180}, {180, 320}, {1920, 1080}, {100, 101}}) {
    size_t cap = sheetCapacity(w, h, 480);
    ASSERT_GT(cap, 0u);
    EXPECT_NO_THROW(sheetGeometry(std::vector<std::pair<int, int>>(cap, {w, h}), 480));
    // Four more tiles always need another row, as a row holds at most four. For 320x180, 218 rows
    // are 12 + 218 * 300 = 65412 high and fit, while 219 rows need 65712, over the limit of 65535.
    EXPECT_THROW(sheetGeometry(std::vector<std::pair<int, int>>(cap + 4, {w, h}), 480), HelperError);
  }
}
