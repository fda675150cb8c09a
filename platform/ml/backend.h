#pragma once
// Internal: the libtorch half of the model layer lives in a module loaded on first use
// (libtorch's start-up costs most of a second, which a tool run that needs no model should
// not pay). The module exports tovrin_ml_backend() returning this table.
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ml/model.h"

namespace tovrin::ml::detail {

struct Backend {
  // Loads an existing regular file. Throws ModelError.
  std::unique_ptr<Model> (*load)(const std::string& path, const ModelOptions& options);
  // Load, freeze, optimise and serialise with the notes. Throws ModelError.
  std::string (*compile)(const std::string& source, const std::map<std::string, std::string>& notes);
  // A note of an existing regular file, or nothing. Never throws.
  std::optional<std::string> (*readNote)(const std::string& path, const std::string& name);
};

// The loaded module's table. Throws ModelError when the module cannot be loaded.
const Backend& backend();

// For either runtime: every argument of the model at `path` given, and nothing else. Throws
// ModelError naming what is wrong.
inline void checkInputNames(const std::string& path, const std::vector<std::string>& names,
                            const std::map<std::string, Tensor>& inputs) {
  for (const auto& [name, _] : inputs)
    if (std::find(names.begin(), names.end(), name) == names.end())
      throw ModelError("model " + path + " has no input " + name);
  for (const auto& name : names)
    if (!inputs.count(name)) throw ModelError("model input " + name + " is missing");
}

}  // namespace tovrin::ml::detail

extern "C" const tovrin::ml::detail::Backend* tovrin_ml_backend();
