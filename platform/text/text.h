#pragma once
// Fonts and text geometry without a layout framework:
//  * installed fonts and exact lookup by PostScript name (fontconfig; never a substitute font;
//    among files of one name an OpenType/TrueType file before a Type 1 one),
//  * shaping (HarfBuzz through its FreeType font functions, so every face FreeType opens
//    shapes, Type 1 included; unhinted, in font units),
//  * line layout: bidi levels and visual order (ICU), script runs, and fallback fonts chosen
//    through fontconfig for characters the named font lacks,
//  * glyph outlines (FreeType, unscaled) into a double-precision Path,
//  * exact path bounds and stroke bounds (cairo),
//  * full Unicode upper-casing and grapheme clusters (ICU, root locale).
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovrin::text {

struct TextError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// No installed font has exactly this PostScript name.
struct FontNotFound : TextError {
  explicit FontNotFound(const std::string& fontName)
      : TextError("font not installed: " + fontName), name(fontName) {}
  std::string name;
};

struct FontInfo {
  std::string postScriptName;
  std::string family;     // first (usually English) family name
  std::string style;      // "" when the font has none
  std::string fullName;   // display name
  std::string file;
  int index = 0;          // face index in the file (named-instance bits included)
  std::string format;     // fontconfig's font format: "TrueType", "CFF", "Type 1", ...
};

// Every installed outline font, one entry per PostScript name, sorted by name bytewise. Where
// several files carry one name, the entry is the file Font::open uses.
std::vector<FontInfo> installedFonts();

// A rectangle with the null semantics of a geometry library: the null rectangle is the empty
// set; union with null gives the other rectangle; growing by a negative amount past zero size
// gives null.
struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  bool null = true;

  static Rect make(double x, double y, double w, double h) { return Rect{x, y, w, h, false}; }
  double minX() const { return x; }
  double minY() const { return y; }
  double maxX() const { return x + w; }
  double maxY() const { return y + h; }
  Rect united(const Rect& o) const;
  Rect grownBy(double d) const;   // every side moves out by d (in by -d)
  Rect offsetBy(double dx, double dy) const;
};

enum class LineJoin { miter, round, bevel };

// A path of closed or open subpaths with straight and Bézier segments, in doubles.
class Path {
 public:
  void moveTo(double x, double y);
  void lineTo(double x, double y);
  void quadTo(double cx, double cy, double x, double y);
  void cubicTo(double c1x, double c1y, double c2x, double c2y, double x, double y);
  void close();
  void addRect(double x, double y, double w, double h);
  bool empty() const { return elements_.empty(); }

  // The tight bounding box (curve extrema, not control points); null for an empty path.
  Rect bounds() const;
  // The bounding box of the path stroked with `width`, butt caps, `join` and `miterLimit`.
  Rect strokeBounds(double width, LineJoin join, double miterLimit) const;

 private:
  enum class Kind { move, line, quad, cubic, close };
  struct Element {
    Kind kind;
    double p[6];
  };
  std::vector<Element> elements_;
};

// One shaped glyph, in font units (unscaled).
struct ShapedGlyph {
  uint32_t glyph = 0;
  double xAdvance = 0;
  double xOffset = 0, yOffset = 0;  // from the pen position
  uint32_t cluster = 0;             // byte offset in the shaped text
};

// A font face opened by exact PostScript name.
class Font {
 public:
  // Throws FontNotFound when no installed font has exactly this PostScript name, TextError
  // when it cannot be opened.
  static std::shared_ptr<Font> open(const std::string& postScriptName);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  const std::string& postScriptName() const { return name_; }
  const std::string& file() const { return file_; }
  int faceIndex() const { return index_; }
  int unitsPerEm() const { return upem_; }
  // The raw `post` table underline position (top of the stroke relative to the baseline,
  // usually negative) and thickness, in font units; for a face without a `post` table (Type 1)
  // the same taken from the face's own underline metrics.
  double underlinePosition() const { return underlinePosition_; }
  double underlineThickness() const { return underlineThickness_; }

  // Opens face `index` of a font file (how fallback fonts are opened). Throws TextError.
  static std::shared_ptr<Font> openFile(const std::string& file, int index);

  // Whether the font's character map has a glyph for `c`.
  bool hasCharacter(char32_t c) const;

  // Shapes bytes [start, start + length) of `utf8` (the bytes around it are context for joining)
  // in one direction and one script (an ISO 15924 tag such as "Arab"; "" lets HarfBuzz guess).
  // Glyphs come left to right, as they are drawn. `kerning` false switches the font's own
  // kerning off.
  std::vector<ShapedGlyph> shape(const std::string& utf8, size_t start, size_t length, bool rightToLeft,
                                 const std::string& script, bool kerning) const;
  // The whole text left to right in the script HarfBuzz guesses.
  std::vector<ShapedGlyph> shape(const std::string& utf8, bool kerning) const;
  // Appends the glyph's outline, scaled by `scale` (points per font unit), sheared by `shear`
  // (x += shear * y) and moved by (tx, ty), y upwards. Glyphs without an outline add nothing.
  void appendOutline(uint32_t glyph, double scale, double shear, double tx, double ty, Path& path) const;

 private:
  Font() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  static std::shared_ptr<Font> openFace(const std::string& file, int index, const std::string* wantedName);
  std::string name_;
  std::string file_;
  int index_ = 0;
  int upem_ = 1000;
  double underlinePosition_ = 0, underlineThickness_ = 0;
};

// One piece of a laid-out line: a run of text in one font, direction and script.
struct ShapedRun {
  std::shared_ptr<const Font> font;
  size_t start = 0, length = 0;     // bytes of the line's text
  bool rightToLeft = false;
  std::vector<ShapedGlyph> glyphs;  // left to right, font units of `font`
};

// Lays out one line as a text engine does: the paragraph direction comes from the first strong
// character (left to right when there is none); the text is split into bidi runs (ICU), script
// runs and font runs, the font being `font` wherever it has the character and otherwise the
// first font fontconfig offers for `font`'s family that has it; each run is shaped with its own
// direction and script. Runs come in visual order, left to right. `breaks` are byte offsets
// where a run must end as well (a change of style). Throws TextError.
std::vector<ShapedRun> shapeLine(const std::string& utf8, const std::shared_ptr<const Font>& font, bool kerning,
                                 const std::vector<size_t>& breaks = {});

// Frees fontconfig's process-wide configuration and caches (FcFini). Call once at the very end
// of a process, after every Font is gone, so leak checkers see a clean exit.
void releaseFontCaches();

// Full Unicode upper-casing (root locale): "ß" gives "SS".
std::string toUpper(const std::string& utf8);
// Extended grapheme clusters of UTF-8 text, in order.
std::vector<std::string> graphemes(const std::string& utf8);

}  // namespace tovrin::text
