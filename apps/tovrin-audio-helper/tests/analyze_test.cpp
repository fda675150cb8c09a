// The analyze driver in-process: the watchdog and the driver with injected analyses and providers.
#include "analyze.h"

#include "audioToolSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <unistd.h>

using namespace tovrin::audio;
namespace json = tovrin::json;
using namespace std::chrono_literals;

// The limit is the asset's duration, raised to 120 s for short assets (95.7 gives 120, 300.7 stays
// 300.7); a duration that is not finite gives 3600.
TEST(Watchdog, LimitAndMessage) {
  EXPECT_EQ(watchdogLimitSeconds(95.7), 120);
  EXPECT_EQ(watchdogLimitSeconds(0), 120);
  EXPECT_EQ(watchdogLimitSeconds(300.7), 300.7);
  EXPECT_EQ(watchdogLimitSeconds(NAN), 3600);
  EXPECT_EQ(watchdogLimitSeconds(INFINITY), 3600);
  // The message drops fractions instead of rounding them, so 95.7 reads as 95s, and a NaN duration
  // reads as 0s.
  EXPECT_EQ(watchdogMessage(120, 95.7), "Analysis exceeded watchdog of 120s for a 95s asset");
  EXPECT_EQ(watchdogMessage(300.7, 300.7), "Analysis exceeded watchdog of 300s for a 300s asset");
  EXPECT_EQ(watchdogMessage(3600, NAN), "Analysis exceeded watchdog of 3600s for a 0s asset");
  // 1e30 is far beyond a 64-bit integer, so the seconds must not be converted through one. The
  // digits are the exact value of the double nearest to 1e30.
  EXPECT_EQ(watchdogMessage(1e30, 1e30),
            "Analysis exceeded watchdog of 1000000000000000019884624838656s for a 1000000000000000019884624838656s asset");
}

TEST(Watchdog, FiresOnceWithTheMessage) {
  std::atomic<int> fired{0};
  std::string message;
  // The message is stored before the atomic counter goes up, so once the test thread reads fired
  // as 1 it can also read the string. The 300 ms sleep leaves a wide margin over the 50 ms limit.
  Watchdog w(0.05, 95.7, [&](const std::string& m) { message = m; ++fired; });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fired.load(), 1);
  // cancel() returns false once the expiry has run, which is how a caller learns that it came too
  // late.
  EXPECT_FALSE(w.cancel());
  EXPECT_EQ(message, "Analysis exceeded watchdog of 0s for a 95s asset");
}

TEST(Watchdog, CancelledInTimeNeverFires) {
  std::atomic<int> fired{0};
  auto t0 = std::chrono::steady_clock::now();
  {
    Watchdog w(30, 10, [&](const std::string&) { ++fired; });
    EXPECT_TRUE(w.cancel());
    EXPECT_TRUE(w.cancel());  // idempotent
  }
  // The clock is read after the inner block has destroyed the watchdog, so a destructor that
  // waited out the 30 s limit would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_EQ(fired.load(), 0);
}

// Each round sleeps between 0 and 1.5 ms against a limit of 0.7 ms, so cancel() lands before,
// after or close to the expiry. The seed fixes the delays, but thread scheduling still varies from
// run to run.
TEST(Watchdog, CancelAndFireRacingGiveExactlyOneOutcome) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> us(0, 1500);
  int cancelledWins = 0, firedWins = 0;
  for (int i = 0; i < 1000; ++i) {
    std::atomic<int> fired{0};
    bool cancelled;
    {
      Watchdog w(0.0007, 1, [&](const std::string&) { ++fired; });
      std::this_thread::sleep_for(std::chrono::microseconds(us(rng)));
      cancelled = w.cancel();
    }
    // Exactly one of the two must hold: cancel() returned true, or the callback ran. The counter
    // is read after the watchdog's destructor, so a callback that ran late in spite of a
    // successful cancel() would have a chance to show up.
    ASSERT_NE(cancelled, fired.load() == 1) << i;
    ASSERT_LE(fired.load(), 1);
    (cancelled ? cancelledWins : firedWins)++;
  }
  EXPECT_GT(cancelledWins + firedWins, 0);
}

