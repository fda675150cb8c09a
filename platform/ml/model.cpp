// The model layer's front: loads the libtorch module on first use and does the file work.
#include <dlfcn.h>

#include <mutex>

#include "files/files.h"
#include "ml/backend.h"

namespace tovrin::ml {

Tensor Tensor::filled(std::vector<int64_t> shape, float value) {
  Tensor t;
  t.shape = std::move(shape);
  int64_t n = t.elementCount();
  t.data.assign(n > 0 ? static_cast<size_t>(n) : 0, value);
  return t;
}

int64_t Tensor::elementCount() const {
  int64_t n = 1;
  for (int64_t d : shape) {
    if (d < 0) return -1;
    n *= d;
  }
  return n;
}

namespace detail {

namespace {

constexpr const char* kModuleName = "libtovrin_ml_torch.so";

const Backend* loadBackend(std::string& error) {
  // Beside the executable first (an installed tool), then where the build put it.
  std::vector<std::string> candidates{files::executableDir() + "/" + kModuleName};
#ifdef TOVRIN_ML_TORCH_MODULE
  candidates.push_back(TOVRIN_ML_TORCH_MODULE);
#endif
  for (const auto& path : candidates) {
    if (!files::isRegularFile(path)) continue;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* e = ::dlerror();
      error = e ? e : path;
      continue;
    }
    auto entry = reinterpret_cast<const Backend* (*)()>(::dlsym(handle, "tovrin_ml_backend"));
    if (entry) return entry();
    error = path + " has no model runtime entry";
  }
  if (error.empty()) error = std::string(kModuleName) + " not found";
  return nullptr;
}

}  // namespace

const Backend& backend() {
  static std::once_flag once;
  static const Backend* table = nullptr;
  static std::string error;
  std::call_once(once, [] { table = loadBackend(error); });
  if (!table) throw ModelError("the model runtime cannot be loaded: " + error);
  return *table;
}

}  // namespace detail

std::unique_ptr<Model> Model::load(const std::string& path, const ModelOptions& options) {
  if (!files::isRegularFile(path)) throw ModelError("cannot load model " + path + ": no such file");
  return detail::backend().load(path, options);
}

void compileModel(const std::string& source, const std::string& destination) {
  compileModel(source, destination, {});
}

void compileModel(const std::string& source, const std::string& destination,
                  const std::map<std::string, std::string>& notes) {
  if (!files::isRegularFile(source))
    throw ModelError("cannot load model " + source + ": no such file");
  std::string bytes = detail::backend().compile(source, notes);
  try {
    files::atomicWrite(destination, bytes);
  } catch (const std::exception& e) {
    throw ModelError("cannot save compiled model " + destination + ": " + e.what());
  }
}

std::optional<std::string> readModelNote(const std::string& path, const std::string& name) {
  if (!files::isRegularFile(path)) return std::nullopt;
  try {
    return detail::backend().readNote(path, name);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tovrin::ml
