#pragma once
// Networks in the ONNX format, run by OpenCV's network module (see onnxModel.cpp), behind the
// model layer's interface. A library of its own: a program that runs none does not load OpenCV.
#include <memory>
#include <string>

#include "ml/model.h"

namespace tovrin::ml {

// Loads an ONNX network (its inputs float tensors; its outputs named in the file). Runs may come
// from several threads at once. `options.threads`, when set, is the thread count of OpenCV's
// runs in the whole process, set once by the first network loaded with one. Throws ModelError.
std::unique_ptr<Model> loadOnnxModel(const std::string& path, const ModelOptions& options = {});

}  // namespace tovrin::ml
