// The model layer's front: loads the libtorch module on first use and does the file work.
#include <dlfcn.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <mutex>
#include <vector>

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

namespace {

// Address space for the main heap, marked for huge pages (see keepFreedBuffers).
constexpr size_t kHeapReserve = size_t(512) << 20;
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kHeapStep = size_t(16) << 20;

void reserveHugePageHeap() {
  // The heap grows by moving the system break. Grown here at once (malloc's blocks below its
  // mapping threshold come from the heap; writing their headers touches a page each), then
  // given back to malloc, which keeps it (see the trim threshold): later blocks reuse it. The
  // growth stops where the break does not move (another allocator, a sanitizer's); without a
  // heap ending at the break nothing is marked.
  const auto breakAt = [] { return reinterpret_cast<uintptr_t>(::sbrk(0)); };
  const uintptr_t start = breakAt();
  std::vector<void*> blocks;
  while (breakAt() - start < kHeapReserve) {
    const uintptr_t before = breakAt();
    void* p = std::malloc(kHeapStep);
    if (p) blocks.push_back(p);
    if (!p || breakAt() == before) break;
  }
  for (void* p : blocks) std::free(p);
  const uintptr_t end = breakAt();
  // The whole heap, what the program had used before too: its free blocks are reused first.
  uintptr_t heapStart = end;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    unsigned long from = 0, to = 0;
    if (line.find("[heap]") != std::string::npos && std::sscanf(line.c_str(), "%lx-%lx", &from, &to) == 2 &&
        to == end)
      heapStart = from;
  }
  const uintptr_t from = (heapStart + kHugePage - 1) & ~(kHugePage - 1);
  if (end > from) ::madvise(reinterpret_cast<void*>(from), end - from, MADV_HUGEPAGE);
}

}  // namespace

void keepFreedBuffers() {
  static std::once_flag once;
  std::call_once(once, [] {
    // One heap for every thread: a heap that keeps what is freed, one a thread (the decoder's,
    // the runtime's workers, the callers' own), would keep each thread's largest use apart, and
    // the process's peak would grow with the number of cores.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest value glibc accepts
    mallopt(M_TRIM_THRESHOLD, 2 * kHeapReserve);
    reserveHugePageHeap();
  });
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
