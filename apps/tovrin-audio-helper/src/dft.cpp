// Any-length DFT (Bluestein / chirp-z).
#include "dft.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace tovrin::audio {

int BluesteinDFT::innerLength(int n) {
  long long m = 1;
  while (m < 2LL * n - 1) m *= 2;
  if (m > (1LL << 30)) throw std::length_error("DFT length too large");
  return static_cast<int>(m);
}

std::unique_ptr<BluesteinDFT> BluesteinDFT::create(int n) {
  return create(n, [](int m, dsp::Direction d) { return dsp::ComplexDFT::create(m, d); });
}

std::unique_ptr<BluesteinDFT> BluesteinDFT::create(int n, const SetupFactory& factory) {
  if (n < 0) return nullptr;
  std::unique_ptr<BluesteinDFT> d(new BluesteinDFT());
  d->n_ = n;
  d->m_ = innerLength(n);
  const int m = d->m_;
  // Construction step 2: both setups or none (a setup already made is released with `d`).
  d->fwd_ = factory(m, dsp::Direction::forward);
  if (!d->fwd_) return nullptr;
  d->inv_ = factory(m, dsp::Direction::inverse);
  if (!d->inv_) return nullptr;

  // Step 3: the chirp, angle in double precision in the defined order, stored as float.
  d->cRe_.resize(static_cast<size_t>(n));
  d->cIm_.resize(static_cast<size_t>(n));
  for (int j = 0; j < n; ++j) {
    double theta = (static_cast<double>(j) * (-M_PI)) * static_cast<double>(j) / static_cast<double>(n);
    d->cRe_[static_cast<size_t>(j)] = static_cast<float>(std::cos(theta));
    d->cIm_[static_cast<size_t>(j)] = static_cast<float>(std::sin(theta));
  }
  // Step 4: the kernel b, the conjugate chirp mirrored to the end (built in fwd's input).
  float* b = d->fwd_->input();
  std::memset(b, 0, sizeof(float) * 2 * static_cast<size_t>(m));
  for (int j = 0; j < n; ++j) {
    b[2 * j] = d->cRe_[static_cast<size_t>(j)];
    b[2 * j + 1] = -d->cIm_[static_cast<size_t>(j)];
  }
  for (int j = 1; j < n; ++j) {
    b[2 * (m - j)] = d->cRe_[static_cast<size_t>(j)];
    b[2 * (m - j) + 1] = -d->cIm_[static_cast<size_t>(j)];
  }
  // Step 5: its forward transform, kept as (kRe, kIm).
  d->fwd_->execute();
  const float* K = d->fwd_->output();
  d->kRe_.resize(static_cast<size_t>(m));
  d->kIm_.resize(static_cast<size_t>(m));
  for (int i = 0; i < m; ++i) {
    d->kRe_[static_cast<size_t>(i)] = K[2 * i];
    d->kIm_[static_cast<size_t>(i)] = K[2 * i + 1];
  }
  // The modulated input occupies [0, n) of fwd's input; the rest stays zero from here on (the
  // out-of-place transform preserves its input).
  std::memset(b, 0, sizeof(float) * 2 * static_cast<size_t>(m));
  return d;
}

void BluesteinDFT::forward(const float* x, float* re, float* im) {
  const int n = n_, m = m_;
  if (n == 0) return;
  float* a = fwd_->input();         // (aRe, aIm) interleaved; [n, m) is zero
  const float* A = fwd_->output();  // its transform
  float* p = inv_->input();         // (pRe, pIm)
  const float* q = inv_->output();  // its inverse transform
  const float* kRe = kRe_.data();
  const float* kIm = kIm_.data();
  const float* cRe = cRe_.data();
  const float* cIm = cIm_.data();
  // 1-2: modulate by the chirp (the rest of the buffer is zero).
  for (int j = 0; j < n; ++j) {
    a[2 * j] = x[j] * cRe[j];
    a[2 * j + 1] = x[j] * cIm[j];
  }
  // 3: forward transform.
  fwd_->execute();
  // 4: spectral product with the kernel.
  for (int i = 0; i < m; ++i) {
    float ar = A[2 * i], ai = A[2 * i + 1];
    p[2 * i] = ar * kRe[i] - ai * kIm[i];
    p[2 * i + 1] = kRe[i] * ai + ar * kIm[i];
  }
  // 5: inverse transform (unscaled), then the scale 1/m.
  inv_->execute();
  const float s = 1.0f / static_cast<float>(m);
  // 6: demodulate.
  for (int k = 0; k < n; ++k) {
    float pr = q[2 * k], pi = q[2 * k + 1];
    re[k] = s * (pr * cRe[k] - pi * cIm[k]);
    im[k] = s * (pr * cIm[k] + pi * cRe[k]);
  }
}

std::pair<std::vector<float>, std::vector<float>> BluesteinDFT::forward(const std::vector<float>& x) {
  if (x.size() < static_cast<size_t>(n_)) throw std::invalid_argument("BluesteinDFT input shorter than n");
  std::vector<float> re(static_cast<size_t>(n_)), im(static_cast<size_t>(n_));
  forward(x.data(), re.data(), im.data());
  return {std::move(re), std::move(im)};
}

}  // namespace tovrin::audio
