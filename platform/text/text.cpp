#include "text/text.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ot.h>
#include <hb.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace tovrin::text {

// ---- Rect ----

Rect Rect::united(const Rect& o) const {
  if (null) return o;
  if (o.null) return *this;
  double x0 = std::min(minX(), o.minX()), y0 = std::min(minY(), o.minY());
  double x1 = std::max(maxX(), o.maxX()), y1 = std::max(maxY(), o.maxY());
  return make(x0, y0, x1 - x0, y1 - y0);
}

Rect Rect::grownBy(double d) const {
  if (null) return *this;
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
  close();
}

namespace {

struct Extent {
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
  if (std::fabs(a) < 1e-12) {
    if (b != 0) {
      double t = -c / b;
      if (t > 0 && t < 1) ts.push_back(t);
    }
    return;
  }
  double disc = b * b - 4 * a * c;
  if (disc < 0) return;
  double s = std::sqrt(disc);
  for (double t : {(-b + s) / (2 * a), (-b - s) / (2 * a)})
    if (t > 0 && t < 1) ts.push_back(t);
}

}  // namespace

Rect Path::bounds() const {
  Extent e;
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
        cx = sx;
        cy = sy;
        break;
    }
  }
  if (!any) return Rect{};
  return Rect::make(e.x0, e.y0, e.x1 - e.x0, e.y1 - e.y0);
}

Rect Path::strokeBounds(double width, LineJoin join, double miterLimit) const {
  if (elements_.empty()) return Rect{};
  // cairo keeps device coordinates in 24.8 fixed point; scaling user space up keeps the
  // extents precise to well below a thousandth of a point.
  constexpr double kScale = 16;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* cr = cairo_create(surface);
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
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) throw TextError(std::string("stroke failed: ") + cairo_status_to_string(status));
  if (x1 <= x0 && y1 <= y0) return bounds();
  return Rect::make(x0, y0, x1 - x0, y1 - y0);
}

// ---- fontconfig ----

namespace {

std::once_flag fcOnce;
bool fcReady = false;

void ensureFontconfig() {
  std::call_once(fcOnce, [] { fcReady = FcInit() == FcTrue; });
  if (!fcReady) throw TextError("fontconfig could not be initialised");
}

std::string firstString(FcPattern* p, const char* object) {
  FcChar8* s = nullptr;
  if (FcPatternGetString(p, object, 0, &s) == FcResultMatch && s) return reinterpret_cast<const char*>(s);
  return "";
}

std::vector<FontInfo> listFonts(FcPattern* pattern) {
  FcObjectSet* os = FcObjectSetBuild(FC_POSTSCRIPT_NAME, FC_FAMILY, FC_STYLE, FC_FULLNAME, FC_FILE, FC_INDEX,
                                     static_cast<char*>(nullptr));
  FcFontSet* set = FcFontList(nullptr, pattern, os);
  FcObjectSetDestroy(os);
  std::vector<FontInfo> out;
  if (!set) return out;
  for (int i = 0; i < set->nfont; ++i) {
    FcPattern* p = set->fonts[i];
    FontInfo f;
    f.postScriptName = firstString(p, FC_POSTSCRIPT_NAME);
    if (f.postScriptName.empty()) continue;
    f.family = firstString(p, FC_FAMILY);
    f.style = firstString(p, FC_STYLE);
    f.fullName = firstString(p, FC_FULLNAME);
    if (f.fullName.empty()) f.fullName = f.style.empty() ? f.family : f.family + " " + f.style;
    f.file = firstString(p, FC_FILE);
    int index = 0;
    if (FcPatternGetInteger(p, FC_INDEX, 0, &index) == FcResultMatch) f.index = index;
    out.push_back(std::move(f));
  }
  FcFontSetDestroy(set);
  return out;
}

}  // namespace

std::vector<FontInfo> installedFonts() {
  ensureFontconfig();
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
  std::vector<FontInfo> fonts = listFonts(pattern);
  FcPatternDestroy(pattern);
  // One entry per PostScript name; the choice among duplicates is made stable by file and index.
  std::sort(fonts.begin(), fonts.end(), [](const FontInfo& a, const FontInfo& b) {
    if (a.postScriptName != b.postScriptName) return a.postScriptName < b.postScriptName;
    if (a.file != b.file) return a.file < b.file;
    return a.index < b.index;
  });
  fonts.erase(std::unique(fonts.begin(), fonts.end(),
                          [](const FontInfo& a, const FontInfo& b) { return a.postScriptName == b.postScriptName; }),
              fonts.end());
  return fonts;
}

// ---- Font ----

