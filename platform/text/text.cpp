/*
 * Shapes lines of text into positioned glyphs, turns glyphs into vector paths and measures those
 * paths. A Font joins a FreeType face with a HarfBuzz font, both set so that results come out in
 * font units. shapeLine() splits a line by direction, script, font and requested breaks, shapes
 * each piece and returns the pieces in visual order; appendOutline() then adds a glyph's contours
 * to a Path. Characters the named font lacks go to fallback fonts found through fontconfig, kept
 * in one cache for the process behind a mutex and emptied before fontconfig is released.
 */
#include "text/text.h"

#include "text/fontList.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ft.h>
#include <hb.h>
#include <unicode/brkiter.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace tovrin::text {

// ---- Rect ----

Rect Rect::united(const Rect& o) const {
  // A null rectangle is the neutral element, so a union can be built up starting from an empty
  // Rect without pulling in the origin.
  if (null) return o;
  if (o.null) return *this;
  double x0 = std::min(minX(), o.minX()), y0 = std::min(minY(), o.minY());
  double x1 = std::max(maxX(), o.maxX()), y1 = std::max(maxY(), o.maxY());
  return make(x0, y0, x1 - x0, y1 - y0);
}

Rect Rect::grownBy(double d) const {
  if (null) return *this;
  // A negative `d` shrinks the rectangle. Width 4 with d = -3 gives 4 - 6 = -2, and such an
  // overshoot becomes the null rectangle rather than one turned inside out.
  Rect r = make(x - d, y - d, w + 2 * d, h + 2 * d);
  if (r.w < 0 || r.h < 0) return Rect{};
  return r;
}

Rect Rect::offsetBy(double dx, double dy) const {
  if (null) return *this;
  return make(x + dx, y + dy, w, h);
}

// ---- Path ----

void Path::moveTo(double x, double y) { elements_.push_back({Kind::move, {x, y}}); }
void Path::lineTo(double x, double y) { elements_.push_back({Kind::line, {x, y}}); }
// Points are stored in drawing order with the end point last. bounds() and strokeBounds() read
// them by these positions: the end is p[2], p[3] here and p[4], p[5] for a cubic.
void Path::quadTo(double cx, double cy, double x, double y) { elements_.push_back({Kind::quad, {cx, cy, x, y}}); }
void Path::cubicTo(double c1x, double c1y, double c2x, double c2y, double x, double y) {
  elements_.push_back({Kind::cubic, {c1x, c1y, c2x, c2y, x, y}});
}
void Path::close() { elements_.push_back({Kind::close, {}}); }
void Path::addRect(double x, double y, double w, double h) {
  moveTo(x, y);
  lineTo(x + w, y);
  lineTo(x + w, y + h);
  lineTo(x, y + h);
  // The fourth side is drawn by the close, which also gives the start corner a proper join when
  // stroked.
  close();
}

