// The update flow on the virtual clock, with a daemon the test answers by hand.
#include "UpdateModel.h"

#include <gtest/gtest.h>

#include <QDir>

#include <deque>

using tovrin::CallError;
using tovrin::CallResult;
using tovrin::UpdateModel;
using tovrin::UpdateProgress;
using tovrin::UpdateReply;
using tovrin::UpdateStage;
using Kind = tovrin::UpdateStage::Kind;

namespace {

// Records each call with the time it was made; the test answers them in order.
class FakeCaller : public tovrin::UpdateCaller {
 public:
  // The callback is moved out when the call is answered, while `method` and `at` stay behind, so
  // tests can still check the order and times of calls already answered.
  struct Call {
    std::string method;
    double at;
    std::function<void(CallResult<UpdateReply>)> done;
  };
  explicit FakeCaller(tovrin::ui::Clock& clock) : clock_(clock) {}
  void call(const std::string& method, std::function<void(CallResult<UpdateReply>)> done) override {
    calls.push_back({method, clock_.now(), std::move(done)});
    // Stores an index rather than a pointer, because `calls` may reallocate as it grows.
    pending.push_back(calls.size() - 1);
  }
  bool waiting() const { return !pending.empty(); }
  // Needs a waiting call: `front()` on an empty deque is undefined, so callers check `waiting()`
  // first.
  const std::string& nextMethod() const { return calls.at(pending.front()).method; }
  void answer(CallResult<UpdateReply> r) {
    ASSERT_FALSE(pending.empty());
    // The callback leaves the list and its index is popped before it runs. If it makes a new call,
    // `calls` may reallocate, and a function still stored there would be moved while running.
    auto done = std::move(calls[pending.front()].done);
    pending.pop_front();
    done(std::move(r));
  }
  void reply(UpdateReply r) { answer(CallResult<UpdateReply>(std::move(r))); }
  void fail(std::string message, CallError::Kind kind = CallError::Kind::transport) {
    answer(CallResult<UpdateReply>(CallError{kind, std::move(message)}));
  }

  // Entries are never removed, so `calls.size()` counts every call made, answered or not.
  std::vector<Call> calls;
  std::deque<std::size_t> pending;

 private:
  tovrin::ui::Clock& clock_;
};

// The model's actions capture `this`, so a Flow has to stay where it was built. `model` is
// declared last and therefore destroyed first, while the clock, counters and list it refers to
// still exist.
struct Flow {
  tovrin::ui::VirtualClock clock;
  // Not owned: the fake belongs to the model. Null without a client, and dangling once `model` is
  // reset.
  FakeCaller* caller = nullptr;
  int closes = 0;
  std::vector<QUrl> handoffs;
  std::unique_ptr<UpdateModel> model;

