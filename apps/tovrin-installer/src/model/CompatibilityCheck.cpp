/*
 * Decides whether this machine can take the install by producing one result each for the system
 * version, the release payload, the plugin installer and Premiere Pro. File lookups go through one
 * file system object, either supplied or the checker's own, and nothing found is kept between
 * calls. The Premiere check takes its minimum from release.json, collects versions from the
 * installed bundles and compares them as runs of digits and characters.
 */
#include "CompatibilityCheck.h"

#include <nlohmann/json.hpp>

#include "desktop/bundle.h"
#include "files/files.h"

#include <QStringList>

#include <set>

namespace tovrin::installer {

const char* const kPluginInstallerAgentPath =
    "/Library/Application Support/Adobe/Adobe Desktop Common/RemoteComponents/UPI/"
    "UnifiedPluginInstallerAgent/UnifiedPluginInstallerAgent.app/Contents/MacOS/"
    "UnifiedPluginInstallerAgent";

const std::vector<std::string>& payloadPaths() {
  static const std::vector<std::string> paths = {
      "dist-runtime/bin/node",        "dist-runtime/tovrin-mcp.js",
      "dist-runtime/tovrin-daemon.js", "dist-runtime/com.tovrin.premiere.ccx",
      "scripts/install.mjs",          "scripts/uninstall.mjs",
      "release.json",
  };
  return paths;
}

std::optional<ReleaseMetadata> ReleaseMetadata::decode(const std::string& text) {
  // The false argument turns off exceptions, so malformed text gives a discarded value and ends as
  // nullopt instead of a throw.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto it = j.find("minimumPremiereVersion");
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return ReleaseMetadata{it->get<std::string>()};
}

// Walks both strings in step with separate indexes, since equal numbers can have different
// lengths. "25.10" against "25.9": 25 and the dot match, then 10 is a longer run than 9, so the
// result is 1.
int compareVersions(const std::string& a, const std::string& b) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && isDigit(a[ie])) ++ie;
      while (je < b.size() && isDigit(b[je])) ++je;
      // By value without overflow: drop leading zeros, then the longer run is larger.
      std::size_t is = i, js = j;
      while (is + 1 < ie && a[is] == '0') ++is;
      while (js + 1 < je && b[js] == '0') ++js;
      if (ie - is != je - js) return (ie - is) < (je - js) ? -1 : 1;
      // Runs of equal length without leading zeros sort the same as text and as numbers, so no
      // conversion is needed.
      if (int c = a.compare(is, ie - is, b, js, je - js); c != 0) return c < 0 ? -1 : 1;
      i = ie;
      j = je;
      continue;
    }
    // Compared as unsigned bytes so that the order of non-ASCII text does not depend on whether
    // char is signed. A digit facing a non-digit also ends up here.
    const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  // Everything up to the shorter end matched, so the string with text left is larger: "25.0" ranks
  // above "25".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