namespace {

struct Extent {
  // Starts inside out, so the first point added sets all four sides.
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  void add(double x, double y) {
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
};

// Roots in (0, 1) of the derivative of a one-dimensional quadratic or cubic Bézier.
void quadExtrema(double a, double b, double c, std::vector<double>& ts) {
  // The derivative is zero at t = (a - b) / (a - 2b + c). For 0, 10, 0 that is -10 / -20 = 0.5. A
  // zero denominator means the coordinate runs evenly along the curve and has no turning point
  // between the ends.
  double den = a - 2 * b + c;
  if (den != 0) {
    double t = (a - b) / den;
    if (t > 0 && t < 1) ts.push_back(t);
  }
}

void cubicExtrema(double p0, double p1, double p2, double p3, std::vector<double>& ts) {
  // B'(t)/3 = a t^2 + b t + c
  double a = -p0 + 3 * p1 - 3 * p2 + p3;
  double b = 2 * (p0 - 2 * p1 + p2);
  double c = p1 - p0;
  // With no t^2 term the derivative is a straight line, and dividing by 2a would fail. The points
  // 0, 10, 10, 0 give a = 0, b = -20, c = 10 and so t = 0.5.
  if (std::fabs(a) < 1e-12) {
    if (b != 0) {
      double t = -c / b;
      if (t > 0 && t < 1) ts.push_back(t);
    }
    return;
  }
  // The points 0, 10, -10, 0 give a = 60, b = -60, c = 10, a discriminant of 1200 and turning
  // points near 0.21 and 0.79. A negative discriminant means the coordinate never turns back.
  double disc = b * b - 4 * a * c;
  if (disc < 0) return;
  double s = std::sqrt(disc);
  for (double t : {(-b + s) / (2 * a), (-b - s) / (2 * a)})
    if (t > 0 && t < 1) ts.push_back(t);
}

}  // namespace

// Gives the box of the curve itself, not of its control points. Each curve adds its end point and
// the points where x or y turns back. A quadratic from (0,0) over (5,10) to (10,0) turns at t =
// 0.5, where y is 5, so the box is 5 high and not 10.
Rect Path::bounds() const {
  Extent e;
  // (cx, cy) is the current point, where the next segment starts; (sx, sy) is the start of the
  // subpath, to which a close returns.
  double cx = 0, cy = 0, sx = 0, sy = 0;
  bool any = false;
  std::vector<double> ts;
  for (const auto& el : elements_) {
    switch (el.kind) {
      case Kind::move:
        cx = sx = el.p[0];
        cy = sy = el.p[1];
        e.add(cx, cy);
        any = true;
        break;
      case Kind::line:
        e.add(el.p[0], el.p[1]);
        cx = el.p[0];
        cy = el.p[1];
        any = true;
        break;
      case Kind::quad: {
        ts.clear();
        quadExtrema(cx, el.p[0], el.p[2], ts);
        quadExtrema(cy, el.p[1], el.p[3], ts);
        // A turning point of one axis is evaluated on both. The point lies on the curve, so it
        // cannot make the box too large.
        for (double t : ts) {
          double u = 1 - t;
          e.add(u * u * cx + 2 * u * t * el.p[0] + t * t * el.p[2], u * u * cy + 2 * u * t * el.p[1] + t * t * el.p[3]);
        }
        e.add(el.p[2], el.p[3]);
        cx = el.p[2];
        cy = el.p[3];
        any = true;
        break;
      }
      case Kind::cubic: {
        ts.clear();
        cubicExtrema(cx, el.p[0], el.p[2], el.p[4], ts);
        cubicExtrema(cy, el.p[1], el.p[3], el.p[5], ts);
        for (double t : ts) {
          double u = 1 - t;
          double bx = u * u * u * cx + 3 * u * u * t * el.p[0] + 3 * u * t * t * el.p[2] + t * t * t * el.p[4];
          double by = u * u * u * cy + 3 * u * u * t * el.p[1] + 3 * u * t * t * el.p[3] + t * t * t * el.p[5];
          e.add(bx, by);
        }
        e.add(el.p[4], el.p[5]);
        cx = el.p[4];
        cy = el.p[5];
        any = true;
        break;
      }
      case Kind::close:
        // No point is added: the closing line joins two points that are already in the box.
        cx = sx;
        cy = sy;
        break;
    }
  }
  // A path that is empty or holds nothing but closes has no extent, and the infinite start values
  // must not get out.
  if (!any) return Rect{};
  return Rect::make(e.x0, e.y0, e.x1 - e.x0, e.y1 - e.y0);
}

Rect Path::strokeBounds(double width, LineJoin join, double miterLimit) const {
  if (elements_.empty()) return Rect{};
  // cairo keeps device coordinates in 24.8 fixed point; scaling user space up keeps the
  // extents precise to well below a thousandth of a point.
  constexpr double kScale = 16;
  // Nothing is drawn. The surface exists because cairo needs one for a context, and its size does
  // not limit the stroke extents.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* cr = cairo_create(surface);
  // One fixed-point step is 1/256 of a device unit, so at scale 16 it is 1/4096 of a user unit,
  // about 0.00024. The width and the extents are in user space, so neither needs scaling by hand.
  cairo_scale(cr, kScale, kScale);
  cairo_set_tolerance(cr, 0.01);
  double cx = 0, cy = 0;
  for (const auto& el : elements_) {
    switch (el.kind) {
      case Kind::move: cairo_move_to(cr, el.p[0], el.p[1]); cx = el.p[0]; cy = el.p[1]; break;
      case Kind::line: cairo_line_to(cr, el.p[0], el.p[1]); cx = el.p[0]; cy = el.p[1]; break;
      case Kind::quad: {
        // Degree elevation: the same curve as a cubic.
        double c1x = cx + 2.0 / 3.0 * (el.p[0] - cx), c1y = cy + 2.0 / 3.0 * (el.p[1] - cy);
        // Both control points lie two thirds of the way from an end point to the quadratic's one:
        // on one axis, 0, 6, 12 gives 4 and 8.
        double c2x = el.p[2] + 2.0 / 3.0 * (el.p[0] - el.p[2]), c2y = el.p[3] + 2.0 / 3.0 * (el.p[1] - el.p[3]);
        cairo_curve_to(cr, c1x, c1y, c2x, c2y, el.p[2], el.p[3]);
        cx = el.p[2];
        cy = el.p[3];
        break;
      }
      case Kind::cubic:
        cairo_curve_to(cr, el.p[0], el.p[1], el.p[2], el.p[3], el.p[4], el.p[5]);
        cx = el.p[4];
        cy = el.p[5];
        break;
      case Kind::close: cairo_close_path(cr); break;
    }
  }
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, join == LineJoin::round   ? CAIRO_LINE_JOIN_ROUND
                          : join == LineJoin::bevel ? CAIRO_LINE_JOIN_BEVEL
                                                    : CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cr, miterLimit);
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  cairo_stroke_extents(cr, &x0, &y0, &x1, &y1);
  // A cairo context keeps its first error, so this one check covers all the calls above. It has to
  // be read before the context is destroyed.
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) throw TextError(std::string("stroke failed: ") + cairo_status_to_string(status));
  // cairo reports an empty rectangle when there is nothing to stroke, as with a width of 0; the
  // box of the bare path is used then.
  if (x1 <= x0 && y1 <= y0) return bounds();
  return Rect::make(x0, y0, x1 - x0, y1 - y0);
}

