/*
 * Works out the boxes that styled text blocks would cover when drawn, and prints them as JSON.
 * runTextBounds decodes and checks all blocks first, then blockBounds lays out each line with
 * layLine and merges the line boxes. layLine builds an outline path around a baseline at 0 with y
 * pointing up; blockBounds turns that into block coordinates with y pointing down. The blocks'
 * named fonts are shared through one cache that lasts until releaseFontCache.
 */
#include "text.h"

#include <cmath>
#include <map>
#include <memory>

namespace tovrin::frame {

// The tangent is about 0.176, so a point 100 units above the baseline leans by 17.6.
const double fauxItalicShear = std::tan(10.0 * M_PI / 180.0);

namespace {

// Not derived from std::exception, so only the handler in decodeTextBlocks turns it into a usage
// error; decodeBlock should not be called without such a handler.
struct DecodeError {
  std::string description;
};

// An explicit null counts as absent, so "tracking": null takes the default. The pointer refers
// into obj and is valid only as long as obj is unchanged.
const json::Value* member(const json::Value& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string where(size_t i, const char* key) { return "block " + std::to_string(i) + ": member \"" + key + "\""; }

// Without a fallback the member is required. A value of the wrong type is an error even when a
// fallback exists. ctx only alters the message: the lookup uses "angle" while the error says
// "shadow.angle".
double number(const json::Value& obj, const char* key, size_t i, std::optional<double> fallback, const std::string& ctx = "") {
  const json::Value* v = member(obj, key);
  if (!v) {
    if (fallback) return *fallback;
    throw DecodeError{"block " + std::to_string(i) + ": missing member \"" + ctx + key + "\""};
  }
  if (!v->is_number()) throw DecodeError{where(i, (ctx + key).c_str()) + " must be a number"};
  return v->get<double>();
}

std::optional<std::string> optString(const json::Value& obj, const char* key, size_t i) {
  const json::Value* v = member(obj, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw DecodeError{where(i, key) + " must be a string"};
  return v->get<std::string>();
}

std::string reqString(const json::Value& obj, const char* key, size_t i) {
  auto s = optString(obj, key, i);
  if (!s) throw DecodeError{"block " + std::to_string(i) + ": missing member \"" + key + "\""};
  return *s;
}

bool optBool(const json::Value& obj, const char* key, size_t i) {
  const json::Value* v = member(obj, key);
  if (!v) return false;
  if (!v->is_boolean()) throw DecodeError{where(i, key) + " must be a Boolean"};
  return v->get<bool>();
}

TextBlock decodeBlock(const json::Value& obj, size_t i) {
  if (!obj.is_object()) throw DecodeError{"block " + std::to_string(i) + " must be an object"};
  TextBlock b;
  b.font = reqString(obj, "font", i);
  b.size = number(obj, "size", i, std::nullopt);
  const json::Value* lines = member(obj, "lines");
  if (!lines) throw DecodeError{"block " + std::to_string(i) + ": missing member \"lines\""};
  if (!lines->is_array()) throw DecodeError{where(i, "lines") + " must be an array of strings"};
  for (const auto& l : *lines) {
    if (!l.is_string()) throw DecodeError{where(i, "lines") + " must be an array of strings"};
    b.lines.push_back(l.get<std::string>());
  }
  b.alignment = reqString(obj, "alignment", i);
  b.tracking = number(obj, "tracking", i, 0.0);
  b.kerning = number(obj, "kerning", i, 0.0);
  b.leading = number(obj, "leading", i, 0.0);
  b.baselineShift = number(obj, "baselineShift", i, 0.0);
  b.tabWidth = number(obj, "tabWidth", i, 400.0);
  b.caps = optString(obj, "caps", i);
  b.baseline = optString(obj, "baseline", i);
  b.underline = optBool(obj, "underline", i);
  b.fauxBold = optBool(obj, "fauxBold", i);
  b.fauxItalic = optBool(obj, "fauxItalic", i);
  b.strokeWidth = number(obj, "strokeWidth", i, 0.0);
  b.strokeJoin = optString(obj, "strokeJoin", i);
  if (const json::Value* s = member(obj, "shadow")) {
    if (!s->is_object()) throw DecodeError{where(i, "shadow") + " must be an object"};
    ShadowSpec sh;
    sh.angle = number(*s, "angle", i, std::nullopt, "shadow.");
    sh.distance = number(*s, "distance", i, std::nullopt, "shadow.");
    sh.size = number(*s, "size", i, std::nullopt, "shadow.");
    sh.blur = number(*s, "blur", i, std::nullopt, "shadow.");
    b.shadow = sh;
  }
  if (const json::Value* bg = member(obj, "background")) {
    if (!bg->is_object()) throw DecodeError{where(i, "background") + " must be an object"};
    b.background = BackgroundSpec{number(*bg, "size", i, std::nullopt, "background.")};
  }
  // A zero or negative size has no meaning, and a tab width that is not positive would make
  // every tab stop NaN or move text leftwards.
  if (!(b.size > 0)) throw DecodeError{where(i, "size") + " must be above 0"};
  if (!(b.tabWidth > 0)) throw DecodeError{where(i, "tabWidth") + " must be above 0"};
  return b;
}

std::map<std::string, std::shared_ptr<text::Font>>& fontCache() {
  static std::map<std::string, std::shared_ptr<text::Font>> cache;
  return cache;
}

// Fonts are opened once per run.
std::shared_ptr<text::Font> fontNamed(const std::string& name) {
  auto& cache = fontCache();
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  // If open throws, nothing is stored, so a later request for the same name tries again.
  auto font = text::Font::open(name);
  cache[name] = font;
  return font;
}

// C0 controls (other than the tab, which splits segments) and DEL are laid out as nothing.
std::string withoutControls(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative without the cast and be
    // dropped as controls.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) continue;
    out.push_back(c);
  }
  return out;
}

// Gives one segment more than there are tabs, empty ones included: "a\t\tb" becomes "a", "" and
// "b". layLine needs the empty ones to move on one tab stop for each tab.
std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    size_t t = line.find('\t', pos);
    if (t == std::string::npos) {
      out.push_back(line.substr(pos));
      return out;
    }
    out.push_back(line.substr(pos, t - pos));
    pos = t + 1;
  }
}

}  // namespace

