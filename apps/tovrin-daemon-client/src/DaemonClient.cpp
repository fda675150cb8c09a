/*
 * Runs each daemon call as a small state machine driven by socket signals and clock timers. The
 * listening port's owner is checked first, then the connected peer, and only then does the client
 * greet; the daemon's hello triggers the call, and the result with the matching id finishes it.
 * Results, socket errors, the watchdog and abandonment all meet in end(), which settles the
 * outcome once, while release() frees the socket and the run. The public client and handle only
 * start, query or abandon such a run.
 */
#include "DaemonClient.h"

#include "LoopbackOwner.h"
#include "json/json.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QUrl>
#include <QUuid>
#include <QWebSocket>

#include <unistd.h>

namespace tovrin {
namespace detail {

// One call from start to the closed connection. It keeps itself alive (self_) until its socket
// is gone; every handler that may end it returns right after release().
class CallRun {
 public:
  // The clock is held by reference, so it must outlive the run, including the wait for the closing
  // handshake.
  CallRun(std::string name, std::uint16_t port, ui::Clock& clock, std::string method,
          DaemonParams params, std::function<void(RawOutcome)> done)
      : name_(std::move(name)), port_(port), clock_(clock), method_(std::move(method)),
        params_(std::move(params)), done_(std::move(done)) {}

  void start(const std::shared_ptr<CallRun>& self) {
    // A deliberate ownership cycle: the caller's handle is weak, so without this the run would be
    // destroyed as soon as callRaw() returns. Only release() breaks it.
    self_ = self;
    // Created before anything can fail, so the socket is the context that delivers an early
    // failure later, never inside call().
    socket_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest);
    // Replies are matched against this exact text, upper case included.
    id_ = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();

    if (auto problem = checkListener(port_, uint32_t(geteuid()))) {
      // Queued, so the callback runs from the event loop after callRaw() has returned its handle.
      // No watchdog is running yet and the socket was never opened, so end() goes straight on to
      // release().
      QMetaObject::invokeMethod(
          socket_, [this, text = *problem] { end(failure(CallError::Kind::foreignPeer, text), 0); },
          Qt::QueuedConnection);
      return;
    }

    // Started before open(), so the 20 seconds also cover connecting and the greeting.
    watchdog_ = clock_.schedule(DaemonClient::watchdogSeconds, [this] { onWatchdog(); });
    // These lambdas capture a bare `this` and have no context object; release() must disconnect
    // them before the run dies.
    QObject::connect(socket_, &QWebSocket::connected, [this] { onConnected(); });
    QObject::connect(socket_, &QWebSocket::textMessageReceived,
                     [this](const QString& text) { onText(text); });
    QObject::connect(socket_, &QWebSocket::disconnected, [this] { onDisconnected(); });
    QObject::connect(socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                     [this](QAbstractSocket::SocketError) { onSocketError(); });
    // Binary messages are not connected at all: they are skipped.
    socket_->open(QUrl(QString::fromStdString(urlFor(port_))));
  }

  void abandon() {
    if (ended_) return;
    // Cleared before end(), which then finds no callback to run; the empty outcome goes nowhere.
    done_ = nullptr;
    end(RawOutcome{}, 1000);
  }

  bool running() const { return !ended_; }

  static std::string urlFor(std::uint16_t port) {
    return "ws://127.0.0.1:" + std::to_string(port);
  }

 private:
  static RawOutcome failure(CallError::Kind kind, std::string message) {
    return RawOutcome{std::nullopt, CallError{kind, std::move(message)}};
  }

  void onConnected() {
    if (ended_) return;
    // Nothing is said before we know the other end is this user's own program.
    if (auto problem = checkPeer(port_, socket_->localPort(), uint32_t(geteuid()))) {
      // The local port singles out this connection for the check. Code 0 makes end() abort, so a
      // foreign program gets no close frame either.
      end(failure(CallError::Kind::foreignPeer, *problem), 0);
      return;
    }
    socket_->sendTextMessage(QString::fromStdString(json::compact(json::Value{
        {"v", 1}, {"type", "client.hello"}, {"client", name_}})));
  }

