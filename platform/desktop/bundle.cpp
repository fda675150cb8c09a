/*
 * Finds application bundles on disk and reads their identity from Contents/Info.plist.
 * findApplication lists the .app entries of each folder and hands them to readBundle, which runs
 * the manifest through PlistReader and picks out three string values. The reader is a single
 * forward pass over the text with one shared position, and a syntax error it meets ends the parse
 * with no result instead of a partial one.
 */
#include "desktop/bundle.h"

#include "files/files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace tovrin::desktop {
namespace fs = std::filesystem;

namespace {

// A manifest larger than this is not one.
constexpr long long kMaxManifest = 1 << 20;

// A small reader for the XML of property lists: elements, text, entities, comments, CDATA,
// processing instructions and a doctype. Enough to walk a plist; not a general XML parser.
class PlistReader {
 public:
  // Only a reference is kept, so the text must outlive the reader.
  explicit PlistReader(const std::string& s) : s_(s) {}

  // Collects the string entries of the top dictionary in file order, duplicates included. For
  // <key>A</key><string>x</string><key>B</key><integer>1</integer> the result holds only (A, x).
  // Reading stops at the closing dict tag; what follows is not looked at.
  std::optional<std::vector<std::pair<std::string, std::string>>> read() {
    skipMisc();
    std::string name;
    bool selfClosing = false;
    if (!startTag(name, selfClosing) || name != "plist" || selfClosing) return std::nullopt;
    skipMisc();
    if (!startTag(name, selfClosing) || name != "dict") return std::nullopt;
    std::vector<std::pair<std::string, std::string>> out;
    // A self-closed <dict/> is a valid, empty list, unlike a self-closed plist, which has no
    // dictionary at all.
    if (selfClosing) return out;
    for (;;) {
      skipMisc();
      if (atEndTag()) {
        std::string end;
        if (!endTag(end) || end != "dict") return std::nullopt;
        return out;
      }
      if (!startTag(name, selfClosing) || name != "key") return std::nullopt;
      std::string key;
      if (!selfClosing && !textUntilEnd("key", key)) return std::nullopt;
      skipMisc();
      if (!startTag(name, selfClosing)) return std::nullopt;
      if (name == "string") {
        std::string value;
        if (!selfClosing && !textUntilEnd("string", value)) return std::nullopt;
        out.emplace_back(std::move(key), std::move(value));
      } else if (!selfClosing && !skipElement(name)) {
        return std::nullopt;
      }
    }
  }

 private:
  const std::string& s_;
  // Never goes past s_.size(); starts() relies on this, as compare throws for a start beyond the
  // end.
  size_t i_ = 0;