std::vector<TextBlock> decodeTextBlocks(const std::string& spec) {
  const std::string prefix = "--spec must be a JSON array of text blocks: ";
  json::Value v;
  try {
    v = json::parse(spec);
  } catch (const std::exception& e) {
    throw usageError(prefix + e.what());
  }
  if (!v.is_array()) throw usageError(prefix + "the top level is not an array");
  std::vector<TextBlock> blocks;
  try {
    for (size_t i = 0; i < v.size(); ++i) blocks.push_back(decodeBlock(v[i], i));
  } catch (const DecodeError& e) {
    throw usageError(prefix + e.description);
  }
  return blocks;
}

// In small caps, a grapheme that upper-casing changes is drawn at 0.7, and neighbours of equal
// scale are merged: "aB1" becomes "A" at 0.7 and "B1" at 1.0. Digits and spaces keep full size. An
// empty string gives no runs in small caps, but one empty run otherwise.
std::vector<std::pair<std::string, double>> caseRuns(const std::string& s, const std::optional<std::string>& caps) {
  if (caps && *caps == "allCaps") return {{text::toUpper(s), 1.0}};
  if (caps && *caps == "smallCaps") {
    std::vector<std::pair<std::string, double>> runs;
    for (const auto& g : text::graphemes(s)) {
      std::string up = text::toUpper(g);
      double scale = up == g ? 1.0 : 0.7;
      if (!runs.empty() && runs.back().second == scale) runs.back().first += up;
      else runs.push_back({up, scale});
    }
    return runs;
  }
  return {{s, 1.0}};
}

// An absent or unknown name falls back to miter rather than failing.
text::LineJoin lineJoin(const std::optional<std::string>& name) {
  if (name && *name == "round") return text::LineJoin::round;
  if (name && *name == "bevel") return text::LineJoin::bevel;
  return text::LineJoin::miter;
}