// ---- Font ----

struct Font::Impl {
  FT_Library ft = nullptr;
  FT_Face face = nullptr;
  hb_font_t* hbFont = nullptr;
  // Released in reverse order of creation: the HarfBuzz font holds a reference to the face, and
  // the face belongs to the library. The null checks matter because openFace() can leave at any
  // step with just some of them set.
  ~Impl() {
    if (hbFont) hb_font_destroy(hbFont);
    if (face) FT_Done_Face(face);
    if (ft) FT_Done_FreeType(ft);
  }
};

Font::~Font() = default;

// Returns null when the file does not give a usable outline face, or one of another name than
// `wantedName`. This lets open() go on to its next candidate, while openFile() makes an error of
// it. A FreeType that will not start throws, since no other file would help.
std::shared_ptr<Font> Font::openFace(const std::string& file, int index, const std::string* wantedName) {
  std::shared_ptr<Font> font(new Font());
  font->impl_ = std::make_unique<Impl>();
  Impl& m = *font->impl_;
  if (FT_Init_FreeType(&m.ft) != 0) throw TextError("cannot start FreeType");
  if (FT_New_Face(m.ft, file.c_str(), index, &m.face) != 0) return nullptr;
  if (!FT_IS_SCALABLE(m.face)) return nullptr;
  const char* ps = FT_Get_Postscript_Name(m.face);
  if (wantedName && (!ps || *wantedName != ps)) return nullptr;
  font->name_ = ps ? ps : "";
  font->file_ = file;
  font->index_ = index;
  // The fallback keeps the em size positive, as it becomes the pixel size below.
  font->upem_ = m.face->units_per_EM > 0 ? m.face->units_per_EM : 1000;
  // The `post` table exists in sfnt fonts (TrueType and OpenType); for others the lookup gives
  // null.
  if (auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(m.face, FT_SFNT_POST))) {
    font->underlinePosition_ = post->underlinePosition;
    font->underlineThickness_ = post->underlineThickness;
  } else {
    // Type 1 and other non-sfnt faces give the centre of the stroke; keep the top, as `post` does.
    font->underlinePosition_ = m.face->underline_position + m.face->underline_thickness / 2.0;
    font->underlineThickness_ = m.face->underline_thickness;
  }
  // One pixel per font unit: FreeType's unhinted advances (16.16 pixels) and HarfBuzz's
  // positions (26.6) are then exact font units times 64.
  if (FT_Set_Pixel_Sizes(m.face, static_cast<FT_UInt>(font->upem_), static_cast<FT_UInt>(font->upem_)) != 0)
    return nullptr;
  // The HarfBuzz font takes its own reference to the face, which its destruction gives back. It
  // must be made after the pixel size is set, because it takes its scale from the face at this
  // point.
  m.hbFont = hb_ft_font_create_referenced(m.face);
  if (!m.hbFont) return nullptr;
  hb_ft_font_set_load_flags(m.hbFont, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
  return font;
}

