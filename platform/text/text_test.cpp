#include "text/text.h"

#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

using namespace tovrin::text;

namespace {

// A minimal sfnt reader, independent of the code under test, for the expected values.
struct Sfnt {
  std::string data;
  explicit Sfnt(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    data = ss.str();
  }
  uint32_t u32(size_t o) const {
    return (uint32_t(uint8_t(data[o])) << 24) | (uint32_t(uint8_t(data[o + 1])) << 16) |
           (uint32_t(uint8_t(data[o + 2])) << 8) | uint8_t(data[o + 3]);
  }
  uint16_t u16(size_t o) const { return uint16_t((uint8_t(data[o]) << 8) | uint8_t(data[o + 1])); }
  int16_t s16(size_t o) const { return static_cast<int16_t>(u16(o)); }
  size_t table(const char* tag) const {
    int n = u16(4);
    for (int i = 0; i < n; ++i) {
      size_t e = 12 + 16 * i;
      if (std::memcmp(data.data() + e, tag, 4) == 0) return u32(e + 8);
    }
    return 0;
  }
  int upem() const { return u16(table("head") + 18); }
  int advance(uint32_t glyph) const {
    int metrics = u16(table("hhea") + 34);
    size_t hmtx = table("hmtx");
    return u16(hmtx + 4 * std::min<uint32_t>(glyph, metrics - 1));
  }
  int underlinePosition() const { return s16(table("post") + 8); }
  int underlineThickness() const { return s16(table("post") + 10); }
};

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/";

}  // namespace

TEST(Font, MetricsMatchTheFontTables) {
  for (const char* name : {"DejaVuSans", "DejaVuSansMono", "DejaVuSans-Bold"}) {
    Sfnt sfnt(std::string(kDejaVu) + name + ".ttf");
    auto font = Font::open(name);
    EXPECT_EQ(font->postScriptName(), name);
    EXPECT_EQ(font->unitsPerEm(), sfnt.upem());
    EXPECT_EQ(font->underlinePosition(), sfnt.underlinePosition());
    EXPECT_EQ(font->underlineThickness(), sfnt.underlineThickness());
    auto glyphs = font->shape("Hamburg", false);
    ASSERT_EQ(glyphs.size(), 7u);
    for (const auto& g : glyphs) EXPECT_EQ(g.xAdvance, sfnt.advance(g.glyph)) << name;
  }
  EXPECT_EQ(Font::open("DejaVuSansMono")->shape("a", true)[0].xAdvance, 1233);
}

// "AV" is kerned in DejaVu Sans; switching kerning off gives the plain advances.
TEST(Font, KerningSwitch) {
  Sfnt sfnt(std::string(kDejaVu) + "DejaVuSans.ttf");
  auto font = Font::open("DejaVuSans");
  auto kerned = font->shape("AV", true);
  auto plain = font->shape("AV", false);
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].xAdvance + plain[1].xAdvance, sfnt.advance(plain[0].glyph) + sfnt.advance(plain[1].glyph));
  EXPECT_LT(kerned[0].xAdvance + kerned[1].xAdvance, plain[0].xAdvance + plain[1].xAdvance);
}

// Only an exact PostScript name opens a font; fontconfig would otherwise substitute one.
TEST(Font, LookupIsExact) {
  for (const char* name : {"DejaVu Sans", "dejavusans", "NoSuchFont-Regular", "", "DejaVuSans "}) {
    try {
      Font::open(name);
      ADD_FAILURE() << "opened '" << name << "'";
    } catch (const FontNotFound& e) {
      EXPECT_EQ(e.name, name);
      EXPECT_EQ(std::string(e.what()), std::string("font not installed: ") + name);
    }
  }
}

TEST(Font, InstalledFontsAreSortedUniqueAndOpenable) {
  auto fonts = installedFonts();
  ASSERT_FALSE(fonts.empty());
  for (size_t i = 1; i < fonts.size(); ++i) EXPECT_LT(fonts[i - 1].postScriptName, fonts[i].postScriptName);
  bool sawSans = false;
  for (const auto& f : fonts) {
    if (f.postScriptName == "DejaVuSans") {
      sawSans = true;
      EXPECT_EQ(f.family, "DejaVu Sans");
      EXPECT_EQ(f.style, "Book");
      EXPECT_EQ(f.fullName, "DejaVu Sans");
    }
    EXPECT_NO_THROW(Font::open(f.postScriptName)) << f.postScriptName;
  }
  EXPECT_TRUE(sawSans);
}

namespace {

// fonts-urw-base35 installs each font as OpenType and as Type 1 under one PostScript name.
const char* kNimbusType1 = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";

double advanceOf(const std::vector<ShapedGlyph>& glyphs) {
  double sum = 0;
  for (const auto& g : glyphs) sum += g.xAdvance;
  return sum;
}

}  // namespace

