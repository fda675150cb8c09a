#pragma once
// The model layer: TorchScript models loaded with libtorch and run on named float arrays.
// Only model.cpp sees torch; everything else works with Tensor (a shape and flat data).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovrin::ml {

enum class DType { Float32, Int32, Int64 };

// A dense row-major array. `data` always holds the values as float; an input whose model
// argument is an integer tensor sets `dtype` and the values are converted when it is passed.
struct Tensor {
  std::vector<int64_t> shape;
  std::vector<float> data;
  DType dtype = DType::Float32;

  Tensor() = default;
  Tensor(std::vector<int64_t> s, std::vector<float> d, DType t = DType::Float32)
      : shape(std::move(s)), data(std::move(d)), dtype(t) {}
  // A tensor of `shape` filled with `value`.
  static Tensor filled(std::vector<int64_t> shape, float value = 0.0f);
  // Product of the shape (1 for a scalar shape {}); -1 if a dimension is negative.
  int64_t elementCount() const;
};

// Any failure to load, compile or run a model; what() is a human-readable description.
struct ModelError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// How a loaded model runs.
struct ModelOptions {
  // Threads of a run; 0 leaves the runtime's count as it is (at first one per core). The
  // count is the process's: it stays set for later runs of any model.
  int threads = 0;
  // Whether the runtime profiles and rewrites the model's graph over its first runs: worth it
  // for a model run many times, while a model run a few times in a process is faster without.
  // Applies to this model's runs only.
  bool optimize = true;
  // Whether 4-D float inputs are handed to the model with their channels innermost (NHWC in
  // memory; the shape and values are the same). The runtime's convolutions are then its fast
  // blocked ones, several times faster on a convolutional network than the planar layout.
  bool channelsLast = false;
};

// Description of one argument or output: name and, when known, its shape.
struct TensorInfo {
  std::string name;
  std::vector<int64_t> shape;  // empty when not known
};

class Model {
 public:
  virtual ~Model() = default;

  // Loads a TorchScript file on the CPU in inference mode. Throws ModelError.
  static std::unique_ptr<Model> load(const std::string& path, const ModelOptions& options = {});

  // Runs forward() with the inputs matched to its argument names (every argument must be
  // given; extra names are an error). The outputs are returned by name:
  //  - a forward() returning Dict[str, Tensor] gives its own names;
  //  - a tuple or a single tensor takes its names from `outputNames` in order (a tuple with
  //    more elements than names is an error; missing names become "output<i>").
  // Half and double outputs become float; integer outputs are converted to float.
  // Throws ModelError (wrong or missing input, shape mismatch reported by the model, ...).
  virtual std::map<std::string, Tensor> run(const std::map<std::string, Tensor>& inputs,
                                            const std::vector<std::string>& outputNames = {}) = 0;

  // The names of forward()'s arguments, in order (without `self`).
  virtual std::vector<std::string> inputNames() const = 0;
};

// Loads `source`, freezes it, optimises it for inference and saves it to `destination`
// through a temporary file beside it that is renamed into place (a reader sees the old file,
// the new one or none, never a half-written one). Throws ModelError.
void compileModel(const std::string& source, const std::string& destination);

// The same, storing `notes` (name -> text) inside the saved archive, where readModelNote()
// finds them without loading the model.
void compileModel(const std::string& source, const std::string& destination,
                  const std::map<std::string, std::string>& notes);

// For a program about to run networks: a run allocates and frees the same few tensors of
// megabytes every time, and by default each is a fresh mapping whose pages fault in and are
// zeroed again on every run (on a virtual machine this cost more than the network itself).
// Keeps freed memory in the heap instead, and gives the heap huge pages, so that even the
// first run faults its tensors in 2 MB at a time. Every thread then allocates from that one
// heap, so that what one thread frees another reuses and the peak does not grow with the number
// of threads. Process-wide; the first call does the work, best before any thread starts.
void keepFreedBuffers();

// A note stored by compileModel(); nothing when the file is missing, not a model archive or
// has no such note. Never throws.
std::optional<std::string> readModelNote(const std::string& path, const std::string& name);

}  // namespace tovrin::ml