std::shared_ptr<Font> Font::open(const std::string& postScriptName) {
  detail::ensureFontconfig();
  if (postScriptName.empty()) throw FontNotFound(postScriptName);
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(postScriptName.c_str()));
  FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
  std::vector<FontInfo> found = detail::listFonts(pattern);
  FcPatternDestroy(pattern);
  std::sort(found.begin(), found.end(), detail::preferred);
  // The candidates are in order of preference and the first that opens wins. The name is compared
  // exactly here, and openFace() compares it again with the one FreeType reads from the face.
  for (const auto& info : found) {
    if (info.postScriptName != postScriptName || info.file.empty()) continue;
    if (auto font = openFace(info.file, info.index, &postScriptName)) return font;
  }
  throw FontNotFound(postScriptName);
}

std::shared_ptr<Font> Font::openFile(const std::string& file, int index) {
  auto font = openFace(file, index, nullptr);
  if (!font) throw TextError("cannot open font file " + file);
  return font;
}

// Glyph index 0 is the font's missing-glyph entry, so it means the character is not covered.
bool Font::hasCharacter(char32_t c) const { return FT_Get_Char_Index(impl_->face, c) != 0; }

std::vector<ShapedGlyph> Font::shape(const std::string& utf8, size_t start, size_t length, bool rightToLeft,
                                     const std::string& script, bool kerning) const {
  hb_buffer_t* buf = hb_buffer_create();
  // HarfBuzz gets the whole text and the range to shape. The text around the range serves as
  // context, for instance for the joining forms of Arabic letters at its edges, and cluster values
  // are byte offsets into the whole text.
  hb_buffer_add_utf8(buf, utf8.data(), static_cast<int>(utf8.size()), static_cast<unsigned>(start),
                     static_cast<int>(length));
  hb_buffer_set_direction(buf, rightToLeft ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  if (!script.empty()) hb_buffer_set_script(buf, hb_script_from_string(script.data(), static_cast<int>(script.size())));
  // Fills in what is still unset, such as the script when `script` is empty. The direction set
  // above stays.
  hb_buffer_guess_segment_properties(buf);
  hb_feature_t kernOff;
  hb_feature_from_string("kern=0", -1, &kernOff);
  // Kerning is on by default, so the one feature is passed just to switch it off.
  hb_shape(impl_->hbFont, buf, kerning ? nullptr : &kernOff, kerning ? 0 : 1);
  unsigned n = 0;
  hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buf, &n);
  hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
  // The glyphs come in visual order, left to right, so in a right-to-left run the cluster offsets
  // fall instead of rising.
  std::vector<ShapedGlyph> out(n);
  for (unsigned i = 0; i < n; ++i) {
    out[i].glyph = infos[i].codepoint;
    out[i].cluster = infos[i].cluster;
    // 26.6 fixed point at one pixel per font unit: a value of 32000 is 500 font units.
    out[i].xAdvance = pos[i].x_advance / 64.0;
    out[i].xOffset = pos[i].x_offset / 64.0;
    out[i].yOffset = pos[i].y_offset / 64.0;
  }
  // The info and position arrays belong to the buffer, so it is destroyed after they have been
  // copied.
  hb_buffer_destroy(buf);
  return out;
}

