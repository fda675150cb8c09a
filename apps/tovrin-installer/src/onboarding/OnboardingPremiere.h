#pragma once
// The right panel of the illustration: a miniature video-editor window with a title bar, a
// timecode, a ruler, four tracks (V3 title, V2 B-roll, V1 interview or camera segments, A1
// audio) and a playhead. For a script time t it shows one frame of the edit the chat narrates:
// interview clips fall onto the timeline, a cut is tightened, B-roll and a title are added, the
// playhead plays the result; then a three-segment multi-camera sequence takes its place and its
// segments switch cameras while the window glows and a caption says to use another app until
// the glow fades.
//
// `frame()` computes the frame as plain values (what is where, how strong), `paint()` draws it;
// nothing is kept between frames. Track coordinates are those of the track area, whose top-left
// corner lies 12 pt in from the window's left edge, under the 28 pt title bar.
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

#include "OnboardingScript.h"
#include "TimelineClip.h"
#include "TimelineMarks.h"

class QPainter;

namespace tovrin::installer {

class PaintCache;

struct OnboardingPremiere {
  double t = 0;
  QSizeF size{338, 290};
  bool reduceMotion = false;  // the window glow stays at full strength instead of breathing

  struct Geometry {
    double width = 0, height = 0;
    double lane = 0;   // L = (h − 72) / 4: one track's height
    double track = 0;  // T = w − 50: the tracks' width
    static constexpr QPointF kTrackOrigin{12, 28};
    static constexpr double kHeader = 26;  // the track labels' column
    double rowTop(int row) const { return 14 + row * (lane + 6); }
    // The box of a clip on `row` for `range` (1 pt inside the strip at each side, 3 pt at top
    // and bottom), in track coordinates.
    QRectF clipBox(int row, const OnboardingScript::Range& range) const;
    // The region clips are kept within (the strips' columns, all rows), in track coordinates.
    QRectF lanes() const { return {kHeader, 0, track, 14 + 4 * (lane + 6)}; }
    // Where the playhead's line stands for position p, in track coordinates.
    double playheadX(double p) const { return kHeader + p * track; }
  };

  enum class Source { interviewVideo, interviewAudio, broll, title, segment, multicamAudio };
  struct PlacedClip {
    Source source;
    int index = 0;  // which interview clip, B-roll clip or segment (from 0)
    int row = 0;
    TimelineClip clip;
    QPointF topLeft;  // track coordinates, with the fall
    double opacity = 1;
    OnboardingScript::Range span;  // where it lies now
  };
  struct PlacedGhost {
    int row = 0;
    TimelineGhost ghost;
    QPointF topLeft;
  };
  struct Layer {
    double dx = 0;  // moved right (negative: left)
    double opacity = 1;
    std::vector<PlacedGhost> ghosts;
    std::vector<PlacedClip> clips;
  };
  struct Frame {
    Geometry geometry;
    double playhead = 0;      // p(t), a fraction of the track width
    double playheadGlow = 0;  // g(t)
    QString timecode;
    bool timecodeLavender = false;
    double windowGlow = 0;     // the glow's opacity
    double glowStrength = 1;   // its breathing (0.5 … 1)
    double caption = 0;        // the caption's opacity; it sinks by (1 − caption) × 6
    Layer edit;
    std::optional<Layer> multicam;  // from 14.55 s
  };

  static Geometry geometry(QSizeF size);
  static double playheadAt(double t);
  static double playheadGlowAt(double t);
  static double windowGlowAt(double t);
  static double captionAt(double t);
  // "00:00:SS:FF" for position p of the 16 s sequence at 25 frames a second.
  static QString timecodeAt(double p);

  Frame frame() const;
  // The whole frame.
  void paint(QPainter& painter, QPointF topLeft, PaintCache& cache) const;
  // What changes with t (everything but the backdrop), over a backdrop already drawn.
  void paint(QPainter& painter, QPointF topLeft, const Frame& frame, PaintCache& cache) const;
  // What never changes: the window, its title bar but the timecode, the ruler, the track labels
  // and the empty strips.
  void paintBackdrop(QPainter& painter, QPointF topLeft, PaintCache& cache) const;
};

}  // namespace tovrin::installer
