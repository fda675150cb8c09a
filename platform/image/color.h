#pragma once
// Colour spaces of decoded images (Little CMS 2): the decoders hand over what a file says about
// its colours, and the pixels are converted to sRGB, the space every image of this layer is in.
//
// What a file may say, strongest first: an embedded ICC profile (PNG iCCP, JPEG APP2), the PNG
// sRGB chunk (already sRGB), the PNG gAMA and cHRM chunks (a profile is built from them). A file
// that says nothing is sRGB. A profile that cannot be read, or whose colour space does not match
// the pixels, is ignored (the pixels count as sRGB), as viewers do.
#include "image/image.h"

#include <optional>
#include <string>

namespace tovrin::image::color {

// Chromaticities of a PNG cHRM chunk (CIE x, y).
struct Chromaticities {
  double whiteX, whiteY, redX, redY, greenX, greenY, blueX, blueY;
};

struct Description {
  std::string iccProfile;                       // raw ICC bytes; empty when none
  bool srgb = false;                            // PNG sRGB chunk
  std::optional<double> fileGamma;              // PNG gAMA: the encoding exponent (0.45455 for 2.2)
  std::optional<Chromaticities> chromaticities; // PNG cHRM
};

// Converts straight-alpha RGBA pixels (gray images already expanded to RGB) to sRGB in place.
// Alpha is left alone.
void toSrgb(Image& img, const Description& description);

// Converts one row of CMYK samples (`inverted` for Adobe's inverted CMYK) to RGBA through the
// ICC profile, when it is a CMYK profile. Returns false (and writes nothing) when it is not.
class CmykConverter {
 public:
  CmykConverter(const std::string& iccProfile, bool inverted);
  ~CmykConverter();
  CmykConverter(const CmykConverter&) = delete;
  CmykConverter& operator=(const CmykConverter&) = delete;
  explicit operator bool() const { return transform_ != nullptr; }
  void convert(const uint8_t* cmyk, uint8_t* rgba, int pixels) const;

 private:
  void* transform_ = nullptr;
};

}  // namespace tovrin::image::color
