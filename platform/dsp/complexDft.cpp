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

bool isPowerOfTwo(int m) { return m >= 1 && (m & (m - 1)) == 0; }

}  // namespace

void FftwFree::operator()(float* p) const { fftwf_free(p); }

AlignedFloats allocateFloats(std::size_t count) {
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
  dft->buffer_ = static_cast<float*>(fftwf_malloc(sizeof(float) * 2 * static_cast<size_t>(m)));
  if (!dft->buffer_) return nullptr;
  std::memset(dft->buffer_, 0, sizeof(float) * 2 * static_cast<size_t>(m));
  auto* data = reinterpret_cast<fftwf_complex*>(dft->buffer_);
  std::lock_guard<std::mutex> lock(plannerMutex());
  fftwf_plan plan = fftwf_plan_dft_1d(m, data, data, direction == Direction::forward ? FFTW_FORWARD : FFTW_BACKWARD,
                                      FFTW_ESTIMATE);
  if (!plan) return nullptr;
  dft->plan_ = plan;
  return dft;
}

ComplexDFT::~ComplexDFT() {
  if (plan_) {
    std::lock_guard<std::mutex> lock(plannerMutex());
    fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
  }
  if (buffer_) fftwf_free(buffer_);
}

void ComplexDFT::execute() { fftwf_execute(static_cast<fftwf_plan>(plan_)); }

void ComplexDFT::execute(float* re, float* im) {
  for (int i = 0; i < m_; ++i) {
    buffer_[2 * i] = re[i];
    buffer_[2 * i + 1] = im[i];
  }
  execute();
  for (int i = 0; i < m_; ++i) {
    re[i] = buffer_[2 * i];
    im[i] = buffer_[2 * i + 1];
  }
}

}  // namespace tovrin::dsp
