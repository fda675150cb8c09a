#pragma once
// One call to the outside daemon over its local WebSocket, ws://127.0.0.1:48271.
//
// Every call opens its own connection, makes sure the program on the other end belongs to this
// user (LoopbackOwner.h), introduces the client by name, sends one `daemon.call` for every
// `daemon.hello` it receives (always the same call, same id), waits for the `daemon.result`
// carrying the call's id and closes the connection with code 1000. A watchdog on the clock
// fails the call exactly 20 s after it started, closing the connection with code 1001. Nothing
// is retried; callers decide what a failure means.
//
// Messages the client cannot use (binary frames, text that is not a header, results for other
// ids, unknown types) are skipped: they only let the time run on toward the watchdog.
//
// Threads: a call lives on the thread that starts it, which must run a Qt event loop (and own
// the clock: the system clock belongs to the main thread). Its outcome is delivered there,
// exactly once and never from inside call(). Several calls may run at once, one socket each.
#include "StrictDecode.h"
#include "ui/Clock.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tovrin {

// A failure the daemon reported in its reply; the description is the daemon's own text.
struct DaemonError {
  std::string message;
  const std::string& description() const { return message; }
};

// Why a call failed. `daemon` carries the DaemonError text unchanged; the other kinds carry the
// transport's, the decoder's or the owner check's explanation.
struct CallError {
  enum class Kind { daemon, transport, decoding, foreignPeer };
  Kind kind = Kind::transport;
  std::string message;
  const std::string& description() const { return message; }
};

template <class T>
class CallResult {
 public:
  CallResult(T value) : v_(std::move(value)) {}          // NOLINT: implicit on purpose
  CallResult(CallError error) : v_(std::move(error)) {}  // NOLINT
  bool ok() const { return v_.index() == 0; }
  const T& value() const { return std::get<0>(v_); }
  const CallError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, CallError> v_;
};

using DaemonParams = std::map<std::string, std::string>;

// A finished call before the caller's type is read: the JSON to decode (the reply's `result`,
// or `{}` when it has none) or the failure.
struct RawOutcome {
  std::optional<decode::Json> result;
  CallError error;
};

namespace detail {
class CallRun;
}

// A running call. Dropping the handle does not stop the call; abandon() does: the callback is
// then never run and the connection is closed with code 1000.
class DaemonCall {
 public:
  DaemonCall() = default;
  void abandon();
  bool running() const;

 private:
  friend class DaemonClient;
  explicit DaemonCall(std::weak_ptr<detail::CallRun> run) : run_(std::move(run)) {}
  std::weak_ptr<detail::CallRun> run_;
};

class DaemonClient {
 public:
  static constexpr std::uint16_t daemonPort = 48271;
  static constexpr double watchdogSeconds = 20;

  explicit DaemonClient(std::string name, ui::Clock& clock = ui::systemClock());
  // For tests: a stand-in daemon on another port of 127.0.0.1.
  static DaemonClient forTestPort(std::string name, std::uint16_t port, ui::Clock& clock);

  const std::string& name() const { return name_; }
  std::uint16_t port() const { return port_; }
  // "ws://127.0.0.1:48271" (empty path: the request target is "/").
  std::string url() const;

  // Calls `method` with string parameters and decodes the result as T (StrictDecode.h rules);
  // a result that is absent or null decodes T from `{}`.
  template <class T>
  DaemonCall call(const std::string& method, const DaemonParams& params,
                  std::function<void(CallResult<T>)> done) const {
    return callRaw(method, params, [done = std::move(done)](RawOutcome raw) {
      if (!raw.result) {
        done(CallResult<T>(std::move(raw.error)));
        return;
      }
      std::optional<CallResult<T>> outcome;
      try {
        outcome.emplace(decode::as<T>(*raw.result));
      } catch (const decode::DecodeError& e) {
        outcome.emplace(decodingError(e.what()));
      } catch (const nlohmann::json::exception& e) {
        outcome.emplace(decodingError(e.what()));
      }
      done(std::move(*outcome));
    });
  }

  // The same call, waiting for its outcome in a local event loop (tests, tools, worker threads
  // that run no loop of their own).
  template <class T>
  CallResult<T> callAndWait(const std::string& method, const DaemonParams& params) const {
    std::optional<CallResult<T>> out;
    call<T>(method, params, [&out](CallResult<T> r) { out.emplace(std::move(r)); });
    waitUntil([&out] { return out.has_value(); });
    return std::move(*out);
  }

  DaemonCall callRaw(const std::string& method, const DaemonParams& params,
                     std::function<void(RawOutcome)> done) const;

  // The exact frames this client sends, for tests and the stand-in daemon.
  std::string helloText() const;
  static std::string callText(const std::string& id, const std::string& method,
                              const DaemonParams& params);

 private:
  DaemonClient(std::string name, std::uint16_t port, ui::Clock& clock);
  static CallError decodingError(const std::string& what);
  static void waitUntil(const std::function<bool()>& done);

  std::string name_;
  std::uint16_t port_;
  ui::Clock* clock_;
};

}  // namespace tovrin
