#pragma once
// A scripted stand-in for the outside daemon: a WebSocket server on 127.0.0.1 that answers
// `client.hello` and `daemon.call` messages as a JSON scenario says, and records everything a
// client sends it (request path, every frame, the close code).
//
// Scenario (every member optional):
//   {
//     "hellos": 1,               daemon.hello messages sent for each client.hello (0: none)
//     "helloOnConnect": false,   send them as soon as a connection opens instead
//     "hello": {...},            extra members of daemon.hello
//     "methods": {
//       "<method>": [ <reply>, ... ]   one reply per call, in order; the last one repeats
//     }
//   }
// A <reply> is an object:
//   "delayMs": n               wait before doing anything else
//   "before": [<frame>, ...]   frames sent first (a foreign id, binary data, broken text, ...)
//   and one of
//   "result": value            {"type":"daemon.result","id":<id>,"ok":true,"result":value}
//   "noResult": true           the same without "result"
//   "error": value             {"type":"daemon.result","id":<id>,"ok":false,"error":value}
//   "frame": <frame>           exactly this frame
//   "silent": true             never answer
//   "signalApp": "USR1"        first send this signal (USR1, USR2, TERM, HUP) to every program
//                              of this user running from the bundle named by the call's
//                              `appPath` parameter (the stand-in editor opens its "Keyboard
//                              Shortcuts" dialog on USR1), then answer as the reply says
//   "close": code              close the connection with this code instead of answering
// A <frame> is {"json": value} (sent compact; every string "$ID" becomes the call's id and
// "$OTHER" another id), {"text": "..."} or {"binary": "..."}.
// A call of a method the scenario does not list fails with "unknown method <name>".
#include <nlohmann/json.hpp>

#include <QObject>
#include <QWebSocketServer>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QWebSocket;

namespace tovrin::standin {

struct ReceivedFrame {
  bool binary = false;
  std::string data;
};

struct DaemonConnection {
  std::string path;                 // the request target, "/" for an empty one
  std::uint16_t peerPort = 0;
  std::vector<ReceivedFrame> frames;
  std::optional<int> closeCode;     // from the client's close frame; none when it just dropped
  bool closed = false;
};

class StandinDaemon : public QObject {
  Q_OBJECT
 public:
  explicit StandinDaemon(nlohmann::json scenario = nlohmann::json::object(), QObject* parent = nullptr);
  ~StandinDaemon() override;

  // Listens on 127.0.0.1:port (0: any free port). False when the port cannot be taken.
  bool listen(std::uint16_t port = 0);
  std::uint16_t port() const;
  void setScenario(nlohmann::json scenario);

  const std::vector<DaemonConnection>& connections() const { return connections_; }
  // daemon.call frames received for `method`, over all connections.
  std::size_t callCount(const std::string& method) const;
  void clearRecord();

  // Every event as it happens: {"event":"open","path":...,"peerPort":n},
  // {"event":"frame","connection":i,"binary":b,"data":...}, {"event":"close","connection":i,"code":n|null}.
  std::function<void(const nlohmann::json&)> onEvent;

 signals:
  void connectionClosed();
  void frameReceived();

 private:
  void accept();
  void onText(std::size_t index, QWebSocket* socket, const QString& text);
  void answer(QWebSocket* socket, const std::string& id, const std::string& method,
              const nlohmann::json& params);
  void signalBundlePrograms(const std::string& appPath, const std::string& signalName);
  void sendFrame(QWebSocket* socket, const nlohmann::json& frame, const std::string& id);
  void sendHellos(QWebSocket* socket);
  void emitEvent(const nlohmann::json& event);

  QWebSocketServer server_;
  nlohmann::json scenario_;
  std::map<std::string, std::size_t> used_;  // replies consumed per method
  std::vector<DaemonConnection> connections_;
  std::vector<QWebSocket*> sockets_;
};

}  // namespace tovrin::standin
