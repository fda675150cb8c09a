#pragma once
// Internal: networks in the ONNX format, run by OpenCV's network module (see onnxModel.cpp).
#include <memory>
#include <string>

#include "ml/model.h"

namespace tovrin::ml::detail {

// Whether `path` names an ONNX network (by its extension).
bool isOnnxFile(const std::string& path);

// Loads an ONNX network. Throws ModelError.
std::unique_ptr<Model> loadOnnx(const std::string& path, const ModelOptions& options);

}  // namespace tovrin::ml::detail
