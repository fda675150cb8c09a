// The only translation unit that sees libtorch (its headers are slow to compile). Built as a
// module of its own and loaded on first use (see backend.h).
#include "ml/backend.h"

#include <ATen/Parallel.h>
#include <torch/csrc/jit/python/update_graph_executor_opt.h>
#include <torch/script.h>
#include <torch/csrc/jit/api/module.h>
#include <caffe2/serialize/inline_container.h>

#include <sstream>


namespace tovrin::ml {

namespace {

// libtorch messages carry C++ backtraces and TorchScript call stacks over many lines; the tool
// prints one line, so keep the line that says what went wrong.
std::string shortMessage(const std::string& text) {
  // Blank lines are dropped and leading spaces and tabs removed, so the first and last entries
  // both hold text. A message with nothing but blanks leaves the list empty and gets a fixed text
  // instead.
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    size_t a = line.find_first_not_of(" \t");
    if (a == std::string::npos) continue;
    lines.push_back(line.substr(a));
  }
  if (lines.empty()) return "unknown libtorch error";
  // An error raised inside the TorchScript interpreter opens with this general phrase and ends
  // with the real cause after the call stack, so the last line is kept. For other messages the
  // first line says what failed.
  if (lines.size() > 1 && text.find("The following operation failed") != std::string::npos)
    return lines.back();
  return lines.front();
}

// Runs `f` and turns what it throws into a one-line ModelError that starts with `what`. The
// handlers are tried in order: a ModelError passes through as it is, so its text gets no second
// prefix, and c10::Error must come before std::exception, its base, to lose the backtrace.
template <typename F>
auto guarded(const std::string& what, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const ModelError&) {
    throw;
  } catch (const c10::Error& e) {
    throw ModelError(what + ": " + shortMessage(e.what_without_backtrace()));
  } catch (const std::exception& e) {
    throw ModelError(what + ": " + shortMessage(e.what()));
  }
}

// Copies a libtorch tensor into plain memory the caller owns. The values are read through one raw
// pointer, so the tensor must first be on the CPU, hold floats and lie in row-major order without
// gaps. An integer output therefore arrives as floats.
Tensor toTensor(const at::Tensor& value) {
  at::Tensor t = value.detach().to(at::kCPU).to(at::kFloat).contiguous();
  Tensor out;
  out.shape.assign(t.sizes().begin(), t.sizes().end());
  const float* p = t.data_ptr<float>();
  out.data.assign(p, p + t.numel());
  return out;
}

class TorchModel final : public Model {
 public:
  TorchModel(torch::jit::Module module, std::string path, ModelOptions options)
      : module_(std::move(module)), path_(std::move(path)), options_(options) {
    // The input names come from the signature of `forward`, in its order, which is also the order
    // run() passes the arguments in. The leading `self` is the module itself and no input.
    const auto& schema = module_.get_method("forward").function().getSchema();
    for (size_t i = 0; i < schema.arguments().size(); ++i) {
      const auto& arg = schema.arguments()[i];
      if (i == 0 && arg.name() == "self") continue;
      names_.push_back(arg.name());
    }
  }

  std::vector<std::string> inputNames() const override { return names_; }

  std::map<std::string, Tensor> run(const std::map<std::string, Tensor>& inputs,
                                    const std::vector<std::string>& outputNames) override {
    detail::checkInputNames(path_, names_, inputs);
    std::vector<c10::IValue> args;
    args.reserve(names_.size());
    for (const auto& name : names_) {
      const Tensor& t = inputs.at(name);
      // The product of the dimensions must equal the number of values: shape {2, 3} needs 6. An
      // empty shape leaves the count at 1, so a scalar carries one value.
      int64_t count = 1;
      for (int64_t d : t.shape) count = d < 0 ? -1 : count * d;
      if (count < 0 || static_cast<size_t>(count) != t.data.size())
        throw ModelError("model input " + name + " does not match its shape");
      // The data is only read by the model, so it is lent without a copy.
      at::Tensor value = torch::from_blob(const_cast<float*>(t.data.data()), t.shape,
                                          torch::TensorOptions().dtype(torch::kFloat));
      // Tensor data is held as floats whatever its dtype says, so integer inputs are converted
      // here. The conversion makes a new tensor and leaves the lent memory alone.
      if (t.dtype == DType::Int32) value = value.to(torch::kInt);
      if (t.dtype == DType::Int64) value = value.to(torch::kLong);
      // Channels-last applies to four-dimensional float inputs. It changes the order in memory,
      // not the shape the network sees.
      if (options_.channelsLast && t.dtype == DType::Float32 && value.dim() == 4)
        value = value.contiguous(at::MemoryFormat::ChannelsLast);
      args.emplace_back(value);
    }
    return guarded("model " + path_ + " failed", [&] {
      c10::InferenceMode guard;
      // Must stand before forward() and live until the lambda ends; its destructor then restores
      // the graph setting on a normal return and on a throw alike.
      RunSettings settings(options_);
      c10::IValue result = module_.forward(args);
      std::map<std::string, Tensor> out;
      // Outputs without a given name are numbered by position: with one name given, the second
      // output becomes "output1".
      auto nameOf = [&](size_t i) {
        return i < outputNames.size() ? outputNames[i] : "output" + std::to_string(i);
      };
      // A dictionary brings its own names, so `outputNames` plays no part here. Entries without a
      // string key or a tensor value are left out.
      if (result.isGenericDict()) {
        for (const auto& entry : result.toGenericDict()) {
          if (!entry.key().isString() || !entry.value().isTensor()) continue;
          out[entry.key().toStringRef()] = toTensor(entry.value().toTensor());
        }
      } else if (result.isTuple()) {
        const auto& elements = result.toTupleRef().elements();
        if (!outputNames.empty() && elements.size() > outputNames.size())
          throw ModelError("model " + path_ + " returns more outputs than expected");
        // An element that is no tensor is skipped but still uses up its position, so the third
        // element keeps the third name.
        for (size_t i = 0; i < elements.size(); ++i)
          if (elements[i].isTensor()) out[nameOf(i)] = toTensor(elements[i].toTensor());
      } else if (result.isTensor()) {
        out[nameOf(0)] = toTensor(result.toTensor());
      } else if (result.isTensorList()) {
        auto list = result.toTensorList();
        for (size_t i = 0; i < list.size(); ++i) out[nameOf(i)] = toTensor(list.get(i));
      }
      return out;
    });
  }

