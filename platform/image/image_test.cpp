#include "image/image.h"

#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fontconfig/fontconfig.h>
#include <unistd.h>

using namespace tovrin::image;
using tovrin::test::fixture;
using tovrin::test::TempDir;

namespace {

Image pattern(int w, int h) {
  Image img = Image::allocate(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.row(y) + x * 4;
      p[0] = static_cast<uint8_t>(x * 7);
      p[1] = static_cast<uint8_t>(y * 13);
      p[2] = static_cast<uint8_t>(x + y);
      p[3] = static_cast<uint8_t>(255 - x);
    }
  return img;
}

}  // namespace

TEST(Image, PngRoundTripKeepsEveryByte) {
  TempDir dir;
  Image img = pattern(37, 23);
  writePng(img, dir.file("a.png"), true);
  Image back = readImage(dir.file("a.png"));
  EXPECT_EQ(back.width, 37);
  EXPECT_EQ(back.height, 23);
  EXPECT_EQ(back.pixels, img.pixels);

  // Without alpha: colour kept, alpha read back as opaque.
  writePng(img, dir.file("b.png"), false);
  Image rgb = readImage(dir.file("b.png"));
  for (size_t i = 0; i < img.pixels.size(); i += 4) {
    ASSERT_EQ(rgb.pixels[i], img.pixels[i]);
    ASSERT_EQ(rgb.pixels[i + 3], 255);
  }

  // BGRA input is written in the right channel order.
  Image bgra = img;
  convertLayout(bgra, PixelLayout::bgra);
  writePng(bgra, dir.file("c.png"), true);
  EXPECT_EQ(readImage(dir.file("c.png")).pixels, img.pixels);
}

TEST(Image, JpegRoundTripIsClose) {
  TempDir dir;
  Image img = Image::allocate(64, 48);
  for (size_t i = 0; i < img.pixels.size(); i += 4) {
    img.pixels[i] = 200;
    img.pixels[i + 1] = 40;
    img.pixels[i + 2] = 90;
    img.pixels[i + 3] = 255;
  }
  writeJpeg(img, dir.file("a.jpg"), 88);
  Image back = readImage(dir.file("a.jpg"));
  ASSERT_EQ(back.width, 64);
  ASSERT_EQ(back.height, 48);
  EXPECT_NEAR(back.pixels[0], 200, 4);
  EXPECT_NEAR(back.pixels[1], 40, 4);
  EXPECT_NEAR(back.pixels[2], 90, 4);
  EXPECT_EQ(back.pixels[3], 255);
}

// The EXIF orientation tag is not applied: the stored 100x50 comes back as 100x50.
TEST(Image, IgnoresExifOrientation) {
  Image img = readImage(fixture("exif6.jpg"));
  EXPECT_EQ(img.width, 100);
  EXPECT_EQ(img.height, 50);
}

TEST(Image, RefusesHugeAndBrokenFiles) {
  EXPECT_THROW(readImage(fixture("huge.png")), ImageSizeError);
  TempDir dir;
  std::string png = tovrin::test::readFile(fixture("red100.png"));
  tovrin::test::writeFile(dir.file("cut.png"), png.substr(0, png.size() / 2));
  tovrin::test::writeFile(dir.file("empty.png"), "");
  tovrin::test::writeFile(dir.file("text.png"), "hello");
  std::string jpg = tovrin::test::readFile(fixture("red100.jpg"));
  tovrin::test::writeFile(dir.file("cut.jpg"), jpg.substr(0, 40));
  for (const char* name : {"cut.png", "empty.png", "text.png", "cut.jpg", "missing.png"}) {
    try {
      readImage(dir.file(name));
      ADD_FAILURE() << name << " was read";
    } catch (const ImageSizeError&) {
      ADD_FAILURE() << name << " reported as too large";
    } catch (const ImageError& e) {
      EXPECT_STRNE(e.what(), "") << name;
    }
  }
  EXPECT_THROW(readImage(dir.path().string()), ImageError);  // a folder
}

