/*
 * Lays labelled images out in a grid of up to four columns and writes it as one JPEG. runSheet
 * checks the options and pairs each image with its label; composeSheet then takes sizes and cell
 * origins from the geometry, paints a canvas, encodes it and writes the file. The gap and margin
 * numbers recur in sheetGeometry, sheetCapacity, the cell origins and the drawing offsets, so they
 * have to change together.
 */
#include "sheet.h"

#include "files/files.h"

#include <algorithm>
#include <cmath>

namespace tovrin::frame {
namespace {

const image::Color kBackground{0.09, 0.09, 0.10, 1};
const image::Color kLabel{0.92, 0.92, 0.94, 1};
// The label face: a monospaced face at 14 pixels (the Menlo metrics derive from it).
const char* const kLabelFont = "DejaVu Sans Mono";
constexpr double kLabelSize = 14;
constexpr int64_t kJpegMaxSide = 65500;

HelperError sheetError(const std::string& message) { return {"MEDIA_FRAMES_FAILED", message, ExitCode::failed}; }

// Rounds halves up: 1000x333 at width 480 gives 159.84, so 160. The test is negated so that NaN
// from a 0x0 image also yields INT32_MAX, a height sheetGeometry then rejects.
int tileHeightFor(int w, int h, int tileWidth) {
  double th = std::floor(double(h) / double(w) * tileWidth + 0.5);
  if (!(th < 2e9)) return INT32_MAX;
  return static_cast<int>(th);
}

}  // namespace

// Needs at least one size, because columns is the divisor for the row count; composeSheet turns an
// empty list away first. Six tiles give 4 columns and (6 + 3) / 4 = 2 rows.
SheetGeometry sheetGeometry(const std::vector<std::pair<int, int>>& sizes, int tileWidth) {
  SheetGeometry g;
  const int64_t n = static_cast<int64_t>(sizes.size());
  g.tileWidth = tileWidth;
  g.columns = static_cast<int>(std::min<int64_t>(n, 4));
  g.rows = static_cast<int>((n + g.columns - 1) / g.columns);
  for (auto [w, h] : sizes) {
    int th = tileHeightFor(w, h, tileWidth);
    g.tileHeights.push_back(th);
    g.rowImageHeight = std::max(g.rowImageHeight, th);
  }
  // Computed in 64 bits because tileWidth may be as large as INT32_MAX. The 12 leaves 8 pixels at
  // the far edges once the last gap of 4 is counted: six 480x270 tiles make a sheet of 1948 by
  // 612.
  int64_t width = int64_t(g.columns) * (int64_t(tileWidth) + 4) + 12;
  int64_t height = int64_t(g.rows) * (int64_t(g.rowImageHeight) + 30) + 12;
  if (width > kJpegMaxSide || height > kJpegMaxSide || width * height > image::kMaxImagePixels)
    throw sheetError("cannot create sheet bitmap");
  g.width = static_cast<int>(width);
  g.height = static_cast<int>(height);
  return g;
}

// Counts full rows of four, limited by the side length and then by the pixel count. For 480x270
// tiles the side limit alone allows 65488 / 300 = 218 rows, or 872 tiles.
size_t sheetCapacity(int w, int h, int tileWidth) {
  if (w <= 0 || h <= 0) return 0;
  const int64_t th = tileHeightFor(w, h, tileWidth);
  const int64_t width = 4 * (int64_t(tileWidth) + 4) + 12;
  if (width > kJpegMaxSide) return 0;
  int64_t rows = (kJpegMaxSide - 12) / (th + 30);
  rows = std::min(rows, (image::kMaxImagePixels / width - 12) / (th + 30));
  return rows > 0 ? static_cast<size_t>(rows) * 4 : 0;
}

image::Image scaledForTile(const image::Image& img, int tileWidth) {
  int th = tileHeightFor(img.width, img.height, tileWidth);
  // A very flat image can round to height 0, for example 2000x1 at width 480, and is then returned
  // at full size, as is one whose tile would be too tall.
  if (th < 1 || th > 65500 || img.width == tileWidth) return img;
  image::Canvas canvas(tileWidth, th);
  canvas.drawImage(img, 0, 0, tileWidth, th);
  return canvas.image();
}

json::Value composeSheet(const std::vector<Tile>& tiles, int tileWidth, const std::string& outPath) {
  if (tiles.empty()) throw sheetError("no frames to compose into a sheet");
  std::vector<std::pair<int, int>> sizes;
  for (const auto& t : tiles) sizes.emplace_back(t.image.width, t.image.height);
  SheetGeometry g = sheetGeometry(sizes, tileWidth);

  std::unique_ptr<image::Canvas> canvas;
  try {
    canvas = std::make_unique<image::Canvas>(g.width, g.height);
  } catch (const std::exception&) {
    throw sheetError("cannot create sheet bitmap");
  }
  canvas->fill(kBackground);
  try {
    for (size_t i = 0; i < tiles.size(); ++i) {
      const int x = g.cellX(static_cast<int>(i)), y = g.cellY(static_cast<int>(i));
      // The label band takes 26 pixels above the image, which with the gap of 4 makes the 30 in
      // the row height. Each tile keeps its own height, so shorter ones leave background below
      // them.
      canvas->drawImage(tiles[i].image, x, y + 26, tileWidth, g.tileHeights[i]);
      canvas->drawText(tiles[i].label, x + 4, y + 16, kLabelFont, kLabelSize, kLabel);
    }
  } catch (const std::exception&) {
    throw sheetError("sheet rasterization failed");
  }

  // The whole JPEG is encoded in memory first, so a drawing or encoding failure leaves outPath
  // untouched.
  std::string bytes;
  try {
    bytes = image::encodeJpeg(canvas->image(), JPEG_QUALITY);
  } catch (const std::exception&) {
    throw sheetError("sheet rasterization failed");
  }
  writeOutputFile(bytes, outPath, sheetError("cannot create sheet destination: " + outPath),
                  sheetError("sheet write failed: " + outPath));
  return {{"file", outPath}, {"width", g.width}, {"height", g.height}, {"mime", "image/jpeg"}};
}

void runSheet(const std::vector<std::string>& args) {
  auto opts = parsePairs(args, {"--files", "--labels", "--out", "--tile-width"},
                         [](const std::string& name, const std::string& value) {
                           if (name == "--tile-width") {
                             auto v = parseInt(value);
                             if (!v || *v < 1 || *v > INT32_MAX)
                               throw usageError("--tile-width must be a positive integer");
                           }
                         });
  if (!opts.count("--files") || !opts.count("--labels") || !opts.count("--out"))
    throw usageError("sheet requires --files, --labels and --out");
  int tileWidth = 480;
  // The dereference relies on the validator above, which rejects values that do not parse or do
  // not fit an int.
  if (opts.count("--tile-width")) tileWidth = static_cast<int>(*parseInt(opts["--tile-width"]));
  auto paths = splitNonEmpty(opts["--files"], ",");
  // The ASCII unit separator splits the labels, so a label may contain commas; a path may not.
  auto labels = splitNonEmpty(opts["--labels"], "\x1f");
  if (paths.empty() || paths.size() != labels.size())
    throw usageError("--files and --labels must be non-empty lists of equal length");
  const std::string& out = opts["--out"];

  std::vector<Tile> tiles;
  for (size_t i = 0; i < paths.size(); ++i) {
    image::Image img;
    try {
      img = image::readImage(paths[i]);
    } catch (const std::exception&) {
      throw sheetError("cannot read image: " + paths[i]);
    }
    // Writing over one of the inputs would lose it if anything failed half-way.
    if (files::sameFile(paths[i], out)) throw sheetError("cannot create sheet destination: " + out);
    tiles.push_back({std::move(img), labels[i]});
  }
  json::Value result = {{"sheet", composeSheet(tiles, tileWidth, out)}};
  printResult(result);
}

}  // namespace tovrin::frame
