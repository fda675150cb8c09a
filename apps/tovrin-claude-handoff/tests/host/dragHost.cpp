// The finish screen of the hand-off in a window of its own, as a host program shows it, for
// tests that drive it with a real mouse under X. Claude Desktop is looked up where the product
// looks (/Applications, $HOME/Applications).
//
//   handoff_drag_host [--archive PATH] [--open] [--occasion install|update] [--pos X,Y]
//     --open        presses "Open Claude Plugins" at start (the window turns compact)
// Standard output, one JSON line each, flushed:
//   {"event":"heart","x":N,"y":N}                  the heart's centre in root coordinates,
//                                                  whenever the layout changes
//   {"event":"putDown","x":N,"y":N,"accepted":B,"overClaude":B}
//   {"event":"state","compact":B,"dropped":B,"handedToFinder":B,"pluginsOpened":B}
//   {"event":"finished"}                           then the program exits with status 0
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <string>

#include "ClaudeDesktopFinish.h"
#include "ClaudeHandoff.h"
#include "HeartWell.h"
#include "Theme.h"
#include "desktop/display.h"

using namespace tovrin;
using namespace tovrin::handoff;

namespace {
void say(const QJsonObject& o) {
  std::printf("%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
  std::string why;
  if (!desktop::displayReachable(&why)) {
    std::fprintf(stderr, "handoff_drag_host: %s\n", why.c_str());
    return 2;
  }
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  auto value = [&](const QString& name) -> std::optional<QString> {
    const int i = args.indexOf(name);
    if (i < 0 || i + 1 >= args.size()) return std::nullopt;
    return args[i + 1];
  };
  std::optional<QUrl> archive;
  if (auto a = value("--archive")) archive = QUrl::fromLocalFile(*a);
  const auto occasion = value("--occasion") == QString("install") ? ClaudeDesktopFinish::Occasion::install
                                                                   : ClaudeDesktopFinish::Occasion::update;
  QPoint pos(20, 20);
  if (auto p = value("--pos")) pos = QPoint(p->section(',', 0, 0).toInt(), p->section(',', 1, 1).toInt());

  ClaudeHandoff handoff(archive);
  QWidget window;
  window.setWindowTitle("Tovrin");
  QPalette pal = window.palette();
  pal.setColor(QPalette::Window, Theme::backgroundBottom);
  window.setPalette(pal);
  window.setAutoFillBackground(true);
  auto* v = new QVBoxLayout(&window);
  v->setContentsMargins(22, 22, 22, 22);
  auto* finish = new ClaudeDesktopFinish(handoff, occasion, [] {
    say({{"event", "finished"}});
    QCoreApplication::exit(0);
  });
  v->addWidget(finish);
  window.setFixedWidth(320);
  window.move(pos);

  auto reportHeart = [&window, finish] {
    QTimer::singleShot(300, &window, [finish] {
      const QPoint c = finish->well()->mapToGlobal(finish->well()->heartCenter().toPoint());
      if (finish->well()->isVisible()) say({{"event", "heart"}, {"x", c.x()}, {"y", c.y()}});
    });
  };
  auto reportState = [&handoff, finish] {
    say({{"event", "state"},
         {"compact", finish->companionLayout()},
         {"dropped", finish->dropped()},
         {"handedToFinder", finish->handedToFinder()},
         {"pluginsOpened", handoff.claudePluginsOpened()}});
  };
  QObject::connect(&handoff, &ClaudeHandoff::companionChanged, finish, [finish, reportHeart](bool on) {
    if (on) {
      finish->setCompanionLayout(true);
      reportHeart();
    }
  });
  QObject::connect(finish, &ClaudeDesktopFinish::stateChanged, finish, reportState);
  QObject::connect(finish->well(), &HeartWell::putDownHandled, finish, [](QPointF p, bool accepted, bool over) {
    say({{"event", "putDown"}, {"x", p.x()}, {"y", p.y()}, {"accepted", accepted}, {"overClaude", over}});
  });

  window.show();
  reportHeart();
  if (args.contains("--open")) QTimer::singleShot(100, finish, [&handoff] { handoff.openClaudeDesktop(); });
  return app.exec();
}
