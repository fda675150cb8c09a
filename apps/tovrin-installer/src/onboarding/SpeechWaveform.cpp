/*
 * Turns a seed into bar heights and bar heights into a path of vertical strokes. The struct only
 * views its amplitudes, so the vector from makeAmplitudes must outlive it.
 */
#include "SpeechWaveform.h"

#include <cmath>
#include <numbers>

namespace tovrin::installer {

QPainterPath SpeechWaveform::path(const QRectF& rect) const {
  QPainterPath path;
  if (amplitudes.empty()) return path;
  const double step = rect.width() / double(amplitudes.size());
  const double mid = rect.center().y();
  const double scale = rect.height() * 0.5 * 0.92;
  for (size_t i = 0; i < amplitudes.size(); ++i) {
    const double x = rect.left() + (double(i) + 0.5) * step;
    const double h = amplitudes[i] * scale;
    path.moveTo(x, mid - h);
    path.lineTo(x, mid + h);
  }
  return path;
}

double SpeechWaveform::mulberry32(uint32_t& state) {
  state += 0x6D2B79F5u;
  // The unsigned arithmetic is meant to wrap at 32 bits; wider types would change the sequence.
  uint32_t t = (state ^ (state >> 15)) * (state | 1u);
  t = (t + (t ^ (t >> 7)) * (t | 61u)) ^ t;
  return double(t ^ (t >> 14)) * 0x1p-32;
}

std::vector<double> SpeechWaveform::makeAmplitudes(uint32_t seed, int count) {
  uint32_t state = seed;
  // The phase takes the first draw, so reordering the draws changes the bars of a seed.
  const double phase = mulberry32(state) * std::numbers::pi;
  if (count <= 0) return {};
  const double n = count;
  const double cycles = n / 6;
  std::vector<double> amplitudes;
  amplitudes.reserve(size_t(count));
  for (int i = 0; i < count; ++i) {
    // The count cancels out: the angle grows by π/6 per bar, so the envelope repeats every 6 bars
    // at any count.
    const double s = std::sin(i / n * std::numbers::pi * cycles + phase);
    const double envelope = std::abs(s) * 0.75 + 0.25;
    const double r = mulberry32(state);
    amplitudes.push_back((r * 0.55 + 0.45) * envelope);
  }
  return amplitudes;
}

}  // namespace tovrin::installer
