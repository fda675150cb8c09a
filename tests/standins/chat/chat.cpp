// Stand-in for the chat app the hand-off brings the plugin archive to. One copy runs per
// bundle: it shows one window (after a delay, or never), logs every URL it is handed and every
// file drop, and takes or refuses drops.
//
// Settings come from the command line; options not given there are read from
// `Contents/Resources/standin.conf` in the bundle (one "option value" per line, the option
// without its dashes), so a test can set up a copy that other programs launch without
// arguments.
//   --log FILE        append one JSON line per event:
//                       {"event":"start","pid":N}
//                       {"event":"url","url":"...","via":"argv"|"forwarded"}
//                       {"event":"window","id":N}              the window is mapped
//                       {"event":"drop","paths":["..."],"action":"copy"|"move"|"link"}
//                       {"event":"refused","paths":["..."]}   a drag entered and was refused
//                       {"event":"activated"}                  the window became active
//   --delay-ms N      show the window N ms after start (default 0); -1: never
//   --refuse          refuse every drop
//   --frame X,Y,W,H      the window's frame position and client size (default 400,150,700,520)
// Every other argument containing "://" is a URL. A copy started while another copy of the
// same bundle runs hands its URLs to that copy and exits with status 0.
// Standard output gets "ready <window id>" once the window is mapped.
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMimeData>
#include <QPainter>
#include <QTextStream>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>

#include "desktop/display.h"

namespace {

struct Settings {
  QString log;
  int delayMs = 0;
  bool refuse = false;
  QRect geometry{400, 150, 700, 520};
  QStringList urls;
};

QString logPath;

void logEvent(const QJsonObject& o) {
  if (logPath.isEmpty()) return;
  QFile f(logPath);
  if (!f.open(QIODevice::Append | QIODevice::WriteOnly)) return;
  f.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + "\n");
}

QString bundleOf(const QString& exe) {
  QDir d = QFileInfo(exe).absoluteDir();  // Contents/MacOS
  d.cdUp();
  d.cdUp();
  return d.absolutePath();
}

void apply(Settings& s, const QString& key, const QString& value, bool& ok) {
  if (key == "log") s.log = value;
  else if (key == "delay-ms") s.delayMs = value.toInt(&ok);
  else if (key == "refuse") s.refuse = value.isEmpty() || value == "1" || value == "true";
  else if (key == "frame") {
    const auto p = value.split(',');
    if (p.size() != 4) { ok = false; return; }
    s.geometry = QRect(p[0].toInt(), p[1].toInt(), p[2].toInt(), p[3].toInt());
  }
}