TEST(Image, PremultiplyRoundsAndZeroesTransparentColour) {
  Image img = Image::allocate(3, 1);
  const uint8_t px[] = {200, 100, 50, 128, 255, 255, 255, 0, 10, 20, 30, 255};
  std::copy(std::begin(px), std::end(px), img.pixels.begin());
  premultiply(img);
  EXPECT_EQ(img.pixels[0], (200 * 128 + 127) / 255);
  EXPECT_EQ(img.pixels[1], (100 * 128 + 127) / 255);
  EXPECT_EQ(img.pixels[4], 0);
  EXPECT_EQ(img.pixels[8], 10);
  EXPECT_TRUE(img.premultiplied);
}

// Output files replace a planted link instead of writing through it.
TEST(Image, WritesAtomicallyWithoutFollowingLinks) {
  TempDir dir;
  tovrin::test::writeFile(dir.file("victim"), "keep");
  std::filesystem::create_symlink(dir.file("victim"), dir.file("out.png"));
  writePng(pattern(4, 4), dir.file("out.png"));
  EXPECT_EQ(tovrin::test::readFile(dir.file("victim")), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(dir.file("out.png")));
  EXPECT_EQ(readImage(dir.file("out.png")).width, 4);
  // A missing folder is an error, and no file appears.
  EXPECT_THROW(writePng(pattern(4, 4), dir.file("no/such/out.png")), ImageError);
}

TEST(Canvas, DrawsImagesScaledIntoPlace) {
  Canvas canvas(200, 100);
  canvas.fill({0.09, 0.09, 0.10, 1});
  Image red = Image::allocate(10, 5);
  for (size_t i = 0; i < red.pixels.size(); i += 4) {
    red.pixels[i] = 255;
    red.pixels[i + 3] = 255;
  }
  canvas.drawImage(red, 20, 30, 40, 20);
  Image out = canvas.toRgba();
  auto px = [&](int x, int y) { return out.row(y) + x * 4; };
  EXPECT_EQ(px(40, 40)[0], 255);       // inside
  EXPECT_EQ(px(20, 30)[0], 255);       // top-left pixel of the rectangle
  EXPECT_EQ(px(59, 49)[0], 255);       // bottom-right pixel
  EXPECT_NEAR(px(60, 40)[0], 23, 1);   // just outside: background
  EXPECT_NEAR(px(40, 50)[0], 23, 1);
  EXPECT_NEAR(px(2, 2)[2], 26, 1);
}

// Drawing works at the far end of a canvas taller than cairo's own surface limit.
TEST(Canvas, SupportsCanvasesTallerThanCairoSurfaces) {
  Canvas canvas(8, 40000);
  canvas.fill({0, 0, 0, 1});
  canvas.fillRect(2, 39990, 4, 4, {0, 1, 0, 1});
  const Image& img = canvas.image();  // BGRA
  EXPECT_EQ(img.row(39991)[2 * 4 + 1], 255);
  EXPECT_EQ(img.row(39989)[2 * 4 + 1], 0);
  canvas.drawText("label", 1, 39999, "DejaVu Sans Mono", 14, {1, 1, 1, 1});
  EXPECT_THROW(Canvas(70000, 70000), ImageError);
}

namespace {
// cairo's font caches and the fontconfig configuration it loads live for the process; free them
// at the end so leak checks are clean.
struct ReleaseCaches : ::testing::Environment {
  void TearDown() override {
    releaseDrawingCaches();
    FcFini();
  }
};
const auto* const kRelease = ::testing::AddGlobalTestEnvironment(new ReleaseCaches);
}  // namespace

namespace {

// sRGB encoding of linear light, and Adobe RGB (1998) decoding, written out independently of
// the colour library: the expected values come from the colorants (D50) of both spaces.
double srgbEncode(double v) {
  v = std::clamp(v, 0.0, 1.0);
  return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

std::array<double, 3> adobeToSrgb(const uint8_t* rgb) {
  const double a[3][3] = {{0.60974, 0.20528, 0.14919}, {0.31111, 0.62567, 0.06322}, {0.01947, 0.06087, 0.74457}};
  // Inverse of the D50 sRGB colorant matrix.
  const double s[3][3] = {{3.1338561, -1.6168667, -0.4906146}, {-0.9787684, 1.9161415, 0.0334540},
                          {0.0719453, -0.2289914, 1.4052427}};
  double lin[3], xyz[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) lin[i] = std::pow(rgb[i] / 255.0, 563.0 / 256);
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) xyz[i] += a[i][k] * lin[k];
  std::array<double, 3> out{};
  for (int i = 0; i < 3; ++i) {
    double v = 0;
    for (int k = 0; k < 3; ++k) v += s[i][k] * xyz[k];
    out[i] = 255 * srgbEncode(v);
  }
  return out;
}

}  // namespace

