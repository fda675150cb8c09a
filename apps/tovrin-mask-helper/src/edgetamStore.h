#pragma once
// Where a model's file comes from. In the --models folder a model is either compiled,
// "<name>.mlmodelc/model.pt", used in place and never copied, or a package,
// "<name>.mlpackage/model.pt", compiled once into the per-user cache
// "<support folder>/models-cache/edgetam/<name>.mlmodelc/model.pt".
//
// A cache entry is one file holding the compiled model and, inside it, a stamp of the package
// it came from (its model file's absolute path and size, and the newest modification and
// status-change times in the package folder). An entry whose stamp differs from the package in use is compiled again,
// so a changed, older (restored or downgraded) or different package is never mistaken for the
// cached one. An entry is written under a temporary name and renamed into place, so runs at
// the same time each see a complete entry.
#include <string>

namespace tovrin::mask {

// "<support folder>/models-cache/edgetam".
std::string edgetamCacheDirectory();

// The stamp of a package folder (JSON text).
std::string packageStamp(const std::string& packageDir);

// The model file to load for `name`: the folder's compiled model, else the cache entry of its
// package, compiled first when missing or stale. Throws MaskHelperError::failure
// "mask model <name> is missing from <folder>" when the folder has neither form, and
// ml::ModelError / std::system_error for compile and file failures.
std::string locateModel(const std::string& folder, const std::string& name);

// Compiles the package into the cache entry again (used when a cached entry fails to load).
std::string recompileModel(const std::string& folder, const std::string& name);

}  // namespace tovrin::mask