 private:
  // The model's settings for one run. Graph rewriting is put back as it was after the run; the
  // thread count stays (changing it rebuilds the runtime's thread pool, too dear to do twice
  // per run).
  class RunSettings {
   public:
    // The current setting is remembered before anything is changed, so the destructor knows what
    // to go back to.
    explicit RunSettings(const ModelOptions& o) : optimize_(torch::jit::getGraphExecutorOptimize()) {
      if (o.threads > 0 && o.threads != at::get_num_threads()) at::set_num_threads(o.threads);
      if (o.optimize != optimize_) torch::jit::setGraphExecutorOptimize(o.optimize);
    }
    ~RunSettings() {
      if (torch::jit::getGraphExecutorOptimize() != optimize_) torch::jit::setGraphExecutorOptimize(optimize_);
    }
    // A copy would restore the setting a second time, at the end of its own life.
    RunSettings(const RunSettings&) = delete;
    RunSettings& operator=(const RunSettings&) = delete;

   private:
    bool optimize_;
  };

  torch::jit::Module module_;
  std::string path_;
  ModelOptions options_;
  std::vector<std::string> names_;
};

// Loads onto the CPU and switches to evaluation mode, which turns off training behaviour such as
// dropout and which freezing in compile() requires. The check for `forward` lets the TorchModel
// constructor and run() rely on it.
torch::jit::Module loadModule(const std::string& path) {
  return guarded("cannot load model " + path, [&] {
    torch::jit::Module m = torch::jit::load(path, torch::kCPU);
    m.eval();
    if (!m.find_method("forward")) throw ModelError("model " + path + " has no forward method");
    return m;
  });
}


std::unique_ptr<Model> loadModel(const std::string& path, const ModelOptions& options) {
  torch::jit::Module m = loadModule(path);
  // The constructor reads the schema through libtorch and can throw as well, so it is guarded like
  // the loading.
  return guarded("cannot load model " + path,
                 [&]() -> std::unique_ptr<Model> { return std::make_unique<TorchModel>(m, path, options); });
}

// Reads back a note that compile() stored, which libtorch keeps in the archive under "extra/". A
// file that cannot be read and a note that is absent give the same empty result.
std::optional<std::string> readNote(const std::string& path, const std::string& name) {
  try {
    caffe2::serialize::PyTorchStreamReader reader(path);
    std::string record = "extra/" + name;
    if (!reader.hasRecord(record)) return std::nullopt;
    auto [data, size] = reader.getRecord(record);
    return std::string(static_cast<const char*>(data.get()), size);
  } catch (...) {
    return std::nullopt;
  }
}

// Returns the bytes of the compiled model, not a path. Both variants carry the notes, so
// readNote() finds them whichever one is returned.
std::string compile(const std::string& source, const std::map<std::string, std::string>& notes) {
  torch::jit::Module m = loadModule(source);
  return guarded("cannot compile model " + source, [&] {
    torch::jit::Module frozen = torch::jit::freeze(m);
    torch::jit::ExtraFilesMap extra(notes.begin(), notes.end());
    std::ostringstream plain;
    // Saved before the rewrite below, so the fallback does not depend on what that does to the
    // module.
    frozen.save(plain, extra);
    // The inference rewrite may bake in MKLDNN constants that this libtorch cannot save or
    // load back; such a result is dropped for the frozen module, which runs the same.
    try {
      torch::jit::Module optimized = torch::jit::optimize_for_inference(frozen);
      std::ostringstream out;
      optimized.save(out, extra);
      std::istringstream back(out.str());
      // The loaded module is thrown away; the call is there to throw if the saved bytes cannot be
      // read back.
      torch::jit::load(back, torch::kCPU);
      return out.str();
    } catch (const std::exception&) {
      return plain.str();
    }
  });
}

// The table of entry points handed out by tovrin_ml_backend(). The functions have internal linkage
// and are reached from outside through these pointers.
const detail::Backend kBackend{&loadModel, &compile, &readNote};

}  // namespace

}  // namespace tovrin::ml

// C linkage keeps the symbol name plain so that it can be looked up by name after loading, and
// default visibility exports it even when the module is built with hidden symbols. The table is
// static, so the pointer holds as long as the module stays loaded.
extern "C" __attribute__((visibility("default"))) const tovrin::ml::detail::Backend*
tovrin_ml_backend() {
  return &tovrin::ml::kBackend;
}
