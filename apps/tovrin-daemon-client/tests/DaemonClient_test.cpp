// The client as the update prompt and the installer use it, against the scripted stand-in daemon
// on a free port of 127.0.0.1.
#include "DaemonClient.h"
#include "StandinDaemon.h"
#include "StandinProcess.h"
#include "harness.h"
#include "qtTestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpServer>

#include <regex>
#include <sys/stat.h>

using tovrin::CallError;
using tovrin::CallResult;
using tovrin::DaemonClient;
using tovrin::RawOutcome;
using tovrin::standin::StandinDaemon;
using Json = nlohmann::json;
namespace decode = tovrin::decode;

namespace {

// A reply type with only optional members, like the update reply.
struct Loose {
  std::optional<std::string> phase;
  std::optional<double> progress;
  std::optional<std::int64_t> total;
  // Absent or null members come out as nullopt, while a member of the wrong type throws
  // DecodeError, which is how the tests below tell a thin reply from a bad one.
  static Loose fromJson(const decode::Json& j) {
    decode::Object o(j);
    return {o.optional<std::string>("phase"), o.optional<double>("progress"),
            o.optional<std::int64_t>("total")};
  }
};

// A reply type with a required member.
struct Strict {
  std::string name;
  // Without "name" this throws an error whose text starts with the member's path; one test looks
  // for that word in the message.
  static Strict fromJson(const decode::Json& j) { return {decode::Object(j).required<std::string>("name")}; }
};

// The fixed 4 is the version digit of a random UUID, and the group after it must start with 8, 9,
// A or B, the variant bits. Lower-case digits do not match.
const std::regex kUpperUuid4("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");

class DaemonClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp keeps the test body from running, so the tests can rely on a Qt
    // application and a listening daemon. Port 0 lets the system pick a free port.
    ASSERT_TRUE(tovrin::test::qtApp());
    ASSERT_TRUE(daemon.listen(0));
  }
  // The client gets the fixture's virtual clock, so its watchdog can fire only when a test moves
  // that clock.
  DaemonClient client() { return DaemonClient::forTestPort("tovrin-update", daemon.port(), clock); }
  // Sets the replies for "updates.progress", the method that run() calls. `extra` supplies
  // top-level settings of the scenario, such as "hellos", and the whole scenario is replaced each
  // time.
  void script(const Json& replies, const Json& extra = Json::object()) {
    Json s = extra;
    s["methods"]["updates.progress"] = replies;
    daemon.setScenario(s);
  }
  // One call driven to its end on the virtual clock: events are pumped until the call ends or
  // until the daemon has nothing more to say, then the clock moves on to the watchdog.
  template <class T>
  std::optional<CallResult<T>> run(double advanceTo = 0) {
    std::optional<CallResult<T>> out;
    client().call<T>("updates.progress", {}, [&](CallResult<T> r) { out.emplace(std::move(r)); });
    // A short wait, since a call that the daemon will not answer has to use it up before the clock
    // may move.
    tovrin::test::eventually([&] { return out.has_value(); }, 0.15);
    if (!out && advanceTo > 0) {
      // `advanceTo` is a point on the clock, not a duration, so the time already passed is
      // subtracted. With the default 0 the clock stays put, and an unanswered call makes run()
      // return nullopt.
      clock.advance(advanceTo - clock.now());
      tovrin::test::eventually([&] { return out.has_value(); }, 2);
    }
    // The outcome can arrive before the daemon has seen the connection close. Waiting for that
    // lets the tests read closeCode as soon as run() returns.
    tovrin::test::eventually([&] { return daemon.connections().empty() || daemon.connections().back().closed; }, 2);
    return out;
  }
  // Parses the text frames of one connection in order of arrival; the client's hello is the first
  // of them. A connection index that does not exist throws through at().
  std::vector<Json> textFrames(std::size_t connection = 0) {
    std::vector<Json> out;
    for (const auto& f : daemon.connections().at(connection).frames)
      if (!f.binary) out.push_back(Json::parse(f.data));
    return out;
  }

  tovrin::ui::VirtualClock clock;
  StandinDaemon daemon;
};

TEST_F(DaemonClientTest, ResultDecodesIntoTheCallersType) {
  // The reply carries one member, "extra", that Loose never asks for; it must not disturb the
  // decoding.
  script({{{"result", {{"phase", "downloading"}, {"progress", 0.5}, {"total", 105600000}, {"extra", {1, 2}}}}}});
  auto r = run<Loose>();
  ASSERT_TRUE(r && r->ok()) << (r ? r->error().message : "no outcome");
  EXPECT_EQ(r->value().phase, "downloading");
  EXPECT_EQ(r->value().progress, 0.5);
  EXPECT_EQ(r->value().total, 105600000);
}

