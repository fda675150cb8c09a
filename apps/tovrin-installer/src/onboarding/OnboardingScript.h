#pragma once
// The time base and the shared vocabulary of the installer's closing illustration: a mock chat,
// a bridge and a mock video editor, all drawn as a pure function of one number, the script time
// t in seconds. Nothing is kept between frames; every panel recomputes what it shows from t, so
// the illustration can loop, pause or freeze on any second with no state to reset.
//
// Here: the loop length and the still frame, the progress of a time window, the four timing
// curves, the two springs, the decaying flash pulse, the clip and camera-segment records and the
// fixed tables that place them on the mock timeline. Positions along a track are fractions of
// its width (0 = left end, 1 = right end); times are seconds of t.
//
// Pure and thread-safe: the two waveform tables are built once, on first use.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "ui/Curves.h"
#include "ui/Spring.h"

namespace tovrin::installer::OnboardingScript {

// One loop of t: 0 up to (not including) 24.9 s, then 0 again.
inline constexpr double cycle = 24.9;
// The one moment shown, unmoving, when reduced motion is asked for.
inline constexpr double stillFrame = 21.8;

// A closed range lower … upper.
struct Range {
  double lower = 0;
  double upper = 0;
  double width() const { return upper - lower; }
  double middle() const { return (lower + upper) / 2; }
  bool operator==(const Range&) const = default;
};

// A clip that lands on the mock timeline: its flash starts at `lands`, its fall 0.15 s earlier.
// It lies on `span` until the editing step moves it to `edited` (equal for untouched clips).
struct Clip {
  double lands = 0;
  Range span;
  Range edited;
};

// A multi-camera segment: on camera 1 until `switchesAt` (when given), on `camera` from then.
struct Select {
  Range span;
  std::optional<double> switchesAt;
  int camera = 1;
};

// Timing curves, read like CSS cubic-bezier(): the curve's y where its x is the progress; 0 at
// progress 0 and 1 at progress 1, exactly.
using Curve = ui::CubicBezier;
inline constexpr Curve easeOut{0.16, 1, 0.3, 1};      // fades and grows
inline constexpr Curve easeInOut{0.65, 0, 0.35, 1};   // scene changes, returns, the trim
inline constexpr Curve shift{0.47, 0.2, 0.15, 1};     // sideways moves
inline constexpr Curve linear = ui::kLinear;          // typing, the play-through

// Springs pulling a mass from 0 at rest towards 1 (mass, stiffness, damping).
inline const ui::Spring drop = ui::Spring::fromMassStiffnessDamping(0.8, 420, 16);  // clips falling
inline const ui::Spring pop = ui::Spring::fromMassStiffnessDamping(0.6, 180, 11);   // chat rows

// The flash pulses: a quarter-sine rise over `rise`, then e^(−s/decay); zero from rise + 6·decay.
struct Pulse {
  double rise;
  double decay;
};
inline constexpr Pulse clipFlash{1.0 / 60, 0.1};  // a clip landing, a camera switching
inline constexpr Pulse sendPress{0.06, 0.12};     // the prompt bar's send button
inline constexpr Pulse badgeBeat{0.05, 0.12};     // the bridge badge at each checked step

// How far t is through the window a … b, clamped to 0…1; a window with a ≥ b jumps from 0 to 1
// at b.
double progress(double t, double a, double b);
// The curve at that progress ("easeOut over a … b").
double ease(const Curve& curve, double t, double a, double b);
// The spring's position `dt` seconds after its start; 0 when dt is not positive.
double springValue(const ui::Spring& spring, double dt);
// The flash `dt` seconds after its trigger: 0 unless 0 < dt < rise + 6·decay.
double pulse(double dt, double rise, double decay);
inline double pulse(double dt, Pulse p) { return pulse(dt, p.rise, p.decay); }

// Where `clip` lies at t, during and after the editing step: a clip whose lower end stays is
// trimmed at its end over 5.8 … 6.3 (easeInOut); one whose lower end moves is shifted over
// 6.1 … 6.65 (shift). Clips the edit does not touch never move.
Range currentSpan(const Clip& clip, double t);

// The tables.
inline constexpr std::array<Clip, 4> interview{{
    {4.2, {0.00, 0.21}, {0.00, 0.21}},
    {4.36, {0.22, 0.49}, {0.22, 0.41}},
    {4.52, {0.50, 0.67}, {0.42, 0.59}},
    {4.68, {0.68, 0.94}, {0.60, 0.86}},
}};
inline constexpr std::array<uint32_t, 4> interviewSeeds{3, 11, 7, 19};
inline constexpr std::array<Clip, 2> broll{{
    {7.4, {0.30, 0.47}, {0.30, 0.47}},
    {7.75, {0.63, 0.77}, {0.63, 0.77}},
}};
inline constexpr Clip title{9.0, {0.01, 0.17}, {0.01, 0.17}};
inline constexpr std::array<Select, 3> selects{{
    {{0.00, 0.30}, 18.6, 2},
    {{0.31, 0.62}, std::nullopt, 1},
    {{0.63, 0.94}, 20.6, 3},
}};

// Bars of an interview clip's waveform: its span's width × 130, rounded half away from zero.
int barCount(const Range& span);
// One amplitude list per interview clip (seeds above, bar counts from the spans).
const std::array<std::vector<double>, 4>& interviewWaveforms();
// The multi-camera sequence's audio: seed 23, 122 bars.
const std::vector<double>& multicamWaveform();

}  // namespace tovrin::installer::OnboardingScript
