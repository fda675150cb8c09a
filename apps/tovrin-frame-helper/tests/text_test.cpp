/*
 * Checks how blocks of text are measured, both by calling the library in-process and by running
 * the helper program and reading its JSON. Small builders make a block as JSON, which is
 * serialised and decoded again before it is measured, so the in-process tests go through the
 * decoder too. Expected numbers are mostly worked out from font units, or taken from a second
 * block that should measure the same. The command tests also fix exit statuses, error codes and
 * which stream carries the result. Font and drawing caches outlive the single tests and are
 * released once, after the last one.
 */
#include "text.h"
#include "image/image.h"

#include "harness.h"

#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

using namespace tovrin::frame;
using nlohmann::json;
using tovrin::test::runProcess;
using tovrin::test::toolPath;

namespace {

// DejaVu facts from the font files' own tables: 2048 units per em; every DejaVu Sans Mono glyph
// advances 1233 units; the post table's underline is at -40 with thickness 90.
constexpr double kMono20 = 1233.0 / 2048.0 * 20;  // 12.041015625

// The decoder takes the text of a JSON array, so the single block is wrapped in one and the first
// decoded block is measured.
json boundsOf(const json& block) {
  auto blocks = decodeTextBlocks(json::array({block}).dump());
  return blockBounds(blocks.at(0));
}

// Keys in `extra` replace the defaults as well as adding to them, so a test can pass its own size
// or alignment.
json mono(std::vector<std::string> lines, json extra = json::object()) {
  json b = {{"font", "DejaVuSansMono"}, {"size", 20}, {"lines", lines}, {"alignment", "left"}};
  b.update(extra);
  return b;
}

double lineAdvance(const json& b, size_t line = 0) { return b["lines"][line]["advance"].get<double>(); }

tovrin::test::ProcessResult run(const std::vector<std::string>& args) {
  return runProcess(toolPath("tovrin-frame-helper"), args);
}

}  // namespace

TEST(TextBounds, AdvanceArithmetic) {
  struct Case {
    json block;
    double advance, x;
  };
  // Tracking counts in thousandths of an em and falls between glyphs only: 100 at size 20 gives 2
  // for each of the two gaps in "abc", so 4 in all. An unknown alignment is placed like "center".
  // Without a tabWidth the first stop is at 400, so in "a\tb" the b starts there, whatever the
  // width of the a.
  const Case cases[] = {
      {mono({"abc"}), 3 * kMono20, 0},
      {mono({"abc"}, {{"tracking", 100}}), 3 * kMono20 + 0.1 * 20 * 2, 0},
      {mono({"abc"}, {{"alignment", "right"}}), 3 * kMono20, -3 * kMono20},
      {mono({"abc"}, {{"alignment", "center"}}), 3 * kMono20, -1.5 * kMono20},
      {mono({"abc"}, {{"alignment", "bogus"}}), 3 * kMono20, -1.5 * kMono20},
      {mono({"a\tb"}), 400 + kMono20, 0},
      {mono({"\tb"}), 400 + kMono20, 0},
      // A segment that ends exactly on a stop moves on to the following stop.
      {mono({"abc\td"}, {{"tabWidth", 3 * kMono20}}), 6 * kMono20 + kMono20, 0},
      {mono({"  "}), 2 * kMono20, 0},
      // Control characters other than the tab take no room.
      {mono({"a\x01" "b"}), 2 * kMono20, 0},
      // Faux bold adds 2/75 em after every glyph.
      {mono({"abc"}, {{"fauxBold", true}}), 3 * kMono20 + 3 * 20 * 2.0 / 75, 0},
  };
  // The block's JSON goes into each failure message, because the cases share these two checks.
  for (const auto& c : cases) {
    json b = boundsOf(c.block);
    EXPECT_DOUBLE_EQ(lineAdvance(b), c.advance) << c.block.dump();
    EXPECT_DOUBLE_EQ(b["lines"][0]["x"].get<double>(), c.x) << c.block.dump();
  }
  // Each baseline is 29 below the one before: 24 for size 20, plus the leading of 5.
  json two = boundsOf(mono({"a", "b", "c"}, {{"leading", 5}}));
  EXPECT_EQ(two["lines"][1]["baseline"], 29.0);
  EXPECT_EQ(two["lines"][2]["baseline"], 58.0);
}