// With no callback given, expiry prints the error JSON and exits with status 1. The 5 s sleep is
// only an upper bound: if the watchdog did not end the process, the statement would return and the
// death test would fail. The limit of 0.05 s reads as 0s.
TEST(WatchdogDeathTest, DefaultExpiryEndsTheProcess) {
  EXPECT_EXIT(
      {
        Watchdog w(0.05, 300.7);
        std::this_thread::sleep_for(5s);
      },
      testing::ExitedWithCode(1),
      "^\\{\"error\":\\{\"code\":\"MEDIA_ANALYSIS_FAILED\",\"message\":\"Analysis exceeded watchdog of 0s for a "
      "300s asset\"\\}\\}\n$");
}

// --- the driver ---

namespace {

// What the fakes saw: the order in which the analyses ran and the time range handed to the breath
// analysis. The fakes hold references to it, so it must outlive the services made from it.
struct Calls {
  std::vector<std::string> order;
  std::optional<double> start, end;
};

struct FakeSession : mu::Session {
  mu::SessionResult result;
  // Points into the test's Calls and is set by FakeProvider, so music runs land in the same list
  // as the other analyses.
  std::vector<std::string>* order;
  mu::SessionResult analyze(const std::optional<std::set<mu::AnalysisType>>&) override {
    order->push_back("mu");
    return result;
  }
};

// Hands out sessions that always answer with a single key range, whatever types are requested. A
// test must set `order` before a session is analyzed; setting `error` makes createSession() throw
// instead.
struct FakeProvider : mu::Provider {
  std::vector<std::string>* order;
  std::optional<mu::MUError> error;
  std::unique_ptr<mu::Session> createSession(const tovrin::media::Asset&) override {
    if (error) throw *error;
    auto s = std::make_unique<FakeSession>();
    s->order = order;
    mu::KeyResult k;
    k.ranges.push_back({{0, 1}, {"c", "major"}});
    s->result.key = k;
    return s;
  }
};

AnalyzeServices fakes(Calls& calls) {
  AnalyzeServices s;
  s.spectrum = [&calls](const tovrin::media::Asset&) {
    calls.order.push_back("spectrum");
    return json::Value{{"provider", "tovrin-dsp"}};
  };
  s.breaths = [&calls](const tovrin::media::Asset&, std::optional<double> a, std::optional<double> b) {
    calls.order.push_back("breaths");
    calls.start = a;
    calls.end = b;
    return json::Value{{"provider", "velmin-adaptive-coreml"}};
  };
  // Replaces the default expiry, which would end the whole test process, with an ordinary test
  // failure.
  s.watchdogExpired = [](const std::string& m) { ADD_FAILURE() << "watchdog fired: " << m; };
  return s;
}

std::string tone() { return tovrin::audiotest::audioFixture("tone1k.wav"); }

}  // namespace

// Even with nothing to analyze, the asset is opened and described: the tone's duration of 1 s is
// reported.
TEST(RunAnalysis, NoTypesGiveAnEmptyAnalysesObject) {
  Calls calls;
  json::Value v = runAnalysis(tone(), {}, std::nullopt, std::nullopt, fakes(calls));
  EXPECT_TRUE(v["analyses"].is_object() && v["analyses"].empty());
  EXPECT_TRUE(calls.order.empty());
  EXPECT_EQ(v["media"]["duration"]["seconds"], 1.0);
}

// The request lists key first, yet the music session runs last: the order is fixed by the driver
// and not by the caller.
TEST(RunAnalysis, AnalysesRunInOrderAndMusicKeysAreCopied) {
  Calls calls;
  AnalyzeServices s = fakes(calls);
  s.available = [] { return Availability{true, std::nullopt}; };
  FakeProvider provider;
  provider.order = &calls.order;
  s.musicProvider = &provider;
  json::Value v = runAnalysis(tone(), {"key", "breaths", "spectrum", "pace"}, 2.0, 3.0, s);
  EXPECT_EQ(calls.order, (std::vector<std::string>{"spectrum", "breaths", "mu"}));
  // The range reaches the breath analysis unchanged, although 2 to 3 s lies beyond the end of the
  // 1 s tone.
  EXPECT_EQ(calls.start, 2.0);
  EXPECT_EQ(calls.end, 3.0);
  EXPECT_EQ(v["analyses"]["spectrum"]["provider"], "tovrin-dsp");
  EXPECT_EQ(v["analyses"]["breaths"]["provider"], "velmin-adaptive-coreml");
  EXPECT_EQ(v["analyses"]["key"]["ranges"][0]["tonic"], "c");
  EXPECT_FALSE(v["analyses"].contains("pace"));  // no result for it: simply absent
}

