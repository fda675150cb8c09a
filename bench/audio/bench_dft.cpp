// BluesteinDFT at the spectrum's window length (19 200 frames: 0.4 s at 48 kHz) beside FFTW's own
// plans for that length, and the two inner power-of-two transforms it is built from.
#include "dft.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr int kN = 19200;

std::vector<float> signal(int n) {
  std::mt19937 rng(1);
  std::normal_distribution<float> g(0, 0.3f);
  std::vector<float> x(static_cast<size_t>(n));
  for (auto& v : x) v = g(rng);
  return x;
}

void BM_Bluestein(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  auto dft = tovrin::audio::BluesteinDFT::create(n);
  auto x = signal(n);
  std::vector<float> re(static_cast<size_t>(n)), im(static_cast<size_t>(n));
  for (auto _ : state) {
    dft->forward(x.data(), re.data(), im.data());
    benchmark::DoNotOptimize(re.data());
  }
  state.counters["m"] = dft->m();
}
BENCHMARK(BM_Bluestein)->Arg(kN)->Arg(17640)->Arg(400)->Arg(512)->Arg(1600)->Unit(benchmark::kMicrosecond);

// FFTW's own plan for the same length: real input, complex half spectrum (what the spectrum needs).
void BM_FftwR2c(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  unsigned flags = state.range(1) ? FFTW_MEASURE : FFTW_ESTIMATE;
  float* in = fftwf_alloc_real(static_cast<size_t>(n));
  fftwf_complex* out = fftwf_alloc_complex(static_cast<size_t>(n / 2 + 1));
  fftwf_plan p = fftwf_plan_dft_r2c_1d(n, in, out, flags);
  auto x = signal(n);
  std::copy(x.begin(), x.end(), in);
  for (auto _ : state) {
    fftwf_execute(p);
    benchmark::DoNotOptimize(out);
  }
  fftwf_destroy_plan(p);
  fftwf_free(in);
  fftwf_free(out);
}
BENCHMARK(BM_FftwR2c)->Args({kN, 0})->Args({kN, 1})->Unit(benchmark::kMicrosecond);

// FFTW's complex plan for the same length (the like-for-like transform of a complex sequence).
void BM_FftwC2c(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  unsigned flags = state.range(1) ? FFTW_MEASURE : FFTW_ESTIMATE;
  fftwf_complex* buf = fftwf_alloc_complex(static_cast<size_t>(n));
  fftwf_plan p = fftwf_plan_dft_1d(n, buf, buf, FFTW_FORWARD, flags);
  auto x = signal(n);
  for (int i = 0; i < n; ++i) {
    buf[i][0] = x[static_cast<size_t>(i)];
    buf[i][1] = 0;
  }
  for (auto _ : state) {
    fftwf_execute(p);
    benchmark::DoNotOptimize(buf);
  }
  fftwf_destroy_plan(p);
  fftwf_free(buf);
}
BENCHMARK(BM_FftwC2c)->Args({kN, 0})->Args({kN, 1})->Args({65536, 0})->Args({65536, 1})->Unit(benchmark::kMicrosecond);

// The inner transform alone, as BluesteinDFT uses it (dsp::ComplexDFT: out of place, FFTW_ESTIMATE).
void BM_InnerSetup(benchmark::State& state) {
  int m = static_cast<int>(state.range(0));
  auto d = tovrin::dsp::ComplexDFT::create(m, tovrin::dsp::Direction::forward);
  auto x = signal(2 * m);
  std::copy(x.begin(), x.end(), d->input());
  for (auto _ : state) {
    d->execute();
    benchmark::DoNotOptimize(d->output());
  }
}
BENCHMARK(BM_InnerSetup)->Arg(65536)->Arg(1024)->Unit(benchmark::kMicrosecond);

// Out-of-place inner transform (for comparison with the in-place one).
void BM_InnerComplexOutOfPlace(benchmark::State& state) {
  int m = static_cast<int>(state.range(0));
  unsigned flags = state.range(1) ? FFTW_MEASURE : FFTW_ESTIMATE;
  fftwf_complex* in = fftwf_alloc_complex(static_cast<size_t>(m));
  fftwf_complex* out = fftwf_alloc_complex(static_cast<size_t>(m));
  fftwf_plan p = fftwf_plan_dft_1d(m, in, out, FFTW_FORWARD, flags);
  auto x = signal(2 * m);
  std::copy(x.begin(), x.end(), reinterpret_cast<float*>(in));
  for (auto _ : state) {
    fftwf_execute(p);
    benchmark::DoNotOptimize(out);
  }
  fftwf_destroy_plan(p);
  fftwf_free(in);
  fftwf_free(out);
}
BENCHMARK(BM_InnerComplexOutOfPlace)->Args({65536, 0})->Args({65536, 1})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
