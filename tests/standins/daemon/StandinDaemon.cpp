/*
 * Serves WebSocket clients on the loopback address, answering their messages from a JSON scenario
 * and keeping a record of what they sent. accept() gives a new socket a position in connections_
 * and wires its signals to handlers that carry that index. Text goes to onText(), which records it
 * before looking inside and passes calls to answer(), which picks the scripted reply and plays it
 * at once or from a timer. used_ counts the replies taken per method across all connections.
 * Connections are accepted only while a Qt event loop runs after listen().
 */
#include "StandinDaemon.h"

#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QWebSocket>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <unistd.h>

namespace tovrin::standin {
namespace {

using Json = nlohmann::json;

// Rebuilds the value recursively and replaces only strings that equal a placeholder in full: with
// id "7", {"id":"$ID","note":"x$ID"} becomes {"id":"7","note":"x$ID"}. Object keys stay as they
// are.
Json substituteIds(const Json& v, const std::string& id, const std::string& other) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s == "$ID") return id;
    if (s == "$OTHER") return other;
    return v;
  }
  if (v.is_object()) {
    Json out = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = substituteIds(it.value(), id, other);
    return out;
  }
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& e : v) out.push_back(substituteIds(e, id, other));
    return out;
  }
  return v;
}

std::string otherId() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

}  // namespace

StandinDaemon::StandinDaemon(Json scenario, QObject* parent)
    : QObject(parent),
      server_(QStringLiteral("tovrin-standin-daemon"), QWebSocketServer::NonSecureMode),
      scenario_(std::move(scenario)) {
  connect(&server_, &QWebSocketServer::newConnection, this, &StandinDaemon::accept);
}

StandinDaemon::~StandinDaemon() {
  for (QWebSocket* s : sockets_) {
    // Must come before abort(), which emits disconnected: the handler would erase from sockets_
    // while this loop walks it, and schedule a second deletion of the socket.
    s->disconnect(this);
    s->abort();
    delete s;
  }
}

bool StandinDaemon::listen(std::uint16_t port) {
  return server_.listen(QHostAddress::LocalHost, port);
}

std::uint16_t StandinDaemon::port() const { return server_.serverPort(); }

void StandinDaemon::setScenario(Json scenario) {
  scenario_ = std::move(scenario);
  // Each method starts again at the first reply of its new list. Replies already waiting on a
  // timer hold their own copy and still go out as scripted before.
  used_.clear();
}

std::size_t StandinDaemon::callCount(const std::string& method) const {
  std::size_t n = 0;
  for (const auto& c : connections_)
    for (const auto& f : c.frames) {
      if (f.binary) continue;
      // With exceptions off, broken text parses to a discarded value, which is_object() rejects.
      Json j = Json::parse(f.data, nullptr, false);
      if (j.is_object() && j.value("type", "") == "daemon.call" && j.value("method", "") == method) ++n;
    }
  return n;
}

void StandinDaemon::clearRecord() { connections_.clear(); }

void StandinDaemon::emitEvent(const Json& event) {
  if (onEvent) onEvent(event);
}

void StandinDaemon::accept() {
  // Drains the queue, as several connections may be pending when the slot runs.
  while (QWebSocket* socket = server_.nextPendingConnection()) {
    // The handlers below keep this index and not a reference, because a later push_back may move
    // the elements of connections_.
    std::size_t index = connections_.size();
    DaemonConnection c;
    QString path = socket->requestUrl().path();
    c.path = path.isEmpty() ? "/" : path.toStdString();
    c.peerPort = socket->peerPort();
    connections_.push_back(c);
    sockets_.push_back(socket);
    emitEvent({{"event", "open"}, {"connection", index}, {"path", c.path}, {"peerPort", c.peerPort}});

    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, index, socket](const QString& text) { onText(index, socket, text); });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, index](const QByteArray& data) {
      // After clearRecord() an older socket's index may lie past the end; its frame is then
      // reported as an event but not recorded.
      if (index < connections_.size()) connections_[index].frames.push_back({true, data.toStdString()});
      emitEvent({{"event", "frame"}, {"connection", index}, {"binary", true}, {"data", data.toStdString()}});
      emit frameReceived();
    });
    // aboutToClose comes only with the client's close frame; a dropped connection has no code.
    connect(socket, &QWebSocket::aboutToClose, this, [this, index, socket] {
      if (index < connections_.size() && !connections_[index].closeCode)
        connections_[index].closeCode = int(socket->closeCode());
    });
    connect(socket, &QWebSocket::disconnected, this, [this, index, socket] {
      Json code = nullptr;
      if (index < connections_.size()) {
        connections_[index].closed = true;
        if (connections_[index].closeCode) code = *connections_[index].closeCode;
      }
      emitEvent({{"event", "close"}, {"connection", index}, {"code", code}});
      // Off the list first, so the destructor cannot delete a socket that is already due for
      // deletion. deleteLater() is needed because this runs inside the socket's own signal.
      std::erase(sockets_, socket);
      socket->deleteLater();
      emit connectionClosed();
    });

    if (scenario_.value("helloOnConnect", false)) sendHellos(socket);
  }
}

void StandinDaemon::sendHellos(QWebSocket* socket) {
  int count = scenario_.value("hellos", 1);
  Json hello = scenario_.value("hello", Json::object());
  // Set after copying the scenario's "hello", so a "type" given there is overwritten.
  hello["type"] = "daemon.hello";
  for (int i = 0; i < count; ++i) socket->sendTextMessage(QString::fromStdString(hello.dump()));
}