TEST(Font, OpenTypeBeforeType1AndType1Shapes) {
  auto fonts = installedFonts();
  auto it = std::find_if(fonts.begin(), fonts.end(), [](auto& f) { return f.postScriptName == "NimbusSans-Regular"; });
  ASSERT_NE(it, fonts.end());
  EXPECT_EQ(it->format, "CFF");
  auto font = Font::open("NimbusSans-Regular");
  EXPECT_EQ(font->file(), it->file);
  EXPECT_EQ(font->unitsPerEm(), 1000);
  // H e l l o: 722 + 556 + 222 + 222 + 556 units, from the font's own metrics.
  EXPECT_EQ(advanceOf(font->shape("Hello", true)), 2278 - 4);  // "Hel" is kerned by -4 in GPOS
  auto type1 = Font::openFile(kNimbusType1, 0);
  EXPECT_EQ(type1->postScriptName(), "NimbusSans-Regular");
  auto glyphs = type1->shape("Hello", false);
  ASSERT_EQ(glyphs.size(), 5u);
  EXPECT_EQ(advanceOf(glyphs), 2278);
  Path ink;
  type1->appendOutline(glyphs[0].glyph, 1, 0, 0, 0, ink);
  EXPECT_NEAR(ink.bounds().maxY(), 729, 1);  // cap height of "H"
  // The Type 1 FontInfo gives the stroke's centre (-151, 50 thick); as the OpenType file's
  // `post` table, the top of the same stroke.
  EXPECT_EQ(type1->underlinePosition(), -126);
  EXPECT_EQ(type1->underlineThickness(), 50);
  EXPECT_EQ(font->underlinePosition(), -126);
}

namespace {
std::string textOf(const std::string& s, const ShapedRun& r) { return s.substr(r.start, r.length); }
}  // namespace

TEST(Line, BidiRunsInVisualOrder) {
  auto font = Font::open("DejaVuSans");
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, bool>> runs;  // text, right to left, left to right on the line
  };
  const Case cases[] = {
      {"abc", {{"abc", false}}},
      // A left-to-right paragraph: the Hebrew run is right to left in its place.
      {"ab \xd7\x90\xd7\x91", {{"ab ", false}, {"\xd7\x90\xd7\x91", true}}},
      // A right-to-left paragraph (first strong character Arabic): the number stands left of
      // the Arabic word and is itself laid left to right.
      {"\xd9\x85\xd8\xb1 123", {{"123", false}, {"\xd9\x85\xd8\xb1 ", true}}},
      // Neutrals only: left to right.
      {"123 ", {{"123 ", false}}},
  };
  for (const auto& c : cases) {
    auto runs = shapeLine(c.text, font, true);
    ASSERT_EQ(runs.size(), c.runs.size()) << c.text;
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(textOf(c.text, runs[i]), c.runs[i].first) << c.text;
      EXPECT_EQ(runs[i].rightToLeft, c.runs[i].second) << c.text;
    }
  }
  // Right to left: glyphs are drawn from the last character to the first.
  auto hebrew = shapeLine("\xd7\x90\xd7\x91", font, true);
  ASSERT_EQ(hebrew.at(0).glyphs.size(), 2u);
  EXPECT_GT(hebrew[0].glyphs[0].cluster, hebrew[0].glyphs[1].cluster);
  // Lam + alef joins into one ligature glyph only when shaped as Arabic, right to left.
  auto lamAlef = shapeLine("\xd9\x84\xd8\xa7", font, true);
  ASSERT_EQ(lamAlef.size(), 1u);
  EXPECT_EQ(lamAlef[0].glyphs.size(), 1u);
  // Style breaks split runs without changing the glyphs.
  auto split = shapeLine("abcd", font, true, {2});
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(textOf("abcd", split[1]), "cd");
}

TEST(Line, MissingCharactersFallBackThroughFontconfig) {
  auto font = Font::open("DejaVuSans");
  ASSERT_FALSE(font->hasCharacter(U'\u6f22'));
  const std::string text = "a\xe6\xbc\xa2\xe5\xad\x97" "b";  // a 漢字 b
  auto runs = shapeLine(text, font, true);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].font, font);
  EXPECT_NE(runs[1].font, font);
  EXPECT_TRUE(runs[1].font->hasCharacter(U'\u6f22'));
  EXPECT_EQ(runs[2].font, font);
  for (const auto& g : runs[1].glyphs) EXPECT_NE(g.glyph, 0u);
  // A combining mark stays in the font of its base character.
  auto marked = shapeLine("\xe6\xbc\xa2\xcc\x81", font, true);
  EXPECT_EQ(marked.size(), 1u);
  // Malformed UTF-8 lays out without throwing.
  EXPECT_NO_THROW(shapeLine(std::string("a\xff\xc3", 3), font, true));
}

