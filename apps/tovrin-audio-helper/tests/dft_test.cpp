// BluesteinDFT.
#include "dft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

using tovrin::audio::BluesteinDFT;

namespace {

// Sums the transform straight from its definition in double precision, which keeps its own
// rounding error far below the tolerances used in this file.
std::vector<std::complex<double>> naiveDft(const std::vector<float>& x) {
  size_t n = x.size();
  std::vector<std::complex<double>> out(n);
  for (size_t k = 0; k < n; ++k) {
    std::complex<double> acc = 0;
    for (size_t j = 0; j < n; ++j) {
      // Reducing j * k modulo n keeps the angle within one turn. The result is the same because
      // the exponential repeats every n steps, and the sine and cosine lose no digits to large
      // arguments.
      double a = -2.0 * M_PI * static_cast<double>((j * k) % n) / static_cast<double>(n);
      acc += static_cast<double>(x[j]) * std::complex<double>(std::cos(a), std::sin(a));
    }
    out[k] = acc;
  }
  return out;
}

}  // namespace

TEST(BluesteinDFT, InnerLengths) {
  // The inner length is the smallest power of two that is at least 2n - 1, the room a linear
  // convolution of the chirp needs. For 400 that is 799, so 1024; for 512 it is 1023, which still
  // fits 1024; for 19200 it is 38399, so 65536.
  EXPECT_EQ(BluesteinDFT::innerLength(400), 1024);
  EXPECT_EQ(BluesteinDFT::innerLength(1600), 4096);
  EXPECT_EQ(BluesteinDFT::innerLength(512), 1024);
  EXPECT_EQ(BluesteinDFT::innerLength(19200), 65536);
  EXPECT_EQ(BluesteinDFT::innerLength(17640), 65536);
  EXPECT_EQ(BluesteinDFT::innerLength(6400), 16384);
  EXPECT_EQ(BluesteinDFT::innerLength(38400), 131072);
  // Lengths 1 and 0 both give 1, so the inner transform never has length zero.
  EXPECT_EQ(BluesteinDFT::innerLength(1), 1);
  EXPECT_EQ(BluesteinDFT::innerLength(0), 1);
  EXPECT_EQ(BluesteinDFT::innerLength(2), 4);
  auto d = BluesteinDFT::create(400);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->n(), 400);
  EXPECT_EQ(d->m(), 1024);
}

TEST(BluesteinDFT, ImpulseAndConstant) {
  auto d = BluesteinDFT::create(400);
  std::vector<float> x(400, 0.0f);
  // A unit impulse at index 0 has the spectrum 1 + 0i in every bin, so a wrong phase or scale
  // shows directly.
  x[0] = 1;
  auto [re, im] = d->forward(x);
  ASSERT_EQ(re.size(), 400u);
  for (int k = 0; k < 400; ++k) {
    EXPECT_NEAR(re[k], 1.0, 1e-5) << k;
    EXPECT_NEAR(im[k], 0.0, 1e-5) << k;
  }
  // A constant puts its whole sum, 400 * 1, into bin 0 and cancels in the other bins.
  std::vector<float> ones(400, 1.0f);
  auto [re1, im1] = d->forward(ones);
  EXPECT_NEAR(re1[0], 400.0, 1e-2);
  for (int k = 1; k < 400; ++k) {
    EXPECT_NEAR(re1[k], 0.0, 2e-3) << k;
    EXPECT_NEAR(im1[k], 0.0, 2e-3) << k;
  }
}

TEST(BluesteinDFT, ZeroLengthGivesEmptyArrays) {
  auto d = BluesteinDFT::create(0);
  // Length zero is a valid setup and not a refused one: the object exists and returns empty
  // arrays.
  ASSERT_NE(d, nullptr);
  auto [re, im] = d->forward(std::vector<float>{});
  EXPECT_TRUE(re.empty());
  EXPECT_TRUE(im.empty());
}