  bool starts(const char* p) const { return s_.compare(i_, std::char_traits<char>::length(p), p) == 0; }
  void skipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool skipPast(const char* end) {
    size_t p = s_.find(end, i_);
    // Moving to the end makes the next tag read fail, which is how skipMisc, having no result of
    // its own, lets an unclosed comment be noticed.
    if (p == std::string::npos) { i_ = s_.size(); return false; }
    i_ = p + std::char_traits<char>::length(end);
    return true;
  }
  // Whitespace, comments, processing instructions and the doctype.
  void skipMisc() {
    for (;;) {
      skipSpace();
      if (starts("<!--")) { if (!skipPast("-->")) return; }
      else if (starts("<?")) { if (!skipPast("?>")) return; }
      else if (starts("<!DOCTYPE")) { if (!skipPast(">")) return; }
      else return;
    }
  }
  bool atEndTag() const { return starts("</"); }
  static bool nameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':';
  }
  // Reads a start tag and leaves i_ just after its '>'. On failure i_ may already have moved, so
  // callers give up and do not try another reading.
  bool startTag(std::string& name, bool& selfClosing) {
    if (i_ >= s_.size() || s_[i_] != '<' || starts("</") || starts("<!")) return false;
    ++i_;
    name.clear();
    while (i_ < s_.size() && nameChar(s_[i_])) name.push_back(s_[i_++]);
    if (name.empty()) return false;
    // Attributes: skip, minding quoted values.
    while (i_ < s_.size() && s_[i_] != '>') {
      char c = s_[i_];
      // A '>' inside quotes does not end the tag, so the jump goes to the matching quote.
      if (c == '"' || c == '\'') {
        size_t p = s_.find(c, i_ + 1);
        if (p == std::string::npos) return false;
        i_ = p + 1;
      } else {
        ++i_;
      }
    }
    if (i_ >= s_.size()) return false;
    // For <string/> the character before '>' is the slash. In <a b="x/"> it is the closing quote,
    // so that tag still counts as open.
    selfClosing = s_[i_ - 1] == '/';
    ++i_;
    return true;
  }
  bool endTag(std::string& name) {
    if (!starts("</")) return false;
    i_ += 2;
    name.clear();
    while (i_ < s_.size() && nameChar(s_[i_])) name.push_back(s_[i_++]);
    skipSpace();
    if (i_ >= s_.size() || s_[i_] != '>') return false;
    ++i_;
    return true;
  }
  // Expects a code point that entity() has already checked. U+20AC takes the three-byte branch and
  // becomes E2 82 AC.
  static void appendUtf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) out.push_back(char(cp));
    else if (cp < 0x800) { out.push_back(char(0xC0 | (cp >> 6))); out.push_back(char(0x80 | (cp & 0x3F))); }
    else if (cp < 0x10000) {
      out.push_back(char(0xE0 | (cp >> 12)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (cp >> 18)));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  // Called with i_ on the '&' and leaves it after the ';'. The distance limit keeps a stray '&'
  // from pairing with a semicolon far away.
  bool entity(std::string& out) {
    size_t semi = s_.find(';', i_);
    if (semi == std::string::npos || semi - i_ > 12) return false;
    std::string name = s_.substr(i_ + 1, semi - i_ - 1);
    i_ = semi + 1;
    if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "amp") out += '&';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (name.size() > 1 && name[0] == '#') {
      bool hex = name[1] == 'x' || name[1] == 'X';
      // "&#x41;" arrives as name "#x41", leaving digits "41", read in base 16 as 65, the letter A.
      // "&#65;" skips only the '#' and gives the same.
      std::string digits = name.substr(hex ? 2 : 1);
      if (digits.empty()) return false;
      char* end = nullptr;
      unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
      // Refuses trailing non-digits, zero, surrogates and values past the Unicode range. An
      // overflowing number is caught too, since strtoul then returns its largest value.
      if (*end || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
      appendUtf8(out, cp);
    } else {
      return false;
    }
    return true;
  }
  // Text content up to `</name>`, with entities and CDATA; no child elements allowed.
  bool textUntilEnd(const char* name, std::string& out) {
    for (;;) {
      if (i_ >= s_.size()) return false;
      if (starts("<![CDATA[")) {
        size_t p = s_.find("]]>", i_ + 9);
        if (p == std::string::npos) return false;
        out.append(s_, i_ + 9, p - i_ - 9);
        i_ = p + 3;
      } else if (starts("<!--")) {
        if (!skipPast("-->")) return false;
      } else if (starts("</")) {
        std::string end;
        return endTag(end) && end == name;
      } else if (s_[i_] == '<') {
        return false;
      } else if (s_[i_] == '&') {
        if (!entity(out)) return false;
      } else {
        out.push_back(s_[i_++]);
      }
    }
  }
  // Skips the rest of an element whose start tag was read, children included.
  bool skipElement(const std::string& name, int depth = 0) {
    // Each nested level is one recursive call, so the cap stops a deeply nested manifest from
    // exhausting the stack.
    if (depth > 256) return false;
    for (;;) {
      if (i_ >= s_.size()) return false;
      if (starts("<![CDATA[")) { if (!skipPast("]]>")) return false; }
      else if (starts("<!--")) { if (!skipPast("-->")) return false; }
      else if (starts("</")) {
        std::string end;
        // The end tag must match the element opened at this level, so crossed tags such as
        // <a><b></a></b> fail.
        return endTag(end) && end == name;
      } else if (s_[i_] == '<') {
        std::string child;
        bool selfClosing = false;
        if (!startTag(child, selfClosing)) return false;
        if (!selfClosing && !skipElement(child, depth + 1)) return false;
      } else {
        ++i_;
      }
    }
  }
};

