#include "compare.h"

#include <cstring>
#include <future>

namespace tovrin::frame {

image::Image rgbaPixels(const std::string& path) {
  image::Image img;
  try {
    img = image::readImage(path);
  } catch (const image::ImageSizeError&) {
    throw HelperError{"MEDIA_FRAMES_FAILED", "cannot decode image: " + path, ExitCode::failed};
  } catch (const std::exception&) {
    throw HelperError{"MEDIA_FRAMES_FAILED", "cannot read image: " + path, ExitCode::failed};
  }
  image::premultiply(img);
  return img;
}

int64_t countDifferingPixels(const uint8_t* a, const uint8_t* b, size_t pixels) {
  int64_t count = 0;
  size_t i = 0;
  // Eight pixels at a time: most of two similar images is equal, and memcmp is fast there.
  for (; i + 8 <= pixels; i += 8) {
    if (std::memcmp(a + i * 4, b + i * 4, 32) == 0) continue;
    for (size_t k = i; k < i + 8; ++k) {
      uint32_t x, y;
      std::memcpy(&x, a + k * 4, 4);
      std::memcpy(&y, b + k * 4, 4);
      count += x != y;
    }
  }
  for (; i < pixels; ++i) {
    uint32_t x, y;
    std::memcpy(&x, a + i * 4, 4);
    std::memcpy(&y, b + i * 4, 4);
    count += x != y;
  }
  return count;
}

Comparison imagesDiffer(const std::string& a, const std::string& b) {
  // The two files decode independently, so the second one decodes on a worker thread; the first
  // image's failure is still the one reported when both fail.
  auto second = std::async(std::launch::async, [&b] { return rgbaPixels(b); });
  image::Image ia;
  try {
    ia = rgbaPixels(a);
  } catch (...) {
    second.wait();
    throw;
  }
  image::Image ib = second.get();
  Comparison c;
  c.pixels = int64_t(ia.width) * ia.height;
  if (ia.width != ib.width || ia.height != ib.height) {
    c.differ = true;
    c.differingPixels = c.pixels;
    return c;
  }
  c.differingPixels = countDifferingPixels(ia.pixels.data(), ib.pixels.data(), static_cast<size_t>(c.pixels));
  c.differ = c.differingPixels > 0;
  return c;
}

void runCompare(const std::vector<std::string>& args) {
  auto opts = parsePairs(args, {"--a", "--b"});
  if (!opts.count("--a") || !opts.count("--b")) throw usageError("compare requires --a and --b");
  Comparison c = imagesDiffer(opts["--a"], opts["--b"]);
  printResult({{"differ", c.differ}, {"differingPixels", c.differingPixels}, {"pixels", c.pixels}});
}

}  // namespace tovrin::frame
