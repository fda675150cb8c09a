#pragma once
// Lays out an installer bundle with its release folder for tests and benchmarks:
//
//   <folder>/Tovrin Installer.app/Contents/Info.plist          (CFBundleShortVersionString)
//   <folder>/Tovrin Installer.app/Contents/MacOS/
//   <folder>/Tovrin Installer.app/Contents/Resources/TovrinRelease/
//       dist-runtime/bin/node           the stand-in runtime (runs scripts with /bin/sh), or
//                                       a link to Debian's node
//       dist-runtime/tovrin-mcp.js, tovrin-daemon.js, com.tovrin.premiere.ccx   placeholders
//       scripts/install.mjs, scripts/uninstall.mjs   the stand-in script (script.sh), or the
//                                       real install-real.mjs for Debian's node
//       release.json                    {"minimumPremiereVersion":"25.0"}
//
// The scripts follow ./.scenario in the release folder (see script.sh); writeScenario() puts
// one there. Header only.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tovrin::test {

struct ReleaseOptions {
  std::string bundleName = "Tovrin Installer.app";
  std::string version = "1.2.3";
  bool resources = true;                 // false: no Contents/Resources at all
  std::vector<std::string> omit;         // payload paths left out ("scripts/install.mjs", ...)
  bool runtimeNotExecutable = false;     // the runtime without execute bits
  std::string realNode;                  // a node executable: link the runtime to it and use
                                         // install-real.mjs as the install script
  std::optional<std::string> releaseJson = std::string(R"({"minimumPremiereVersion":"25.0"})");
};

inline std::string standinReleaseFile(const std::string& name) {
  return std::string(TOVRIN_STANDIN_RELEASE_DIR) + "/" + name;
}

// Builds the bundle inside `folder`; returns the bundle's path.
inline std::string buildRelease(const std::filesystem::path& folder, const ReleaseOptions& o = {}) {
  namespace fs = std::filesystem;
  const fs::path bundle = folder / o.bundleName;
  fs::create_directories(bundle / "Contents" / "MacOS");
  std::ofstream(bundle / "Contents" / "Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
         "<key>CFBundleIdentifier</key><string>com.tovrin.installer</string>\n"
         "<key>CFBundleShortVersionString</key><string>" << o.version << "</string>\n"
         "</dict></plist>\n";
  if (!o.resources) return bundle.string();
  const fs::path release = bundle / "Contents" / "Resources" / "TovrinRelease";
  fs::create_directories(release / "dist-runtime" / "bin");
  fs::create_directories(release / "scripts");
  auto omitted = [&](const std::string& p) {
    for (const auto& x : o.omit)
      if (x == p) return true;
    return false;
  };
  auto copy = [&](const std::string& from, const std::string& to) {
    if (omitted(to)) return;
    fs::copy_file(standinReleaseFile(from), release / to, fs::copy_options::overwrite_existing);
  };
  if (!omitted("dist-runtime/bin/node")) {
    if (!o.realNode.empty()) {
      fs::create_symlink(o.realNode, release / "dist-runtime" / "bin" / "node");
    } else {
      copy("node", "dist-runtime/bin/node");
      fs::permissions(release / "dist-runtime" / "bin" / "node",
                      o.runtimeNotExecutable ? fs::perms(0644) : fs::perms(0755));
    }
  }
  for (const std::string p : {"dist-runtime/tovrin-mcp.js", "dist-runtime/tovrin-daemon.js",
                              "dist-runtime/com.tovrin.premiere.ccx"})
    if (!omitted(p)) std::ofstream(release / p) << "";
  copy(o.realNode.empty() ? "script.sh" : "install-real.mjs", "scripts/install.mjs");
  copy("script.sh", "scripts/uninstall.mjs");
  if (o.releaseJson && !omitted("release.json")) std::ofstream(release / "release.json") << *o.releaseJson;
  return bundle.string();
}

// The release folder of a bundle built by buildRelease().
inline std::filesystem::path releaseFolderOf(const std::string& bundle) {
  return std::filesystem::path(bundle) / "Contents" / "Resources" / "TovrinRelease";
}

// Puts a scenario (shell assignments, see script.sh) into the release folder.
inline void writeScenario(const std::string& bundle, const std::string& scenario) {
  std::ofstream(releaseFolderOf(bundle) / ".scenario") << scenario;
}

}  // namespace tovrin::test