class ChatWindow : public QWidget {
 public:
  explicit ChatWindow(bool refuse) : refuse_(refuse) {
    setAcceptDrops(true);
    setWindowTitle("Claude");
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(38, 38, 36));
    p.setPen(QColor(230, 225, 215));
    p.drawText(rect(), Qt::AlignCenter, refuse_ ? "Upload plugin (refuses drops)" : "Upload plugin");
  }
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (refuse_ || !e->mimeData()->hasUrls()) {
      if (!refusedLogged_) logEvent({{"event", "refused"}, {"paths", paths(e->mimeData())}});
      refusedLogged_ = true;
      e->ignore();
      return;
    }
    e->setDropAction(Qt::CopyAction);
    e->accept();
  }
  void dragMoveEvent(QDragMoveEvent* e) override {
    if (refuse_) { e->ignore(); return; }
    e->setDropAction(Qt::CopyAction);
    e->accept();
  }
  void dragLeaveEvent(QDragLeaveEvent*) override { refusedLogged_ = false; }
  void dropEvent(QDropEvent* e) override {
    refusedLogged_ = false;
    if (refuse_) { e->ignore(); return; }
    const Qt::DropAction a = e->proposedAction() == Qt::CopyAction || (e->possibleActions() & Qt::CopyAction)
                                 ? Qt::CopyAction : e->proposedAction();
    e->setDropAction(a);
    e->accept();
    const char* name = a == Qt::CopyAction ? "copy" : a == Qt::MoveAction ? "move" : "link";
    logEvent({{"event", "drop"}, {"paths", paths(e->mimeData())}, {"action", name}});
  }
  void changeEvent(QEvent* e) override {
    if (e->type() == QEvent::ActivationChange && isActiveWindow()) logEvent({{"event", "activated"}});
    QWidget::changeEvent(e);
  }

 private:
  static QJsonArray paths(const QMimeData* m) {
    QJsonArray a;
    for (const QUrl& u : m->urls()) a.append(u.isLocalFile() ? u.toLocalFile() : u.toString());
    return a;
  }
  bool refuse_;
  bool refusedLogged_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  // Settings file first, then the command line over it.
  Settings s;
  std::map<QString, QString> given;
  QStringList urls;
  for (int i = 1; i < argc; ++i) {
    const QString a = QString::fromLocal8Bit(argv[i]);
    if (a == "--refuse") { given["refuse"] = "1"; continue; }
    if ((a == "--log" || a == "--delay-ms" || a == "--frame") && i + 1 < argc) {
      given[a.mid(2)] = QString::fromLocal8Bit(argv[++i]);
      continue;
    }
    if (a.contains("://")) urls << a;
  }
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  const QString exePath = n > 0 ? QString::fromLocal8Bit(exe, int(n)) : QString::fromLocal8Bit(argv[0]);
  const QString bundle = bundleOf(exePath);
  QFile conf(bundle + "/Contents/Resources/standin.conf");
  bool ok = true;
  if (conf.open(QIODevice::ReadOnly)) {
    QTextStream in(&conf);
    while (!in.atEnd()) {
      const QString line = in.readLine().trimmed();
      if (line.isEmpty() || line.startsWith('#')) continue;
      const int sp = line.indexOf(' ');
      const QString key = sp < 0 ? line : line.left(sp);
      if (!given.count(key)) apply(s, key, sp < 0 ? QString() : line.mid(sp + 1), ok);
    }
  }
  for (const auto& [k, v] : given) apply(s, k, v, ok);
  if (!ok) {
    std::fprintf(stderr, "chat stand-in: bad settings\n");
    return 2;
  }
  logPath = s.log;

  // One copy per bundle and user: a later copy forwards its URLs.
  const QString name = "tovrin-chat-standin-" + QString::number(getuid()) + "-" +
                       QCryptographicHash::hash(bundle.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
  {
    QLocalSocket probe;
    probe.connectToServer(name);
    if (probe.waitForConnected(3000)) {
      for (const QString& u : urls) probe.write(u.toUtf8().toPercentEncoding() + "\n");
      probe.flush();
      probe.waitForBytesWritten(1000);
      probe.disconnectFromServer();
      return 0;
    }
  }

  // URLs are logged as they arrive, display or not.
  for (const QString& u : urls) logEvent({{"event", "url"}, {"url", u}, {"via", "argv"}});
  std::string why;
  if (!tovrin::desktop::displayReachable(&why)) {
    std::fprintf(stderr, "chat stand-in: %s\n", why.c_str());
    return 2;
  }
  QApplication app(argc, argv);
  QLocalServer::removeServer(name);
  QLocalServer server;
  server.listen(name);
  logEvent({{"event", "start"}, {"pid", int(getpid())}});
  QObject::connect(&server, &QLocalServer::newConnection, [&server] {
    while (QLocalSocket* c = server.nextPendingConnection()) {
      QObject::connect(c, &QLocalSocket::readyRead, c, [c] {
        while (c->canReadLine()) {
          const QString u = QString::fromUtf8(QByteArray::fromPercentEncoding(c->readLine().trimmed()));
          logEvent({{"event", "url"}, {"url", u}, {"via", "forwarded"}});
        }
      });
      QObject::connect(c, &QLocalSocket::disconnected, c, &QObject::deleteLater);
    }
  });

  ChatWindow w(s.refuse);
  w.resize(s.geometry.size());
  w.move(s.geometry.topLeft());
  auto show = [&w] {
    w.show();
    w.raise();
    w.activateWindow();
    QTimer::singleShot(200, &w, [&w] {
      logEvent({{"event", "window"}, {"id", qint64(w.winId())}});
      std::printf("ready %llu\n", (unsigned long long)w.winId());
      std::fflush(stdout);
    });
  };
  if (s.delayMs >= 0) QTimer::singleShot(s.delayMs, &w, show);
  return app.exec();
}