TEST_F(DaemonClientTest, MissingOrNullResultDecodesFromAnEmptyObject) {
  // A reply with no result at all and one with a null result must act alike: both decode from {},
  // which suits Loose and fails Strict for its missing "name".
  for (const Json& reply : {Json{{"noResult", true}}, Json{{"result", nullptr}}}) {
    SCOPED_TRACE(reply.dump());
    script(Json::array({reply}));
    auto loose = run<Loose>();
    ASSERT_TRUE(loose && loose->ok()) << (loose ? loose->error().message : "none");
    EXPECT_FALSE(loose->value().phase || loose->value().progress || loose->value().total);

    script(Json::array({reply}));
    auto strict = run<Strict>();
    ASSERT_TRUE(strict && !strict->ok());
    // The daemon reported success, so the failure belongs to the decoder and not to the daemon.
    EXPECT_EQ(strict->error().kind, CallError::Kind::decoding);
    EXPECT_NE(strict->error().message.find("name"), std::string::npos) << strict->error().message;
  }
}

TEST_F(DaemonClientTest, FailuresTheDaemonReports) {
  struct Case { Json frame; std::string message; };
  // An "ok" that is absent, null or false counts as a failure. The text comes from error.message
  // when there is one, else it is the method name followed by "failed". In the last case a result
  // sent along with the error is ignored.
  const std::vector<Case> cases = {
      {{{"type", "daemon.result"}, {"id", "$ID"}}, "updates.progress failed"},
      {{{"type", "daemon.result"}, {"id", "$ID"}, {"ok", nullptr}}, "updates.progress failed"},
      {{{"type", "daemon.result"}, {"id", "$ID"}, {"ok", false}}, "updates.progress failed"},
      {{{"type", "daemon.result"}, {"id", "$ID"}, {"ok", false}, {"error", Json::object()}}, "updates.progress failed"},
      {{{"type", "daemon.result"}, {"id", "$ID"}, {"ok", false}, {"error", {{"message", nullptr}}}}, "updates.progress failed"},
      {{{"type", "daemon.result"}, {"id", "$ID"}, {"ok", false}, {"error", nullptr}}, "updates.progress failed"},
      {{{"type", "daemon.result"}, {"id", "$ID"}, {"error", {{"message", "boom"}}}}, "boom"},
      {{{"type", "daemon.result"}, {"id", "$ID"}, {"ok", false}, {"error", {{"message", "a \u2026 b/c"}}}, {"result", 1}}, "a \u2026 b/c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame.dump());
    // Forgetting the earlier connections makes at(0) below refer to the one of this case.
    daemon.clearRecord();
    script({{{"frame", {{"json", c.frame}}}}});
    auto r = run<Loose>();
    ASSERT_TRUE(r && !r->ok());
    EXPECT_EQ(r->error().kind, CallError::Kind::daemon);
    EXPECT_EQ(r->error().description(), c.message);
    // A failure reported by the daemon is still a complete exchange, so the client closes with the
    // normal code 1000.
    EXPECT_EQ(daemon.connections().at(0).closeCode, 1000);
  }
}

TEST_F(DaemonClientTest, FramesThatAreNotAHeaderAreSkipped) {
  const std::string big(1 << 20, 'x');
  // Each frame misses being the answer in one way: sent as binary, not valid JSON, not an object,
  // a header member missing or of the wrong type, another type, or another id. The id with a
  // trailing space shows that ids are compared exactly. An "error" that is a string is skipped
  // here, whereas a null "error" in the test above ends the call.
  const Json skipped = {
      {{"binary", "{\"type\":\"daemon.result\",\"id\":\"$ID\",\"ok\":true}"}},
      {{"text", "not json"}},
      {{"text", "NaN"}},
      {{"text", "{\"type\":\"daemon.result\",\"id\":\"$ID\",\"ok\":true,\"result\":{\"progress\":NaN}}"}},
      {{"text", big}},
      {{"text", "{\"type\":\"daemon.result\"} trailing"}},
      {{"json", Json::array({1, 2})}},
      {{"json", {{"id", "$ID"}, {"ok", true}}}},
      {{"json", {{"type", 5}, {"id", "$ID"}, {"ok", true}}}},
      {{"json", {{"type", "daemon.result"}, {"id", 7}, {"ok", true}}}},
      {{"json", {{"type", "daemon.result"}, {"id", "$ID"}, {"ok", "true"}}}},
      {{"json", {{"type", "daemon.result"}, {"id", "$ID"}, {"ok", 1}}}},
      {{"json", {{"type", "daemon.result"}, {"id", "$ID"}, {"ok", false}, {"error", "boom"}}}},
      {{"json", {{"type", "daemon.result"}, {"id", "$ID"}, {"ok", false}, {"error", {{"message", 5}}}}}},
      {{"json", {{"type", "daemon.result"}, {"ok", true}, {"result", {{"phase", "wrong"}}}}}},
      {{"json", {{"type", "daemon.result"}, {"id", "$OTHER"}, {"ok", true}, {"result", {{"phase", "wrong"}}}}}},
      {{"json", {{"type", "daemon.result"}, {"id", "$ID "}, {"ok", true}}}},
      {{"json", {{"type", "daemon.event"}, {"id", "$ID"}, {"ok", true}}}},
  };
  // Each one alone: the call waits and ends by the watchdog.
  for (const auto& frame : skipped) {
    // The trace is cut short because one of the frames holds a megabyte of text.
    SCOPED_TRACE(frame.dump().substr(0, 120));
    daemon.clearRecord();
    script({{{"frame", frame}}});
    clock.advance(1);
    // The virtual clock stands still while the call starts, so the deadline lies exactly
    // watchdogSeconds after this value.
    double started = clock.now();
    auto r = run<Loose>(started + DaemonClient::watchdogSeconds);
    ASSERT_TRUE(r && !r->ok());
    EXPECT_EQ(r->error().kind, CallError::Kind::transport);
    // Giving up on the daemon closes with 1001, which sets this apart from an exchange that came
    // to its end with 1000.
    EXPECT_EQ(daemon.connections().at(0).closeCode, 1001);
  }
  // All of them first, then the right answer: it wins.
  daemon.clearRecord();
  // All the frames to be skipped now come ahead of the real answer on one connection, so a client
  // that stopped reading at any of them would fail here.
  script({{{"before", skipped}, {"result", {{"phase", "installing"}}}}});
  auto r = run<Loose>();
  ASSERT_TRUE(r && r->ok()) << (r ? r->error().message : "no outcome");
  EXPECT_EQ(r->value().phase, "installing");
  EXPECT_EQ(daemon.connections().at(0).closeCode, 1000);
}

TEST_F(DaemonClientTest, EveryHelloGetsTheSameCall) {
  for (bool onConnect : {false, true}) {
    daemon.clearRecord();
    // The delay keeps the call open long enough for the second hello to be handled; an immediate
    // result could end the call after the first.
    script({{{"delayMs", 50}, {"result", {{"phase", "idle"}}}}}, {{"hellos", 2}, {"helloOnConnect", onConnect}});
    auto r = run<Loose>();
    ASSERT_TRUE(r && r->ok());
    auto frames = textFrames();
    // One hello from the client plus one call for each of the daemon's two hellos.
    ASSERT_EQ(frames.size(), 3u);
    // The raw text is compared, so the repeated call must carry the same id and not a fresh one.
    EXPECT_EQ(daemon.connections()[0].frames[1].data, daemon.connections()[0].frames[2].data);
  }
  // No hello: no call is ever sent.
  daemon.clearRecord();
  script({{{"result", Json::object()}}}, {{"hellos", 0}});
  // With no answer to come, the clock is moved to 20 so that the watchdog ends the call.
  auto r = run<Loose>(20);
  ASSERT_TRUE(r && !r->ok());
  // The single frame is the client's own hello.
  EXPECT_EQ(textFrames().size(), 1u);
}

TEST_F(DaemonClientTest, FramesOnTheWireAreExact) {
  script({{{"result", Json::object()}}});
  daemon.setScenario({{"methods", {{"premiere.openKeyboardShortcuts", {{{"result", Json::object()}}}}}}});
  auto r = client().callAndWait<Loose>("premiere.openKeyboardShortcuts",
                                       {{"appPath", "/Applications/Adobe Premiere Pro 2025.app"}});
  ASSERT_TRUE(r.ok()) << r.error().message;
  // callAndWait returns with the outcome, which may be before the daemon has recorded the close
  // that is checked below.
  tovrin::test::eventually([&] { return daemon.connections().at(0).closed; });
  const auto& c = daemon.connections().at(0);
  EXPECT_EQ(c.path, "/");
  ASSERT_EQ(c.frames.size(), 2u);
  EXPECT_EQ(c.frames[0].data, R"({"client":"tovrin-update","type":"client.hello","v":1})");
  Json call = Json::parse(c.frames[1].data);
  std::string id = call["id"];
  EXPECT_TRUE(std::regex_match(id, kUpperUuid4)) << id;
  // Compared as raw text and not as parsed JSON, since the point is the exact bytes: keys in
  // alphabetical order, no spaces between tokens, and each slash in the path written as \/.
  EXPECT_EQ(c.frames[1].data, R"({"id":")" + id +
                                  R"(","method":"premiere.openKeyboardShortcuts","params":{"appPath":"\/Applications\/Adobe Premiere Pro 2025.app"},"type":"daemon.call","v":1})");
  // Once parsed, the escaped slashes are plain ones again, so the escaping changes the bytes but
  // not the value.
  EXPECT_EQ(call["params"]["appPath"], "/Applications/Adobe Premiere Pro 2025.app");
  EXPECT_EQ(c.closeCode, 1000);

  // A fresh id and connection for every call; no parameters is "{}".
  script({{{"result", Json::object()}}});
  ASSERT_TRUE(client().callAndWait<Loose>("updates.progress", {}).ok());
  // The record was not cleared, so this call shows up as the second connection, next to the one
  // above.
  tovrin::test::eventually([&] { return daemon.connections().size() == 2 && daemon.connections()[1].closed; });
  Json second = Json::parse(daemon.connections().at(1).frames.at(1).data);
  EXPECT_NE(second["id"], id);
  EXPECT_TRUE(std::regex_match(second["id"].get<std::string>(), kUpperUuid4));
  EXPECT_EQ(second["params"], Json::object());
}

