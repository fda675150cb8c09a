#pragma once
// What the font list (fonts.cpp, fontconfig only) shares with the layout code (text.cpp). Kept
// apart so a program that only lists fonts loads fontconfig and nothing of the shaping stack.
#include "text/text.h"

#include <fontconfig/fontconfig.h>

#include <functional>
#include <string>
#include <vector>

namespace tovrin::text::detail {

// Initialises fontconfig once per process; throws TextError when it cannot.
void ensureFontconfig();
std::string firstString(FcPattern* p, const char* object);
// The fonts matching `pattern` that have a PostScript name.
std::vector<FontInfo> listFonts(FcPattern* pattern);
// Among files of one PostScript name: OpenType and TrueType before Type 1 (what a user's layout
// engine picks when both are installed), then by file and index so the choice is stable.
bool preferred(const FontInfo& a, const FontInfo& b);
// Runs `hook` in releaseFontCaches(), before fontconfig itself is released.
void beforeFontconfigRelease(std::function<void()> hook);

}  // namespace tovrin::text::detail
