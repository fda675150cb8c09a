/*
 * Wraps FFTW plans in objects that own their buffers: create() yields only a fully planned object,
 * and both execute() forms run that one plan, the split form by copying through the same buffers
 * as the interleaved one.
 */
#include "dsp/complexDft.h"

#include <fftw3.h>

#include <cstring>
#include <mutex>
#include <new>

namespace tovrin::dsp {
namespace {

std::mutex& plannerMutex() {
  static std::mutex m;
  return m;
}

// m & (m - 1) clears the lowest set bit: 8 & 7 is 0, 12 & 11 leaves 8. The m >= 1 test keeps out
// 0, which would otherwise pass.
bool isPowerOfTwo(int m) { return m >= 1 && (m & (m - 1)) == 0; }

}  // namespace

void FftwFree::operator()(float* p) const { fftwf_free(p); }

AlignedFloats allocateFloats(std::size_t count) {
  // A zero count still asks for one float, so null can only mean failure.
  float* p = static_cast<float*>(fftwf_malloc(sizeof(float) * (count ? count : 1)));
  if (!p) throw std::bad_alloc();
  std::memset(p, 0, sizeof(float) * (count ? count : 1));
  return AlignedFloats(p);
}

std::unique_ptr<ComplexDFT> ComplexDFT::create(int m, Direction direction) {
  if (!isPowerOfTwo(m)) return nullptr;
  std::unique_ptr<ComplexDFT> dft(new ComplexDFT());
  dft->m_ = m;
  dft->direction_ = direction;
  size_t bytes = sizeof(float) * 2 * static_cast<size_t>(m);
  dft->in_ = static_cast<float*>(fftwf_malloc(bytes));
  dft->out_ = static_cast<float*>(fftwf_malloc(bytes));
  // The destructor frees whichever buffer was obtained; plan_ is still null, so it skips the
  // planner.
  if (!dft->in_ || !dft->out_) return nullptr;
  std::memset(dft->in_, 0, bytes);
  std::memset(dft->out_, 0, bytes);
  auto* in = reinterpret_cast<fftwf_complex*>(dft->in_);
  auto* out = reinterpret_cast<fftwf_complex*>(dft->out_);
  std::lock_guard<std::mutex> lock(plannerMutex());
  fftwf_plan plan = fftwf_plan_dft_1d(m, in, out, direction == Direction::forward ? FFTW_FORWARD : FFTW_BACKWARD,
                                      FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
  if (!plan) return nullptr;
  dft->plan_ = plan;
  return dft;
}

ComplexDFT::~ComplexDFT() {
  if (plan_) {
    std::lock_guard<std::mutex> lock(plannerMutex());
    fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
  }
  if (in_) fftwf_free(in_);
  if (out_) fftwf_free(out_);
}

void ComplexDFT::execute() { fftwf_execute(static_cast<fftwf_plan>(plan_)); }

// Overwrites whatever the caller left in input().
void ComplexDFT::execute(float* re, float* im) {
  for (int i = 0; i < m_; ++i) {
    in_[2 * i] = re[i];
    in_[2 * i + 1] = im[i];
  }
  execute();
  for (int i = 0; i < m_; ++i) {
    re[i] = out_[2 * i];
    im[i] = out_[2 * i + 1];
  }
}

}  // namespace tovrin::dsp
