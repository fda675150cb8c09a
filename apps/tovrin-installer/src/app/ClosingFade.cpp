/*
 * Runs the installer's last animation and then hands over to the quit path that is set. The fade
 * is a named child object of its window, so the object tree itself records that one runs:
 * fadingOut() looks for that child, and a second call for the same window stops there. The version
 * without parameters picks a window and ends in requestQuit(), which reads the quit action only
 * when the fade is over.
 */
#include "ClosingFade.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <cmath>

#include "ui/ClockTween.h"

namespace tovrin::installer {
namespace {

const char* const kFadeName = "tovrin-closing-fade";

// The running fade, a child of its window: it goes with the window.
class FadeRun : public QObject {
 public:
  explicit FadeRun(QWidget* window) : QObject(window) { setObjectName(QString::fromLatin1(kFadeName)); }
  ui::ClockTween tween;
};

std::function<void()>& quitAction() {
  static std::function<void()> action;
  return action;
}

}  // namespace

void setQuitAction(std::function<void()> quit) { quitAction() = std::move(quit); }

void requestQuit() {
  if (auto& quit = quitAction()) {
    auto run = quit;  // the action may replace itself
    run();
  } else {
    QCoreApplication::quit();
  }
}

// Nothing here deletes the fade object when its tween ends, so this stays true until the window is
// destroyed.
bool fadingOut(const QWidget* window) {
  return window && window->findChild<QObject*>(QString::fromLatin1(kFadeName), Qt::FindDirectChildrenOnly);
}

void fadeOutAndQuit(ui::Clock& clock, QWidget* window, std::function<void()> quit) {
  if (!window) {
    if (quit) quit();
    return;
  }
  if (fadingOut(window)) return;
  auto* run = new FadeRun(window);
  const QPoint origin = window->pos();
  const double opacity = window->windowOpacity();
  QPointer<QWidget> target(window);
  run->tween.start(clock, kClosingFadeDuration_s, kClosingFadeCurve,
                   [target, origin, opacity, quit = std::move(quit)](double eased) {
                     if (!target) return;
                     target->setWindowOpacity(opacity * (1 - eased));
                     // Counted from the starting position, so rounding does not add up over the
                     // steps: at 0.5 the window is 7 px down, at 1 it is 14.
                     target->move(origin.x(), origin.y() + int(std::lround(kClosingFadeDrop * eased)));
                     if (eased >= 1 && quit) {
                       auto done = quit;  // the quit may take the window, and this fade, with it
                       done();
                     }
                   });
}

void fadeOutAndQuit() {
  QWidget* window = QApplication::activeWindow();
  if (!window) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && (w->windowType() == Qt::Window || w->windowType() == Qt::Dialog)) {
        window = w;
        break;
      }
    }
  }
  fadeOutAndQuit(ui::systemClock(), window, [] { requestQuit(); });
}

}  // namespace tovrin::installer
