#pragma once
// The transforms of the breath stages: an any-length DFT of a real frame (only the bins up to
// n/2 are ever read) and the 512-point complex pair of the noise reducer. Both unnormalised.
#include <memory>
#include <vector>

namespace tovrin::audio {

class RealFrameDft {
 public:
  // Null when the transform cannot be set up.
  static std::unique_ptr<RealFrameDft> create(int n);
  ~RealFrameDft();
  int size() const { return n_; }
  int bins() const { return n_ / 2 + 1; }
  // x: n samples; re, im: bins() values each. X[k] = sum x[j] e^{-2 pi i j k / n}.
  void forward(const float* x, float* re, float* im);

 private:
  RealFrameDft() = default;
  int n_ = 0;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class ComplexDftPair {
 public:
  static std::unique_ptr<ComplexDftPair> create(int n);
  ~ComplexDftPair();
  int size() const { return n_; }
  // In place on split arrays of n values. inverse(forward(x)) = n * x.
  void forward(float* re, float* im);
  void inverse(float* re, float* im);

 private:
  ComplexDftPair() = default;
  int n_ = 0;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovrin::audio