TEST(RunAnalysis, AThrownAnalysisErrorPropagatesAndCancelsTheWatchdog) {
  Calls calls;
  AnalyzeServices s = fakes(calls);
  // Shorter than the 400 ms sleep below, so a watchdog that survived the exception would expire
  // within this test and hit the failing callback from fakes().
  s.watchdogLimitOverride = 0.2;
  s.spectrum = [](const tovrin::media::Asset&) -> json::Value { throw std::runtime_error("reader exploded"); };
  EXPECT_THROW(runAnalysis(tone(), {"spectrum", "breaths"}, std::nullopt, std::nullopt, s), std::runtime_error);
  std::this_thread::sleep_for(400ms);  // a watchdog left running would report here
}

// The fake spectrum writes straight to stderr, and the expected pattern is anchored at both ends,
// so the match fails if any analysis ran before the refusal.
TEST(RunAnalysisDeathTest, MusicTypesAreRefusedBeforeAnyAnalysis) {
  EXPECT_EXIT(
      {
        Calls calls;
        AnalyzeServices s = fakes(calls);
        s.spectrum = [](const tovrin::media::Asset&) -> json::Value {
          ::write(2, "SPECTRUM RAN\n", 13);
          return nullptr;
        };
        runAnalysis(tone(), {"spectrum", "loudness"}, std::nullopt, std::nullopt, s);
      },
      testing::ExitedWithCode(6),
      "^\\{\"error\":\\{\"code\":\"MEDIA_ANALYSIS_UNAVAILABLE\",\"message\":\"Music Understanding types require macOS "
      "27\\+ \u2014 this host can only run: spectrum\"\\}\\}\n$");
}

TEST(RunAnalysisDeathTest, TheSecondAvailabilityCheck) {
  EXPECT_EXIT(
      {
        Calls calls;
        AnalyzeServices s = fakes(calls);
        auto n = std::make_shared<int>(0);
        s.available = [n] {
          Availability a;
          // True on the first call only, so the request passes the first check and is refused by
          // the second, which has a shorter message of its own.
          a.ok = ++*n == 1;
          return a;
        };
        runAnalysis(tone(), {"spectrum", "loudness"}, std::nullopt, std::nullopt, s);
      },
      testing::ExitedWithCode(6), "\"message\":\"Music Understanding requires macOS 27\\+\"\\}\\}\n$");
}

// An invalidAsset error thrown while the session is created ends the process with status 4 and a
// readable message, and does not escape as an exception. The services hold only a pointer to the
// provider, so the provider has to live until runAnalysis() is done.
TEST(RunAnalysisDeathTest, InvalidAssetAfterOtherAnalysesFinished) {
  EXPECT_EXIT(
      {
        Calls calls;
        AnalyzeServices s = fakes(calls);
        s.available = [] {
          Availability a;
          a.ok = true;
          return a;
        };
        FakeProvider provider;
        provider.order = &calls.order;
        provider.error = mu::MUError(mu::MUError::Kind::invalidAsset, "invalidAsset");
        s.musicProvider = &provider;
        runAnalysis(tone(), {"spectrum", "breaths", "rhythm"}, std::nullopt, std::nullopt, s);
      },
      testing::ExitedWithCode(4), "\"message\":\"Asset has no analyzable audio\"");
}

TEST(RunAnalysisDeathTest, TheWatchdogEndsAnOverrunningAnalysis) {
  EXPECT_EXIT(
      {
        Calls calls;
        AnalyzeServices s = fakes(calls);
        s.watchdogExpired = nullptr;  // the real expiry
        s.watchdogLimitOverride = 0.1;
        s.spectrum = [](const tovrin::media::Asset&) -> json::Value {
          // Far longer than the 0.1 s limit, so only the watchdog can produce the expected exit.
          // The limit reads as 0s in the message because fractions are dropped.
          std::this_thread::sleep_for(10s);
          return nullptr;
        };
        runAnalysis(tone(), {"spectrum"}, std::nullopt, std::nullopt, s);
      },
      testing::ExitedWithCode(1),
      "^\\{\"error\":\\{\"code\":\"MEDIA_ANALYSIS_FAILED\",\"message\":\"Analysis exceeded watchdog of 0s for a 1s "
      "asset\"\\}\\}\n$");
}
