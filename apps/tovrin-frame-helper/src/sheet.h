#pragma once
// Contact sheets: labelled images in a grid on a dark background, written as JPEG.
#include "cli.h"
#include "image/image.h"

#include <string>
#include <vector>

namespace tovrin::frame {

constexpr int JPEG_QUALITY = 88;  // 0.88 on the 0..1 scale

struct Tile {
  image::Image image;
  std::string label;
};

struct SheetGeometry {
  int columns = 0, rows = 0;
  int rowImageHeight = 0;           // tallest tile height
  int width = 0, height = 0;        // sheet size
  std::vector<int> tileHeights;     // per tile
  // Cell origin (top-left of the label band) of tile i.
  int cellX(int i) const { return 8 + (i % columns) * (tileWidth + 4); }
  int cellY(int i) const { return 8 + (i / columns) * (rowImageHeight + 30); }
  int tileWidth = 0;
};

// Geometry for tiles of the given image sizes (width, height pairs). Throws HelperError
// "cannot create sheet bitmap" when the sheet would be larger than a JPEG can be.
SheetGeometry sheetGeometry(const std::vector<std::pair<int, int>>& sizes, int tileWidth);

// How many tiles of w x h images fit in the largest sheet a JPEG can hold.
size_t sheetCapacity(int w, int h, int tileWidth);

// Draws the tiles and writes the sheet JPEG to `outPath`. Returns {file, width, height, mime}.
json::Value composeSheet(const std::vector<Tile>& tiles, int tileWidth, const std::string& outPath);

// A tile-sized copy of an image (W wide, its tile height tall), so callers can hold many tiles
// without holding full frames.
image::Image scaledForTile(const image::Image& img, int tileWidth);

void runSheet(const std::vector<std::string>& args);

}  // namespace tovrin::frame