std::vector<ShapedGlyph> Font::shape(const std::string& utf8, bool kerning) const {
  return shape(utf8, 0, utf8.size(), false, "", kerning);
}

// ---- Line layout ----

namespace {

// Fallback fonts: for each primary font, the fonts fontconfig sorts behind its family (computed
// once), and the faces opened from them, shared by every primary font.
struct FallbackCache {
  std::mutex mutex;
  // The cache owns these sets; clear() destroys them, which is why it has to run before fontconfig
  // is released.
  std::map<std::string, FcFontSet*> sorted;                       // by primary file + index
  std::map<std::string, std::shared_ptr<const Font>> opened;      // by file + index
  // By primary face and character. A null entry records that no fallback has the character, which
  // saves searching for it again.
  std::map<std::pair<std::string, char32_t>, std::shared_ptr<const Font>> chosen;
  ~FallbackCache() { clear(); }
  void clear() {
    for (auto& [k, set] : sorted) FcFontSetDestroy(set);
    sorted.clear();
    opened.clear();
    chosen.clear();
  }
};

FallbackCache& fallbackCache() {
  static FallbackCache cache;
  static std::once_flag hooked;
  // Registered together with the first use, so a program that never needs a fallback leaves no
  // hook behind. The hook takes the mutex because a lookup may be running in another thread.
  std::call_once(hooked, [] {
    detail::beforeFontconfigRelease([] {
      std::lock_guard<std::mutex> lock(cache.mutex);
      cache.clear();
    });
  });
  return cache;
}

// The line break keeps file and number apart: without it, index 2 of "f1" and index 12 of "f"
// would both read "f12".
std::string faceKey(const std::string& file, int index) { return file + '\n' + std::to_string(index); }

// The caller must hold the cache's mutex. The returned set stays the property of the cache and
// must not be destroyed by the caller.
FcFontSet* sortedFor(FallbackCache& cache, const std::string& file, int index) {
  const std::string key = faceKey(file, index);
  auto it = cache.sorted.find(key);
  if (it != cache.sorted.end()) return it->second;
  // The primary face's own pattern (family, weight, slant, width) is what fontconfig sorts by.
  FcPattern* pattern = nullptr;
  FcBlanks* blanks = nullptr;
  int count = 0;
  FcPattern* query = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(file.c_str()), index, blanks, &count);
  pattern = FcPatternCreate();
  if (query) {
    // Copies every value of each property, as a font can carry its family name in several
    // languages. FcPatternAdd stores its own copy, so the query can be destroyed afterwards. If
    // the file could not be queried, the sort runs on fontconfig's defaults.
    for (const char* object : {FC_FAMILY, FC_WEIGHT, FC_SLANT, FC_WIDTH}) {
      FcValue v;
      for (int i = 0; FcPatternGet(query, object, i, &v) == FcResultMatch; ++i)
        FcPatternAdd(pattern, object, v, FcTrue);
    }
    FcPatternDestroy(query);
  }
  FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
  // The configuration's rules and then the defaults have to be applied before sorting, as
  // fontconfig expects of a pattern to be matched.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  // Trimming is off, so fonts that add no new characters to those before them stay in the list and
  // can step in when an earlier one is passed over.
  FcFontSet* set = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
  FcPatternDestroy(pattern);
  // An empty set stands in for a failed sort, so callers need no null check and the sort is not
  // repeated.
  if (!set) set = FcFontSetCreate();
  cache.sorted[key] = set;
  return set;
}