TEST_F(DaemonClientTest, SilentDaemonFailsAtTwentySecondsNeverLater) {
  script({{{"silent", true}}});
  std::optional<CallResult<Loose>> out;
  double started = clock.now();
  client().call<Loose>("updates.progress", {}, [&](CallResult<Loose> r) { out.emplace(std::move(r)); });
  // The clock moves only after the daemon holds both the hello and the call, so what times out
  // here is the wait for the reply and not the setup.
  ASSERT_TRUE(tovrin::test::eventually([&] { return daemon.connections().size() == 1 && daemon.connections()[0].frames.size() == 2; }));
  // One millisecond short of the limit. Events are then pumped for a while, so an outcome
  // delivered too early would have its chance to show up.
  clock.advance(DaemonClient::watchdogSeconds - 0.001);
  tovrin::test::pumpEvents(0.1);
  EXPECT_FALSE(out.has_value());
  EXPECT_FALSE(daemon.connections()[0].closed);
  clock.advance(0.001);
  ASSERT_TRUE(out.has_value());  // at once, inside the clock's advance
  EXPECT_DOUBLE_EQ(clock.now() - started, DaemonClient::watchdogSeconds);
  EXPECT_FALSE(out->ok());
  EXPECT_EQ(out->error().kind, CallError::Kind::transport);
  EXPECT_FALSE(out->error().description().empty());
  // The outcome comes inside advance(), but the close still has to travel through the event loop
  // to the daemon.
  ASSERT_TRUE(tovrin::test::eventually([&] { return daemon.connections()[0].closed; }));
  EXPECT_EQ(daemon.connections()[0].closeCode, 1001);
  // No timer may stay behind on the clock once the call is over.
  EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(DaemonClientTest, WatchdogCountsFromTheStartOfTheCall) {
  // Time spent before the daemon says hello counts too.
  script({{{"result", Json::object()}}}, {{"hellos", 0}});
  std::optional<CallResult<Loose>> out;
  client().call<Loose>("updates.progress", {}, [&](CallResult<Loose> r) { out.emplace(std::move(r)); });
  // One frame means that the client has said hello and is waiting for the daemon's hello, which
  // the scenario holds back.
  ASSERT_TRUE(tovrin::test::eventually([&] { return daemon.connections().size() == 1 && daemon.connections()[0].frames.size() == 1; }));
  clock.advance(DaemonClient::watchdogSeconds);
  ASSERT_TRUE(out.has_value());
  EXPECT_FALSE(out->ok());
  ASSERT_TRUE(tovrin::test::eventually([&] { return daemon.connections()[0].closed; }));
  EXPECT_EQ(daemon.connections()[0].closeCode, 1001);
  // Fails even before the connection is made (the clock runs while the socket connects).
  out.reset();
  client().call<Loose>("updates.progress", {}, [&](CallResult<Loose> r) { out.emplace(std::move(r)); });
  clock.advance(DaemonClient::watchdogSeconds);
  ASSERT_TRUE(out.has_value());
  EXPECT_FALSE(out->ok());
}

TEST_F(DaemonClientTest, TransportFailures) {
  // Nothing listening: fails at once.
  QTcpServer probe;
  // Listening on port 0 and closing again yields a port number that was free a moment ago, so that
  // connecting to it is refused.
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
  std::uint16_t freePort = probe.serverPort();
  probe.close();
  QElapsedTimer t;
  t.start();
  // Nobody moves the virtual clock during this wait, so the call can end only through the refused
  // connection and not through the watchdog.
  auto refused = DaemonClient::forTestPort("tovrin-update", freePort, clock).callAndWait<Loose>("updates.progress", {});
  EXPECT_LT(t.elapsed(), 2000);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, CallError::Kind::transport);
  // The early failure must also take the watchdog timer off the clock.
  EXPECT_EQ(clock.pendingCount(), 0u);

  // The daemon closing before the result, with or without a close frame of its own.
  for (int code : {1000, 1011}) {
    daemon.clearRecord();
    script({{{"close", code}}});
    auto r = run<Loose>();
    ASSERT_TRUE(r && !r->ok());
    EXPECT_EQ(r->error().kind, CallError::Kind::transport);
    EXPECT_NE(r->error().description().find("closed"), std::string::npos) << r->error().description();
  }
  EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(DaemonClientTest, HugeMessages) {
  // 1 << 20 is 1,048,576 characters. The size is tried both in a result and in an error message,
  // and comparing lengths shows that neither was cut.
  std::string big(1 << 20, 'a');
  script({{{"result", {{"phase", big}}}}});
  auto r = run<Loose>();
  ASSERT_TRUE(r && r->ok());
  EXPECT_EQ(r->value().phase->size(), big.size());

  script({{{"error", {{"message", big}}}}});
  r = run<Loose>();
  ASSERT_TRUE(r && !r->ok());
  EXPECT_EQ(r->error().message.size(), big.size());
}

TEST_F(DaemonClientTest, WrongTypesFailTheCallWithTheDecoder) {
  // The first four have a member of the wrong JSON type; -1.0 fails because it is a floating-point
  // token, not because it is negative. The array and the string fail earlier, when Object finds
  // that the result is not an object.
  for (const Json& result : {Json{{"progress", "0.5"}}, Json{{"total", 1.5}}, Json{{"total", -1.0}},
                             Json{{"phase", 3}}, Json::array(), Json("text")}) {
    SCOPED_TRACE(result.dump());
    daemon.clearRecord();
    script({{{"result", result}}});
    auto r = run<Loose>();
    ASSERT_TRUE(r && !r->ok());
    EXPECT_EQ(r->error().kind, CallError::Kind::decoding);
    // The frame itself was a proper answer, so the connection closes normally although its content
    // could not be decoded.
    EXPECT_EQ(daemon.connections().at(0).closeCode, 1000);
  }
}

TEST_F(DaemonClientTest, CallsRunSideBySide) {
  daemon.setScenario({{"methods",
                       {{"slow", {{{"delayMs", 150}, {"result", {{"phase", "slow"}}}}}},
                        {"fast", {{{"result", {{"phase", "fast"}}}}}}}}});
  std::vector<std::string> order;
  // Both calls go through the same client, so the test covers calls that overlap within one
  // object.
  auto c = client();
  c.call<Loose>("slow", {}, [&](CallResult<Loose> r) { order.push_back(r.ok() ? *r.value().phase : "error"); });
  c.call<Loose>("fast", {}, [&](CallResult<Loose> r) { order.push_back(r.ok() ? *r.value().phase : "error"); });
  ASSERT_TRUE(tovrin::test::eventually([&] { return order.size() == 2; }));
  // The slow call was started first but is answered 150 ms later, so this order shows that the
  // second did not queue behind it.
  EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow"}));
  // Each call has a connection of its own, and the call frames differ between them.
  ASSERT_EQ(daemon.connections().size(), 2u);
  EXPECT_NE(daemon.connections()[0].frames[1].data, daemon.connections()[1].frames[1].data);
}

TEST_F(DaemonClientTest, OutcomeNeverComesFromInsideCall) {
  // Even the earliest failure (nothing listening) arrives from the event loop.
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
  std::uint16_t freePort = probe.serverPort();
  probe.close();
  bool delivered = false;
  // Both the client and the returned call handle are temporaries that are gone after this
  // statement; the outcome must still be delivered later.
  DaemonClient::forTestPort("tovrin-update", freePort, clock)
      .call<Loose>("updates.progress", {}, [&](CallResult<Loose>) { delivered = true; });
  // No events have been pumped since the call, so an outcome seen here would have come from inside
  // call() itself, before the caller was ready for it.
  EXPECT_FALSE(delivered);
  ASSERT_TRUE(tovrin::test::eventually([&] { return delivered; }));
}

TEST_F(DaemonClientTest, AbandonedCallClosesAndStaysQuiet) {
  script({{{"silent", true}}});
  bool delivered = false;
  auto call = client().call<Loose>("updates.progress", {}, [&](CallResult<Loose>) { delivered = true; });
  // Abandoning only after the daemon has the call tests a request that is under way, not one still
  // connecting.
  ASSERT_TRUE(tovrin::test::eventually([&] { return daemon.connections().size() == 1 && daemon.connections()[0].frames.size() == 2; }));
  EXPECT_TRUE(call.running());
  call.abandon();
  EXPECT_FALSE(call.running());
  ASSERT_TRUE(tovrin::test::eventually([&] { return daemon.connections()[0].closed; }));
  // Giving up by choice closes with 1000, while the watchdog closes with 1001.
  EXPECT_EQ(daemon.connections()[0].closeCode, 1000);
  // Moves well past the watchdog limit, so a timer left behind by the abandoned call would fire
  // and set `delivered`.
  clock.advance(60);
  tovrin::test::pumpEvents(0.05);
  EXPECT_FALSE(delivered);
}

TEST_F(DaemonClientTest, RealClockWatchdog) {
  // The only test that waits in real time: 20 s on the system clock.
  script({{{"silent", true}}});
  DaemonClient real = DaemonClient::forTestPort("tovrin-update", daemon.port(), tovrin::ui::systemClock());
  QElapsedTimer t;
  t.start();
  auto r = real.callAndWait<Loose>("updates.progress", {});
  // The timer counts in nanoseconds; dividing by 1e9 gives seconds.
  double seconds = t.nsecsElapsed() / 1e9;
  ASSERT_FALSE(r.ok());
  // Ten milliseconds of slack below 20 s allow for timer rounding.
  EXPECT_GE(seconds, 19.99);
  // Late wake-ups on a loaded machine (or under the sanitizers) add up to about a second; a
  // watchdog armed with any other limit would miss by far more.
  EXPECT_LE(seconds, 22.0);
  ASSERT_TRUE(tovrin::test::eventually([&] { return daemon.connections().at(0).closed; }));
  EXPECT_EQ(daemon.connections()[0].closeCode, 1001);
}

TEST(DaemonClientOwner, AnotherUsersListenerIsNeverSpokenTo) {
  ASSERT_TRUE(tovrin::test::qtApp());
  // Starting a process under a different uid needs root. Any other user skips the test, which then
  // proves nothing about foreign listeners.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a listener as nobody";
  // The directory is opened to all users because the daemon below runs under another uid and has
  // to work in it.
  tovrin::test::TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  // setpriv starts the daemon as uid 65534 while the test itself runs as uid 0, so the listener's
  // owner differs from the client's user.
  tovrin::standin::StandinProcess foreign(tovrin::test::toolPath("tovrin-standin-daemon"),
                                          {{"methods", {{"updates.progress", {{{"result", Json::object()}}}}}}},
                                          dir.path().string(), 0,
                                          {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  ASSERT_TRUE(foreign.ok()) << foreign.error();
  tovrin::ui::VirtualClock clock;
  auto r = DaemonClient::forTestPort("tovrin-update", foreign.port(), clock).callAndWait<Loose>("updates.progress", {});
  ASSERT_FALSE(r.ok());
  // The error has a kind of its own, so callers can tell a foreign program on the port from a
  // broken connection.
  EXPECT_EQ(r.error().kind, CallError::Kind::foreignPeer);
  EXPECT_NE(r.error().description().find("another user"), std::string::npos) << r.error().description();
  // The daemon is stopped before its events are read, so the list is final. Each event found is
  // reported as a failure with its content.
  foreign.stop();
  // The stand-in saw no connection at all.
  for (const auto& e : foreign.events()) ADD_FAILURE() << e.dump();
}

}  // namespace
