// Networks in the ONNX format, run by OpenCV's network module. It starts in a few
// milliseconds, where libtorch's start-up alone takes most of a second: a tool run that runs a
// few small networks once is faster this way.
#include "ml/onnx.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/dnn.hpp>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "files/files.h"
#include "ml/backend.h"

namespace tovrin::ml {

namespace {

// The names of the graph's inputs that are not weights, read from the file's protocol buffer
// (a ModelProto: field 7 its graph; in the GraphProto, field 11 an input's description, field 5
// a weight; field 1 of either its name). Empty when the bytes are not such a file.
class ProtoReader {
 public:
  explicit ProtoReader(std::string_view bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  // The next field: its number and, for a length-delimited one, its bytes. False at the end
  // or on a malformed field.
  bool next(uint32_t& field, std::string_view& bytes) {
    uint64_t key = 0;
    if (p_ >= end_ || !varint(key)) return false;
    field = static_cast<uint32_t>(key >> 3);
    bytes = {};
    switch (key & 7) {
      case 0: {
        uint64_t ignored;
        return varint(ignored);
      }
      case 1: return skip(8);
      case 5: return skip(4);
      case 2: {
        uint64_t length = 0;
        if (!varint(length) || length > static_cast<uint64_t>(end_ - p_)) return false;
        bytes = std::string_view(p_, static_cast<size_t>(length));
        p_ += length;
        return true;
      }
      default: return false;
    }
  }

 private:
  bool varint(uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64 && p_ < end_; shift += 7) {
      const auto byte = static_cast<uint8_t>(*p_++);
      value |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if (!(byte & 0x80)) return true;
    }
    return false;
  }
  bool skip(size_t n) {
    if (static_cast<size_t>(end_ - p_) < n) return false;
    p_ += n;
    return true;
  }

  const char* p_;
  const char* end_;
};

std::string nameIn(std::string_view message) {
  ProtoReader r(message);
  uint32_t field;
  std::string_view bytes;
  while (r.next(field, bytes))
    if (field == 1) return std::string(bytes);
  return {};
}

std::vector<std::string> graphInputs(std::string_view file) {
  std::vector<std::string> inputs, weights;
  ProtoReader model(file);
  uint32_t field;
  std::string_view bytes;
  while (model.next(field, bytes)) {
    if (field != 7) continue;
    ProtoReader graph(bytes);
    std::string_view part;
    while (graph.next(field, part)) {
      if (field == 11) inputs.push_back(nameIn(part));
      if (field == 5) weights.push_back(nameIn(part));
    }
  }
  std::erase_if(inputs, [&](const std::string& n) {
    return n.empty() || std::find(weights.begin(), weights.end(), n) != weights.end();
  });
  return inputs;
}

// The thread count of OpenCV's runs is the process's, and changing it while another thread
// runs in its pool is unsafe: it is set once, by the first model that names one.
void setThreadsOnce(int threads) {
  static std::once_flag once;
  if (threads > 0) std::call_once(once, [threads] { cv::setNumThreads(threads); });
}

class OnnxModel final : public Model {
 public:
  OnnxModel(std::string path, std::string bytes) : path_(std::move(path)), bytes_(std::move(bytes)) {
    names_ = graphInputs(bytes_);
    if (names_.empty()) throw ModelError("cannot load model " + path_ + ": not an ONNX network");
    idle_.push_back(read());  // reads the whole graph now: a broken file fails here
  }

  std::vector<std::string> inputNames() const override { return names_; }

  std::map<std::string, Tensor> run(const std::map<std::string, Tensor>& inputs,
                                    const std::vector<std::string>& outputNames) override {
    detail::checkInputNames(path_, names_, inputs);
    for (const auto& name : names_) {
      const Tensor& t = inputs.at(name);
      if (t.dtype != DType::Float32) throw ModelError("model " + path_ + " takes float inputs only");
      if (t.shape.empty() || t.elementCount() < 0 || static_cast<size_t>(t.elementCount()) != t.data.size())
        throw ModelError("model input " + name + " does not match its shape");
    }
    // A network keeps the state of its run: each run takes one of its own (another is read
    // from the bytes when every one is busy) and gives it back.
    std::unique_ptr<cv::dnn::Net> net = take();
    std::map<std::string, Tensor> out;
    try {
      for (const auto& name : names_) {
        const Tensor& t = inputs.at(name);
        std::vector<int> sizes(t.shape.begin(), t.shape.end());
        // Read only: the network copies its input.
        const cv::Mat blob(static_cast<int>(sizes.size()), sizes.data(), CV_32F, const_cast<float*>(t.data.data()));
        net->setInput(blob, name);
      }
      std::vector<std::string> names = outputNames;
      if (names.empty())
        for (const auto& n : net->getUnconnectedOutLayersNames()) names.push_back(n);
      std::vector<cv::Mat> results;
      net->forward(results, names);
      for (size_t i = 0; i < results.size() && i < names.size(); ++i) {
        // Copied once, straight into the tensor (the outputs are float already, as a rule).
        const cv::Mat& m = results[i];
        Tensor& t = out[names[i]];
        for (int d = 0; d < m.dims; ++d) t.shape.push_back(m.size[d]);
        t.data.resize(m.total());
        cv::Mat values(m.dims, m.size.p, CV_32F, t.data.data());
        m.convertTo(values, CV_32F);
      }
    } catch (const cv::Exception& e) {
      give(std::move(net));
      throw ModelError("model " + path_ + " failed: " + e.err);
    }
    give(std::move(net));
    return out;
  }

 private:
  std::unique_ptr<cv::dnn::Net> read() const {
    try {
      auto net = std::make_unique<cv::dnn::Net>(cv::dnn::readNetFromONNX(bytes_.data(), bytes_.size()));
      if (net->empty()) throw ModelError("cannot load model " + path_ + ": an empty network");
      net->setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
      net->setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
      return net;
    } catch (const cv::Exception& e) {
      throw ModelError("cannot load model " + path_ + ": " + e.err);
    }
  }
  std::unique_ptr<cv::dnn::Net> take() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (!idle_.empty()) {
        auto net = std::move(idle_.back());
        idle_.pop_back();
        return net;
      }
    }
    return read();
  }
  void give(std::unique_ptr<cv::dnn::Net> net) {
    std::lock_guard<std::mutex> guard(lock_);
    idle_.push_back(std::move(net));
  }

  std::string path_;
  std::string bytes_;
  std::vector<std::string> names_;
  std::mutex lock_;
  std::vector<std::unique_ptr<cv::dnn::Net>> idle_;
};

}  // namespace

std::unique_ptr<Model> loadOnnxModel(const std::string& path, const ModelOptions& options) {
  std::string error;
  std::optional<std::string> bytes = files::readFile(path, &error);
  if (!bytes) throw ModelError("cannot load model " + path + ": " + error);
  // A network that fails says so in the ModelError; OpenCV's own report of it on standard error
  // would only be noise in a tool's output.
  static std::once_flag quiet;
  std::call_once(quiet, [] { cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT); });
  setThreadsOnce(options.threads);
  return std::make_unique<OnnxModel>(path, std::move(*bytes));
}

}  // namespace tovrin::ml