LaidLine layLine(const std::string& line, const TextBlock& block) {
  const std::string mode = block.baseline.value_or("normal");
  // Any mode but "normal" shrinks the glyphs, while only the two named modes shift them. The shift
  // uses the full block size: a superscript at size 60 is drawn at 34.98 and raised by 20.
  const double baseScale = mode == "normal" ? 1.0 : 0.583;
  const double fraction = mode == "superscript" ? 1.0 / 3.0 : mode == "subscript" ? -1.0 / 3.0 : 0.0;
  const double vOffset = fraction * block.size + block.baselineShift;
  // Tracking and kerning are thousandths of the run's size: tracking 50 at size 40 adds 2 after
  // each glyph.
  const double tr = block.tracking / 1000.0;
  const double kr = block.kerning / 1000.0;
  // Faux bold widens every glyph, whatever the kerning setting.
  const double extra = (kr == 0 ? 0.0 : tr + kr) + (block.fauxBold ? 2.0 / 75.0 : 0.0);
  const double shear = block.fauxItalic ? fauxItalicShear : 0.0;
  const double tab = block.tabWidth;

  LaidLine laid;
  double x = 0;
  std::optional<double> lastRunSize;
  const auto segments = splitTabs(line);
  for (size_t k = 0; k < segments.size(); ++k) {
    // Moves to the next stop strictly beyond x. With a tab width of 400, x = 150 goes to 400 and x
    // = 400 goes to 800.
    if (k > 0) x = tab * (std::floor(x / tab) + 1);
    const double segStart = x;
    double sum = 0;     // extra spacing so far
    double penX = 0;    // glyph positions within the segment (the line's own layout)
    // The segment's case runs become one text, laid out as one line; each run keeps its scale.
    std::string segText;
    std::vector<std::pair<size_t, double>> pieces;  // start byte, scale
    for (const auto& [runText, runScale] : caseRuns(segments[k], block.caps)) {
      fontNamed(block.font);  // a missing font fails at its first run, even an empty one
      const std::string piece = withoutControls(runText);
      if (piece.empty()) continue;
      // The offset counts bytes in the filtered text, so it is taken before the piece is appended
      // and after controls are removed.
      pieces.emplace_back(segText.size(), runScale);
      segText += piece;
    }
    if (!segText.empty()) {
      auto font = fontNamed(block.font);
      std::vector<size_t> breaks;
      // The piece starts are passed as breaks because each shaped run takes a single scale, looked
      // up at its first byte.
      for (const auto& p : pieces) breaks.push_back(p.first);
      // Pieces are in ascending order, so the last start at or before the byte wins. With pieces
      // at 0 (1.0) and 1 (0.7), byte 3 gets 0.7.
      auto scaleAt = [&](size_t byte) {
        double scale = 1.0;
        for (const auto& p : pieces)
          if (p.first <= byte) scale = p.second;
        return scale;
      };
      // A non-zero kerning switches the font's kerning off; otherwise tracking is added after
      // every glyph as part of its advance.
      for (const auto& run : text::shapeLine(segText, font, kr == 0, breaks)) {
        const double m = baseScale * block.size * scaleAt(run.start);
        const double kernAttr = (kr == 0 && tr != 0) ? tr * m : 0.0;
        // Converts font units to block units: at m = 20 and 1000 units per em, an advance of 500
        // becomes 10.
        const double unit = m / run.font->unitsPerEm();
        for (const auto& g : run.glyphs) {
          run.font->appendOutline(g.glyph, unit, shear, segStart + sum + penX + g.xOffset * unit,
                                  vOffset + g.yOffset * unit, laid.path);
          penX += g.xAdvance * unit + kernAttr;
          // Added after the outline is placed, so the spacing moves only the glyphs that follow.
          // With non-zero kerning, extra carries the tracking too and kernAttr is 0, so tracking
          // is not counted twice.
          sum += extra * m;
        }
      }
      lastRunSize = baseScale * block.size * pieces.back().second;
    }
    x = segStart + sum + penX;
  }
  // Takes back the tracking added after the last glyph, at that run's size, so alignment does not
  // count it. A line of tabs alone has no run size and uses the block size.
  if (!line.empty()) x -= tr * lastRunSize.value_or(block.size);
  laid.advance = x;

  // A line without outlines, such as one of spaces, gets no underline. The bar's thickness and
  // position follow the full block size even for superscripts and small caps, and it runs from the
  // left edge of the ink to the advance.
  if (block.underline && !laid.path.empty()) {
    auto font = fontNamed(block.font);
    const double unit = block.size / font->unitsPerEm();
    const double p = font->underlinePosition() * unit, t = font->underlineThickness() * unit;
    const text::Rect box = laid.path.bounds();
    laid.path.addRect(box.minX(), vOffset + p - t, laid.advance - box.minX(), t);
  }
  return laid;
}

