/*
 * Lists the installed outline fonts through fontconfig and keeps one file for each PostScript
 * name. A query goes through listFonts(), which copies what fontconfig returns into FontInfo
 * values, and preferred() then decides between files of the same name. Initialisation comes first
 * and its result is shared by the whole process. On release, the registered hooks run before
 * fontconfig is shut down, so that caches elsewhere can free what they got from it.
 */
#include "text/fontList.h"

#include <algorithm>
#include <functional>
#include <mutex>

namespace tovrin::text {
namespace {

std::once_flag fcOnce;
// Written once inside the call_once. After a failed start, later calls see false and throw again
// without another try.
bool fcReady = false;

std::vector<std::function<void()>>& releaseHooks() {
  static std::vector<std::function<void()>> hooks;
  return hooks;
}

}  // namespace

namespace detail {

void beforeFontconfigRelease(std::function<void()> hook) { releaseHooks().push_back(std::move(hook)); }

void ensureFontconfig() {
  std::call_once(fcOnce, [] { fcReady = FcInit() == FcTrue; });
  if (!fcReady) throw TextError("fontconfig could not be initialised");
}

// Takes the first value of a property, or an empty string. The text belongs to the pattern, so it
// is copied before the pattern can go away.
std::string firstString(FcPattern* p, const char* object) {
  FcChar8* s = nullptr;
  if (FcPatternGetString(p, object, 0, &s) == FcResultMatch && s) return reinterpret_cast<const char*>(s);
  return "";
}

namespace {

FontInfo infoOf(FcPattern* p) {
  FontInfo f;
  f.postScriptName = firstString(p, FC_POSTSCRIPT_NAME);
  f.family = firstString(p, FC_FAMILY);
  f.style = firstString(p, FC_STYLE);
  f.fullName = firstString(p, FC_FULLNAME);
  // Without a full name one is built: family "Foo" and style "Bold" give "Foo Bold", and an empty
  // style gives "Foo".
  if (f.fullName.empty()) f.fullName = f.style.empty() ? f.family : f.family + " " + f.style;
  f.file = firstString(p, FC_FILE);
  f.format = firstString(p, FC_FONTFORMAT);
  int index = 0;
  if (FcPatternGetInteger(p, FC_INDEX, 0, &index) == FcResultMatch) f.index = index;
  return f;
}

}  // namespace

std::vector<FontInfo> listFonts(FcPattern* pattern) {
  // The returned patterns carry just the properties named here. A field added to infoOf() needs
  // its property in this list too.
  FcObjectSet* os = FcObjectSetBuild(FC_POSTSCRIPT_NAME, FC_FAMILY, FC_STYLE, FC_FULLNAME, FC_FILE, FC_INDEX,
                                     FC_FONTFORMAT, static_cast<char*>(nullptr));
  FcFontSet* set = FcFontList(nullptr, pattern, os);
  FcObjectSetDestroy(os);
  std::vector<FontInfo> out;
  if (!set) return out;
  for (int i = 0; i < set->nfont; ++i) {
    FontInfo f = infoOf(set->fonts[i]);
    if (f.postScriptName.empty()) continue;
    out.push_back(std::move(f));
  }
  FcFontSetDestroy(set);
  return out;
}

namespace {

int formatRank(const FontInfo& f) { return f.format == "TrueType" || f.format == "CFF" ? 0 : 1; }

}  // namespace

// The file and index comparisons break ties, so sorting gives the same order whatever order
// fontconfig lists the files in.
bool preferred(const FontInfo& a, const FontInfo& b) {
  if (formatRank(a) != formatRank(b)) return formatRank(a) < formatRank(b);
  if (a.file != b.file) return a.file < b.file;
  return a.index < b.index;
}

}  // namespace detail

std::vector<FontInfo> installedFonts() {
  detail::ensureFontconfig();
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
  std::vector<FontInfo> fonts = detail::listFonts(pattern);
  FcPatternDestroy(pattern);
  std::sort(fonts.begin(), fonts.end(), [](const FontInfo& a, const FontInfo& b) {
    if (a.postScriptName != b.postScriptName) return a.postScriptName < b.postScriptName;
    return detail::preferred(a, b);
  });
  // std::unique keeps the first of neighbouring equals, so it depends on the sort above: with
  // Foo.otf (CFF) and Foo.pfb (Type 1) under one name, Foo.otf sorts first and stays.
  fonts.erase(std::unique(fonts.begin(), fonts.end(),
                          [](const FontInfo& a, const FontInfo& b) { return a.postScriptName == b.postScriptName; }),
              fonts.end());
  return fonts;
}

void releaseFontCaches() {
  for (auto& hook : releaseHooks()) hook();
  FcFini();
}

}  // namespace tovrin::text