// The first of duplicate keys wins, and a missing key looks the same as an empty value.
std::string lookup(const std::vector<std::pair<std::string, std::string>>& kv, const char* key) {
  for (const auto& [k, v] : kv)
    if (k == key) return v;
  return {};
}

}  // namespace

std::string Bundle::executablePath() const {
  // Without this check the join would yield the MacOS folder itself as if it were a program.
  if (executableName.empty()) return {};
  return (fs::path(path) / "Contents" / "MacOS" / executableName).string();
}

std::string Bundle::resourcesPath() const {
  return (fs::path(path) / "Contents" / "Resources").string();
}

std::string Bundle::resource(const std::string& name) const {
  return (fs::path(resourcesPath()) / name).string();
}

std::optional<std::vector<std::pair<std::string, std::string>>> parsePlistStrings(
    const std::string& xml) {
  return PlistReader(xml).read();
}

// Fails only when the folder or a parsable manifest is lacking. Missing keys just leave their
// fields empty, so callers must check the ones they need. The reason goes to error when that is
// not null.
std::optional<Bundle> readBundle(const std::string& path, std::string* error) {
  auto fail = [&](std::string why) -> std::optional<Bundle> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return fail("not a folder: " + path);
  fs::path plist = fs::path(path) / "Contents" / "Info.plist";
  // A regular file only, read no further than the limit: a manifest that is a device or a pipe
  // would never end.
  const std::optional<std::string> read = files::readSmallRegularFile(plist.string(), kMaxManifest);
  if (!read) return fail(errno == EFBIG ? "Info.plist too large in " + path : "no Info.plist in " + path);
  const std::string& text = *read;
  auto kv = parsePlistStrings(text);
  if (!kv) return fail("Info.plist is not a property list: " + plist.string());
  Bundle b;
  b.path = path;
  b.identifier = lookup(*kv, "CFBundleIdentifier");
  b.shortVersion = lookup(*kv, "CFBundleShortVersionString");
  b.executableName = lookup(*kv, "CFBundleExecutable");
  // An executable name is a file name: never let it point elsewhere.
  if (b.executableName.find('/') != std::string::npos || b.executableName == "." ||
      b.executableName == "..")
    b.executableName.clear();
  return b;
}

// Walks up from the path itself, by text alone, to the nearest name ending in .app:
// "/Applications/A.app/Contents/MacOS/x" gives "/Applications/A.app". With nested bundles the
// inner one is returned.
std::string enclosingBundlePath(const std::string& path) {
  fs::path p(path);
  while (!p.empty()) {
    std::string name = p.filename().string();
    // The length test keeps a folder named just ".app" from counting.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0) return p.string();
    fs::path parent = p.parent_path();
    // The root is its own parent, so without this an absolute path outside any bundle would loop
    // forever.
    if (parent == p) break;
    p = parent;
  }
  return {};
}

// The order matters: findApplication searches the folders in turn, so a copy in /Applications is
// preferred to one under the home folder.
std::vector<std::string> applicationFolders() {
  std::vector<std::string> out{"/Applications"};
  if (const char* home = std::getenv("HOME"); home && *home)
    out.push_back((fs::path(home) / "Applications").string());
  return out;
}

std::optional<Bundle> findApplication(const std::string& identifier,
                                      const std::vector<std::string>& folders) {
  // An empty identifier would otherwise match the first bundle whose manifest has none.
  if (identifier.empty()) return std::nullopt;
  for (const auto& folder : folders) {
    std::error_code ec;
    std::vector<fs::path> entries;
    // The error_code forms do not throw for a missing or unreadable folder; it simply adds no
    // entries and the search moves on.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      entries.push_back(it->path());
    // Directory order is unspecified, so sorting makes the same bundle win each time when two
    // share an identifier.
    std::sort(entries.begin(), entries.end());
    for (const auto& e : entries) {
      if (e.extension() != ".app") continue;
      // A bundle that cannot be read is passed over without ending the search.
      if (auto b = readBundle(e.string()); b && b->identifier == identifier) return b;
    }
  }
  return std::nullopt;
}

}  // namespace tovrin::desktop