TEST(BluesteinDFT, MatchesADoublePrecisionDft) {
  std::mt19937 rng(42);
  std::normal_distribution<float> g(0, 1);
  // The lengths mix the trivial, odd, even and power-of-two cases with long ones. 17622 is the
  // rounded 0.4 s window at 44056 Hz, and 19200 is the same window at 48 kHz.
  for (int n : {1, 2, 3, 7, 400, 512, 1600, 17622, 19200}) {
    std::vector<float> x(static_cast<size_t>(n));
    for (auto& v : x) v = g(rng);
    auto d = BluesteinDFT::create(n);
    ASSERT_NE(d, nullptr) << n;
    auto [re, im] = d->forward(x);
    // The naive reference is O(n^2): check every bin for small n, a spread of bins otherwise.
    std::vector<std::complex<double>> ref;
    if (n <= 1600) ref = naiveDft(x);
    double maxAbs = 0;
    std::vector<size_t> bins;
    // A step of 211 leaves 84 bins for n = 17622 and 91 for n = 19200.
    for (size_t k = 0; k < static_cast<size_t>(n); k += (n <= 1600 ? 1 : 211)) bins.push_back(k);
    std::vector<std::complex<double>> X(bins.size());
    for (size_t b = 0; b < bins.size(); ++b) {
      size_t k = bins[b];
      if (!ref.empty()) {
        X[b] = ref[k];
      } else {
        std::complex<double> acc = 0;
        for (size_t j = 0; j < x.size(); ++j) {
          double a = -2.0 * M_PI * static_cast<double>((j * k) % x.size()) / static_cast<double>(x.size());
          acc += static_cast<double>(x[j]) * std::complex<double>(std::cos(a), std::sin(a));
        }
        X[b] = acc;
      }
      maxAbs = std::max(maxAbs, std::abs(X[b]));
    }
    // The tolerance is relative to the largest checked bin and grows with the square root of n:
    // for n = 400 it is 0.002 * maxAbs. Bins near zero are therefore not held to their own tiny
    // size.
    double tol = 1e-4 * std::sqrt(static_cast<double>(n)) * maxAbs;
    for (size_t b = 0; b < bins.size(); ++b) {
      size_t k = bins[b];
      EXPECT_NEAR(re[k], X[b].real(), tol) << "n=" << n << " k=" << k;
      EXPECT_NEAR(im[k], X[b].imag(), tol) << "n=" << n << " k=" << k;
    }
  }
}

TEST(BluesteinDFT, RunningTwiceGivesIdenticalResults) {
  auto d = BluesteinDFT::create(1600);
  std::vector<float> a(1600), b(1600, 0.0f);
  for (int i = 0; i < 1600; ++i) a[i] = std::sin(i * 0.37f) + 0.1f * std::cos(i * 1.3f);
  auto first = d->forward(a);
  d->forward(b);  // another input in between
  auto second = d->forward(a);
  // The comparison is exact, so anything the call on b left behind in the object would show here.
  EXPECT_EQ(first.first, second.first);
  EXPECT_EQ(first.second, second.second);
}

TEST(BluesteinDFT, OnlyTheFirstNValuesAreRead) {
  auto d = BluesteinDFT::create(7);
  std::vector<float> x = {1, 2, 3, 4, 5, 6, 7};
  std::vector<float> longer = x;
  longer.push_back(100);
  EXPECT_EQ(d->forward(x).first, d->forward(longer).first);
  EXPECT_THROW(d->forward(std::vector<float>{1, 2}), std::invalid_argument);
}

TEST(BluesteinDFT, RefusedSetupsGiveNoObject) {
  int calls = 0;
  auto refuseInverse = [&](int m, tovrin::dsp::Direction dir) -> std::unique_ptr<tovrin::dsp::ComplexDFT> {
    ++calls;
    if (dir == tovrin::dsp::Direction::inverse) return nullptr;
    return tovrin::dsp::ComplexDFT::create(m, dir);
  };
  EXPECT_EQ(BluesteinDFT::create(400, refuseInverse), nullptr);
  // Two calls show that both directions were requested; one refusal is enough for create to return
  // null.
  EXPECT_EQ(calls, 2);
  auto refuseAll = [](int, tovrin::dsp::Direction) -> std::unique_ptr<tovrin::dsp::ComplexDFT> { return nullptr; };
  EXPECT_EQ(BluesteinDFT::create(400, refuseAll), nullptr);
}