// A non-zero kerning switches the font's own kerning off ("AV" is kerned in DejaVu Sans).
TEST(TextBounds, KerningSwitch) {
  auto sans = [](std::string text, double kerning) {
    return boundsOf({{"font", "DejaVuSans"}, {"size", 20}, {"lines", {text}}, {"alignment", "left"}, {"kerning", kerning}});
  };
  // Each letter is measured alone, so no pair kerning can enter the sum that "AV" is compared
  // with.
  const double a = lineAdvance(sans("A", 0)), v = lineAdvance(sans("V", 0));
  // Kerning 1 adds 0.002 em to the pair, 0.04 at size 20. With that taken off, the bare sum of the
  // two letters must remain, which shows that the font's own pair kerning is off.
  EXPECT_NEAR(lineAdvance(sans("AV", 1)) - 0.002 * 20, a + v, 1e-9);
  EXPECT_LT(lineAdvance(sans("AV", 0)), a + v);
}

TEST(TextBounds, BaselineModesScaleAndShift) {
  // 17.49 is 30 × 0.583, the size that raised or lowered text of size 30 is drawn at, so this
  // block is the reference for the others.
  json normal = boundsOf(mono({"Hg"}, {{"size", 17.49}}));
  json sup = boundsOf(mono({"Hg"}, {{"size", 30}, {"baseline", "superscript"}}));
  json sub = boundsOf(mono({"Hg"}, {{"size", 30}, {"baseline", "subscript"}}));
  // An unknown baseline mode is still drawn at the reduced size but is not moved up or down.
  json bogus = boundsOf(mono({"Hg"}, {{"size", 30}, {"baseline", "bogus"}}));
  for (const char* k : {"minX", "maxX"}) {
    EXPECT_NEAR(sup[k].get<double>(), normal[k].get<double>(), 1e-9);
    EXPECT_NEAR(sub[k].get<double>(), normal[k].get<double>(), 1e-9);
  }
  // The shift is a third of the full size, 30 / 3 = 10. Y grows downward, so superscript subtracts
  // it and subscript adds it.
  for (const char* k : {"minY", "maxY"}) {
    EXPECT_NEAR(sup[k].get<double>(), normal[k].get<double>() - 10, 1e-9);
    EXPECT_NEAR(sub[k].get<double>(), normal[k].get<double>() + 10, 1e-9);
    EXPECT_NEAR(bogus[k].get<double>(), normal[k].get<double>(), 1e-9);
  }
  // A positive baselineShift raises the text, so minY gets smaller.
  json shifted = boundsOf(mono({"Hg"}, {{"size", 17.49}, {"baselineShift", 3}}));
  EXPECT_NEAR(shifted["minY"].get<double>(), normal["minY"].get<double>() - 3, 1e-9);
}

TEST(TextBounds, CapsRuns) {
  // The two escaped bytes are the UTF-8 form of ß. Lower-case letters become capitals at 0.7 of
  // the size, while capitals and digits keep the full size. Neighbours with the same scale share a
  // run, as "B1" does.
  auto runs = caseRuns("aB1\xc3\x9f", std::string("smallCaps"));
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0], (std::pair<std::string, double>{"A", 0.7}));
  EXPECT_EQ(runs[1], (std::pair<std::string, double>{"B1", 1.0}));
  EXPECT_EQ(runs[2], (std::pair<std::string, double>{"SS", 0.7}));
  // The literal is split before the "e" because a hex escape takes in every hex digit that
  // follows, and "e" is one.
  EXPECT_EQ(caseRuns("stra\xc3\x9f" "e", std::string("allCaps")).at(0).first, "STRASSE");
  EXPECT_EQ(caseRuns("abc", std::string("other")).at(0).first, "abc");
  EXPECT_EQ(caseRuns("abc", std::nullopt).at(0).second, 1.0);
  // Small caps at size 20 must measure like real capitals at 20 × 0.7 = 14.
  json small = boundsOf({{"font", "DejaVuSans"}, {"size", 20}, {"lines", {"ab"}}, {"alignment", "left"}, {"caps", "smallCaps"}});
  json caps = boundsOf({{"font", "DejaVuSans"}, {"size", 14}, {"lines", {"AB"}}, {"alignment", "left"}});
  EXPECT_NEAR(lineAdvance(small), lineAdvance(caps), 1e-9);
}

