#pragma once
// The left panel of the illustration: a small agent chat in which the user types two requests
// and the agent answers each with steps that tick off one by one, ending in "Done". One frame is
// a pure function of the script time t: `frame()` computes what is shown (plain values a test
// can read), `paint()` draws it. Its script is timed so that each checked step coincides with
// what the editor mock shows at that moment; the bridge reads the same script.
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <array>
#include <optional>
#include <vector>

#include "OnboardingScript.h"

class QPainter;

namespace tovrin::installer {

class PaintCache;

struct OnboardingChat {
  // One scripted request and answer. Texts are English keys of the string table.
  struct Exchange {
    QString prompt;
    std::vector<QString> steps;
    OnboardingScript::Range typing;  // when the prompt is typed into the bar
    double send;                     // sent: the bar clears, the user's bubble appears
    double reply;                    // the agent's bubble appears
    std::vector<double> checks;      // when each step is checked, one per step
    OnboardingScript::Range working; // while the agent works (its end also ends the dots)
    double done;                     // "Done" appears under the steps
    OnboardingScript::Range scrollAway;  // the exchange scrolls up and fades
  };
  static const std::array<Exchange, 2>& script();

  double t = 0;
  QSizeF size{248, 290};

  // A row popping in on the pop spring: opacity min(2v, 1), scaled 0.94 + 0.06 v about its
  // top-left corner, moved down by (1 − v) × 8.
  struct Row {
    double v = 0;
    double opacity = 0;
    double scale = 0;
    double dy = 0;
  };
  struct Step {
    QString text;         // localised
    double opacity = 0;   // also the share of its 19 pt height it takes
    double height = 0;
    double dy = 0;
    double check = 0;     // the check mark's progress (complete at 1)
    bool checked() const { return check >= 1; }
  };
  struct Dots {
    double presence = 0;
    double dip = 0;
    double opacity = 0;
    double height = 0;
  };
  struct DoneLine {
    double e = 0;  // the room it takes, 0…1 of 21 pt
    double v = 0;  // the pop spring
    double height = 0;
    double scale = 0;
    double opacity = 0;
  };
  struct Answer {
    Row row;
    std::vector<Step> steps;
    Dots dots;
    DoneLine done;
  };
  struct Block {
    double scroll = 0;  // 0…1 through the scroll-away: moved up scroll × height, faded by it
    double opacity = 1;
    std::optional<Row> user;      // from `send`
    std::optional<Answer> answer; // from `reply`
  };
  struct Frame {
    QString barText;   // localised, the typed part of the prompt
    QString pending;   // the rest of the word being typed (laid out, not drawn)
    bool caret = true;
    double press = 0;
    std::array<Block, 2> blocks;
  };
  Frame frame() const;

  // The whole frame.
  void paint(QPainter& painter, QPointF topLeft, PaintCache& cache) const;
  // What changes with t (everything but the backdrop), over a backdrop already drawn.
  void paint(QPainter& painter, QPointF topLeft, const Frame& frame, PaintCache& cache) const;
  // What never changes: the window with its outline and title bar.
  void paintBackdrop(QPainter& painter, QPointF topLeft, PaintCache& cache) const;
};

}  // namespace tovrin::installer
