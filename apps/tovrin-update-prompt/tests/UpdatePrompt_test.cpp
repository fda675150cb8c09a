// Start-up: the option table, the preview stages, the actions, and one whole update through the
// real client against the in-process stand-in daemon, on the virtual clock.
#include "qtTestSupport.h"
#include "StandinDaemon.h"
#include "UpdatePrompt.h"

#include <gtest/gtest.h>

#include <QTest>

using namespace tovrin;
using Kind = UpdateStage::Kind;
using Json = nlohmann::json;

namespace {

TEST(PromptOptions, Table) {
  struct Row {
    QStringList args;
    bool exits2;
    QString available;
    std::optional<QString> preview, claude;
  };
  const std::vector<Row> rows = {
      {{}, true, {}, {}, {}},
      {{"prog"}, true, {}, {}, {}},
      {{"prog", "--preview"}, true, {}, {}, {}},                       // the last element has no value
      {{"prog", "--available"}, true, {}, {}, {}},
      {{"prog", "--installed", "0.2.0"}, true, {}, {}, {}},
      {{"prog", "--claude-desktop", "a.zip"}, true, {}, {}, {}},
      {{"prog", "--available", "0.4.0"}, false, "0.4.0", {}, {}},
      {{"prog", "--available", "--preview", "done"}, false, "--preview", "done", {}},  // values are literal
      {{"prog", "--preview", "x"}, false, "0.3.0", "x", {}},
      {{"prog", "--preview", "updating", "--claude-desktop", "a.zip"}, false, "0.3.0", "updating", "a.zip"},
      {{"prog", "--available", "1", "--available", "2"}, false, "1", {}, {}},  // the first one counts
      {{"--available", "9.9", "x"}, false, "9.9", {}, {}},                   // the program's own path counts too
      {{"prog", "--preview", "", "--available", ""}, false, "", "", {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.args.join(' ').toStdString());
    const auto o = parsePromptOptions(r.args);
    ASSERT_EQ(!o.has_value(), r.exits2);
    if (!o) continue;
    EXPECT_EQ(o->available, r.available);
    EXPECT_EQ(o->preview, r.preview);
    EXPECT_EQ(o->claudeDesktop, r.claude);
  }
  EXPECT_EQ(previewStage("updating"), UpdateStage::updating(UpdateModel::previewProgress()));
  EXPECT_EQ(previewStage("done"), UpdateStage::done());
  EXPECT_EQ(previewStage("failed"), UpdateStage::failed("Error: Update archive returned HTTP 503"));
  EXPECT_EQ(previewStage("Done"), UpdateStage::available());
  EXPECT_EQ(previewStage(""), UpdateStage::available());
}

struct Harness {
  ui::VirtualClock clock;
  int quits = 0;
  std::vector<std::pair<QUrl, QString>> handoffs;
  std::optional<std::uint16_t> daemonPort;
  int finished = 0;  // daemon calls whose outcome reached the model

  // The real caller, counting the outcomes it hands on.
  class Counting : public UpdateCaller {
   public:
    Counting(std::unique_ptr<UpdateCaller> inner, int& finished) : inner_(std::move(inner)), finished_(finished) {}
    void call(const std::string& m, std::function<void(CallResult<UpdateReply>)> done) override {
      inner_->call(m, [this, done = std::move(done)](CallResult<UpdateReply> r) {
        ++finished_;
        done(std::move(r));
      });
    }
   private:
    std::unique_ptr<UpdateCaller> inner_;
    int& finished_;
  };

  UpdatePrompt::Environment env() {
    UpdatePrompt::Environment e;
    e.clock = &clock;
    e.screens = [] { return std::vector<desktop::Screen>{{"A", {0, 0, 1280, 800}, {0, 0, 1280, 800}}}; };
    e.pointer = [] { return QPoint(10, 10); };
    e.quit = [this] { ++quits; };
    e.openHandoff = [this](const QUrl& a, const QString& v) {
      handoffs.emplace_back(a, v);
      return std::make_unique<QObject>();
    };
    if (daemonPort)
      e.makeClient = [this] {
        return std::make_unique<Counting>(
            std::make_unique<DaemonUpdateCaller>(DaemonClient::forTestPort("tovrin-update", *daemonPort, clock)),
            finished);
      };
    return e;
  }
};

TEST(UpdatePromptStart, PreviewPanelAndClose) {
  TOVRIN_OFFSCREEN_APP();
  Harness h;
  UpdatePrompt prompt(*parsePromptOptions({"prog", "--preview", "done"}), h.env());
  ASSERT_TRUE(prompt.model() && prompt.panel());
  EXPECT_FALSE(prompt.model()->hasClient());
  EXPECT_EQ(prompt.model()->stage(), UpdateStage::done());
  EXPECT_EQ(prompt.model()->available(), "0.3.0");
  EXPECT_TRUE(prompt.panel()->panel()->isVisible());
  QTest::mouseClick(prompt.panel()->view()->okButton(), Qt::LeftButton);
  EXPECT_EQ(h.quits, 1);
  EXPECT_FALSE(prompt.panel()->panel()->isVisible());
}

TEST(UpdatePromptStart, PreviewUpdateShowsTheDemo) {
  TOVRIN_OFFSCREEN_APP();
  Harness h;
  UpdatePrompt prompt(*parsePromptOptions({"prog", "--preview", "x"}), h.env());
  EXPECT_EQ(prompt.model()->stage(), UpdateStage::available());
  QTest::mouseClick(prompt.panel()->view()->updateButton(), Qt::LeftButton);
  EXPECT_EQ(prompt.model()->stage(), UpdateStage::updating(UpdateModel::previewProgress()));
  test::pumpEvents(0.02);  // the old buttons go
  EXPECT_EQ(prompt.panel()->view()->laterButton(), nullptr);
  h.clock.advance(100);
  EXPECT_EQ(prompt.model()->stage(), UpdateStage::updating(UpdateModel::previewProgress()));
  EXPECT_EQ(h.quits, 0);
}

TEST(UpdatePromptStart, ClaudeDesktopOnly) {
  TOVRIN_OFFSCREEN_APP();
  Harness h;
  UpdatePrompt prompt(*parsePromptOptions({"prog", "--preview", "updating", "--claude-desktop", "a.zip"}), h.env());
  EXPECT_EQ(prompt.model(), nullptr);
  EXPECT_EQ(prompt.panel(), nullptr);
  ASSERT_EQ(h.handoffs.size(), 1u);
  EXPECT_EQ(h.handoffs[0].first, QUrl::fromLocalFile(QDir::current().absoluteFilePath("a.zip")));
  EXPECT_EQ(h.handoffs[0].second, "0.3.0");
  EXPECT_EQ(prompt.archive(), h.handoffs[0].first);
}

TEST(UpdatePromptStart, LaterEndsTheProgram) {
  TOVRIN_OFFSCREEN_APP();
  Harness h;
  UpdatePrompt prompt(*parsePromptOptions({"prog", "--preview", "failed"}), h.env());
  QTest::mouseClick(prompt.panel()->view()->laterButton(), Qt::LeftButton);
  EXPECT_EQ(h.quits, 1);
  EXPECT_FALSE(prompt.panel()->panel()->isVisible());
}

// The whole update as the user sees it, through the real client and a scripted daemon whose
// replies are partly unusable. Polls run on the virtual clock; the sockets are real.
TEST(UpdatePromptFlow, UpdateThroughTheDaemon) {
  TOVRIN_OFFSCREEN_APP();
  standin::StandinDaemon daemon;
  ASSERT_TRUE(daemon.listen(0));
  const std::string big(1 << 20, '9');
  daemon.setScenario({{"methods",
                       {{"updates.apply", {{{"result", {{"phase", "checking"}}}}}},
                        {"updates.progress",
                         {{{"frame", {{"text", "not json"}}}, {"delayMs", 0}},
                          {{"frame", {{"text", "{\"type\":\"daemon.result\",\"id\":\"$ID\",\"ok\":true,\"result\":{\"progress\":NaN}}"}}}},
                          {{"result", {{"phase", "downloading"}, {"progress", "0.5"}}}},  // wrong type: skipped
                          {{"result", {{"phase", "downloading"}, {"progress", 0.25}, {"received", 25}, {"total", 100}}}},
                          {{"before", {{{"text", big}}}}, {"result", {{"phase", "downloading"}, {"progress", 1e300}, {"received", -1}, {"total", 100}}}},
                          {{"result", {{"phase", "installing"}, {"progress", -3}}}},
                          {{"result", {{"phase", "complete"}, {"claudeDesktopUpload", "/tmp/tovrin-claude.zip"}}}}}}}}});
  Harness h;
  h.daemonPort = daemon.port();
  UpdatePrompt prompt(*parsePromptOptions({"prog", "--available", "0.4.0"}), h.env());
  UpdateModel& model = *prompt.model();
  UpdateView& view = *prompt.panel()->view();

  QTest::mouseClick(view.updateButton(), Qt::LeftButton);
  ASSERT_EQ(model.stage().kind(), Kind::updating);
  EXPECT_EQ(model.stage().progress().label, "Checking update\u2026");

  // Each step: the clock runs to the next poll, the call goes over the socket, its outcome lands
  // (or, for a reply the client skips, the call ends by its watchdog).
  auto nextPoll = [&](bool usable) {
    const std::size_t before = daemon.callCount("updates.progress");
    const int finished = h.finished;
    h.clock.advance(UpdateModel::pollInterval_s);
    ASSERT_TRUE(test::eventually([&] { return daemon.callCount("updates.progress") == before + 1; }));
    if (usable) {
      ASSERT_TRUE(test::eventually([&] { return h.finished == finished + 1; }, 20));
    } else {
      test::pumpEvents(0.15);
      ASSERT_EQ(h.finished, finished);
      h.clock.advance(DaemonClient::watchdogSeconds);
      ASSERT_EQ(h.finished, finished + 1);
    }
  };
  ASSERT_TRUE(test::eventually([&] { return h.finished == 1; }));  // the apply call
  const double pollsBegan = h.clock.now();
  nextPoll(false);  // not JSON: skipped, the poll times out silently
  EXPECT_EQ(model.stage().progress(), (UpdateProgress{0, "Checking update\u2026", {}, {}}));
  nextPoll(false);  // NaN: not JSON either
  nextPoll(true);   // progress as a string: the reply does not decode, silently
  EXPECT_EQ(model.stage().progress(), (UpdateProgress{0, "Checking update\u2026", {}, {}}));
  nextPoll(true);
  EXPECT_EQ(model.stage().progress(), (UpdateProgress{0.25, "Downloading update\u2026", 25, 100}));
  EXPECT_EQ(view.progressBar()->percentText(), "25%");
  EXPECT_EQ(view.progressBar()->byteText(), "25 bytes of 100 bytes");
  nextPoll(true);  // 1 MiB of noise first, then a huge fraction and a negative count
  EXPECT_EQ(view.progressBar()->percentText(), "100%");
  EXPECT_EQ(view.progressBar()->byteText(), std::nullopt);
  nextPoll(true);
  EXPECT_EQ(view.progressBar()->percentText(), "0%");
  EXPECT_EQ(model.stage().progress().label, "Installing update\u2026");
  h.clock.advance(2);  // let the bar settle for the picture
  ASSERT_TRUE(test::render(prompt.panel()->panel()).save(QStringLiteral(TOVRIN_PNG_DIR "/flow-installing.png")));
  nextPoll(true);
  EXPECT_LT(h.clock.now() - pollsBegan, UpdateModel::pollLimit_s);

  // Finished with an archive: the panel goes, the hand-off opens with the version on offer.
  ASSERT_EQ(h.handoffs.size(), 1u);
  EXPECT_EQ(h.handoffs[0].first, QUrl::fromLocalFile("/tmp/tovrin-claude.zip"));
  EXPECT_EQ(h.handoffs[0].second, "0.4.0");
  EXPECT_FALSE(prompt.panel()->panel()->isVisible());
  EXPECT_EQ(model.stage().kind(), Kind::updating);
  EXPECT_EQ(h.quits, 0);

  // Every call came from "tovrin-update" with empty parameters, on its own connection.
  test::eventually([&] { for (const auto& c : daemon.connections()) if (!c.closed) return false; return true; });
  EXPECT_EQ(daemon.connections().size(), 1u + 7u);
  for (const auto& c : daemon.connections()) {
    ASSERT_GE(c.frames.size(), 2u);
    EXPECT_EQ(c.frames[0].data, R"({"client":"tovrin-update","type":"client.hello","v":1})");
    EXPECT_EQ(Json::parse(c.frames[1].data)["params"], Json::object());
  }
}

TEST(UpdatePromptFlow, ApplyRefusedShowsTheDaemonsMessage) {
  TOVRIN_OFFSCREEN_APP();
  standin::StandinDaemon daemon;
  ASSERT_TRUE(daemon.listen(0));
  daemon.setScenario({{"methods", {{"updates.apply", {{{"error", {{"message", "Another update is running."}}}}}}}}});
  Harness h;
  h.daemonPort = daemon.port();
  UpdatePrompt prompt(*parsePromptOptions({"prog", "--available", "0.4.0"}), h.env());
  QTest::mouseClick(prompt.panel()->view()->updateButton(), Qt::LeftButton);
  ASSERT_TRUE(test::eventually([&] { return prompt.model()->stage().kind() == Kind::failed; }));
  EXPECT_EQ(prompt.model()->stage().reason(), "Another update is running.");
  test::pumpEvents(0.02);
  EXPECT_EQ(prompt.panel()->view()->message()->body(), "Another update is running.");
  ASSERT_NE(prompt.panel()->view()->updateButton(), nullptr);
  EXPECT_EQ(daemon.callCount("updates.progress"), 0u);
}

}  // namespace
