/*
 * Turns PNG and JPEG bytes into tightly packed 8-bit four-channel images and back again. Decoding
 * picks a format by its leading bytes, checks the declared size, lets libpng or libjpeg fill the
 * pixel buffer, and then converts the colours using what the file said about them. Encoding works
 * from straight-alpha colour and builds the whole file in memory; the path-based writers then hand
 * those bytes to an atomic file write. Both libraries report errors by longjmp, so each codec
 * function keeps its C++ objects declared ahead of setjmp, cleans up in that one handler and
 * throws from there.
 */
#include "image/image.h"

#include "files/files.h"
#include "image/color.h"

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <new>
#include <optional>

namespace tovrin::image {
namespace {

// Why an image of w x h cannot be held, or "" when it can.
std::string sizeProblem(int64_t w, int64_t h) {
  if (w <= 0 || h <= 0) return "image has no pixels";
  // The limit itself is allowed: 16384 x 16384 is exactly 2^28 and passes, 16385 x 16384 does not.
  // The product is taken in 64 bits, so large declared sides do not wrap around to a small count.
  if (w * h > kMaxImagePixels)
    return "image too large (" + std::to_string(w) + "x" + std::to_string(h) + " pixels)";
  return "";
}

// Throwing form for code that holds no library state. The decoders test sizeProblem themselves
// after reading the header, because they must leave through their jump handler to free that state.
void checkSize(int64_t w, int64_t h) {
  std::string problem = sizeProblem(w, h);
  if (!problem.empty()) throw ImageSizeError(problem);
}

// A failed allocation becomes an ImageSizeError, so callers meet one error type whether the size
// is over the limit or memory ran out.
std::vector<uint8_t> allocatePixels(int64_t w, int64_t h) {
  checkSize(w, h);
  try {
    return std::vector<uint8_t>(static_cast<size_t>(w * h * 4), 0);
  } catch (const std::bad_alloc&) {
    throw ImageSizeError("not enough memory for a " + std::to_string(w) + "x" + std::to_string(h) + " image");
  }
}

// ---- PNG ----

struct PngReadState {
  const uint8_t* data;
  size_t size;
  size_t pos;
  // A fixed array, so that pngError can fill it without creating an object whose destructor the
  // jump would skip.
  char message[256];
};

// libpng requires that an error handler never returns. This one saves the text, cut to fit the
// array, and jumps to the setjmp of the function that is decoding or encoding.
void pngError(png_structp png, png_const_charp msg) {
  auto* st = static_cast<PngReadState*>(png_get_error_ptr(png));
  if (st) std::snprintf(st->message, sizeof st->message, "%s", msg ? msg : "PNG error");
  png_longjmp(png, 1);
}
void pngWarning(png_structp, png_const_charp) {}

void pngRead(png_structp png, png_bytep out, png_size_t n) {
  auto* st = static_cast<PngReadState*>(png_get_io_ptr(png));
  // pos never exceeds size, so the subtraction cannot wrap, whereas pos + n could. A short read
  // has to be an error, since libpng expects exactly n bytes.
  if (st->size - st->pos < n) png_error(png, "truncated PNG data");
  std::memcpy(out, st->data + st->pos, n);
  st->pos += n;
}

Image decodePng(const uint8_t* data, size_t size) {
  PngReadState st{data, size, 0, {0}};
  Image img;
  std::vector<png_bytep> rows;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st, pngError, pngWarning);
  if (!png) throw ImageError("out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    throw ImageError("out of memory");
  }
  // Set for size and memory problems only. The handler below uses it to choose between
  // ImageSizeError and a plain ImageError carrying libpng's message.
  std::string failure;
  color::Description colors;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    if (!failure.empty()) throw ImageSizeError(failure);
    throw ImageError(st.message);
  }
  png_set_read_fn(png, &st, pngRead);
  png_read_info(png, info);
  png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  failure = sizeProblem(w, h);
  // Jumps instead of throwing so that the handler frees the libpng structures, and does so before
  // any pixel memory is requested.
  if (!failure.empty()) png_longjmp(png, 1);
  {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    // The profile bytes belong to the info structure, so they are copied out before it is
    // destroyed.
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) == PNG_INFO_iCCP && profile && length > 0)
      colors.iccProfile.assign(reinterpret_cast<const char*>(profile), length);
    int intent = 0;
    colors.srgb = png_get_sRGB(png, info, &intent) == PNG_INFO_sRGB;
    double gamma = 0;
    if (png_get_gAMA(png, info, &gamma) == PNG_INFO_gAMA) colors.fileGamma = gamma;
    color::Chromaticities c{};
    if (png_get_cHRM(png, info, &c.whiteX, &c.whiteY, &c.redX, &c.redY, &c.greenX, &c.greenY, &c.blueX, &c.blueY) ==
        PNG_INFO_cHRM)
      colors.chromaticities = c;
  }
  // The transforms below bring each colour type to four 8-bit channels in R, G, B, A order. They
  // must be set before png_read_update_info, which computes the resulting row size.
  int colorType = png_get_color_type(png, info);
  int depth = png_get_bit_depth(png, info);
  // Scales with rounding instead of dropping the low byte: the sample 511 becomes 2 (511 / 257 =
  // 1.99), where its high byte alone would give 1.
  if (depth == 16) png_set_scale_16(png);
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // Opaque alpha is added only when the file supplies none, neither as a channel nor through tRNS.
  if (!(colorType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The row pointers are spaced width * 4 bytes apart, so a row of any other size would not fit
  // the buffer.
  if (png_get_rowbytes(png, info) != static_cast<size_t>(w) * 4) png_error(png, "unsupported PNG layout");
  // Exceptions must not cross the setjmp cleanup. The text is stored and the jump made after the
  // catch block has ended, so the exception object is destroyed normally.
  try {
    img.pixels = allocatePixels(w, h);
    rows.resize(h);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) png_longjmp(png, 1);
  img.width = static_cast<int>(w);
  img.height = static_cast<int>(h);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = img.pixels.data() + static_cast<size_t>(y) * w * 4;
  // Interlaced files take several passes over the same rows, so libpng gets pointers to the whole
  // picture at once.
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  // Runs after libpng's structures are freed, so an exception from the conversion cannot leak
  // them.
  color::toSrgb(img, colors);
  return img;
}

void pngWrite(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), n);
}
void pngFlush(png_structp) {}

