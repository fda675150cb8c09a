// The script's functions and tables against values worked out by hand from their rules.
#include <gtest/gtest.h>

#include <cmath>

#include "OnboardingScript.h"
#include "SpeechWaveform.h"

namespace tovrin::installer {
namespace {

namespace S = OnboardingScript;

TEST(OnboardingScript, ProgressThroughAWindow) {
  struct Row {
    double t, expected;
  };
  // The result is clamped on both sides: -3 gives 0 and 9 gives 1. In between it is the share of
  // the window passed, so 8.7 gives (8.7 - 8.6) / 0.2 = 0.5, which doubles reach only up to
  // rounding, hence the tolerance.
  for (Row r : {Row{8.5, 0}, Row{8.6, 0}, Row{8.7, 0.5}, Row{8.8, 1}, Row{9, 1}, Row{-3, 0}})
    EXPECT_NEAR(S::progress(r.t, 8.6, 8.8), r.expected, 1e-12) << r.t;
  // Equal ends: a jump at that second.
  EXPECT_EQ(S::progress(4.999, 5, 5), 0);
  // The second of the jump itself already counts as past. A plain division by the window's width
  // would be 0 / 0 here.
  EXPECT_EQ(S::progress(5, 5, 5), 1);
  // Reversed ends count as a jump at the upper one.
  EXPECT_EQ(S::progress(5.5, 6, 5), 1);
  EXPECT_EQ(S::progress(4.5, 6, 5), 0);
}

TEST(OnboardingScript, CurvesAtTheirEndsAndMiddles) {
  struct Row {
    const char* name;
    S::Curve curve;
    double middle;
  };
  for (const Row& r : {Row{"easeOut", S::easeOut, 0.9718}, Row{"easeInOut", S::easeInOut, 0.5},
                       Row{"shift", S::shift, 0.8240}, Row{"linear", S::linear, 0.5}}) {
    SCOPED_TRACE(r.name);
    // Both ends are compared exactly, since a curve that stopped a rounding error short of 1 would
    // leave a finished move slightly off its place.
    EXPECT_EQ(r.curve(0), 0.0);
    EXPECT_EQ(r.curve(1), 1.0);
    EXPECT_NEAR(r.curve(0.5), r.middle, 1e-4);
    // Through ease(): exact at the window's ends, also outside it.
    EXPECT_EQ(S::ease(r.curve, 3, 3, 4), 0.0);
    EXPECT_EQ(S::ease(r.curve, 4, 3, 4), 1.0);
    EXPECT_EQ(S::ease(r.curve, 9, 3, 4), 1.0);
    // Monotonic from 0 to 1.
    double last = 0;
    for (double x = 0.01; x <= 1; x += 0.01) {
      // The slack of 1e-12 lets rounding through where a curve is almost flat, but no visible step
      // backwards.
      EXPECT_GE(r.curve(x), last - 1e-12) << x;
      last = r.curve(x);
    }
  }
  EXPECT_EQ(S::easeInOut(0.5), 0.5);  // symmetric: exactly
  EXPECT_EQ(S::linear(0.3), 0.3);     // the identity, exactly
}

TEST(OnboardingScript, SpringsRiseOvershootAndSettle) {
  EXPECT_EQ(S::springValue(S::drop, 0), 0);
  // Before its start a spring rests at 0, so callers may pass a time that has not come yet.
  EXPECT_EQ(S::springValue(S::drop, -0.5), 0);
  EXPECT_NEAR(S::springValue(S::drop, 0.152), 1.2179, 1e-4);
  EXPECT_NEAR(S::springValue(S::drop, 1.0), 1.0, 1e-3);
  EXPECT_NEAR(S::springValue(S::pop, 0.214), 1.1409, 1e-4);
  EXPECT_NEAR(S::springValue(S::pop, 2.0), 1.0, 1e-4);
  // The peaks are the peaks.
  for (double dt = 0.01; dt < 1; dt += 0.01) {
    // The bounds lie only 0.0001 above the values at 0.152 and 0.214, so a higher peak at another
    // sampled time fails here.
    EXPECT_LE(S::springValue(S::drop, dt), 1.2180) << dt;
    EXPECT_LE(S::springValue(S::pop, dt), 1.1410) << dt;
  }
  // The damping fraction z alone sets the overshoot: a damped spring peaks at 1 + e^(-πz / √(1 -
  // z²)), which is 1.218 for 0.436 and 1.141 for 0.529, the peaks checked above.
  EXPECT_NEAR(S::drop.dampingFraction, 0.436, 1e-3);
  EXPECT_NEAR(S::pop.dampingFraction, 0.529, 1e-3);
}

TEST(OnboardingScript, PulseRisesThenDecays) {
  for (S::Pulse p : {S::clipFlash, S::sendPress, S::badgeBeat}) {
    EXPECT_EQ(S::pulse(0, p), 0);
    EXPECT_EQ(S::pulse(-0.01, p), 0);
    // The rise is a quarter of a sine wave, so half way up it stands at sin(π/4) = 0.707, not at
    // 0.5.
    EXPECT_NEAR(S::pulse(p.rise / 2, p), std::sin(M_PI / 4), 1e-12);
    EXPECT_NEAR(S::pulse(p.rise, p), 1, 1e-12);
    EXPECT_NEAR(S::pulse(p.rise + p.decay, p), std::exp(-1), 1e-12);
    // Just before the cut-off the pulse is still e^-6, about 0.0025. The drop from there to an
    // exact 0 is too small to notice and gives the pulse a definite end.
    EXPECT_GT(S::pulse(p.rise + 6 * p.decay - 1e-6, p), 0);
    EXPECT_EQ(S::pulse(p.rise + 6 * p.decay, p), 0);
  }
  // The cut-offs of the three uses.
  EXPECT_NEAR(S::clipFlash.rise + 6 * S::clipFlash.decay, 0.6 + 1.0 / 60, 1e-12);
  EXPECT_NEAR(S::sendPress.rise + 6 * S::sendPress.decay, 0.78, 1e-12);
  EXPECT_NEAR(S::badgeBeat.rise + 6 * S::badgeBeat.decay, 0.77, 1e-12);
}

TEST(OnboardingScript, CurrentSpanDuringTheEdit) {
  struct Row {
    const S::Clip* clip;
    double t, lower, upper;
  };
  const auto& iv = S::interview;
  // Index 1 is clip 2, whose end is trimmed from 0.49 to 0.41. At 6.05, half way from 5.8 to 6.3,
  // it stands at 0.49 - 0.08 × 0.5 = 0.45. Clips 3 and 4 then move left by the same 0.08 and keep
  // their lengths.
  for (const Row& r : {Row{&iv[1], 5.8, 0.22, 0.49}, Row{&iv[1], 6.3, 0.22, 0.41}, Row{&iv[1], 9, 0.22, 0.41},
                       Row{&iv[1], 6.05, 0.22, 0.45}, Row{&iv[2], 6.1, 0.50, 0.67}, Row{&iv[2], 6.65, 0.42, 0.59},
                       Row{&iv[3], 6.1, 0.68, 0.94}, Row{&iv[3], 6.65, 0.60, 0.86}, Row{&iv[3], 20, 0.60, 0.86}}) {
    const S::Range now = S::currentSpan(*r.clip, r.t);
    EXPECT_NEAR(now.lower, r.lower, 1e-12) << r.t;
    EXPECT_NEAR(now.upper, r.upper, 1e-12) << r.t;
  }
  // Exactly the edited range once the step is over.
  EXPECT_EQ(S::currentSpan(iv[2], 7), iv[2].edited);
  // Half way through the shift: shift(0.5) of the 0.08 move.
  EXPECT_NEAR(S::currentSpan(iv[2], 6.375).lower, 0.50 - 0.08 * 0.8240, 1e-4);
  // Untouched clips never move.
  for (double t : {0.0, 5.9, 6.2, 6.5, 12.0})
    for (const S::Clip* c : {&iv[0], &S::broll[0], &S::broll[1], &S::title}) EXPECT_EQ(S::currentSpan(*c, t), c->span);
  // Never an inverted range, and clip 2 ends before clip 3 starts.
  for (double t = 5.7; t < 6.8; t += 0.01) {
    EXPECT_LT(S::currentSpan(iv[1], t).lower, S::currentSpan(iv[1], t).upper);
    // The trim is still running when clip 3 sets off, so the order has to hold at every moment
    // between. The gap is 0.01 before the edit (0.49 to 0.50) and after it (0.41 to 0.42).
    EXPECT_LT(S::currentSpan(iv[1], t).upper, S::currentSpan(iv[2], t).lower) << t;
  }
}

TEST(OnboardingScript, TablesAndWaveforms) {
  EXPECT_EQ(S::cycle, 24.9);
  EXPECT_EQ(S::stillFrame, 21.8);
  EXPECT_EQ(S::interview[0].lands, 4.2);
  EXPECT_EQ(S::interview[3].lands, 4.68);
  EXPECT_EQ(S::selects[0].switchesAt, 18.6);
  EXPECT_FALSE(S::selects[1].switchesAt);
  EXPECT_EQ(S::selects[2].camera, 3);
  const auto& w = S::interviewWaveforms();
  // A full track holds 130 bars: clip 1 covers 0.21 of it, and 27.3 rounds to 27. Likewise 0.27
  // gives 35, 0.17 gives 22 and 0.26 gives 34.
  EXPECT_EQ(w[0].size(), 27u);
  EXPECT_EQ(w[1].size(), 35u);
  EXPECT_EQ(w[2].size(), 22u);
  EXPECT_EQ(w[3].size(), 34u);
  EXPECT_EQ(w[1], SpeechWaveform::makeAmplitudes(11, 35));
  EXPECT_EQ(S::multicamWaveform().size(), 122u);
  EXPECT_EQ(&S::multicamWaveform(), &S::multicamWaveform());  // built once
  // Counts follow the span, rounded half away from zero.
  EXPECT_EQ(S::barCount({0, 0.5 / 130}), 1);
  // The trimmed span is 0.41 - 0.22 = 0.19, and 0.19 × 130 = 24.7 rounds up.
  EXPECT_EQ(S::barCount(S::interview[1].edited), 25);
}

TEST(SpeechWaveform, GeneratorAndAmplitudes) {
  uint32_t state = 0;
  EXPECT_NEAR(SpeechWaveform::mulberry32(state), 0.266429, 1e-6);
  state = 23;
  // Each call advances the state it is given, so these three lines depend on their order.
  EXPECT_NEAR(SpeechWaveform::mulberry32(state), 0.092723, 1e-6);
  EXPECT_NEAR(SpeechWaveform::mulberry32(state), 0.068312, 1e-6);
  EXPECT_NEAR(SpeechWaveform::mulberry32(state), 0.632112, 1e-6);
  const auto a = SpeechWaveform::makeAmplitudes(23, 122);
  ASSERT_EQ(a.size(), 122u);
  // Worked from the first two draws for seed 23: the phase is 0.092723π, with sine 0.2872, and
  // (0.068312 × 0.55 + 0.45) × (0.2872 × 0.75 + 0.25) = 0.2269.
  EXPECT_NEAR(a[0], 0.226914, 1e-6);
  EXPECT_NEAR(a[1], 0.634732, 1e-6);
  EXPECT_NEAR(a[2], 0.605558, 1e-6);
  for (double v : a) {
    // The floor is both factors at their smallest, 0.45 × 0.25 = 0.1125, so even the quietest bar
    // stays visible.
    EXPECT_GE(v, 0.1125 - 1e-12);
    EXPECT_LE(v, 1.0);
  }
  EXPECT_EQ(a, SpeechWaveform::makeAmplitudes(23, 122));
  EXPECT_TRUE(SpeechWaveform::makeAmplitudes(23, 0).empty());
  EXPECT_TRUE(SpeechWaveform::makeAmplitudes(23, -4).empty());
  // One bar: s = sin(phase), with the phase from the first draw.
  state = 5;
  // The phase has to be drawn before r, as both come from the same state; swapping the two lines
  // would swap their values.
  const double phase = SpeechWaveform::mulberry32(state) * M_PI;
  const double r = SpeechWaveform::mulberry32(state);
  EXPECT_NEAR(SpeechWaveform::makeAmplitudes(5, 1)[0], (r * 0.55 + 0.45) * (std::abs(std::sin(phase)) * 0.75 + 0.25),
              1e-15);
}

TEST(SpeechWaveform, OneLinePerBar) {
  EXPECT_TRUE(SpeechWaveform{}.path(QRectF(0, 0, 100, 20)).isEmpty());
  const std::vector<double> one{0.5};
  const QPainterPath single = SpeechWaveform{one}.path(QRectF(10, 0, 100, 20));
  ASSERT_EQ(single.elementCount(), 2);
  EXPECT_DOUBLE_EQ(single.elementAt(0).x, 60);  // the centre
  // The bar reaches 0.46 of the height each way from the middle at amplitude 1. At 0.5 that is
  // 4.6, so this one runs from 5.4 to 14.6.
  EXPECT_DOUBLE_EQ(single.elementAt(0).y, 10 - 0.5 * 20 * 0.46);
  EXPECT_DOUBLE_EQ(single.elementAt(1).y, 10 + 0.5 * 20 * 0.46);
  const std::vector<double> four{1, 1, 1, 1};
  const QPainterPath bars = SpeechWaveform{four}.path(QRectF(0, 0, 200, 10));
  ASSERT_EQ(bars.elementCount(), 8);
  // Four bars share 200, so each sits in the centre of a slot 50 wide: 25, 75, 125, 175. A bar
  // takes two path elements, which makes element 6 the start of the fourth.
  EXPECT_DOUBLE_EQ(bars.elementAt(0).x, 25);
  EXPECT_DOUBLE_EQ(bars.elementAt(6).x, 175);
}

}  // namespace
}  // namespace tovrin::installer