// Embedded profiles and PNG colour chunks are converted to sRGB; files that say sRGB (or
// nothing, or something unreadable) keep their samples.
TEST(ImageColor, DecodesIntoSrgb) {
  const Image plain = readImage(fixture("color-plain.png"));
  for (const char* same : {"color-srgb.png", "color-g22.png", "color-badicc.png"}) {
    EXPECT_EQ(readImage(fixture(same)).pixels, plain.pixels) << same;
  }
  struct Probe {
    int x, y;
  };
  const Probe probes[] = {{10, 10}, {600, 40}, {320, 240}, {200, 470}, {639, 479}, {0, 479}};
  for (const char* adobe : {"color-adobe.png", "color-adobe-chrm.png"}) {
    const Image img = readImage(fixture(adobe));
    for (const auto& p : probes) {
      const uint8_t* raw = plain.row(p.y) + p.x * 4;
      const uint8_t* got = img.row(p.y) + p.x * 4;
      // The cHRM file uses the rounded Adobe chromaticities and a 2.2 curve, so it is looser.
      const double tolerance = std::string(adobe) == "color-adobe.png" ? 1.5 : 3;
      const auto want = adobeToSrgb(raw);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], tolerance) << adobe << " " << p.x << "," << p.y;
      EXPECT_EQ(got[3], 255);
    }
  }
  // Linear light (gAMA 1.0): 128 is 0.502 of the light, sRGB 188.
  const Image linear = readImage(fixture("color-linear.png"));
  const Image gray = readImage(fixture("gray-linear.png"));
  const uint8_t* g = gray.row(5) + 5 * 4;
  EXPECT_NEAR(g[0], 255 * srgbEncode(128 / 255.0), 1);
  EXPECT_EQ(g[0], g[1]);
  EXPECT_EQ(g[1], g[2]);
  const uint8_t* l = linear.row(479) + 320 * 4;
  const uint8_t* r = plain.row(479) + 320 * 4;
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(l[c], 255 * srgbEncode(r[c] / 255.0), 1) << c;
  // JPEG: the APP2 profile converts the same decoded samples.
  const Image jpeg = readImage(fixture("color-plain.jpg"));
  const Image tagged = readImage(fixture("color-adobe.jpg"));
  for (const auto& p : probes) {
    const auto want = adobeToSrgb(jpeg.row(p.y) + p.x * 4);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(tagged.row(p.y)[p.x * 4 + c], want[c], 1.5) << p.x << "," << p.y;
  }
}

// Every layout and alpha form writes the same straight RGB(A) samples.
TEST(Image, PngWriterTakesEveryLayout) {
  TempDir dir;
  const Image rgba = pattern(19, 11);
  for (bool withAlpha : {false, true}) {
    for (PixelLayout layout : {PixelLayout::rgba, PixelLayout::bgra}) {
      for (bool premultiplied : {false, true}) {
        Image img = rgba;
        if (premultiplied) {
          // Samples that un-premultiply exactly: colour = straight * alpha / 255 with alpha 255 or 0.
          for (size_t i = 0; i < img.pixels.size(); i += 4) img.pixels[i + 3] = (i / 4) % 2 ? 255 : 0;
          premultiply(img);
        }
        Image expected = img;
        convertLayout(img, layout);
        writePng(img, dir.file("x.png"), withAlpha);
        Image back = readImage(dir.file("x.png"));
        for (size_t i = 0; i < back.pixels.size(); i += 4) {
          for (int c = 0; c < 3; ++c) ASSERT_EQ(back.pixels[i + c], expected.pixels[i + c]) << i;
          ASSERT_EQ(back.pixels[i + 3], withAlpha ? expected.pixels[i + 3] : 255) << i;
        }
      }
    }
  }
}
