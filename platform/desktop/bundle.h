#pragma once
// Application bundles: a folder `Name.app` holding `Contents/Info.plist` (an XML property list
// whose top-level dictionary gives CFBundleIdentifier, CFBundleShortVersionString and
// CFBundleExecutable), the program at `Contents/MacOS/<CFBundleExecutable>` and resources in
// `Contents/Resources/`.
#include <optional>
#include <string>
#include <vector>

namespace tovrin::desktop {

struct Bundle {
  std::string path;            // the .app folder, as given (not resolved)
  std::string identifier;      // CFBundleIdentifier ("" when absent)
  std::string shortVersion;    // CFBundleShortVersionString ("" when absent)
  std::string executableName;  // CFBundleExecutable ("" when absent)

  // `Contents/MacOS/<executableName>`; "" without an executable name.
  std::string executablePath() const;
  std::string resourcesPath() const;  // `Contents/Resources`
  std::string resource(const std::string& name) const;
};

// Reads the bundle at `path`. nullopt when `path` is not a folder or its Info.plist is missing
// or not a property list with a top-level dictionary; `error` (if given) then says why.
std::optional<Bundle> readBundle(const std::string& path, std::string* error = nullptr);

// The top-level string values of an XML property list (other value types are skipped).
// nullopt when the text is not a property list with a dictionary at its top.
std::optional<std::vector<std::pair<std::string, std::string>>> parsePlistStrings(
    const std::string& xml);

// The nearest folder ending in ".app" that holds `path` (path itself included); "" when none.
std::string enclosingBundlePath(const std::string& path);

// Folders applications are looked up in: /Applications, then $HOME/Applications.
std::vector<std::string> applicationFolders();

// The first bundle directly inside one of `folders` whose identifier equals `identifier`.
std::optional<Bundle> findApplication(const std::string& identifier,
                                      const std::vector<std::string>& folders);

}  // namespace tovrin::desktop
