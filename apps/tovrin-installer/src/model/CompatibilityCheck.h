#pragma once
// Whether Tovrin can be installed here: four results, in this order: the system version
// ("macos"), the installer's own release folder ("payload"), Adobe's plugin installer ("upia")
// and Premiere Pro against the release's minimum version ("premiere", or a second "payload"
// failure when release.json cannot be used). A failed result that is required blocks the
// install.
//
// On Linux the system-version check has no system to ask: the checker is given the major
// version to compare (the supported 14 unless a test says otherwise).
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "FileSystem.h"
#include "InstallerBundle.h"

namespace tovrin::installer {

struct CompatibilityCheck {
  enum class Level { passed, warning, failed };  // in this order

  QString id;      // "macos", "payload", "upia" or "premiere"
  QString title;
  QString detail;
  Level level = Level::passed;
  bool required = false;

  bool operator==(const CompatibilityCheck&) const = default;
};

class CompatibilityChecking {
 public:
  virtual ~CompatibilityChecking() = default;
  // Synchronous, never fails; looks at the disk again on every call.
  virtual std::vector<CompatibilityCheck> checks() = 0;
};

// The decoded release.json: only `minimumPremiereVersion` (a string, required) is read.
struct ReleaseMetadata {
  std::string minimumPremiereVersion;
  // None when the text is not a JSON object with a string `minimumPremiereVersion`.
  static std::optional<ReleaseMetadata> decode(const std::string& json);
};

// The release folder's payload, relative to TovrinRelease, in check order.
const std::vector<std::string>& payloadPaths();
// Where Adobe's plugin installer agent must be an executable file.
extern const char* const kPluginInstallerAgentPath;
// The lowest supported system major version, and what this build reports for itself.
inline constexpr int kMinimumSystemMajorVersion = 14;

// Numeric string comparison: runs of digits compare by value, other characters as characters,
// an equal prefix that ends first is smaller. Negative, 0 or positive.
int compareVersions(const std::string& a, const std::string& b);

class CompatibilityChecker final : public CompatibilityChecking {
 public:
  struct Options {
    const FileSystem* fileSystem = nullptr;  // the machine's own when null
    InstallerBundle bundle;                  // where the release folder is (as the file system sees it)
    std::string homeDirectory;               // "" = the current user's
    int systemMajorVersion = kMinimumSystemMajorVersion;
  };
  explicit CompatibilityChecker(Options options);
  std::vector<CompatibilityCheck> checks() override;

  // The Premiere Pro installations in /Applications and ~/Applications, in listing order; each
  // once, also when the file system looks for both folders in the same place.
  std::vector<std::string> premiereInstallations() const;

  // How a Premiere version read from its bundle is shown in the check's text: its whitespace
  // runs as single spaces, and no longer than this many characters (then ending in "…"). A
  // version longer than that is not one a user could read anyway.
  static constexpr int kShownVersionLength = 32;
  static QString shownVersion(const std::string& version);

 private:
  CompatibilityCheck systemCheck() const;
  CompatibilityCheck payloadCheck() const;
  CompatibilityCheck pluginInstallerCheck() const;
  CompatibilityCheck premiereCheck() const;

  Options options_;
  SystemFileSystem systemFs_;
  const FileSystem& fs_;
};

}  // namespace tovrin::installer