// Finds the first font in fontconfig's order that has `c`, or null. The mutex is held throughout,
// including the opening of files, so two threads do not open the same face twice.
std::shared_ptr<const Font> fallbackFor(const std::string& file, int index, char32_t c) {
  auto& cache = fallbackCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  const auto chosenKey = std::make_pair(faceKey(file, index), c);
  if (auto it = cache.chosen.find(chosenKey); it != cache.chosen.end()) return it->second;
  std::shared_ptr<const Font> found;
  FcFontSet* set = sortedFor(cache, file, index);
  for (int i = 0; i < set->nfont && !found; ++i) {
    FcPattern* p = set->fonts[i];
    FcCharSet* charset = nullptr;
    // The character set in the pattern is checked first because that needs no file to be opened.
    // The opened face is asked again below before it is accepted.
    if (FcPatternGetCharSet(p, FC_CHARSET, 0, &charset) != FcResultMatch || !FcCharSetHasChar(charset, c)) continue;
    FcBool outline = FcFalse;
    if (FcPatternGetBool(p, FC_OUTLINE, 0, &outline) == FcResultMatch && !outline) continue;
    const std::string f = detail::firstString(p, FC_FILE);
    int idx = 0;
    FcPatternGetInteger(p, FC_INDEX, 0, &idx);
    // The primary face is skipped: the caller comes here because it lacks the character.
    if (f.empty() || faceKey(f, idx) == faceKey(file, index)) continue;
    auto& slot = cache.opened[faceKey(f, idx)];
    if (!slot) {
      try {
        slot = Font::openFile(f, idx);
      } catch (const TextError&) {
        continue;
      }
    }
    if (slot->hasCharacter(c)) found = slot;
  }
  cache.chosen[chosenKey] = found;
  return found;
}

struct CodePoint {
  char32_t c;
  // For the text "aé😀" the byte offsets are 0, 1, 3 and the UTF-16 offsets 0, 1, 2. HarfBuzz works
  // with the first kind, the bidi analysis with the second.
  size_t byte;     // offset in the UTF-8 text
  size_t unit16;   // offset in the UTF-16 text
};

// Decodes UTF-8; a byte that does not start a well-formed sequence reads as U+FFFD.
std::vector<CodePoint> decodeUtf8(const std::string& s, icu::UnicodeString& utf16) {
  std::vector<CodePoint> out;
  size_t i = 0;
  while (i < s.size()) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t offset = static_cast<int32_t>(i);
    UChar32 c;
    // Moves `offset` on by at least one byte, even over malformed input, so the loop ends. A
    // malformed sequence gives a negative value.
    U8_NEXT(p, offset, static_cast<int32_t>(s.size()), c);
    if (c < 0) c = 0xFFFD;
    out.push_back({static_cast<char32_t>(c), i, static_cast<size_t>(utf16.length())});
    utf16.append(c);
    i = static_cast<size_t>(offset);
  }
  return out;
}

// Characters that belong with the one before them whatever font has them: combining marks,
// joiners and variation selectors.
bool staysWithPrevious(char32_t c) {
  const int8_t type = u_charType(static_cast<UChar32>(c));
  if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK) return true;
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

std::string scriptTag(hb_script_t script) {
  // hb_tag_to_string writes four letters and no terminator; the fifth, zero byte ends the string.
  char tag[5] = {0};
  hb_tag_to_string(hb_script_to_iso15924_tag(script), tag);
  return tag;
}

}  // namespace

