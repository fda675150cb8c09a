/*
 * Loads the requested networks into a map keyed by name, runs them on named tensors and checks
 * what they return. Only names given to the constructor can be run later. The two position tables
 * are optional at load time, so whoever uses them has to check their size. The free functions at
 * the end stand between a raw result and code that indexes into it.
 */
#include "edgetamModels.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "edgetamStore.h"
#include "errors.h"
#include "files/files.h"

namespace tovrin::mask {

EdgeTAM::EdgeTAM(const std::string& folder, ComputeUnits, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    std::string path = locateModel(folder, name);
    std::unique_ptr<ml::Model> model;
    try {
      model = ml::Model::load(path);
    } catch (const ml::ModelError&) {
      // A damaged cache entry is rebuilt from its package once; an in-folder model's failure
      // is the model's own.
      if (files::exists(folder + "/" + name + ".mlmodelc")) throw;
      // An exception thrown inside this handler is not caught again here, so a second failure ends
      // the construction and there is no retry loop.
      model = ml::Model::load(recompileModel(folder, name));
    }
    // Stored only after a successful load; a name listed twice is loaded twice and the later model
    // replaces the earlier.
    models_[name] = std::move(model);
  }
  // Pairs each file with the member it fills, so both tables share the same fallback.
  for (auto [file, table] : {std::pair{"/mem_pos.f32", &memPos_}, std::pair{"/tpos.f32", &tpos_}}) {
    try {
      *table = readFloats(folder + file);
    } catch (const std::exception&) {
      table->clear();
    }
  }
}

EdgeTAM::Outputs EdgeTAM::run(const std::string& name, const Inputs& inputs) {
  auto it = models_.find(name);
  if (it == models_.end()) throw MaskHelperError::failure("mask model " + name + " is not loaded");
  return it->second->run(inputs);
}

std::vector<float> readFloats(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot read " + path);
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so it is simply repeated.
      if (errno == EINTR) continue;
      // Saved first because close() may overwrite errno.
      int e = errno;
      ::close(fd);
      throw std::system_error(e, std::generic_category(), "cannot read " + path);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // Integer division drops a trailing partial value: 10 bytes give 2 floats, and the copy below
  // takes 8 bytes.
  std::vector<float> values(bytes.size() / 4);
  std::memcpy(values.data(), bytes.data(), values.size() * 4);
  static_assert(std::endian::native == std::endian::little, "raw tables are little-endian");
  return values;
}

// The reference points into `outputs`, so that map must outlive its use; do not pass a temporary
// and keep the result.
const ml::Tensor& requireOutput(const EdgeTAM::Outputs& outputs, const std::string& model,
                                const std::string& output) {
  auto it = outputs.find(output);
  if (it == outputs.end())
    throw MaskHelperError::failure("mask model " + model + " gave no " + output + " output");
  return it->second;
}

std::vector<float> requireValues(const EdgeTAM::Outputs& outputs, const std::string& model,
                                 const std::string& output, size_t count) {
  const ml::Tensor& t = requireOutput(outputs, model, output);
  // `count` is a minimum and the shape is not looked at: with 65,536 needed, an output of 70,000
  // values passes and its first 65,536 are copied.
  if (t.data.size() < count)
    throw MaskHelperError::failure("mask model " + model + " output " + output + " has " +
                                   std::to_string(t.data.size()) + " values, " +
                                   std::to_string(count) + " needed");
  return std::vector<float>(t.data.begin(), t.data.begin() + static_cast<long>(count));
}

float firstValueOr(const EdgeTAM::Outputs& outputs, const std::string& output, float fallback) {
  auto it = outputs.find(output);
  if (it == outputs.end() || it->second.data.empty()) return fallback;
  return it->second.data[0];
}

}  // namespace tovrin::mask
