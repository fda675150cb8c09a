/*
 * Maps script time to the fractions, positions and flash strengths that the panels draw from, and
 * builds the waveform tables on first use.
 */
#include "OnboardingScript.h"

#include <cmath>
#include <numbers>

#include "SpeechWaveform.h"

namespace tovrin::installer::OnboardingScript {

double progress(double t, double a, double b) {
  // Also keeps the division below from dividing by zero.
  if (a >= b) return t >= b ? 1 : 0;
  const double p = (t - a) / (b - a);
  return p <= 0 ? 0 : p >= 1 ? 1 : p;
}

double ease(const Curve& curve, double t, double a, double b) { return curve(progress(t, a, b)); }

double springValue(const ui::Spring& spring, double dt) {
  if (!(dt > 0)) return 0;
  return spring.at({0, 0}, 1, dt).value;
}

double pulse(double dt, double rise, double decay) {
  if (!(dt > 0) || dt >= rise + 6 * decay) return 0;
  // The sine reaches 1 at dt = rise, where the decay starts from 1; at the cut-off it is down to
  // e^−6, about 0.0025, so the end is not seen.
  if (dt < rise) return std::sin(dt / rise * std::numbers::pi / 2);
  return std::exp(-(dt - rise) / decay);
}

Range currentSpan(const Clip& clip, double t) {
  if (clip.span == clip.edited) return clip.span;
  // The second interview clip keeps its start at 0.22, so its end moves from 0.49 to 0.41; the
  // third starts elsewhere, so both its ends shift by 0.08.
  const double k = clip.span.lower == clip.edited.lower ? ease(easeInOut, t, 5.8, 6.3)
                                                        : ease(shift, t, 6.1, 6.65);
  return {std::lerp(clip.span.lower, clip.edited.lower, k), std::lerp(clip.span.upper, clip.edited.upper, k)};
}

int barCount(const Range& span) { return int(std::round(span.width() * 130)); }

const std::array<std::vector<double>, 4>& interviewWaveforms() {
  static const std::array<std::vector<double>, 4> waveforms = [] {
    std::array<std::vector<double>, 4> w;
    for (size_t i = 0; i < w.size(); ++i)
      w[i] = SpeechWaveform::makeAmplitudes(interviewSeeds[i], barCount(interview[i].span));
    return w;
  }();
  return waveforms;
}

const std::vector<double>& multicamWaveform() {
  static const std::vector<double> waveform = SpeechWaveform::makeAmplitudes(23, 122);
  return waveform;
}

}  // namespace tovrin::installer::OnboardingScript
