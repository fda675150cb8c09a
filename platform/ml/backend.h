#pragma once
// Internal: the libtorch half of the model layer lives in a module loaded on first use
// (libtorch's start-up costs most of a second, which a tool run that needs no model should
// not pay). The module exports tovrin_ml_backend() returning this table.
#include <map>
#include <memory>
#include <optional>
#include <string>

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

}  // namespace tovrin::ml::detail

extern "C" const tovrin::ml::detail::Backend* tovrin_ml_backend();
