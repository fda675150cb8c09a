#pragma once
// The fonts and text-bounds commands: installed fonts, and the rectangles text blocks cover.
#include "cli.h"
#include "text/text.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovrin::frame {

struct ShadowSpec {
  double angle = 0, distance = 0, size = 0, blur = 0;
};
struct BackgroundSpec {
  double size = 0;
};

struct TextBlock {
  std::string font;
  double size = 0;
  std::vector<std::string> lines;
  std::string alignment;
  double tracking = 0, kerning = 0, leading = 0, baselineShift = 0;
  double tabWidth = 400;
  std::optional<std::string> caps;
  std::optional<std::string> baseline;
  bool underline = false, fauxBold = false, fauxItalic = false;
  double strokeWidth = 0;
  std::optional<std::string> strokeJoin;
  std::optional<ShadowSpec> shadow;
  std::optional<BackgroundSpec> background;
};

// tan 10 degrees: the slant of faux italics.
extern const double fauxItalicShear;

// Decodes the --spec text. Throws HelperError (USAGE) with the decoder's description.
std::vector<TextBlock> decodeTextBlocks(const std::string& spec);

std::vector<std::pair<std::string, double>> caseRuns(const std::string& text, const std::optional<std::string>& caps);
text::LineJoin lineJoin(const std::optional<std::string>& name);

struct LaidLine {
  text::Path path;
  double advance = 0;
};
// Throws text::FontNotFound.
LaidLine layLine(const std::string& line, const TextBlock& block);
json::Value blockBounds(const TextBlock& block);

json::Value installedFontsJson();
// Drops the fonts opened by text-bounds.
void releaseFontCache();
void runFonts();
void runTextBounds(const std::vector<std::string>& args);

}  // namespace tovrin::frame
