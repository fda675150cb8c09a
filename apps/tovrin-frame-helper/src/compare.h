#pragma once
// Exact image comparison on decoded, premultiplied RGBA pixels.
#include "cli.h"
#include "image/image.h"

#include <string>
#include <vector>

namespace tovrin::frame {

// RGBA8, colour premultiplied by alpha, rows top to bottom. Throws HelperError.
image::Image rgbaPixels(const std::string& path);

struct Comparison {
  bool differ = false;
  int64_t differingPixels = 0;
  int64_t pixels = 0;
};
Comparison imagesDiffer(const std::string& a, const std::string& b);
// Counts differing RGBA quadruples of two same-sized buffers.
int64_t countDifferingPixels(const uint8_t* a, const uint8_t* b, size_t pixels);

void runCompare(const std::vector<std::string>& args);

}  // namespace tovrin::frame