void StandinDaemon::onText(std::size_t index, QWebSocket* socket, const QString& text) {
  std::string data = text.toStdString();
  if (index < connections_.size()) connections_[index].frames.push_back({false, data});
  emitEvent({{"event", "frame"}, {"connection", index}, {"binary", false}, {"data", data}});
  emit frameReceived();

  Json message = Json::parse(data, nullptr, false);
  // Text that is not a JSON object stays in the record but gets no answer.
  if (!message.is_object()) return;
  std::string type = message.value("type", "");
  if (type == "client.hello") {
    // When the greeting already went out on connect, client.hello is only recorded, so the client
    // is not greeted twice.
    if (!scenario_.value("helloOnConnect", false)) sendHellos(socket);
  } else if (type == "daemon.call") {
    Json params = message.value("params", Json::object());
    answer(socket, message.value("id", ""), message.value("method", ""),
           params.is_object() ? params : Json::object());
  }
}

void StandinDaemon::answer(QWebSocket* socket, const std::string& id, const std::string& method,
                           const Json& params) {
  Json reply;
  // value() returns a copy; binding it to a const reference keeps it alive to the end of the
  // function, so `it` stays valid.
  const Json& methods = scenario_.value("methods", Json::object());
  auto it = methods.find(method);
  // An empty reply list counts as an unknown method, which also keeps size() - 1 below from
  // wrapping around.
  if (it == methods.end() || !it->is_array() || it->empty()) {
    reply = {{"error", {{"message", "unknown method " + method}}}};
  } else {
    std::size_t& n = used_[method];
    // The index stops at the last entry: with two replies, four calls take entries 0, 1, 1 and 1.
    reply = (*it)[std::min(n, it->size() - 1)];
    ++n;
  }

  // Turns null if the socket is deleted during the delay. The lambda copies the id, reply and
  // parameters for the same reason: it may run after this function has returned.
  QPointer<QWebSocket> target(socket);
  auto act = [this, target, id, reply, params] {
    if (!target || target->state() != QAbstractSocket::ConnectedState) return;
    if (reply.contains("signalApp") && params.contains("appPath") && params["appPath"].is_string())
      signalBundlePrograms(params["appPath"].get<std::string>(), reply["signalApp"].get<std::string>());
    // These frames go out before the kind of answer is decided, so they are sent even when the
    // reply is "silent" or "close".
    for (const auto& f : reply.value("before", Json::array())) sendFrame(target, f, id);
    if (reply.contains("silent")) return;
    if (reply.contains("close")) {
      target->close(QWebSocketProtocol::CloseCode(reply["close"].get<int>()));
      return;
    }
    if (reply.contains("frame")) {
      sendFrame(target, reply["frame"], id);
      return;
    }
    Json result = {{"type", "daemon.result"}, {"id", id}};
    if (reply.contains("error")) {
      result["ok"] = false;
      result["error"] = reply["error"];
    } else {
      result["ok"] = true;
      // "noResult" is never looked up: a reply with neither "error" nor "result" already gives ok
      // without a result member.
      if (reply.contains("result")) result["result"] = reply["result"];
    }
    target->sendTextMessage(QString::fromStdString(result.dump()));
  };
  // The delay holds back the whole reply, including the signal and the "before" frames. Later
  // calls are not held up: if the first reply has delayMs 200 and the second none, the second is
  // answered first.
  int delayMs = reply.value("delayMs", 0);
  if (delayMs > 0)
    QTimer::singleShot(delayMs, this, act);
  else
    act();
}

void StandinDaemon::signalBundlePrograms(const std::string& appPath, const std::string& signalName) {
  static const std::map<std::string, int> names = {
      {"USR1", SIGUSR1}, {"USR2", SIGUSR2}, {"TERM", SIGTERM}, {"HUP", SIGHUP}};
  auto sig = names.find(signalName);
  if (sig == names.end()) return;
  char resolved[PATH_MAX];
  if (!::realpath(appPath.c_str(), resolved)) return;
  // The exe links in /proc hold resolved paths, hence realpath(). The trailing slash keeps
  // "/a/Ed.app" from matching "/a/Ed.app2/run".
  const std::string bundle = std::string(resolved) + "/";
  DIR* proc = ::opendir("/proc");
  if (!proc) return;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Only all-digit names are processes; "self" converts to 0 and is skipped.
    if (pid <= 0 || *end != '\0') continue;
    char exe[PATH_MAX];
    const std::string link = "/proc/" + std::string(e->d_name) + "/exe";
    // readlink() adds no terminator, so one byte is kept free for it. It fails for a process that
    // has ended or may not be inspected, and that one is passed over.
    ssize_t n = ::readlink(link.c_str(), exe, sizeof exe - 1);
    if (n <= 0) continue;
    exe[n] = '\0';
    if (std::string(exe).rfind(bundle, 0) == 0) ::kill(pid_t(pid), sig->second);
  }
  ::closedir(proc);
}

// The first of "json", "text" and "binary" present wins. Only "json" has its placeholders
// replaced, with one "$OTHER" id per frame; a "$ID" inside "text" is sent literally.
void StandinDaemon::sendFrame(QWebSocket* socket, const Json& frame, const std::string& id) {
  if (frame.contains("json")) {
    socket->sendTextMessage(
        QString::fromStdString(substituteIds(frame["json"], id, otherId()).dump()));
  } else if (frame.contains("text")) {
    socket->sendTextMessage(QString::fromStdString(frame["text"].get<std::string>()));
  } else if (frame.contains("binary")) {
    socket->sendBinaryMessage(QByteArray::fromStdString(frame["binary"].get<std::string>()));
  }
}

}  // namespace tovrin::standin
