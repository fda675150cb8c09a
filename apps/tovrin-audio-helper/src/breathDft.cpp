/*
 * Wraps two transform back ends so that their types stay out of the header. Each create sets up
 * the back end first and returns null on failure, so an object that exists is ready to run.
 */
#include "breathDft.h"

#include "dft.h"
#include "dsp/complexDft.h"

namespace tovrin::audio {

struct RealFrameDft::Impl {
  std::unique_ptr<BluesteinDFT> dft;
  std::vector<float> re, im;
};

std::unique_ptr<RealFrameDft> RealFrameDft::create(int n) {
  if (n < 1) return nullptr;
  auto bluestein = BluesteinDFT::create(n);
  if (!bluestein) return nullptr;
  std::unique_ptr<RealFrameDft> d(new RealFrameDft());
  d->n_ = n;
  d->impl_ = std::make_unique<Impl>();
  d->impl_->dft = std::move(bluestein);
  d->impl_->re.resize(static_cast<size_t>(n));
  d->impl_->im.resize(static_cast<size_t>(n));
  return d;
}

// Defined here because destroying the unique_ptr needs the complete Impl.
RealFrameDft::~RealFrameDft() = default;

void RealFrameDft::forward(const float* x, float* re, float* im) {
  // The back end gets full-length buffers, since the caller's arrays hold only n/2 + 1 bins. These
  // buffers are reused on every call, so one object must not run on two threads at once.
  impl_->dft->forward(x, impl_->re.data(), impl_->im.data());
  for (int k = 0; k <= n_ / 2; ++k) {
    re[k] = impl_->re[static_cast<size_t>(k)];
    im[k] = impl_->im[static_cast<size_t>(k)];
  }
}

struct ComplexDftPair::Impl {
  std::unique_ptr<dsp::ComplexDFT> fwd, inv;
};

std::unique_ptr<ComplexDftPair> ComplexDftPair::create(int n) {
  auto fwd = dsp::ComplexDFT::create(n, dsp::Direction::forward);
  auto inv = dsp::ComplexDFT::create(n, dsp::Direction::inverse);
  if (!fwd || !inv) return nullptr;
  std::unique_ptr<ComplexDftPair> d(new ComplexDftPair());
  d->n_ = n;
  d->impl_ = std::make_unique<Impl>();
  d->impl_->fwd = std::move(fwd);
  d->impl_->inv = std::move(inv);
  return d;
}

ComplexDftPair::~ComplexDftPair() = default;

void ComplexDftPair::forward(float* re, float* im) { impl_->fwd->execute(re, im); }
void ComplexDftPair::inverse(float* re, float* im) { impl_->inv->execute(re, im); }

}  // namespace tovrin::audio
