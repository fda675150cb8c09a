/*
 * Converts decoded pixels to sRGB with Little CMS. toSrgb() picks one description of the source
 * colours, preferring an embedded ICC profile, then an sRGB mark, then gamma and chromaticities,
 * and rewrites the image in place. CmykConverter builds its transform once and then converts runs
 * of pixels. When a profile or transform cannot be made, the image is left as it was.
 */
#include "image/color.h"

#include <lcms2.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace tovrin::image::color {
namespace {

// Owners of Little CMS handles.
struct Profile {
  cmsHPROFILE h = nullptr;
  explicit Profile(cmsHPROFILE p) : h(p) {}
  ~Profile() {
    if (h) cmsCloseProfile(h);
  }
  // A copy would close the same handle twice.
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;
};

struct Transform {
  cmsHTRANSFORM h = nullptr;
  explicit Transform(cmsHTRANSFORM t) : h(t) {}
  ~Transform() {
    if (h) cmsDeleteTransform(h);
  }
  Transform(const Transform&) = delete;
  Transform& operator=(const Transform&) = delete;
};

// White point D65, then red, green and blue, each as an x, y pair.
constexpr Chromaticities kSrgb{0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};

bool near(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

// PNG writers put gAMA 1/2.2 (and the sRGB chromaticities) beside or instead of an sRGB chunk;
// such a file means sRGB, and converting it through a pure 2.2 curve would only shift shadows.
bool meansSrgb(const Description& d) {
  // An absent value counts as a match. A file gamma of 0.45455 gives 1.0 and passes; 0.5 gives 1.1
  // and fails.
  if (d.fileGamma && !near(*d.fileGamma * 2.2, 1.0, 0.01)) return false;
  if (d.chromaticities) {
    const Chromaticities& c = *d.chromaticities;
    const double t = 0.001;
    if (!near(c.whiteX, kSrgb.whiteX, t) || !near(c.whiteY, kSrgb.whiteY, t) || !near(c.redX, kSrgb.redX, t) ||
        !near(c.redY, kSrgb.redY, t) || !near(c.greenX, kSrgb.greenX, t) || !near(c.greenY, kSrgb.greenY, t) ||
        !near(c.blueX, kSrgb.blueX, t) || !near(c.blueY, kSrgb.blueY, t))
      return false;
  }
  return true;
}

// An RGB profile from gAMA and cHRM; what is missing is taken from sRGB.
cmsHPROFILE profileFromChunks(const Description& d) {
  const Chromaticities c = d.chromaticities.value_or(kSrgb);
  for (double v : {c.whiteX, c.whiteY, c.redX, c.redY, c.greenX, c.greenY, c.blueX, c.blueY})
    if (!std::isfinite(v) || v < 0 || v > 1) return nullptr;
  // Converting x, y to XYZ divides by y, so zero cannot be accepted.
  if (c.whiteY <= 0 || c.redY <= 0 || c.greenY <= 0 || c.blueY <= 0) return nullptr;
  cmsCIExyY white{c.whiteX, c.whiteY, 1.0};
  cmsCIExyYTRIPLE primaries{{c.redX, c.redY, 1.0}, {c.greenX, c.greenY, 1.0}, {c.blueX, c.blueY, 1.0}};
  cmsToneCurve* curve = nullptr;
  if (d.fileGamma) {
    // Written as a negated range so that NaN is refused too.
    if (!(*d.fileGamma > 0.01 && *d.fileGamma < 100)) return nullptr;
    // The file gamma is the encoding exponent, and the profile needs the decoding one: 0.5 gives a
    // curve of 2.0.
    curve = cmsBuildGamma(nullptr, 1.0 / *d.fileGamma);
  } else {
    // The sRGB curve in the order Little CMS takes for type 4: exponent, scale, offset, linear
    // slope and threshold. Inputs below 0.04045 are divided by 12.92; the rest follow the power
    // curve.
    const double srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
  }
  if (!curve) return nullptr;
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  // The profile keeps its own copy of the curve, which can be freed here.
  cmsFreeToneCurve(curve);
  return p;
}

// Whether an RGB-to-sRGB transform leaves every sample as it is (an embedded sRGB profile): the
// pixels then stay exactly as stored.
bool isIdentity(const Profile& source, const Profile& srgb) {
  Transform t(cmsCreateTransform(source.h, TYPE_RGB_8, srgb.h, TYPE_RGB_8, INTENT_PERCEPTUAL, 0));
  if (!t.h) return false;
  // Probes 18 steps per channel, 5832 colours, plus the 256 grays. A single differing byte means
  // that the image has to be converted.
  std::vector<uint8_t> probe;
  for (int r = 0; r < 256; r += 15)
    for (int g = 0; g < 256; g += 15)
      for (int b = 0; b < 256; b += 15) probe.insert(probe.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
  for (int v = 0; v < 256; ++v) probe.insert(probe.end(), {uint8_t(v), uint8_t(v), uint8_t(v)});
  std::vector<uint8_t> out(probe.size());
  cmsDoTransform(t.h, probe.data(), out.data(), static_cast<cmsUInt32Number>(probe.size() / 3));
  return out == probe;
}

void applyRgb(Image& img, const Profile& source, const Profile& srgb) {
  if (isIdentity(source, srgb)) return;
  // Little CMS skips the alpha byte unless told to copy it. The row buffer starts zeroed, so
  // without the flag copying it back would make the image transparent.
  Transform t(cmsCreateTransform(source.h, TYPE_RGBA_8, srgb.h, TYPE_RGBA_8, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA));
  if (!t.h) return;
  std::vector<uint8_t> row(img.stride());
  for (int y = 0; y < img.height; ++y) {
    cmsDoTransform(t.h, img.row(y), row.data(), static_cast<cmsUInt32Number>(img.width));
    std::memcpy(img.row(y), row.data(), row.size());
  }
}

// A gray profile maps each of the 256 levels to one sRGB colour.
void applyGray(Image& img, const Profile& source, const Profile& srgb) {
  // Takes the gray level from the first byte of each pixel and leaves the alpha byte alone.
  // Converting 256 levels once replaces a transform over the whole image.
  Transform t(cmsCreateTransform(source.h, TYPE_GRAY_8, srgb.h, TYPE_RGB_8, INTENT_PERCEPTUAL, 0));
  if (!t.h) return;
  std::array<uint8_t, 256> levels;
  for (int v = 0; v < 256; ++v) levels[v] = static_cast<uint8_t>(v);
  std::array<uint8_t, 256 * 3> rgb;
  cmsDoTransform(t.h, levels.data(), rgb.data(), 256);
  for (size_t i = 0; i + 3 < img.pixels.size(); i += 4) {
    // Each level owns three bytes of the table: level 10 starts at index 30.
    const uint8_t* c = &rgb[img.pixels[i] * 3u];
    img.pixels[i] = c[0];
    img.pixels[i + 1] = c[1];
    img.pixels[i + 2] = c[2];
  }
}

}  // namespace

void toSrgb(Image& img, const Description& d) {
  if (img.pixels.empty()) return;
  Profile srgb(cmsCreate_sRGBProfile());
  if (!srgb.h) return;
  if (!d.iccProfile.empty()) {
    // A profile that cannot be opened, or that is neither RGB nor gray, falls through to the other
    // descriptions below.
    Profile source(cmsOpenProfileFromMem(d.iccProfile.data(), static_cast<cmsUInt32Number>(d.iccProfile.size())));
    if (source.h) {
      const cmsColorSpaceSignature space = cmsGetColorSpace(source.h);
      if (space == cmsSigRgbData) return applyRgb(img, source, srgb);
      if (space == cmsSigGrayData) return applyGray(img, source, srgb);
    }
  }
  if (d.srgb) return;
  if (!d.fileGamma && !d.chromaticities) return;
  // Checked before building a profile, so that files that amount to sRGB keep their exact bytes.
  if (meansSrgb(d)) return;
  Profile source(profileFromChunks(d));
  if (source.h) applyRgb(img, source, srgb);
}

// Each early return leaves no transform built. convert() hands transform_ on without checking it,
// so callers must know that construction succeeded. The profiles may close at the end because the
// finished transform does not need them.
CmykConverter::CmykConverter(const std::string& iccProfile, bool inverted) {
  if (iccProfile.empty()) return;
  Profile source(cmsOpenProfileFromMem(iccProfile.data(), static_cast<cmsUInt32Number>(iccProfile.size())));
  if (!source.h || cmsGetColorSpace(source.h) != cmsSigCmykData) return;
  Profile srgb(cmsCreate_sRGBProfile());
  if (!srgb.h) return;
  // The reversed format reads 255 as no ink and 0 as full ink.
  transform_ = cmsCreateTransform(source.h, inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, srgb.h, TYPE_RGBA_8,
                                  INTENT_PERCEPTUAL, 0);
}

CmykConverter::~CmykConverter() {
  if (transform_) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
}

void CmykConverter::convert(const uint8_t* cmyk, uint8_t* rgba, int pixels) const {
  cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), cmyk, rgba, static_cast<cmsUInt32Number>(pixels));
  // CMYK carries no alpha and the transform does not write that byte, so it is set to opaque here.
  for (int x = 0; x < pixels; ++x) rgba[x * 4 + 3] = 255;
}

}  // namespace tovrin::image::color
