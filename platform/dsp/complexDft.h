#pragma once
// Power-of-two complex DFTs (FFTW, single precision), standing in for vDSP's DFT setups.
// Unnormalised in both directions. Each object owns two aligned interleaved buffers and an
// out-of-place plan made for them (FFTW_ESTIMATE; the input is preserved, so zeros written once
// stay); plans are made and destroyed under a process-wide lock (FFTW's planner is not
// thread-safe). Execution needs no lock, but one object runs one transform at a time.
#include <cstddef>
#include <memory>

namespace tovrin::dsp {

enum class Direction { forward, inverse };

class ComplexDFT {
 public:
  // A setup for length m in the given direction; null when m is not a power of two >= 1 or
  // FFTW cannot plan it.
  static std::unique_ptr<ComplexDFT> create(int m, Direction direction);
  ~ComplexDFT();
  ComplexDFT(const ComplexDFT&) = delete;
  ComplexDFT& operator=(const ComplexDFT&) = delete;

  int size() const { return m_; }
  Direction direction() const { return direction_; }
  // Split form, in place: (re, im) of m values each become their transform.
  //   forward: X[k] = sum_j x[j] e^{-2 pi i jk/m};  inverse: x[j] = sum_k X[k] e^{+2 pi i jk/m}.
  // Copies through the object's buffers.
  void execute(float* re, float* im);

  // Interleaved form without copies: fill input() (2m floats: re0, im0, re1, im1, ...), call
  // execute(), read the transform from output(). input() is left as it was.
  float* input() { return in_; }
  const float* output() const { return out_; }
  void execute();

 private:
  ComplexDFT() = default;
  int m_ = 0;
  Direction direction_ = Direction::forward;
  void* plan_ = nullptr;  // fftwf_plan, in_ -> out_
  float* in_ = nullptr;   // fftwf_malloc, 2m floats each
  float* out_ = nullptr;
};

// Aligned float storage for transform buffers (fftwf_malloc), so execute() takes the direct path.
struct FftwFree {
  void operator()(float* p) const;
};
using AlignedFloats = std::unique_ptr<float[], FftwFree>;
AlignedFloats allocateFloats(std::size_t count);   // zero-filled; throws std::bad_alloc

}  // namespace tovrin::dsp
