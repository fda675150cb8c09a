#pragma once
// The speech-like waveform of the mock timeline's audio clips: one vertical bar per amplitude,
// and the seeded generator that makes the amplitudes (the published mulberry32 generator, so a
// seed always gives the same bars).
#include <QPainterPath>
#include <QRectF>

#include <cstdint>
#include <span>
#include <vector>

namespace tovrin::installer {

struct SpeechWaveform {
  std::span<const double> amplitudes;  // 0…1, one per bar

  // One vertical line per bar i of N at x = left + (i + 0.5) · width / N, from the middle up and
  // down by amplitude · height · 0.46. Empty without amplitudes. The caller strokes it.
  QPainterPath path(const QRectF& rect) const;

  // mulberry32 on `state` (advanced in place): a number in [0, 1).
  static double mulberry32(uint32_t& state);
  // `count` amplitudes from `seed`: the first draw sets a phase, then per bar an envelope of
  // loud and quiet stretches (one loud stretch per 6 bars) times a random level. Each lies in
  // 0.1125 … 1. A count of 0 or less gives none.
  static std::vector<double> makeAmplitudes(uint32_t seed, int count);
};

}  // namespace tovrin::installer