struct Font::Impl {
  FT_Library ft = nullptr;
  FT_Face face = nullptr;
  hb_blob_t* blob = nullptr;
  hb_face_t* hbFace = nullptr;
  hb_font_t* hbFont = nullptr;
  ~Impl() {
    if (hbFont) hb_font_destroy(hbFont);
    if (hbFace) hb_face_destroy(hbFace);
    if (blob) hb_blob_destroy(blob);
    if (face) FT_Done_Face(face);
    if (ft) FT_Done_FreeType(ft);
  }
};

Font::~Font() = default;

std::shared_ptr<Font> Font::open(const std::string& postScriptName) {
  ensureFontconfig();
  if (postScriptName.empty()) throw FontNotFound(postScriptName);
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(postScriptName.c_str()));
  FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
  std::vector<FontInfo> found = listFonts(pattern);
  FcPatternDestroy(pattern);
  std::sort(found.begin(), found.end(), [](const FontInfo& a, const FontInfo& b) {
    return a.file != b.file ? a.file < b.file : a.index < b.index;
  });
  for (const auto& info : found) {
    if (info.postScriptName != postScriptName || info.file.empty()) continue;
    std::shared_ptr<Font> font(new Font());
    font->impl_ = std::make_unique<Impl>();
    Impl& m = *font->impl_;
    if (FT_Init_FreeType(&m.ft) != 0) throw TextError("cannot start FreeType");
    if (FT_New_Face(m.ft, info.file.c_str(), info.index, &m.face) != 0) continue;
    const char* ps = FT_Get_Postscript_Name(m.face);
    if (!ps || postScriptName != ps) continue;
    font->name_ = postScriptName;
    font->upem_ = m.face->units_per_EM > 0 ? m.face->units_per_EM : 1000;
    if (auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(m.face, FT_SFNT_POST))) {
      font->underlinePosition_ = post->underlinePosition;
      font->underlineThickness_ = post->underlineThickness;
    }
    m.blob = hb_blob_create_from_file_or_fail(info.file.c_str());
    if (!m.blob) continue;
    m.hbFace = hb_face_create(m.blob, static_cast<unsigned>(info.index) & 0xffffu);
    m.hbFont = hb_font_create(m.hbFace);
    hb_font_set_scale(m.hbFont, font->upem_, font->upem_);
    if (unsigned instance = static_cast<unsigned>(info.index) >> 16; instance > 0)
      hb_font_set_var_named_instance(m.hbFont, instance - 1);
    return font;
  }
  throw FontNotFound(postScriptName);
}

std::vector<ShapedGlyph> Font::shape(const std::string& utf8, bool kerning) const {
  hb_buffer_t* buf = hb_buffer_create();
  hb_buffer_add_utf8(buf, utf8.data(), static_cast<int>(utf8.size()), 0, static_cast<int>(utf8.size()));
  hb_buffer_guess_segment_properties(buf);
  // Left to right always: lines are measured in logical order.
  hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
  hb_feature_t kernOff;
  hb_feature_from_string("kern=0", -1, &kernOff);
  hb_shape(impl_->hbFont, buf, kerning ? nullptr : &kernOff, kerning ? 0 : 1);
  unsigned n = 0;
  hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buf, &n);
  hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
  std::vector<ShapedGlyph> out(n);
  for (unsigned i = 0; i < n; ++i) {
    out[i].glyph = infos[i].codepoint;
    out[i].cluster = infos[i].cluster;
    out[i].xAdvance = pos[i].x_advance;
    out[i].xOffset = pos[i].x_offset;
    out[i].yOffset = pos[i].y_offset;
  }
  hb_buffer_destroy(buf);
  return out;
}

namespace {

struct OutlineSink {
  Path* path;
  double scale, shear, tx, ty;
  bool open = false;
  double mapX(const FT_Vector* v) const { return tx + scale * v->x + shear * scale * v->y; }
  double mapY(const FT_Vector* v) const { return ty + scale * v->y; }
};

int sinkMove(const FT_Vector* to, void* user) {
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
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return;
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || face->glyph->outline.n_contours == 0) return;
  FT_Outline_Funcs funcs{};
  funcs.move_to = sinkMove;
  funcs.line_to = sinkLine;
  funcs.conic_to = sinkConic;
  funcs.cubic_to = sinkCubic;
  OutlineSink sink{&path, scale, shear, tx, ty};
  FT_Outline_Decompose(&face->glyph->outline, &funcs, &sink);
  if (sink.open) path.close();
}

void releaseFontCaches() {
  FcFini();
}

// ---- ICU ----

std::string toUpper(const std::string& utf8) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(utf8);
  s.toUpper(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::vector<std::string> graphemes(const std::string& utf8) {
  std::vector<std::string> out;
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(utf8);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) throw TextError("cannot create a character break iterator");
  it->setText(s);
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    std::string piece;
    s.tempSubStringBetween(start, end).toUTF8String(piece);
    out.push_back(std::move(piece));
  }
  return out;
}

}  // namespace tovrin::text
