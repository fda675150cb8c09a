// The analyze driver and its watchdog.
#include "analyze.h"

#include "breaths.h"
#include "cli.h"
#include "files/files.h"
#include "spectrum.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <unistd.h>

namespace tovrin::audio {
namespace {

// Decimal text of a value truncated toward zero (any magnitude).
std::string truncatedInteger(double v) {
  if (!std::isfinite(v)) return "0";
  double t = std::trunc(v);
  if (t >= -9.2e18 && t <= 9.2e18) return std::to_string(static_cast<long long>(t));
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f", t);
  return buf;
}

}  // namespace

double watchdogLimitSeconds(double durationSeconds) {
  if (!std::isfinite(durationSeconds)) return 3600;
  return std::max(durationSeconds, 120.0);
}

std::string watchdogMessage(double limitSeconds, double durationSeconds) {
  return "Analysis exceeded watchdog of " + truncatedInteger(limitSeconds) + "s for a " +
         truncatedInteger(durationSeconds) + "s asset";
}

Watchdog::Watchdog(double limitSeconds, double durationSeconds, ExpireHook onExpire)
    : onExpire_(std::move(onExpire)) {
  thread_ = std::thread([this, limitSeconds, durationSeconds] { run(limitSeconds, durationSeconds); });
}

Watchdog::~Watchdog() { cancel(); }

void Watchdog::run(double limitSeconds, double durationSeconds) {
  // limit x 1e9 nanoseconds, truncated; clamped so that huge limits cannot overflow the clock.
  double ns = std::floor(std::max(limitSeconds, 0.0) * 1e9);
  const double maxNs = 1e17;  // about 3 years
  auto wait = std::chrono::nanoseconds(static_cast<int64_t>(std::min(ns, maxNs)));
  std::unique_lock<std::mutex> lock(mutex_);
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (state_ == State::running) {
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && state_ == State::running) {
      state_ = State::fired;
      break;
    }
  }
  if (state_ != State::fired) return;
  lock.unlock();
  std::string message = watchdogMessage(limitSeconds, durationSeconds);
  if (onExpire_) {
    onExpire_(message);
  } else {
    emitError("MEDIA_ANALYSIS_FAILED", message, ExitCode::failed);
  }
}

bool Watchdog::cancel() {
  bool cancelled;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::running) state_ = State::cancelled;
    cancelled = state_ == State::cancelled;
  }
  cv_.notify_all();
  if (thread_.joinable()) {
    if (!cancelled && !onExpire_) {
      // The watchdog won: it is ending the process. Never return to write a result.
      for (;;) ::pause();
    }
    thread_.join();
  }
  return cancelled;
}

AnalyzeServices defaultAnalyzeServices() {
  AnalyzeServices s;
  s.spectrum = [](const media::Asset& a) { return runSpectrumAnalysis(a); };
  s.breaths = [](const media::Asset& a, std::optional<double> st, std::optional<double> en) {
    return runBreathAnalysis(a, st, en);
  };
  return s;
}

json::Value runAnalysis(const std::string& path, const std::set<std::string>& types,
                        std::optional<double> startSeconds, std::optional<double> endSeconds) {
  return runAnalysis(path, types, startSeconds, endSeconds, defaultAnalyzeServices());
}

json::Value runAnalysis(const std::string& path, const std::set<std::string>& types,
                        std::optional<double> startSeconds, std::optional<double> endSeconds,
                        const AnalyzeServices& services) {
  // 1-2. Resolve links; refuse a path where nothing exists.
  std::string resolved = files::resolveSymlinks(files::absolutePath(path));
  if (!files::exists(resolved)) emitError("MEDIA_UNREADABLE", "No such file: " + path, ExitCode::unreadable);

  // 3-4. Open (regular files only, real media demuxers only).
  std::unique_ptr<media::Asset> asset;
  try {
    asset = media::Asset::open(resolved);
  } catch (const std::exception& e) {
    emitError("MEDIA_UNREADABLE", "Cannot open " + resolved + ": " + e.what(), ExitCode::unreadable);
  }

  // 5. Protected media.
  if (asset->hasProtectedContent())
    emitError("MEDIA_PROTECTED", "Protected/DRM media cannot be analyzed: " + resolved, ExitCode::protectedMedia);

  // 6. The Music Understanding subset, refused on a host without it before anything runs.
  std::set<std::string> muTypes;
  for (const auto& t : MU_ANALYSIS_TYPES)
    if (types.count(t)) muTypes.insert(t);
  bool wantSpectrum = types.count("spectrum") > 0;
  bool wantBreaths = types.count("breaths") > 0;
  if (!muTypes.empty() && !services.available().ok)
    emitError("MEDIA_ANALYSIS_UNAVAILABLE",
              "Music Understanding types require macOS 27+ \u2014 this host can only run: spectrum",
              ExitCode::unavailable);

  // 7-8. Duration and watchdog.
  double duration = asset->durationSeconds();
  double limit = services.watchdogLimitOverride ? *services.watchdogLimitOverride : watchdogLimitSeconds(duration);
  Watchdog watchdog(limit, duration, services.watchdogExpired);

  // 9-12. The analyses, one after another. A thrown error cancels the watchdog (its destructor)
  // and goes on to the caller.
  json::Value analyses = json::Value::object();
  if (wantSpectrum) analyses["spectrum"] = services.spectrum(*asset);
  if (wantBreaths) analyses["breaths"] = services.breaths(*asset, startSeconds, endSeconds);
  if (!muTypes.empty()) {
    if (!services.available().ok)
      emitError("MEDIA_ANALYSIS_UNAVAILABLE", "Music Understanding requires macOS 27+", ExitCode::unavailable);
    mu::UnavailableProvider platformProvider;
    mu::Provider& provider = services.musicProvider ? *services.musicProvider : platformProvider;
    json::Value mu = runMusicUnderstanding(*asset, muTypes, provider);
    for (auto it = mu.begin(); it != mu.end(); ++it) analyses[it.key()] = it.value();
  }

  // 13. The envelope. A duration that is unknown or not finite is reported as 0 (the watchdog
  // still used its 3600 s limit for it).
  json::Value envelope = {
      {"schemaVersion", 1},
      {"provider", "tovrin-audio-helper"},
      {"osVersion", osVersionString()},
      {"media", {{"path", resolved}, {"duration", tovrinTime(std::isfinite(duration) ? duration : 0.0)}}},
      {"analyses", analyses},
  };
  // 14. Cancel the watchdog before the result is handed back (and written).
  watchdog.cancel();
  return envelope;
}

}  // namespace tovrin::audio
