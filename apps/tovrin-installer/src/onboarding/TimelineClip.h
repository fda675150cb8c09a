#pragma once
// One clip of the mock timeline: a rounded bar coloured by its kind, with an optional label, a
// waveform for audio and a white flash when it lands or switches. It draws what it is given
// (sizes, flash) and keeps nothing.
#include <QColor>
#include <QPainter>
#include <QPointF>
#include <QString>

#include <optional>

#include <optional>
#include <span>

namespace tovrin::installer {

class PaintCache;

struct TimelineClip {
  struct Kind {
    enum class Tag { camera, video, broll, title, audio, multicam };
    Tag tag = Tag::video;
    int number = 0;  // the camera, for `camera`
    static constexpr Kind camera(int n) { return {Tag::camera, n}; }
    static constexpr Kind video() { return {Tag::video, 0}; }
    static constexpr Kind broll() { return {Tag::broll, 0}; }
    static constexpr Kind title() { return {Tag::title, 0}; }
    static constexpr Kind audio() { return {Tag::audio, 0}; }
    static constexpr Kind multicam() { return {Tag::multicam, 0}; }
    bool operator==(const Kind&) const = default;
  };
  struct Look {
    QColor fill;
    QColor label;
    QColor border;
  };

  TimelineClip() = default;
  TimelineClip(Kind kind, std::optional<QString> label = std::nullopt, std::span<const double> waveform = {},
               double fullWidth = 0, double width = 0, double height = 0, double flash = 0)
      : kind(kind), label(std::move(label)), waveform(waveform), fullWidth(fullWidth), width(width),
        height(height), flash(flash) {}

  Kind kind;
  std::optional<QString> label;
  std::span<const double> waveform;  // drawn for `audio` only
  double fullWidth = 0;              // the width once fully grown; the waveform is laid out at it
  double width = 0;                  // the width shown now (content at the leading edge)
  double height = 0;
  double flash = 0;                  // 0…1: white at 0.7 × flash over the clip

  // Fill, label colour and border of a kind. Cameras cycle through three looks: camera 1, 4, …
  // violet with white; 2, 5, … orchid with ink; 3, 6, … lavender with ink.
  static Look look(Kind kind);

  // Draws the clip with its top-left corner at `topLeft`: the fill, the waveform (audio), the
  // label (9 pt bold, 6 pt in, never cut short but clipped by the clip), the flash, all inside
  // a rounded rectangle of radius 5 with a 1 pt border inside its edge.
  void paint(QPainter& painter, QPointF topLeft, PaintCache& cache) const;
};

}  // namespace tovrin::installer