TEST(Font, OutlinesAreScaledShearedAndPlaced) {
  auto font = Font::open("DejaVuSansMono");
  Sfnt sfnt(std::string(kDejaVu) + "DejaVuSansMono.ttf");
  const uint32_t glyph = font->shape("I", true)[0].glyph;
  Path upright, slanted;
  font->appendOutline(glyph, 20.0 / 2048, 0, 100, 10, upright);
  font->appendOutline(glyph, 20.0 / 2048, 0.5, 100, 10, slanted);
  Rect a = upright.bounds(), b = slanted.bounds();
  ASSERT_FALSE(a.null);
  EXPECT_NEAR(a.minY(), 10, 1e-9);  // "I" sits on the baseline
  EXPECT_GT(a.minX(), 100);
  EXPECT_LT(a.maxX(), 100 + 1233 * 20.0 / 2048);
  // x += 0.5 y in glyph space: the top moves right by half the glyph's height, the foot stays.
  EXPECT_NEAR(b.maxX() - a.maxX(), 0.5 * (a.maxY() - 10), 1e-9);
  EXPECT_NEAR(b.minX(), a.minX(), 1e-9);
  Path space;
  font->appendOutline(font->shape(" ", true)[0].glyph, 1, 0, 0, 0, space);
  EXPECT_TRUE(space.empty());
}

TEST(Geometry, RectNullSemantics) {
  Rect null;
  Rect r = Rect::make(1, 2, 3, 4);
  EXPECT_TRUE(null.united(null).null);
  EXPECT_EQ(null.united(r).maxX(), 4);
  EXPECT_EQ(r.united(null).maxY(), 6);
  Rect u = r.united(Rect::make(-1, 5, 1, 10));
  EXPECT_EQ(u.minX(), -1);
  EXPECT_EQ(u.maxY(), 15);
  EXPECT_TRUE(r.grownBy(-2).null);  // 3 - 4 < 0
  EXPECT_FALSE(r.grownBy(-1.5).null);
  EXPECT_EQ(r.grownBy(1).minX(), 0);
  EXPECT_TRUE(null.grownBy(5).null);
  EXPECT_TRUE(null.offsetBy(1, 1).null);
}

TEST(Geometry, PathBoundsAreTight) {
  Path p;
  p.moveTo(0, 0);
  p.cubicTo(0, 10, 10, 10, 10, 0);  // peaks at y = 7.5, control points at 10
  p.close();
  Rect b = p.bounds();
  EXPECT_NEAR(b.maxY(), 7.5, 1e-12);
  EXPECT_NEAR(b.minY(), 0, 1e-12);
  Path q;
  q.moveTo(0, 0);
  q.quadTo(5, 10, 10, 0);  // peaks at 5
  EXPECT_NEAR(q.bounds().maxY(), 5, 1e-12);
  EXPECT_TRUE(Path().bounds().null);
}

TEST(Geometry, StrokeBoundsFollowTheJoin) {
  Path square;
  square.addRect(0, 0, 10, 10);
  for (LineJoin j : {LineJoin::miter, LineJoin::round, LineJoin::bevel}) {
    Rect s = square.strokeBounds(4, j, 4);
    // Right angles: the miter reaches the corner of the outset square, round and bevel stop
    // at the sides' offsets, which give the same box.
    EXPECT_NEAR(s.minX(), -2, 0.01);
    EXPECT_NEAR(s.maxY(), 12, 0.01);
  }
  // A sharp spike: 1/sin(half angle) is far above the limit 4, so the miter is cut to a bevel
  // and reaches no further than the round join.
  Path spike;
  spike.moveTo(0, 0);
  spike.lineTo(100, 5);
  spike.lineTo(0, 10);
  spike.close();
  Rect miter = spike.strokeBounds(2, LineJoin::miter, 4);
  Rect round = spike.strokeBounds(2, LineJoin::round, 4);
  EXPECT_NEAR(round.maxX(), 101, 0.01);
  EXPECT_LE(miter.maxX(), 101.01);
}

TEST(Unicode, UpperCaseAndGraphemes) {
  EXPECT_EQ(toUpper("stra\xc3\x9f" "e"), "STRASSE");
  EXPECT_EQ(toUpper("\xc3\xa9t\xc3\xa9"), "\xc3\x89T\xc3\x89");
  auto g = graphemes("e\xcc\x81" "a\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd");  // e + combining acute, a, thumbs up + skin tone
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0], "e\xcc\x81");
  EXPECT_EQ(g[1], "a");
  EXPECT_TRUE(graphemes("").empty());
}

namespace {
// fontconfig's configuration lives for the process; free it at the end so leak checks are clean.
struct ReleaseFontconfig : ::testing::Environment {
  void TearDown() override { releaseFontCaches(); }
};
const auto* const kRelease = ::testing::AddGlobalTestEnvironment(new ReleaseFontconfig);
}  // namespace
