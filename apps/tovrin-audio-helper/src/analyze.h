#pragma once
// The analyze driver and its watchdog.
#include "contract.h"
#include "json/json.h"
#include "media/asset.h"
#include "musicUnderstanding.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace tovrin::audio {

// The watchdog limit: max(duration, 120) for a finite duration, 3600 otherwise.
double watchdogLimitSeconds(double durationSeconds);
// "Analysis exceeded watchdog of <limit>s for a <duration>s asset", both truncated toward zero;
// a non-finite duration is written as 0 (the duration the envelope reports for it).
std::string watchdogMessage(double limitSeconds, double durationSeconds);

// A thread that ends the process when the analyses overrun. Exactly one of cancel() and the
// expiry wins: a state guarded by a mutex goes running -> cancelled or running -> fired.
class Watchdog {
 public:
  // Called on the watchdog thread when it fires; the default ends the process through
  // emitError with MEDIA_ANALYSIS_FAILED and the watchdog message (status 1).
  using ExpireHook = std::function<void(const std::string& message)>;
  Watchdog(double limitSeconds, double durationSeconds, ExpireHook onExpire = {});
  ~Watchdog();  // cancels
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  // True when the watchdog was cancelled before it fired.
  bool cancel();

 private:
  enum class State { running, cancelled, fired };
  void run(double limitSeconds, double durationSeconds);
  std::mutex mutex_;
  std::condition_variable cv_;
  State state_ = State::running;
  ExpireHook onExpire_;
  std::thread thread_;
};

// What the driver calls; tests replace members.
struct AnalyzeServices {
  std::function<Availability()> available = checkAvailable;
  std::function<json::Value(const media::Asset&)> spectrum;
  std::function<json::Value(const media::Asset&, std::optional<double>, std::optional<double>)> breaths;
  mu::Provider* musicProvider = nullptr;        // null: the platform's (unavailable on Linux)
  std::optional<double> watchdogLimitOverride;  // seconds
  Watchdog::ExpireHook watchdogExpired;         // empty: end the process
};
AnalyzeServices defaultAnalyzeServices();

// Runs the requested analyses of one media file and returns the result envelope. Its own
// failures end the process through emitError; it throws what an analysis throws.
json::Value runAnalysis(const std::string& path, const std::set<std::string>& types,
                        std::optional<double> startSeconds, std::optional<double> endSeconds);
json::Value runAnalysis(const std::string& path, const std::set<std::string>& types,
                        std::optional<double> startSeconds, std::optional<double> endSeconds,
                        const AnalyzeServices& services);

}  // namespace tovrin::audio