// Works code point by code point: each gets a bidi level, a script and a font, and neighbours that
// agree in all three are shaped together. `breaks` holds byte offsets where a new run must start
// regardless. The runs come back from left to right as displayed, while their start and length
// refer to the bytes of `utf8`.
std::vector<ShapedRun> shapeLine(const std::string& utf8, const std::shared_ptr<const Font>& font, bool kerning,
                                 const std::vector<size_t>& breaks) {
  std::vector<ShapedRun> runs;
  if (utf8.empty() || !font) return runs;
  icu::UnicodeString utf16;
  const std::vector<CodePoint> cps = decodeUtf8(utf8, utf16);
  const size_t n = cps.size();

  // Bidi levels, the paragraph direction from the first strong character.
  std::vector<UBiDiLevel> levels(n, 0);
  {
    UErrorCode status = U_ZERO_ERROR;
    UBiDi* bidi = ubidi_openSized(utf16.length(), 0, &status);
    ubidi_setPara(bidi, utf16.getBuffer(), utf16.length(), UBIDI_DEFAULT_LTR, nullptr, &status);
    // ICU functions do nothing once the status holds a failure, so this check covers the opening
    // as well.
    if (U_FAILURE(status)) {
      ubidi_close(bidi);
      throw TextError(std::string("bidi analysis failed: ") + u_errorName(status));
    }
    for (size_t i = 0; i < n; ++i) levels[i] = ubidi_getLevelAt(bidi, static_cast<int32_t>(cps[i].unit16));
    ubidi_close(bidi);
  }

  // Scripts: common and inherited characters take the script of the run they stand in (the
  // one before them, or the first real script after them at the start).
  hb_unicode_funcs_t* ucd = hb_unicode_funcs_get_default();
  std::vector<hb_script_t> scripts(n, HB_SCRIPT_COMMON);
  {
    hb_script_t current = HB_SCRIPT_COMMON;
    size_t pendingFrom = 0;
    for (size_t i = 0; i < n; ++i) {
      hb_script_t s = hb_unicode_script(ucd, cps[i].c);
      if (s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN) {
        scripts[i] = current;
        continue;
      }
      // Happens at the first real script. In "(a" the bracket is at first common and is given
      // Latin when the "a" is reached. Text without a real script, such as digits alone, stays
      // common.
      if (current == HB_SCRIPT_COMMON)
        for (size_t k = pendingFrom; k < i; ++k) scripts[k] = s;
      current = s;
      scripts[i] = s;
      pendingFrom = i + 1;
    }
  }

  // Fonts: the named font where it has the character, else a fallback that has it.
  std::vector<std::shared_ptr<const Font>> fonts(n);
  for (size_t i = 0; i < n; ++i) {
    const char32_t c = cps[i].c;
    // Tested before coverage, so a mark stays in one run with its base letter even when the named
    // font has the mark and the fallback was chosen for the letter. Split between runs, the two
    // could not be positioned together.
    if (i > 0 && staysWithPrevious(c)) fonts[i] = fonts[i - 1];
    else if (font->hasCharacter(c) || c == 0xFFFD) fonts[i] = font;
    else if (auto other = fallbackFor(font->file(), font->faceIndex(), c)) fonts[i] = other;
    else fonts[i] = font;
  }

  // Items: maximal pieces of one level, script, font and style.
  struct Item {
    size_t from, to;  // code point indices
    UBiDiLevel level;
  };
  std::vector<Item> items;
  // An offset that falls inside a character matches no code point and has no effect.
  auto breakAt = [&](size_t byte) { return std::find(breaks.begin(), breaks.end(), byte) != breaks.end(); };
  for (size_t i = 0; i < n; ++i) {
    // Fonts are compared by pointer. This works because the fallback cache hands out the same
    // object for the same face.
    if (i == 0 || levels[i] != levels[i - 1] || scripts[i] != scripts[i - 1] || fonts[i] != fonts[i - 1] ||
        breakAt(cps[i].byte))
      items.push_back({i, i + 1, levels[i]});
    else
      items.back().to = i + 1;
  }

  // Visual order of the items.
  std::vector<UBiDiLevel> itemLevels;
  for (const auto& it : items) itemLevels.push_back(it.level);
  std::vector<int32_t> visual(items.size());
  // `visual[k]` is the item shown at place k from the left. Levels 0, 1, 2 give the order 0, 2, 1:
  // the two items of level 1 and above swap places.
  ubidi_reorderVisual(itemLevels.data(), static_cast<int32_t>(items.size()), visual.data());

  for (int32_t logical : visual) {
    const Item& it = items[static_cast<size_t>(logical)];
    ShapedRun run;
    run.font = fonts[it.from];
    run.start = cps[it.from].byte;
    // The piece ends where the next item's first character begins, or at the end of the text, so
    // multi-byte characters are counted whole.
    run.length = (it.to < n ? cps[it.to].byte : utf8.size()) - run.start;
    // Odd bidi levels run right to left.
    run.rightToLeft = (it.level & 1) != 0;
    run.glyphs = run.font->shape(utf8, run.start, run.length, run.rightToLeft, scriptTag(scripts[it.from]), kerning);
    runs.push_back(std::move(run));
  }
  return runs;
}