json::Value blockBounds(const TextBlock& block) {
  const double stroke = block.strokeWidth >= 0 ? block.strokeWidth : 0;
  const text::LineJoin join = lineJoin(block.strokeJoin);
  // Size 50 with leading 10 puts the baselines at 0, 70 and 140.
  const double lineHeight = 1.2 * block.size + block.leading;
  // Growth on each side of the ink. At normal scale layLine widens the advance by twice this
  // amount, covering both sides of a glyph.
  const double boldGrow = block.fauxBold ? block.size / 75.0 : 0.0;

  text::Rect ink, total, shadowSource;
  json::Value lines = json::Value::array();
  for (size_t i = 0; i < block.lines.size(); ++i) {
    LaidLine laid = layLine(block.lines[i], block);
    // Any alignment other than "left" or "right" is centred on x = 0. An advance of 200 gives an
    // offset of 0, -200 or -100.
    const double offset = block.alignment == "left" ? 0.0 : block.alignment == "right" ? -laid.advance : -laid.advance / 2;
    const double baseline = lineHeight * static_cast<double>(i);
    lines.push_back({{"x", offset}, {"baseline", baseline}, {"advance", laid.advance}});
    const text::Rect box = laid.path.bounds();
    // A line without ink keeps its entry in the lines list but adds nothing to the bounds.
    if (box.null || box.w == 0 || box.h == 0) continue;
    auto toBlock = [&](const text::Rect& r) {
      text::Rect g = r.grownBy(boldGrow);
      if (g.null) return g;
      // Flips y: a box from -5 to 30 around a baseline at 70 covers 40 to 75 in the block.
      return text::Rect::make(offset + g.minX(), baseline - g.maxY(), g.w, g.h);
    };
    ink = ink.united(toBlock(box));
    total = total.united(toBlock(stroke > 0 ? laid.path.strokeBounds(2 * stroke, join, 4) : box));
    if (block.shadow) {
      // Half the shadow's size is added on each side, on top of the stroke: stroke 3 and size 4
      // give 5.
      const double s = stroke + block.shadow->size / 2;
      shadowSource = shadowSource.united(toBlock(s > 0 ? laid.path.strokeBounds(2 * s, join, 4) : box));
    }
  }
  if (block.background && !ink.null) {
    // The padding is at least 2. It is added to the stroke because ink is the box without the
    // stroke; stroke 3 and size 0 grow it by 5.
    const double pad = block.background->size > 2 ? block.background->size : 2;
    total = total.united(ink.grownBy(stroke + pad));
  }
  if (block.shadow && !shadowSource.null) {
    const double a = block.shadow->angle * M_PI / 180.0;
    // Angle 0 points up and angles turn clockwise, as y grows downwards here: distance 10 moves
    // the shadow by (0, -10) at 0 degrees and by (10, 0) at 90.
    text::Rect moved = shadowSource.offsetBy(block.shadow->distance * std::sin(a), -block.shadow->distance * std::cos(a));
    total = total.united(moved.grownBy(0.2 * block.shadow->blur));
  }
  json::Value out = {{"lines", lines}};
  // Blocks without ink still get all four edges, as zeros, and only "empty" tells them from a real
  // box at the origin.
  if (total.null) {
    out["minX"] = 0;
    out["maxX"] = 0;
    out["minY"] = 0;
    out["maxY"] = 0;
    out["empty"] = true;
  } else {
    out["minX"] = total.minX();
    out["maxX"] = total.maxX();
    out["minY"] = total.minY();
    out["maxY"] = total.maxY();
    out["empty"] = false;
  }
  return out;
}

// Drops the cache's references only. A font held by another shared_ptr stays alive, and the next
// fontNamed call opens it anew.
void releaseFontCache() { fontCache().clear(); }

void runTextBounds(const std::vector<std::string>& args) {
  auto opts = parsePairs(args, {"--spec"});
  if (!opts.count("--spec")) throw usageError("text-bounds requires --spec");
  std::vector<TextBlock> blocks = decodeTextBlocks(opts["--spec"]);
  try {
    json::Value out = json::Value::array();
    for (const auto& b : blocks) out.push_back(blockBounds(b));
    // Printed once after every block is measured, so a missing font in a later block gives an
    // error without a partial result.
    printResult({{"blocks", out}});
  } catch (const text::FontNotFound& e) {
    throw HelperError{"FONT_NOT_FOUND", e.what(), ExitCode::failed};
  } catch (const HelperError&) {
    // Handled ahead of std::exception so that a HelperError leaves with its own code and message.
    throw;
  } catch (const std::exception& e) {
    throw HelperError{"INTERNAL", e.what(), ExitCode::failed};
  }
}

}  // namespace tovrin::frame
