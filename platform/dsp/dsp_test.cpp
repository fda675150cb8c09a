/*
 * Compares the transform with a sum taken straight from the DFT's definition, in both directions
 * and with no 1/m factor. The other tests check that invalid sizes give null, that the interleaved
 * buffers give exactly the split arrays' results, and that eight threads can create and run
 * transforms at the same time.
 */
#include "dsp/complexDft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <atomic>
#include <thread>
#include <vector>

using tovrin::dsp::ComplexDFT;
using tovrin::dsp::Direction;

namespace {

// The sign is -1 for forward and +1 for inverse. Reducing j * k modulo m keeps the angle within
// one turn: for m = 4 and j = k = 3, 9 % 4 = 1 gives a quarter turn instead of 2.25.
std::vector<std::complex<double>> naive(const std::vector<float>& re, const std::vector<float>& im, int sign) {
  size_t m = re.size();
  std::vector<std::complex<double>> out(m);
  for (size_t k = 0; k < m; ++k) {
    std::complex<double> acc = 0;
    for (size_t j = 0; j < m; ++j) {
      double a = sign * 2.0 * M_PI * static_cast<double>((j * k) % m) / static_cast<double>(m);
      acc += std::complex<double>(re[j], im[j]) * std::complex<double>(std::cos(a), std::sin(a));
    }
    out[k] = acc;
  }
  return out;
}

}  // namespace

TEST(ComplexDFT, RefusesNonPowerOfTwo) {
  EXPECT_EQ(ComplexDFT::create(0, Direction::forward), nullptr);
  EXPECT_EQ(ComplexDFT::create(3, Direction::forward), nullptr);
  EXPECT_EQ(ComplexDFT::create(-4, Direction::inverse), nullptr);
  EXPECT_NE(ComplexDFT::create(1, Direction::forward), nullptr);
}

TEST(ComplexDFT, MatchesNaiveBothDirectionsUnnormalised) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int m : {1, 2, 4, 8, 64, 1024}) {
    for (Direction dir : {Direction::forward, Direction::inverse}) {
      std::vector<float> re(m), im(m);
      for (int i = 0; i < m; ++i) { re[i] = u(rng); im[i] = u(rng); }
      auto expect = naive(re, im, dir == Direction::forward ? -1 : 1);
      auto dft = ComplexDFT::create(m, dir);
      ASSERT_NE(dft, nullptr);
      dft->execute(re.data(), im.data());   // std::vector storage: any alignment works
      for (int k = 0; k < m; ++k) {
        // Rounding error grows with m, so the tolerance does too: about 0.0032 at m = 1024.
        EXPECT_NEAR(re[k], expect[k].real(), 1e-4 * std::sqrt(m) + 1e-5) << m << " " << k;
        EXPECT_NEAR(im[k], expect[k].imag(), 1e-4 * std::sqrt(m) + 1e-5) << m << " " << k;
      }
    }
  }
}

TEST(ComplexDFT, InterleavedBufferMatchesSplitForm) {
  const int m = 256;
  auto split = ComplexDFT::create(m, Direction::inverse);
  auto inter = ComplexDFT::create(m, Direction::inverse);
  std::vector<float> re(m), im(m);
  for (int i = 0; i < m; ++i) {
    re[i] = std::sin(i * 0.1f);
    im[i] = std::cos(i * 0.3f);
    inter->input()[2 * i] = re[i];
    inter->input()[2 * i + 1] = im[i];
  }
  split->execute(re.data(), im.data());
  inter->execute();
  for (int i = 0; i < m; ++i) {
    // The split form works in place, so re and im hold its results by now, not the input.
    EXPECT_EQ(inter->output()[2 * i], re[i]);
    EXPECT_EQ(inter->output()[2 * i + 1], im[i]);
  }
}

TEST(ComplexDFT, PlansFromManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int k = 0; k < 20; ++k) {
        auto d = ComplexDFT::create(1 << (4 + k % 8), k % 2 ? Direction::forward : Direction::inverse);
        if (d) {
          d->input()[0] = 1;
          d->execute();
          // A lone 1 at index 0 transforms to 1 in each bin, and output()[2] is the real part of
          // bin 1. The input must also survive execute().
          if (d->output()[2] == 1.0f && d->input()[0] == 1.0f) ++ok;
        }
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 160);
}
