#include "text/text.h"

#include "harness.h"

#include <gtest/gtest.h>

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