namespace {

const QString kPayloadTitle = QStringLiteral("Tovrin installation files");
const QString kPayloadMissing =
    QStringLiteral("This installer is incomplete. Download a complete Tovrin release.");

CompatibilityCheck payloadFailure() {
  return {QStringLiteral("payload"), kPayloadTitle, kPayloadMissing,
          CompatibilityCheck::Level::failed, true};
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
bool hasAppExtension(const std::string& name) {
  // The extension after the last dot; "X.app" and not a bare ".app".
  auto dot = name.rfind('.');
  // The test is case-sensitive, and a name without a dot is rejected before the substring is
  // taken.
  return dot != std::string::npos && dot > 0 && name.substr(dot + 1) == "app";
}

}  // namespace

// fs_ is chosen from options_ and systemFs_, so both must stay declared before it in the class. A
// file system passed in is not owned and must outlive the checker.
CompatibilityChecker::CompatibilityChecker(Options options)
    : options_(std::move(options)), fs_(options_.fileSystem ? *options_.fileSystem : systemFs_) {
  if (options_.homeDirectory.empty()) options_.homeDirectory = files::homeDir();
}

std::vector<CompatibilityCheck> CompatibilityChecker::checks() {
  return {systemCheck(), payloadCheck(), pluginInstallerCheck(), premiereCheck()};
}

CompatibilityCheck CompatibilityChecker::systemCheck() const {
  CompatibilityCheck c{QStringLiteral("macos"), QStringLiteral("macOS 14 or newer"), {},
                       CompatibilityCheck::Level::passed, true};
  if (options_.systemMajorVersion < kMinimumSystemMajorVersion) {
    c.detail = QStringLiteral("Tovrin requires macOS 14 or newer.");
    c.level = CompatibilityCheck::Level::failed;
  } else {
    c.detail = QStringLiteral("This Mac is supported.");
  }
  return c;
}

CompatibilityCheck CompatibilityChecker::payloadCheck() const {
  auto release = options_.bundle.releaseFolder();
  if (!release) return payloadFailure();
  // One missing entry fails the whole payload; the result does not say which.
  for (const auto& p : payloadPaths())
    if (!fs_.exists(*release + "/" + p)) return payloadFailure();
  return {QStringLiteral("payload"), kPayloadTitle,
          QStringLiteral("The complete runtime is included."), CompatibilityCheck::Level::passed,
          true};
}

CompatibilityCheck CompatibilityChecker::pluginInstallerCheck() const {
  const bool present = fs_.isExecutableFile(kPluginInstallerAgentPath);
  return {QStringLiteral("upia"), QStringLiteral("Adobe plugin installer"),
          present ? QStringLiteral("Adobe's official plugin installer is available.")
                  : QStringLiteral("Install or update Adobe Creative Cloud Desktop first."),
          present ? CompatibilityCheck::Level::passed : CompatibilityCheck::Level::failed, true};
}

std::vector<std::string> CompatibilityChecker::premiereInstallations() const {
  std::vector<std::string> found;
  std::string home = options_.homeDirectory;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  const std::string prefix = "Adobe Premiere Pro";
  std::set<std::string> places;
  // Two paths with the same place count as one installation, and the path met first is the one
  // kept.
  auto add = [&](const std::string& path) {
    if (places.insert(fs_.place(path)).second) found.push_back(path);
  };
  // A bundle may sit directly in the folder or one level down, as in "Adobe Premiere Pro
  // 2025/Adobe Premiere Pro 2025.app". Nothing deeper is searched, and a folder that cannot be
  // listed is skipped.
  for (const std::string& folder : {std::string("/Applications"), home + "/Applications"}) {
    auto entries = fs_.list(folder, true);
    if (!entries) continue;
    for (const auto& name : *entries) {
      if (!startsWith(name, prefix)) continue;
      const std::string path = folder + "/" + name;
      if (hasAppExtension(name)) {
        add(path);
        continue;
      }
      auto inner = fs_.list(path, true);
      if (!inner) continue;
      for (const auto& innerName : *inner)
        if (startsWith(innerName, prefix) && hasAppExtension(innerName))
          add(path + "/" + innerName);
    }
  }
  return found;
}

QString CompatibilityChecker::shownVersion(const std::string& version) {
  const QString text = QString::fromStdString(version).simplified();
  if (text.size() <= kShownVersionLength) return text;
  // Whole characters: a surrogate pair is never cut in two.
  int cut = kShownVersionLength;
  // With a limit of 32, the last unit kept is at index 31. If it opens a surrogate pair, the cut
  // moves to 31 and the whole pair is dropped.
  if (text.at(cut - 1).isHighSurrogate()) --cut;
  return text.left(cut) + QChar(0x2026);
}

CompatibilityCheck CompatibilityChecker::premiereCheck() const {
  auto release = options_.bundle.releaseFolder();
  // The minimum version is settled before any installation is looked for, so an unusable release
  // is reported as a payload failure even on a machine without Premiere Pro.
  if (!release) return payloadFailure();
  auto text = fs_.read(*release + "/release.json");
  if (!text) return payloadFailure();
  auto metadata = ReleaseMetadata::decode(*text);
  if (!metadata) return payloadFailure();
  const std::string& minimum = metadata->minimumPremiereVersion;

  auto installations = premiereInstallations();
  // Having no Premiere Pro at all is only a warning and is not required, unlike an installed
  // version that is too old or unknown.
  if (installations.empty())
    return {QStringLiteral("premiere"), QStringLiteral("Adobe Premiere Pro"),
            QStringLiteral("Premiere Pro was not found. You can install it before opening Tovrin."),
            CompatibilityCheck::Level::warning, false};

  std::vector<std::string> versions;
  for (const auto& app : installations) {
    auto plist = fs_.read(app + "/Contents/Info.plist");
    // An installation whose property list cannot be read or parsed still counts as found, but adds
    // no version.
    if (!plist) continue;
    auto strings = desktop::parsePlistStrings(*plist);
    if (!strings) continue;
    for (const auto& [key, value] : *strings)
      if (key == "CFBundleShortVersionString") {
        // An empty version states nothing: the installation's version is not known.
        if (!QString::fromStdString(value).trimmed().isEmpty()) versions.push_back(value);
        break;
      }
  }
  const QString title = QStringLiteral("Adobe Premiere Pro %1 or newer").arg(QString::fromStdString(minimum));
  // One new enough installation is sufficient: with minimum 25.0, finding 24.0 and 25.1 passes on
  // the second.
  for (const auto& v : versions)
    if (compareVersions(v, minimum) >= 0)
      return {QStringLiteral("premiere"), title,
              QStringLiteral("A supported Premiere Pro installation was found."),
              CompatibilityCheck::Level::passed, true};

  QString finding;
  // Installations exist here but none gave a version, so support cannot be shown and the required
  // check fails.
  if (versions.empty()) {
    finding = QStringLiteral("The installed Premiere Pro version could not be verified.");
  } else {
    QStringList list;
    // Only the displayed text is shortened; the comparison above used the full version strings.
    for (const auto& v : versions) list << shownVersion(v);
    finding = QStringLiteral("Found ") + list.join(QStringLiteral(", ")) + QStringLiteral(".");
  }
  return {QStringLiteral("premiere"), title,
          QStringLiteral("Tovrin requires Premiere Pro ") + QString::fromStdString(minimum) +
              QStringLiteral(" or newer. ") + finding +
              QStringLiteral(" Update Premiere Pro before installing Tovrin."),
          CompatibilityCheck::Level::failed, true};
}

}  // namespace tovrin::installer
