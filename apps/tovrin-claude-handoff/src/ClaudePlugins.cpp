/*
 * Polls for the application's front window on clock timers, then hands it the plugins page link
 * and reports the outcome once.
 */
#include "ClaudePlugins.h"

#include "AppWindowTracker.h"
#include "ClaudeDesktop.h"
#include "HandoffWorkspace.h"

namespace tovrin::handoff {

namespace {

class PluginsWait final : public ClaudePlugins::Wait {
 public:
  PluginsWait(ClaudePlugins::Context c, std::function<void(bool)> done)
      : c_(c), done_(std::move(done)) {
    // Goes through the clock even for the first poll, so the caller holds the returned Wait before
    // `done` can run.
    timer_ = c_.clock.schedule(0, [this] { step(); });
  }
  int polls() const override { return polls_; }
  bool finished() const override { return finished_; }

 private:
  void step() {
    // A poll that finds a window moves straight on to the next in the same turn. With no window at
    // all, 60 waits of 0.25 s pass, and the step after them skips the loop and goes to openPage().
    while (polls_ < ClaudePlugins::kPolls) {
      ++polls_;
      if (!c_.claudeWindow.frontWindow()) {
        timer_ = c_.clock.schedule(ClaudePlugins::kPollWait_s, [this] { step(); });
        return;
      }
    }
    finish(openPage());
  }
  bool openPage() {
    if (!c_.claudeWindow.frontWindow()) return false;
    auto app = c_.workspace.findApplication(ClaudeDesktop::bundleIdentifier);
    if (!app) return false;
    return c_.workspace.openURLs(*app, {ClaudeDesktop::pluginsURL().toString(QUrl::FullyEncoded).toStdString()});
  }
  void finish(bool result) {
    // Set before the callback, which then already sees this wait as finished.
    finished_ = true;
    if (done_) done_(result);
  }

  ClaudePlugins::Context c_;
  std::function<void(bool)> done_;
  int polls_ = 0;
  bool finished_ = false;
  ui::ScopedTimer timer_;
};

}  // namespace

std::unique_ptr<ClaudePlugins::Wait> ClaudePlugins::open(Context context, std::function<void(bool)> done) {
  return std::make_unique<PluginsWait>(context, std::move(done));
}

}  // namespace tovrin::handoff