// ---- JPEG ----

struct JpegError {
  // Must stay the first member: libjpeg only knows a pointer to mgr, and jpegErrorExit casts it
  // back to the whole structure.
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  longjmp(err->jump, 1);
}
// Drops libjpeg's warnings, which the default handler would print to stderr.
void jpegOutputMessage(j_common_ptr) {}

Image decodeJpeg(const uint8_t* data, size_t size) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  // jpeg_destroy_decompress skips a zeroed structure, so the handler also works when
  // jpeg_create_decompress itself fails.
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegErrorExit;
  err.mgr.output_message = jpegOutputMessage;
  err.message[0] = 0;
  Image img;
  std::string failure;
  std::vector<uint8_t> cmykRow;
  color::Description colors;
  // A pointer because the converter can only be built once the profile is read, while its owner
  // must exist before setjmp.
  std::unique_ptr<color::CmykConverter> cmykProfile;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    if (!failure.empty()) throw ImageSizeError(failure);
    throw ImageError(err.message);
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  // Has to come before jpeg_read_header, which otherwise discards these markers.
  jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);  // ICC profile chunks
  jpeg_read_header(&cinfo, TRUE);
  {
    JOCTET* icc = nullptr;
    unsigned int iccLength = 0;
    if (jpeg_read_icc_profile(&cinfo, &icc, &iccLength) && icc) {
      // If the copy fails, the image is decoded as though it had no profile. Either way the
      // buffer, which libjpeg allocated for the caller, is freed below.
      try {
        colors.iccProfile.assign(reinterpret_cast<const char*>(icc), iccLength);
      } catch (...) {
      }
      std::free(icc);
    }
  }
  failure = sizeProblem(cinfo.image_width, cinfo.image_height);
  if (!failure.empty()) longjmp(err.jump, 1);
  // libjpeg turns YCCK into CMYK but not CMYK into RGB, so that last step is done here row by row.
  // Other files are decoded straight into the image with alpha 255.
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  try {
    img.pixels = allocatePixels(cinfo.output_width, cinfo.output_height);
    if (cmyk) {
      cmykRow.resize(static_cast<size_t>(cinfo.output_width) * 4);
      cmykProfile = std::make_unique<color::CmykConverter>(colors.iccProfile, cinfo.saw_Adobe_marker);
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) longjmp(err.jump, 1);
  img.width = static_cast<int>(cinfo.output_width);
  img.height = static_cast<int>(cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    uint8_t* dst = img.row(static_cast<int>(cinfo.output_scanline));
    JSAMPROW row = cmyk ? cmykRow.data() : dst;
    jpeg_read_scanlines(&cinfo, &row, 1);
    if (cmyk && *cmykProfile) {
      cmykProfile->convert(cmykRow.data(), dst, img.width);
    } else if (cmyk) {
      // Adobe writes inverted CMYK; without a profile the usual product rule gives RGB.
      const bool inverted = cinfo.saw_Adobe_marker;
      for (int x = 0; x < img.width; ++x) {
        int c = cmykRow[x * 4], m = cmykRow[x * 4 + 1], yy = cmykRow[x * 4 + 2], k = cmykRow[x * 4 + 3];
        // After this step 255 means no ink in both cases. For example, plain c = 55 and k = 127
        // become 200 and 128, and red is (200 * 128 + 127) / 255 = 100.
        if (!inverted) c = 255 - c, m = 255 - m, yy = 255 - yy, k = 255 - k;
        dst[x * 4] = static_cast<uint8_t>((c * k + 127) / 255);
        dst[x * 4 + 1] = static_cast<uint8_t>((m * k + 127) / 255);
        dst[x * 4 + 2] = static_cast<uint8_t>((yy * k + 127) / 255);
        dst[x * 4 + 3] = 255;
      }
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  // CMYK rows are already RGB here, and their embedded profile was offered to CmykConverter
  // instead.
  if (!cmyk) color::toSrgb(img, colors);
  return img;
}

// Straight-alpha copy of an image in the wanted layout.
Image straightCopy(const Image& src, PixelLayout layout) {
  Image img = src;
  if (img.premultiplied) {
    for (size_t i = 0; i < img.pixels.size(); i += 4) {
      uint8_t a = img.pixels[i + 3];
      // Alpha 0 would divide by zero, and alpha 255 leaves the colour as it is.
      if (a == 0 || a == 255) continue;
      // Rounded division by alpha: 100 at alpha 128 gives (25500 + 64) / 128 = 199. A straight 200
      // premultiplies to that same 100, so the round trip can lose a step. The cap handles colour
      // stored larger than its alpha.
      for (int k = 0; k < 3; ++k)
        img.pixels[i + k] = static_cast<uint8_t>(std::min(255, (img.pixels[i + k] * 255 + a / 2) / a));
    }
    img.premultiplied = false;
  }
  convertLayout(img, layout);
  return img;
}

}  // namespace

Image Image::allocate(int width, int height, PixelLayout layout) {
  Image img;
  img.pixels = allocatePixels(width, height);
  img.width = width;
  img.height = height;
  img.layout = layout;
  return img;
}

// The buffer must hold width * height * 4 bytes without row padding. The result is marked as
// straight alpha.
Image Image::fromBgra(int width, int height, const uint8_t* bgra) {
  // Comes before the byte count, where a negative side cast to size_t would turn into a huge
  // number.
  checkSize(width, height);
  Image img;
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  try {
    img.pixels.assign(bgra, bgra + bytes);
  } catch (const std::bad_alloc&) {
    throw ImageSizeError("not enough memory for a " + std::to_string(width) + "x" + std::to_string(height) + " image");
  }
  img.width = width;
  img.height = height;
  img.layout = PixelLayout::bgra;
  return img;
}

void convertLayout(Image& img, PixelLayout layout) {
  if (img.layout == layout) return;
  // Swapping the first and third bytes is its own inverse, so one loop serves both directions.
  // Alpha is the fourth byte in either layout.
  for (size_t i = 0; i + 3 < img.pixels.size(); i += 4) std::swap(img.pixels[i], img.pixels[i + 2]);
  img.layout = layout;
}

void premultiply(Image& img) {
  // The flag keeps a second call from multiplying by alpha twice.
  if (img.premultiplied) return;
  for (size_t i = 0; i + 3 < img.pixels.size(); i += 4) {
    unsigned a = img.pixels[i + 3];
    if (a == 255) continue;
    for (int k = 0; k < 3; ++k) img.pixels[i + k] = static_cast<uint8_t>((img.pixels[i + k] * a + 127) / 255);
  }
  img.premultiplied = true;
}

Image decodeImage(const uint8_t* data, size_t size) {
  static const uint8_t pngSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The length is tested first so that short input is never read past its end.
  if (size >= 8 && std::memcmp(data, pngSig, 8) == 0) return decodePng(data, size);
  if (size >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff) return decodeJpeg(data, size);
  throw ImageError(size == 0 ? "empty file" : "not a PNG or JPEG image");
}

Image readImage(const std::string& path) {
  if (!files::isRegularFile(path)) throw ImageError(files::exists(path) ? "not a regular file" : "no such file");
  std::string error;
  const std::optional<std::string> bytes = files::readFile(path, &error);
  if (!bytes) throw ImageError(error);
  return decodeImage(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
}

std::string encodePng(const Image& src, bool withAlpha) {
  checkSize(src.width, src.height);
  // Rows go to libpng as they are stored whenever no colour needs un-premultiplying (straight
  // alpha, or an opaque image): libpng swaps BGR and drops the alpha byte itself. Otherwise a
  // straight-alpha copy is made first.
  const Image* rowsFrom = &src;
  Image straight;
  // With alpha kept, a premultiplied image needs the copy. Without it, one pixel that is not
  // opaque is enough to need it, so the scan stops there.
  bool needsCopy = src.premultiplied;
  if (needsCopy && !withAlpha) {
    needsCopy = false;
    for (size_t i = 3; i < src.pixels.size(); i += 4)
      if (src.pixels[i] != 255) {
        needsCopy = true;
        break;
      }
  }
  if (needsCopy) {
    straight = straightCopy(src, src.layout);
    rowsFrom = &straight;
  }
  std::string out;
  out.reserve(src.pixels.size() / 4);
  std::vector<png_bytep> rows(rowsFrom->height);
  for (int y = 0; y < rowsFrom->height; ++y) rows[y] = const_cast<png_bytep>(rowsFrom->row(y));
  PngReadState st{nullptr, 0, 0, {0}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &st, pngError, pngWarning);
  if (!png) throw ImageError("out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    throw ImageError("out of memory");
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw ImageError(st.message);
  }
  png_set_write_fn(png, &out, pngWrite, pngFlush);
  png_set_IHDR(png, info, rowsFrom->width, rowsFrom->height, 8, withAlpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Fast and still lossless: frames are written often and latency matters more than a few
  // percent of size. The Up filter with run-length deflate at level 1 is about three times
  // faster than libpng's adaptive filtering at level 3, and on video frames no larger.
  png_set_compression_level(png, 1);
  png_set_compression_strategy(png, Z_RLE);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_write_info(png, info);
  // These two describe the rows in memory, not the file, and are set after the header is written
  // and before the first row.
  if (rowsFrom->layout == PixelLayout::bgra) png_set_bgr(png);
  if (!withAlpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

void writePng(const Image& img, const std::string& path, bool withAlpha) {
  // Encoding finishes before the destination is touched, so a failed encode leaves an existing
  // file as it was.
  std::string bytes = encodePng(img, withAlpha);
  try {
    files::atomicWrite(path, bytes);
  } catch (const std::exception& e) {
    throw ImageError(e.what());
  }
}

std::string encodeJpeg(const Image& src, int quality) {
  checkSize(src.width, src.height);
  if (src.width > 65500 || src.height > 65500) throw ImageError("image too large for JPEG");
  // Alpha is not blended in: libjpeg skips the fourth byte, so a transparent pixel is written with
  // its straight colour.
  Image img = straightCopy(src, src.layout);
  jpeg_compress_struct cinfo;
  JpegError err;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegErrorExit;
  err.mgr.output_message = jpegOutputMessage;
  // Null and zero make jpeg_mem_dest allocate the output buffer itself; freeing it is left to this
  // function.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    throw ImageError(err.message);
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(img.width);
  cinfo.image_height = static_cast<JDIMENSION>(img.height);
  cinfo.input_components = 4;
  // Must be set before jpeg_set_defaults, which derives the JPEG colour space from it.
  cinfo.in_color_space = img.layout == PixelLayout::bgra ? JCS_EXT_BGRX : JCS_EXT_RGBX;
  jpeg_set_defaults(&cinfo);
  // Out-of-range values are clamped, so 0 counts as 1 and 150 as 100. TRUE keeps the quantization
  // tables within baseline limits.
  jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = img.row(static_cast<int>(cinfo.next_scanline));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  // The final buffer address and size are only stored by this call, so the copy into the string
  // comes after it.
  jpeg_finish_compress(&cinfo);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
}

void writeJpeg(const Image& img, const std::string& path, int quality) {
  std::string bytes = encodeJpeg(img, quality);
  try {
    files::atomicWrite(path, bytes);
  } catch (const std::exception& e) {
    throw ImageError(e.what());
  }
}

Image Canvas::toRgba() const { return straightCopy(image_, PixelLayout::rgba); }

}  // namespace tovrin::image