  void onText(const QString& text) {
    if (ended_) return;
    decode::Json message;
    try {
      message = json::parse(text.toStdString());
    } catch (const json::SerializationError&) {
      return;  // not JSON
    }
    // The header: type (string, required), id (string), ok (Boolean), error (object with an
    // optional string message). Anything that does not read as one is skipped.
    std::string type;
    std::optional<std::string> id, errorMessage;
    std::optional<bool> ok;
    try {
      decode::Object header(message);
      type = header.required<std::string>("type");
      id = header.optional<std::string>("id");
      ok = header.optional<bool>("ok");
      if (header.member("error")) {
        decode::Object failure(*header.member("error"), "error");
        errorMessage = failure.optional<std::string>("message");
      }
    } catch (const decode::DecodeError&) {
      return;
    }

    if (type == "daemon.hello") {
      socket_->sendTextMessage(
          QString::fromStdString(DaemonClient::callText(id_, method_, params_)));
      return;
    }
    if (type != "daemon.result" || !id || *id != id_) return;
    // A missing `ok` counts as failure: a matching reply without `ok` and `error` to method "x"
    // yields "x failed".
    if (ok.value_or(false)) {
      auto it = message.find("result");
      RawOutcome out;
      out.result = (it == message.end() || it->is_null()) ? decode::Json::object() : *it;
      end(std::move(out), 1000);
      return;
    }
    end(failure(CallError::Kind::daemon, errorMessage.value_or(method_ + " failed")), 1000);
  }

  void onDisconnected() {
    // Recorded even when the call has ended, because end() reads it to decide whether there is
    // still a connection to wait for.
    disconnected_ = true;
    if (!ended_) {
      end(failure(CallError::Kind::transport, transportText()), 1000);
      return;
    }
    // abort() can emit disconnected while end() is still on the stack. Releasing here would then
    // destroy the run before the outcome is delivered, so end() does it itself.
    if (!inEnd_) release();
  }

  void onSocketError() {
    if (ended_) return;
    end(failure(CallError::Kind::transport, transportText()), 1000);
  }

  void onWatchdog() {
    if (ended_) return;
    end(failure(CallError::Kind::transport,
                "The daemon did not answer within 20 seconds (connection closed)."),
        1001);
  }

  std::string transportText() const {
    // Reads the live socket, so it must be called before release() sets the pointer to null.
    QString reason = socket_->errorString();
    if (socket_->error() == QAbstractSocket::RemoteHostClosedError || reason.isEmpty() ||
        reason == QStringLiteral("Unknown error"))
      return "The daemon closed the connection before answering.";
    if (socket_->error() == QAbstractSocket::ConnectionRefusedError)
      return "The daemon is not running (connection refused).";
    return "The connection to the daemon failed: " + reason.toStdString();
  }

  // Ends the call once: stops the watchdog, closes the connection (closeCode 0: drop it without
  // a word), hands the outcome to the caller and lets the run go once the socket is closed.
  void end(RawOutcome outcome, int closeCode) {
    if (ended_) return;
    // Set before the socket is touched: signals raised by close() or abort() then find the call
    // ended and cannot report a second outcome.
    ended_ = true;
    inEnd_ = true;
    watchdog_.cancel();
    if (!disconnected_) {
      // A close frame can only go out on an established connection; one still connecting is
      // aborted whatever the code.
      if (closeCode != 0 && socket_->state() == QAbstractSocket::ConnectedState)
        socket_->close(QWebSocketProtocol::CloseCode(closeCode));
      else
        socket_->abort();
    }
    inEnd_ = false;
    // Moved out first, so the callback is gone from the run before it is invoked. The run is
    // already ended here, so abandoning it from the callback does nothing.
    if (auto done = std::move(done_)) done(std::move(outcome));
    if (disconnected_ || socket_->state() == QAbstractSocket::UnconnectedState) {
      release();
      return;
    }
    // The daemon answers our close frame; should it not, the connection is dropped after 5 s.
    linger_ = clock_.schedule(5, [this] {
      // Disconnected first, so that abort() does not lead into onDisconnected() and a release from
      // there.
      QObject::disconnect(socket_, nullptr, nullptr, nullptr);
      socket_->abort();
      release();
    });
  }

