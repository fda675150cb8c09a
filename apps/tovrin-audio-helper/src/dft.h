#pragma once
// BluesteinDFT, the forward DFT of a real signal of any length n computed with the
// chirp-z method on two power-of-two complex DFTs of length m (the smallest power of two not
// below 2n - 1). Unnormalised: X[k] = sum_j x[j] exp(-2 pi i jk / n), all in single precision.
//
// One object serves one length and owns its setups and work buffers, so it runs one transform at
// a time; every user owns its own objects.
#include "dsp/complexDft.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tovrin::audio {

class BluesteinDFT {
 public:
  // Makes a setup pair with `factory` (the platform's by default). Returns null when the
  // platform refuses either setup (never for FFTW; tests inject a refusing factory).
  using SetupFactory = std::function<std::unique_ptr<dsp::ComplexDFT>(int m, dsp::Direction)>;
  static std::unique_ptr<BluesteinDFT> create(int n);
  static std::unique_ptr<BluesteinDFT> create(int n, const SetupFactory& factory);

  static int innerLength(int n);   // m for n

  int n() const { return n_; }
  int m() const { return m_; }

  // Reads x[0..n), writes re[0..n) and im[0..n).
  void forward(const float* x, float* re, float* im);
  // The plain form: returns (re, im) of n values each; x must hold at least n values.
  std::pair<std::vector<float>, std::vector<float>> forward(const std::vector<float>& x);

 private:
  BluesteinDFT() = default;
  int n_ = 0;
  int m_ = 1;
  std::unique_ptr<dsp::ComplexDFT> fwd_, inv_;
  std::vector<float> cRe_, cIm_;
  std::vector<float> kRe_, kIm_;
  // The work buffers a (modulated input) and p (spectral product) are the setups' own interleaved
  // buffers: fwd_->buffer() and inv_->buffer().
};

}  // namespace tovrin::audio