  explicit Flow(bool withClient = true, UpdateStage first = UpdateStage::available()) {
    std::unique_ptr<tovrin::UpdateCaller> c;
    if (withClient) {
      auto fake = std::make_unique<FakeCaller>(clock);
      // The raw pointer has to be taken before ownership moves on, since `fake` is empty
      // afterwards.
      caller = fake.get();
      c = std::move(fake);
    }
    model = std::make_unique<UpdateModel>(first, "0.4.0", std::move(c),
                                          UpdateModel::Actions{[this] { ++closes; },
                                                               [this](QUrl u) { handoffs.push_back(u); }},
                                          clock);
  }
  // Update pressed and the apply call answered: polling has begun.
  void applied() {
    model->update();
    // A failed ASSERT leaves only this helper; the calling test carries on with its next line.
    ASSERT_TRUE(caller->waiting());
    ASSERT_EQ(caller->nextMethod(), "updates.apply");
    caller->reply({});
  }
  // The clock runs on to the next poll.
  void toNextPoll() {
    // Call this only once the previous call is answered, because the next poll is timed from that
    // answer and one interval then reaches it exactly.
    clock.advance(UpdateModel::pollInterval_s);
    ASSERT_TRUE(caller->waiting());
    ASSERT_EQ(caller->nextMethod(), "updates.progress");
  }
};

// Arguments left out stay nullopt, which the model treats differently from zero. Tests set `error`
// and `claudeDesktopUpload` on the result themselves.
UpdateReply reply(std::optional<std::string> phase, std::optional<double> progress = {},
                  std::optional<std::int64_t> received = {}, std::optional<std::int64_t> total = {}) {
  UpdateReply r;
  r.phase = std::move(phase);
  r.progress = progress;
  r.received = received;
  r.total = total;
  return r;
}

TEST(UpdateModel, ApplyThenPollEveryQuarterSecondUntilDone) {
  Flow f;
  f.model->update();
  EXPECT_EQ(f.model->stage(), UpdateStage::updating({0, QStringLiteral("Checking update\u2026"), {}, {}}));
  f.caller->reply(reply("downloading", 0.9));  // the apply reply is read and dropped
  EXPECT_EQ(f.model->stage().progress().fraction, 0);
  EXPECT_FALSE(f.caller->waiting());

  // 0.249 s and then 0.001 s bracket the interval: nothing goes out just before 0.25 s, and the
  // poll goes out at it.
  f.clock.advance(0.249);
  EXPECT_FALSE(f.caller->waiting());
  f.clock.advance(0.001);
  ASSERT_TRUE(f.caller->waiting());
  EXPECT_DOUBLE_EQ(f.caller->calls.back().at, 0.25);
  f.clock.advance(0.1);  // the call takes 0.1 s
  f.caller->reply(reply("downloading", 0.5, 50, 100));
  EXPECT_EQ(f.model->stage(), UpdateStage::updating({0.5, QStringLiteral("Downloading update\u2026"), 50, 100}));
  // The reply came at 0.25 + 0.1 = 0.35 s, so the next poll is due at 0.35 + 0.25 = 0.6 s.
  f.toNextPoll();
  EXPECT_DOUBLE_EQ(f.caller->calls.back().at, 0.6);  // 0.25 s after the reply, not after the last poll
  f.caller->reply(reply("complete"));
  EXPECT_EQ(f.model->stage().kind(), Kind::done);
  f.clock.advance(10);
  EXPECT_FALSE(f.caller->waiting());
  // One apply and the polls at 0.25 s and 0.6 s; the ten seconds after "complete" add none.
  EXPECT_EQ(f.caller->calls.size(), 3u);
  EXPECT_TRUE(f.handoffs.empty());
}

TEST(UpdateModel, ReplySequences) {
  Flow f;
  f.applied();
  struct Step {
    UpdateReply reply;
    UpdateProgress expected;
  };
  const QString checking = QStringLiteral("Checking update\u2026");
  const QString downloading = QStringLiteral("Downloading update\u2026");
  const QString preparing = QStringLiteral("Preparing update\u2026");
  const QString installing = QStringLiteral("Installing update\u2026");
  const std::vector<Step> steps = {
      {reply("running"), {0, checking, {}, {}}},
      {reply("downloading", 0.2, 10, 100), {0.2, downloading, 10, 100}},
      {reply(std::nullopt, {}, 20, 100), {0.2, downloading, 20, 100}},      // no progress: the fraction stays
      {reply("downloading", 0.3, 30), {0.3, downloading, 30, {}}},          // a missing total clears it
      {reply("unpacking", 0.4, 40, 100), {0.4, downloading, 40, 100}},      // unknown phase: label stays
      {reply("preparing"), {0.4, preparing, {}, {}}},
      {reply("installing", 1.7, -5, 100), {1.7, installing, -5, 100}},     // numbers kept as sent
      {reply("idle", -0.2), {-0.2, checking, {}, {}}},
  };
  // Each row starts from the stage the row before left, so the order matters. "preparing" sends no
  // numbers: it keeps the fraction 0.4 from the "unpacking" row but loses that row's counts 40 and
  // 100.
  for (const auto& s : steps) {
    f.toNextPoll();
    f.caller->reply(s.reply);
    EXPECT_EQ(f.model->stage(), UpdateStage::updating(s.expected))
        << s.reply.phase.value_or("(none)") << " -> " << f.model->stage().progress().label.toStdString();
  }
  // A failed poll changes nothing and the polling goes on.
  for (auto kind : {CallError::Kind::transport, CallError::Kind::daemon, CallError::Kind::decoding}) {
    f.toNextPoll();
    f.caller->fail("poll failed", kind);
    EXPECT_EQ(f.model->stage(), UpdateStage::updating(steps.back().expected));
  }
  f.toNextPoll();
  // Without an archive path this phase ends in done, just as "complete" does.
  f.caller->reply(reply("premiere-reload-required"));
  EXPECT_EQ(f.model->stage().kind(), Kind::done);
}

TEST(UpdateModel, DaemonReportsFailure) {
  Flow f;
  f.applied();
  f.toNextPoll();
  UpdateReply r = reply("failed");
  r.error = "Error: Update archive returned HTTP 503";
  f.caller->reply(r);
  EXPECT_EQ(f.model->stage(), UpdateStage::failed("Error: Update archive returned HTTP 503"));
  f.clock.advance(5);
  EXPECT_FALSE(f.caller->waiting());

  // A second flow, because the first has already ended: a failure without error text gets a fixed
  // reason.
  Flow g;
  g.applied();
  g.toNextPoll();
  g.caller->reply(reply("failed"));
  EXPECT_EQ(g.model->stage(), UpdateStage::failed("Unknown error"));
}

TEST(UpdateModel, ApplyFailureShowsItsDescriptionAndUpdateStartsOver) {
  Flow f;
  f.model->update();
  f.caller->fail("x", CallError::Kind::daemon);
  EXPECT_EQ(f.model->stage(), UpdateStage::failed("x"));
  f.clock.advance(5);
  EXPECT_FALSE(f.caller->waiting());  // no polling after a failed apply

  // From the failed stage, `update()` starts again with a new apply call rather than resuming the
  // polls.
  f.model->update();
  EXPECT_EQ(f.model->stage().kind(), Kind::updating);
  ASSERT_TRUE(f.caller->waiting());
  EXPECT_EQ(f.caller->nextMethod(), "updates.apply");
  f.caller->fail("The daemon did not answer within 20 seconds (connection closed).");
  EXPECT_EQ(f.model->stage().reason(), "The daemon did not answer within 20 seconds (connection closed).");
}

TEST(UpdateModel, TimesOutAfter180SecondsOfPolling) {
  Flow f;
  f.clock.advance(7);  // the limit counts from the start of polling
  f.applied();
  int polls = 0;
  while (f.model->stage().kind() == Kind::updating) {
    f.toNextPoll();
    ++polls;
    f.caller->reply(reply("downloading", 0.5));
  }
  // 180 / 0.25 = 720. Replies take no virtual time here, so the last poll goes out at exactly 180
  // s and its "downloading" reply ends in the time-out.
  EXPECT_EQ(polls, 720);
  EXPECT_DOUBLE_EQ(f.clock.now(), 7 + 180.0);
  EXPECT_EQ(f.model->stage(), UpdateStage::failed("Update timed out. Try again."));
}

TEST(UpdateModel, APollInFlightAtTheDeadlineIsStillApplied) {
  Flow f;
  f.applied();
  // Polls that never answer: each ends by the client's 20 s watchdog.
  while (f.clock.now() < 150) {
    // Each round takes 0.25 + 20 = 20.25 s. Seven rounds reach 141.75 s and the eighth 162 s,
    // which ends the loop, so the next poll starts at 162.25 s, inside the limit.
    f.toNextPoll();
    f.clock.advance(20);
    f.caller->fail("no answer");
  }
  f.toNextPoll();
  const double started = f.caller->calls.back().at;
  EXPECT_LT(started, 180);
  // The fake has no watchdog of its own, so this poll stays open past 180 s. The stage remains
  // updating because the limit does not cut off an open poll.
  f.clock.advance(200 - f.clock.now());
  EXPECT_EQ(f.model->stage().kind(), Kind::updating);
  f.caller->reply(reply("complete"));
  EXPECT_EQ(f.model->stage().kind(), Kind::done);

  // The same poll failing after the deadline ends in the time-out.
  Flow g;
  g.applied();
  // The first poll goes out at 0.25 s during this jump and stays open, holding back further polls.
  // It fails at 199.9 s, past the limit.
  g.clock.advance(179.9);
  ASSERT_TRUE(g.caller->waiting());
  g.clock.advance(20);
  g.caller->fail("no answer");
  EXPECT_EQ(g.model->stage(), UpdateStage::failed("Update timed out. Try again."));
}

TEST(UpdateModel, FinishedWithAnArchiveHandsItOn) {
  Flow f;
  f.applied();
  f.toNextPoll();
  f.caller->reply(reply("downloading", 0.8));
  f.toNextPoll();
  UpdateReply r = reply("premiere-reload-required");
  r.claudeDesktopUpload = "/tmp/tovrin/tovrin-claude.zip";
  f.caller->reply(r);
  ASSERT_EQ(f.handoffs.size(), 1u);
  EXPECT_EQ(f.handoffs[0], QUrl::fromLocalFile("/tmp/tovrin/tovrin-claude.zip"));
  EXPECT_EQ(f.model->stage().kind(), Kind::updating);  // left as it was
  EXPECT_EQ(f.model->stage().progress().fraction, 0.8);
  // Polling has stopped although the stage still says updating, so that stage alone does not mean
  // a poll is due.
  f.clock.advance(5);
  EXPECT_FALSE(f.caller->waiting());

  // A relative path is taken from the current folder; an empty one names no archive.
  Flow g;
  g.applied();
  g.toNextPoll();
  r.claudeDesktopUpload = "plugin.zip";
  g.caller->reply(r);
  ASSERT_EQ(g.handoffs.size(), 1u);
  // The expected path is computed because it depends on the folder the test runs in.
  EXPECT_EQ(g.handoffs[0].toLocalFile(), QDir::current().absoluteFilePath("plugin.zip"));
  Flow h;
  h.applied();
  h.toNextPoll();
  r.claudeDesktopUpload = "";
  h.caller->reply(r);
  EXPECT_TRUE(h.handoffs.empty());
  EXPECT_EQ(h.model->stage().kind(), Kind::done);
}

TEST(UpdateModel, PreviewShowsTheDemoProgressAndCallsNothing) {
  // `f.caller` is null here, so the checks use the stage and the clock's pending timers instead.
  Flow f(false, UpdateStage::failed("Error: Update archive returned HTTP 503"));
  f.model->update();
  EXPECT_EQ(f.model->stage(), UpdateStage::updating(UpdateModel::previewProgress()));
  // The fraction stands on its own and is not worked out from the counts, whose quotient is about
  // 0.60.
  EXPECT_EQ(f.model->stage().progress(),
            (UpdateProgress{0.42, QStringLiteral("Downloading update\u2026"), 63400000, 105600000}));
  f.clock.advance(1000);
  EXPECT_EQ(f.clock.pendingCount(), 0u);
  EXPECT_EQ(f.model->stage(), UpdateStage::updating(UpdateModel::previewProgress()));
}

TEST(UpdateModel, LaterAndOkClose) {
  Flow f;
  f.model->close();
  EXPECT_EQ(f.closes, 1);
}

TEST(UpdateModel, GoingAwayStopsThePolling) {
  Flow f;
  f.applied();
  f.toNextPoll();
  // Taken out before the reset, because the fake and its recorded calls are destroyed with the
  // model.
  auto pending = std::move(f.caller->calls.back().done);
  f.model.reset();
  pending(CallResult<UpdateReply>(reply("complete")));  // an answer after the model is gone
  f.clock.advance(5);
  // There is no state left to compare; the test passes if the late answer and the clock run
  // without touching the destroyed model.
  SUCCEED();
}

TEST(UpdateModel, Labels) {
  EXPECT_EQ(UpdateModel::label("checking"), "Checking update\u2026");
  EXPECT_EQ(UpdateModel::label("running"), "Checking update\u2026");
  EXPECT_EQ(UpdateModel::label("idle"), "Checking update\u2026");
  EXPECT_EQ(UpdateModel::label("downloading"), "Downloading update\u2026");
  EXPECT_EQ(UpdateModel::label("preparing"), "Preparing update\u2026");
  EXPECT_EQ(UpdateModel::label("installing"), "Installing update\u2026");
  // Phases that end the update have no label, and "Downloading" shows that matching is
  // case-sensitive. For a phase without a label that does not end the update, the model keeps the
  // old one.
  for (const char* none : {"complete", "premiere-reload-required", "failed", "Downloading", ""})
    EXPECT_EQ(UpdateModel::label(std::string(none)), std::nullopt) << none;
  EXPECT_EQ(UpdateModel::label(std::nullopt), std::nullopt);
}

TEST(UpdateModel, ReplyDecoding) {
  using Json = nlohmann::json;
  auto r = UpdateReply::fromJson(Json::parse(
      R"({"phase":"downloading","error":null,"progress":1,"received":5,"total":9007199254740993,"claudeDesktopUpload":"\/a.zip","x":[1]})"));
  EXPECT_EQ(r.phase, "downloading");
  EXPECT_EQ(r.error, std::nullopt);
  EXPECT_EQ(r.progress, 1.0);
  // This is 2^53 + 1, which a double cannot hold; a detour through floating point would give
  // 9007199254740992.
  EXPECT_EQ(r.total, 9007199254740993);
  EXPECT_EQ(r.claudeDesktopUpload, "/a.zip");
  // Wrong types throw instead of being converted. The large total is 2^63, one more than a signed
  // 64-bit integer holds, and the last case is an array where an object is needed.
  for (const char* bad : {R"({"progress":"0.5"})", R"({"received":1.5})", R"({"total":9223372036854775808})",
                          R"({"phase":1})", R"({"error":{}})", R"({"claudeDesktopUpload":true})", R"([])"})
    EXPECT_THROW(UpdateReply::fromJson(Json::parse(bad)), tovrin::decode::DecodeError) << bad;
}

}  // namespace
