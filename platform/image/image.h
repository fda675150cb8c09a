#pragma once
// Still images: an 8-bit four-channel image type, PNG and JPEG reading and writing, and a
// drawing surface (cairo) for contact sheets and previews.
//
// Reading never applies an EXIF orientation (pixels come out as stored) and always gives sRGB:
// an embedded ICC profile (PNG and JPEG) or the PNG sRGB, gAMA and cHRM chunks are honoured by
// converting to sRGB with Little CMS (see color.h). An image whose declared size is over kMaxImagePixels is refused with an
// ImageError before any pixel memory is allocated, so a tiny hostile file cannot exhaust memory.
// Writing always goes through files::AtomicFile: the destination shows the old file or the
// complete new one, never a part, and a planted symlink at the destination is replaced, not
// followed.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovrin::image {

struct ImageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The file is a readable image but its pixels cannot be produced: its declared size is over
// kMaxImagePixels or no memory could be had for it.
struct ImageSizeError : ImageError {
  using ImageError::ImageError;
};

// Largest pixel count an image may declare (about 268 million; 1 GiB of RGBA).
constexpr int64_t kMaxImagePixels = int64_t(1) << 28;

// Byte order of a pixel in memory.
enum class PixelLayout {
  rgba,  // R G B A
  bgra,  // B G R A (cairo's ARGB32 on little-endian machines, media::VideoFrame)
};

// A tightly packed image: rows top to bottom, stride = width * 4.
struct Image {
  int width = 0;
  int height = 0;
  PixelLayout layout = PixelLayout::rgba;
  bool premultiplied = false;      // colour already multiplied by alpha
  std::vector<uint8_t> pixels;     // width * height * 4

  // Allocates a zeroed image; throws ImageError when the size is not positive or too large.
  static Image allocate(int width, int height, PixelLayout layout = PixelLayout::rgba);
  // Copies a BGRA buffer (e.g. a decoded video frame) into an image.
  static Image fromBgra(int width, int height, const uint8_t* bgra);

  size_t stride() const { return static_cast<size_t>(width) * 4; }
  uint8_t* row(int y) { return pixels.data() + stride() * static_cast<size_t>(y); }
  const uint8_t* row(int y) const { return pixels.data() + stride() * static_cast<size_t>(y); }
};

// Converts between layouts in place (a no-op when already `layout`).
void convertLayout(Image& img, PixelLayout layout);
// c' = (c * a + 127) / 255 on the three colour channels; marks the image premultiplied.
void premultiply(Image& img);

// Reads the first image of a PNG or JPEG file (chosen by content, not by name) as straight-alpha
// RGBA: 16-bit samples become round(v / 257), gray becomes RGB, palette and tRNS become alpha,
// JPEG gets alpha 255 (CMYK is converted). Throws ImageError with a description.
Image readImage(const std::string& path);
// Decodes from memory (same rules).
Image decodeImage(const uint8_t* data, size_t size);

// Writes an 8-bit PNG: RGB when `withAlpha` is false (alpha dropped), else RGBA (un-premultiplied
// first when the image is premultiplied). Throws ImageError with a description.
void writePng(const Image& img, const std::string& path, bool withAlpha = false);
// Encodes a PNG in memory.
std::string encodePng(const Image& img, bool withAlpha = false);
// Writes a baseline JPEG (RGB, 4:2:0) at quality 1..100. Sides above 65500 are refused.
void writeJpeg(const Image& img, const std::string& path, int quality);
std::string encodeJpeg(const Image& img, int quality);

// Frees cairo's process-wide font and pattern caches. Call once at the very end of a process
// (before releasing fontconfig's), so leak checkers see a clean exit.
void releaseDrawingCaches();

// An RGB colour with components 0..1.
struct Color {
  double r = 0, g = 0, b = 0, a = 1;
};

// A drawing surface with its own premultiplied BGRA buffer. Drawing goes through cairo on the
// part of the buffer an operation touches, so the surface may be larger than cairo's 32767-pixel
// limit per side; a single operation must stay within that limit.
class Canvas {
 public:
  // Throws ImageError when the size is not positive or over kMaxImagePixels.
  Canvas(int width, int height);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  int width() const { return image_.width; }
  int height() const { return image_.height; }

  void fill(const Color& c);
  void fillRect(double x, double y, double w, double h, const Color& c);
  void strokeRect(double x, double y, double w, double h, double lineWidth, const Color& c);
  // Draws `img` scaled to exactly w x h with its top-left corner at (x, y) (good filtering).
  void drawImage(const Image& img, double x, double y, double w, double h);
  // Draws one line of UTF-8 text with its baseline starting at (x, baseline). `family` goes
  // through fontconfig (a missing family falls back to a similar installed one); `pixelSize` is
  // the em size in pixels. Text is not clipped to any cell.
  void drawText(const std::string& text, double x, double baseline, const std::string& family,
                double pixelSize, const Color& c);

  // The pixels so far (premultiplied BGRA; opaque wherever the canvas was filled).
  const Image& image() const { return image_; }
  // A copy as straight-alpha RGBA.
  Image toRgba() const;

 private:
  Image image_;
};

}  // namespace tovrin::image