namespace {

struct OutlineSink {
  Path* path;
  double scale, shear, tx, ty;
  bool open = false;
  // The shear moves a point sideways in proportion to its height, which slants the glyph. With
  // scale 0.012, shear 0.2 and no offset, the point (100, 500) lands at x = 1.2 + 1.2 = 2.4 and y
  // = 6.
  double mapX(const FT_Vector* v) const { return tx + scale * v->x + shear * scale * v->y; }
  double mapY(const FT_Vector* v) const { return ty + scale * v->y; }
};

int sinkMove(const FT_Vector* to, void* user) {
  // FreeType reports the start of a contour but not its end. The contour before is therefore
  // closed here, and the last one in appendOutline(). Returning 0 tells FreeType to go on.
  auto* s = static_cast<OutlineSink*>(user);
  if (s->open) s->path->close();
  s->path->moveTo(s->mapX(to), s->mapY(to));
  s->open = true;
  return 0;
}
int sinkLine(const FT_Vector* to, void* user) {
  auto* s = static_cast<OutlineSink*>(user);
  s->path->lineTo(s->mapX(to), s->mapY(to));
  return 0;
}
// Quadratic segments, as in TrueType outlines, stay quadratic in the path; cubic ones come from
// PostScript outlines.
int sinkConic(const FT_Vector* c, const FT_Vector* to, void* user) {
  auto* s = static_cast<OutlineSink*>(user);
  s->path->quadTo(s->mapX(c), s->mapY(c), s->mapX(to), s->mapY(to));
  return 0;
}
int sinkCubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* s = static_cast<OutlineSink*>(user);
  s->path->cubicTo(s->mapX(c1), s->mapY(c1), s->mapX(c2), s->mapY(c2), s->mapX(to), s->mapY(to));
  return 0;
}

}  // namespace

void Font::appendOutline(uint32_t glyph, double scale, double shear, double tx, double ty, Path& path) const {
  FT_Face face = impl_->face;
  // Unscaled loading gives coordinates in font units, so `scale` is the wanted size divided by the
  // em size. A glyph that cannot be loaded, or has no contours, such as a space, adds nothing to
  // the path.
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return;
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || face->glyph->outline.n_contours == 0) return;
  // Zeroed so that the shift and delta fields leave the coordinates unchanged.
  FT_Outline_Funcs funcs{};
  funcs.move_to = sinkMove;
  funcs.line_to = sinkLine;
  funcs.conic_to = sinkConic;
  funcs.cubic_to = sinkCubic;
  OutlineSink sink{&path, scale, shear, tx, ty};
  FT_Outline_Decompose(&face->glyph->outline, &funcs, &sink);
  if (sink.open) path.close();
}



// ---- ICU ----

std::string toUpper(const std::string& utf8) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(utf8);
  // The root locale makes the result the same on every machine; a Turkish locale would turn "i"
  // into a dotted capital. The length can change, as "ß" becomes "SS".
  s.toUpper(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Splits text into what a reader takes for single characters: "e" followed by a combining acute
// accent comes back as one piece of three bytes. Empty text gives an empty list.
std::vector<std::string> graphemes(const std::string& utf8) {
  std::vector<std::string> out;
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(utf8);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) throw TextError("cannot create a character break iterator");
  it->setText(s);
  int32_t start = it->first();
  // The boundaries are UTF-16 offsets into `s`, not byte offsets into `utf8`, so each piece is cut
  // from `s` and converted back.
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    std::string piece;
    s.tempSubStringBetween(start, end).toUTF8String(piece);
    out.push_back(std::move(piece));
  }
  return out;
}

}  // namespace tovrin::text
