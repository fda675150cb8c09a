#pragma once
// Opens Claude Desktop's plugins page once its window shows: 60 polls of the tracker's front
// window, each poll that finds none followed by a 0.25 s wait on the clock (at most 15 s), one
// more look, then the deep link handed to the installed application. The result says whether
// the page was handed over.
//
// A wait runs on the clock from the main thread and reports once through `done`; destroying
// the returned Wait cancels it without a report.
#include <functional>
#include <memory>

#include "ui/Clock.h"

namespace tovrin::glow {
class AppWindowTracker;
}

namespace tovrin::handoff {

class HandoffWorkspace;

class ClaudePlugins {
 public:
  ClaudePlugins() = delete;

  static constexpr int kPolls = 60;
  static constexpr double kPollWait_s = 0.25;

  struct Context {
    glow::AppWindowTracker& claudeWindow;
    HandoffWorkspace& workspace;
    ui::Clock& clock;
  };

  class Wait {
   public:
    virtual ~Wait() = default;
    // Polls made so far.
    virtual int polls() const = 0;
    virtual bool finished() const = 0;
  };

  // Starts a wait; the first poll runs on the next turn of the event loop (clock time 0).
  static std::unique_ptr<Wait> open(Context context, std::function<void(bool)> done);
};

}  // namespace tovrin::handoff
