#pragma once
// The tool's resource bundle: the folder "tovrin-audio-helper_tovrin-audio-helper.bundle" beside
// the executable. Its resources sit in the bundle root, else in its "Resources" subfolder.
#include <optional>
#include <string>
#include <vector>

namespace tovrin::audio {

inline constexpr const char* kResourceBundleName = "tovrin-audio-helper_tovrin-audio-helper.bundle";

// The first candidate folder holding the bundle folder; none when no candidate has it.
std::optional<std::string> findResourceBundle(const std::vector<std::string>& candidateFolders);

// The resource bundle of this process, looked up once (the main bundle's resource folder, the
// code bundle's resource folder and the main bundle's folder: all the executable's folder here).
const std::optional<std::string>& resourceBundle();

// "<bundle>/<name>.<extension>", else "<bundle>/Resources/<name>.<extension>", when it exists.
std::optional<std::string> bundleResource(const std::string& bundle, const std::string& name,
                                          const std::string& extension);

}  // namespace tovrin::audio