TEST(TextBounds, StrokeBackgroundAndShadow) {
  json ink = boundsOf(mono({"Ho"}));
  // Expects the box to reach `d` further than the plain ink on all four sides; a `d` and tolerance
  // of 0 demand the very same box.
  auto grownBy = [&](const json& b, double d, double tol) {
    EXPECT_NEAR(b["minX"].get<double>(), ink["minX"].get<double>() - d, tol);
    EXPECT_NEAR(b["maxX"].get<double>(), ink["maxX"].get<double>() + d, tol);
    EXPECT_NEAR(b["minY"].get<double>(), ink["minY"].get<double>() - d, tol);
    EXPECT_NEAR(b["maxY"].get<double>(), ink["maxY"].get<double>() + d, tol);
  };
  // The ink grows by the whole stroke width on each side, not by half of it.
  grownBy(boundsOf(mono({"Ho"}, {{"strokeWidth", 4}, {"strokeJoin", "round"}})), 4, 0.01);
  // A negative stroke width changes nothing.
  grownBy(boundsOf(mono({"Ho"}, {{"strokeWidth", -4}})), 0, 0);
  // A background of size 1 still grows the box by 2, while size 10 grows it by 10.
  grownBy(boundsOf(mono({"Ho"}, {{"background", {{"size", 1}}}})), 2, 1e-9);
  grownBy(boundsOf(mono({"Ho"}, {{"background", {{"size", 10}}}})), 10, 1e-9);

  // The box covers both the ink and its shadow, so a shadow moved right by 5 pushes out maxX
  // alone. Angle 90 points right and angle 0 points up.
  json right = boundsOf(mono({"Ho"}, {{"shadow", {{"angle", 90}, {"distance", 5}, {"size", 0}, {"blur", 0}}}}));
  EXPECT_NEAR(right["maxX"].get<double>(), ink["maxX"].get<double>() + 5, 1e-9);
  EXPECT_NEAR(right["minX"].get<double>(), ink["minX"].get<double>(), 1e-9);
  EXPECT_NEAR(right["minY"].get<double>(), ink["minY"].get<double>(), 1e-9);
  json up = boundsOf(mono({"Ho"}, {{"shadow", {{"angle", 0}, {"distance", 5}, {"size", 0}, {"blur", 0}}}}));
  EXPECT_NEAR(up["minY"].get<double>(), ink["minY"].get<double>() - 5, 1e-9);
  EXPECT_NEAR(up["maxY"].get<double>(), ink["maxY"].get<double>(), 1e-9);
  // Blur 10 grows the shadow by 2 on every side.
  grownBy(boundsOf(mono({"Ho"}, {{"shadow", {{"angle", 0}, {"distance", 0}, {"size", 0}, {"blur", 10}}}})), 2, 1e-9);
  // A negative blur past the box's size leaves no shadow at all.
  grownBy(boundsOf(mono({"Ho"}, {{"shadow", {{"angle", 0}, {"distance", 50}, {"size", 0}, {"blur", -1000}}}})), 0, 0);

  // Faux bold grows the ink by size/75 on every side.
  json bold = boundsOf(mono({"H"}, {{"fauxBold", true}}));
  // The bold block holds only an "H", so it needs its own reference instead of the "Ho" above.
  json plain = boundsOf(mono({"H"}));
  EXPECT_NEAR(bold["minX"].get<double>(), plain["minX"].get<double>() - 20.0 / 75, 1e-9);
  EXPECT_NEAR(bold["minY"].get<double>(), plain["minY"].get<double>() - 20.0 / 75, 1e-9);
}

TEST(TextBounds, UnderlineUsesThePostTable) {
  json plain = boundsOf(mono({"abc"}));
  json under = boundsOf(mono({"abc"}, {{"underline", true}}));
  // Underline from y = -p (0.390625) down to -(p - t) (1.26953125) below the baseline, to the
  // line's advance.
  EXPECT_DOUBLE_EQ(under["maxY"].get<double>(), (40.0 + 90.0) / 2048 * 20);
  // The underline runs to the full advance, 36.123046875, and so sets the right edge.
  EXPECT_DOUBLE_EQ(under["maxX"].get<double>(), 3 * kMono20);
  EXPECT_DOUBLE_EQ(under["minX"].get<double>(), plain["minX"].get<double>());
  EXPECT_DOUBLE_EQ(under["minY"].get<double>(), plain["minY"].get<double>());
}

TEST(TextBounds, EmptyBlocks) {
  // Covers a block with no lines and one whose lines hold nothing or only spaces; asking for an
  // underline must not give either of them any ink.
  for (const std::vector<std::string>& lines : {std::vector<std::string>{}, std::vector<std::string>{"", "  "}}) {
    json b = boundsOf(mono(lines, {{"underline", true}}));
    EXPECT_EQ(b["empty"], true);
    for (const char* k : {"minX", "maxX", "minY", "maxY"}) {
      // Comparing with 0 would also accept 0.0, so the integer type is checked separately.
      EXPECT_TRUE(b[k].is_number_integer());
      EXPECT_EQ(b[k], 0);
    }
    EXPECT_EQ(b["lines"].size(), lines.size());
  }
  // Spaces leave no ink but still advance: two of them give 24.08203125.
  json b = boundsOf(mono({"", "  "}));
  EXPECT_EQ(lineAdvance(b, 0), 0);
  EXPECT_DOUBLE_EQ(lineAdvance(b, 1), 2 * kMono20);
}