  void release() {
    if (released_) return;
    released_ = true;
    linger_.cancel();
    QObject::disconnect(socket_, nullptr, nullptr, nullptr);
    // Deferred, since release() can run inside one of this socket's own signals.
    socket_->deleteLater();
    socket_ = nullptr;
    // The local takes the last strong reference unless a caller holds one for the moment, so no
    // member may be touched after this function returns.
    auto last = std::move(self_);  // `this` goes with it
  }

  std::string name_;
  std::uint16_t port_;
  ui::Clock& clock_;
  std::string method_;
  DaemonParams params_;
  std::function<void(RawOutcome)> done_;
  std::string id_;
  std::shared_ptr<CallRun> self_;
  QWebSocket* socket_ = nullptr;
  ui::ScopedTimer watchdog_, linger_;
  bool ended_ = false, inEnd_ = false, disconnected_ = false, released_ = false;
};

}  // namespace detail

void DaemonCall::abandon() {
  // An expired or default-made handle locks to null and the request is ignored; otherwise the lock
  // keeps the run alive through the call.
  if (auto run = run_.lock()) run->abandon();
}

bool DaemonCall::running() const {
  auto run = run_.lock();
  // False from the moment the outcome is settled, thus already inside the callback, though the
  // socket may still be closing.
  return run && run->running();
}

DaemonClient::DaemonClient(std::string name, ui::Clock& clock)
    : DaemonClient(std::move(name), daemonPort, clock) {}

DaemonClient::DaemonClient(std::string name, std::uint16_t port, ui::Clock& clock)
    : name_(std::move(name)), port_(port), clock_(&clock) {}

DaemonClient DaemonClient::forTestPort(std::string name, std::uint16_t port, ui::Clock& clock) {
  return DaemonClient(std::move(name), port, clock);
}

std::string DaemonClient::url() const { return detail::CallRun::urlFor(port_); }

std::string DaemonClient::helloText() const {
  // onConnected() builds this frame separately; a change to either has to be made in both.
  return json::compact(json::Value{{"v", 1}, {"type", "client.hello"}, {"client", name_}});
}

std::string DaemonClient::callText(const std::string& id, const std::string& method,
                                   const DaemonParams& params) {
  // Starts as an object, so a call without parameters sends `{}` rather than null.
  json::Value p = json::Value::object();
  for (const auto& [k, v] : params) p[k] = v;
  return json::compact(
      json::Value{{"v", 1}, {"type", "daemon.call"}, {"id", id}, {"method", method}, {"params", p}});
}

CallError DaemonClient::decodingError(const std::string& what) {
  return CallError{CallError::Kind::decoding, "The daemon's reply could not be read (" + what + ")."};
}

DaemonCall DaemonClient::callRaw(const std::string& method, const DaemonParams& params,
                                 std::function<void(RawOutcome)> done) const {
  auto run = std::make_shared<detail::CallRun>(name_, port_, *clock_, method, params, std::move(done));
  // The run is handed its own shared pointer to store; the returned handle keeps only a weak one.
  run->start(run);
  return DaemonCall(run);
}

void DaemonClient::waitUntil(const std::function<bool()>& done) {
  // The condition is tested before the first wait, then after each batch of events. Other handlers
  // of this thread run meanwhile, so callers must expect re-entry.
  QEventLoop loop;
  while (!done()) loop.processEvents(QEventLoop::WaitForMoreEvents);
}

}  // namespace tovrin
