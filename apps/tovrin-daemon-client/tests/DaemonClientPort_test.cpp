// End to end on the daemon's real port, 48271, with the stand-in daemon as its own process.
// The tests that use the port take turns, within a run (RESOURCE_LOCK daemon_port_48271) and
// across runs (MachineLock).
#include "DaemonClient.h"
#include "StandinProcess.h"
#include "harness.h"
#include "machineLock.h"
#include "qtTestSupport.h"

#include <gtest/gtest.h>


namespace {

struct Reply {
  std::optional<std::string> phase;
  static Reply fromJson(const nlohmann::json& j) {
    return {tovrin::decode::Object(j).optional<std::string>("phase")};
  }
};

TEST(DaemonClientPort, CallOnTheRealPort) {
  TOVRIN_OFFSCREEN_APP();
  tovrin::test::MachineLock port(tovrin::test::kDaemonPortLock);
  tovrin::test::TempDir dir;
  tovrin::standin::StandinProcess daemon(
      tovrin::test::toolPath("tovrin-standin-daemon"),
      {{"methods", {{"updates.apply", {{{"result", {{"phase", "checking"}}}}}}}}},
      dir.path().string(), tovrin::DaemonClient::daemonPort);
  ASSERT_TRUE(daemon.ok()) << daemon.error();

  tovrin::DaemonClient client("tovrin-update");
  EXPECT_EQ(client.url(), "ws://127.0.0.1:48271");
  auto r = client.callAndWait<Reply>("updates.apply", {});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r.value().phase, "checking");
  ASSERT_TRUE(daemon.waitForEvent("close", 5));
  auto events = daemon.events();
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[0]["path"], "/");
  EXPECT_EQ(events[1]["data"], R"({"client":"tovrin-update","type":"client.hello","v":1})");
  EXPECT_EQ(events.back()["code"], 1000);
}

}  // namespace