TEST(TextBoundsCommand, ResultsAndErrors) {
  auto r = run({"text-bounds", "--spec", "[]"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(json::parse(r.out), json::parse(R"({"blocks":[]})"));

  // A null option counts as one left out, so the advance is that of plain "abc".
  r = run({"text-bounds", "--spec", json::array({mono({"abc"}, {{"tracking", nullptr}})}).dump()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_DOUBLE_EQ(json::parse(r.out)["blocks"][0]["lines"][0]["advance"].get<double>(), 3 * kMono20);

  struct Case {
    std::string spec;
    int status;
    std::string code, message;
  };
  // Usage errors start with this text and must add some detail after it.
  const std::string prefix = "--spec must be a JSON array of text blocks: ";
  // Bad input exits with 2; a missing font or a failed layout exits with 1. Fonts are looked up by
  // PostScript name, so the family name "DejaVu Sans" is not found, and a missing font is an error
  // even when its line is empty. In the last case size and leading are each finite, but their sum
  // is beyond the range of a double.
  const Case cases[] = {
      {R"([{"font":"DejaVu Sans","size":20,"lines":["x"],"alignment":"left"}])", 1, "FONT_NOT_FOUND",
       "font not installed: DejaVu Sans"},
      {R"([{"font":"NoSuchFont","size":20,"lines":[""],"alignment":"left"}])", 1, "FONT_NOT_FOUND",
       "font not installed: NoSuchFont"},
      {R"({"font":"DejaVuSans"})", 2, "USAGE", prefix},
      {R"([{"font":"DejaVuSans","size":"30","lines":["x"],"alignment":"left"}])", 2, "USAGE", prefix},
      {R"([{"font":"DejaVuSans","size":30,"lines":["x"]}])", 2, "USAGE", prefix},
      {R"([{"font":"DejaVuSans","size":30,"lines":[1],"alignment":"left"}])", 2, "USAGE", prefix},
      {R"([{"font":"DejaVuSans","size":30,"lines":["x"],"alignment":"left","underline":1}])", 2, "USAGE", prefix},
      {R"([{"font":"DejaVuSans","size":30,"lines":["x"],"alignment":"left","shadow":{"angle":1}}])", 2, "USAGE", prefix},
      {R"([{"font":"DejaVuSans","size":0,"lines":["x"],"alignment":"left"}])", 2, "USAGE", prefix},
      {R"([{"font":"DejaVuSans","size":20,"lines":["a\tb"],"alignment":"left","tabWidth":0}])", 2, "USAGE", prefix},
      {R"([{"font":"DejaVuSans","size":20,"lines":["x"],"alignment":"left"}] trailing)", 2, "USAGE", prefix},
      {R"([{"font":"DejaVuSans","size":1e308,"lines":["x","x"],"alignment":"left","leading":1.7e308}])", 1, "INTERNAL", ""},
  };
  for (const auto& c : cases) {
    auto res = run({"text-bounds", "--spec", c.spec});
    EXPECT_EQ(res.status, c.status) << c.spec << res.err;
    EXPECT_EQ(res.out, "") << c.spec;
    // Parsing the whole of stderr also proves that nothing but the JSON error was written there.
    json e = json::parse(res.err)["error"];
    EXPECT_EQ(e["code"], c.code) << c.spec;
    // Only the start of the message is compared, so an empty expected message matches any text.
    EXPECT_EQ(e["message"].get<std::string>().substr(0, c.message.size()), c.message) << c.spec;
    if (c.code == "USAGE") {
      EXPECT_GT(e["message"].get<std::string>().size(), prefix.size());
    }
  }
}

TEST(FontsCommand, SortedUniqueAndEveryFontLaysOut) {
  auto r = run({"fonts"});
  ASSERT_EQ(r.status, 0);
  json fonts = json::parse(r.out)["fonts"];
  ASSERT_GT(fonts.size(), 3u);
  std::vector<std::string> names;
  json blocks = json::array();
  for (const auto& f : fonts) {
    names.push_back(f["postScriptName"]);
    EXPECT_NE(names.back().front(), '.');
    for (const char* k : {"family", "style", "displayName"}) EXPECT_TRUE(f[k].is_string());
    blocks.push_back({{"font", names.back()}, {"size", 12}, {"lines", {"Ag"}}, {"alignment", "left"}});
  }
  // Strictly less, so this proves both the byte order and that no name occurs twice.
  for (size_t i = 1; i < names.size(); ++i) EXPECT_LT(names[i - 1], names[i]);
  // A missing name gives names.size(). The chain of comparisons below ends by requiring the last
  // position to be under that, so all four fonts must be present.
  auto pos = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(pos("DejaVuSans"), pos("DejaVuSans-Bold"));
  EXPECT_LT(pos("DejaVuSans-Bold"), pos("DejaVuSansCondensed"));
  EXPECT_LT(pos("DejaVuSansCondensed"), pos("DejaVuSansMono"));
  EXPECT_LT(pos("DejaVuSansMono"), static_cast<long>(names.size()));
  // Every listed font opens and lays out. What it draws is the font's own business (a symbol or
  // math font may map letters to empty glyphs), so only what holds for every font is checked.
  auto all = run({"text-bounds", "--spec", blocks.dump()});
  ASSERT_EQ(all.status, 0) << all.err;
  const json laid = json::parse(all.out);
  // Results are matched to names by index below, so the counts must agree first.
  ASSERT_EQ(laid["blocks"].size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const json& b = laid["blocks"][i];
    const double advance = b["lines"][0]["advance"].get<double>();
    EXPECT_TRUE(std::isfinite(advance) && advance >= 0) << names[i];
    if (b["empty"] == false) {
      EXPECT_LE(b["minX"].get<double>(), b["maxX"].get<double>()) << names[i];
    }
    // The fonts the tests install (DejaVu, the URW base 35 in OpenType and Type 1) all have ink.
    if (names[i].rfind("DejaVu", 0) == 0 || names[i].rfind("Nimbus", 0) == 0) {
      EXPECT_EQ(b["empty"], false) << names[i];
    }
  }
}

// Figures a layout engine gives for these fonts (HarfBuzz on the OpenType files, right to left
// for Arabic, Droid Sans Fallback for the ideographs DejaVu lacks).
TEST(TextBoundsCommand, MeasuresAsALayoutEngine) {
  struct Case {
    std::string font, text;
    double advance, tolerance;
  };
  // Hello is 2274 units in a font of 1000 units per em, so 2274 × 48 / 1000 = 109.152. The two
  // ideographs take one em each, 2 × 48 = 96.
  const Case cases[] = {
      {"NimbusSans-Regular", "Hello", 2274 * 0.048, 1e-9},
      {"DejaVuSans", "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645", 253.20, 0.005},
      {"DejaVuSans", "\u0644\u0627", 27.375, 1e-9},
      {"DejaVuSans", "\u6f22\u5b57", 96.0, 1e-9},
  };
  for (const auto& c : cases) {
    // The text is pasted into the JSON unescaped, so a case must not contain quotes or
    // backslashes.
    const std::string spec =
        R"([{"font":")" + c.font + R"(","size":48,"lines":[")" + c.text + R"("],"alignment":"left"}])";
    auto r = run({"text-bounds", "--spec", spec});
    ASSERT_EQ(r.status, 0) << r.err;
    const json b = json::parse(r.out)["blocks"][0];
    EXPECT_NEAR(b["lines"][0]["advance"].get<double>(), c.advance, c.tolerance) << c.font << " " << c.text;
    EXPECT_EQ(b["empty"], false) << c.text;
    // Blank or collapsed glyphs would not reach a height of 10 at size 48.
    EXPECT_GT(b["maxY"].get<double>() - b["minY"].get<double>(), 10) << c.text;
  }
  // A line mixing Latin, Arabic and digits measures as the sum of its runs; the digits inside
  // Arabic keep their own left-to-right shapes.
  auto advanceOf = [](const std::string& text) {
    return lineAdvance(boundsOf({{"font", "DejaVuSans"}, {"size", 48}, {"lines", {text}}, {"alignment", "left"}}));
  };
  const std::string word = "\u0645\u0631\u062d\u0628\u0627";
  EXPECT_NEAR(advanceOf(word + " 123 abc"), advanceOf(word) + advanceOf(" 123 abc"), 1e-9);
  EXPECT_GT(advanceOf("\u05e9\u05dc\u05d5\u05dd"), 0);
}

namespace {
// The library caches used in-process (fonts, cairo, fontconfig) are freed at the end so leak
// checks are clean.
struct ReleaseCaches : ::testing::Environment {
  // Runs once, after all tests have finished, so no test loses a cached font while using it.
  void TearDown() override {
    releaseFontCache();
    tovrin::image::releaseDrawingCaches();
    tovrin::text::releaseFontCaches();
  }
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object, so it must not be deleted here.
const auto* const kRelease = ::testing::AddGlobalTestEnvironment(new ReleaseCaches);
}  // namespace
