// The onboarding screen in a window of its own, laid out as the installer's wide layout lays it
// (720 px wide, the content 36 px in from each side, 12 above and 30 below, on the window
// gradient): for the live tests under X and the CPU benchmark. Done (or Return) fades the window
// out and quits with status 0.
//
//   onboarding_screen_host [--reduce-motion]
#include <QApplication>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <cstring>

#include "ClosingFade.h"
#include "OnboardingScreen.h"
#include "Theme.h"

namespace {

class Window : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), tovrin::Theme::backgroundGradient(QRectF(rect())));
  }
};

}  // namespace

int main(int argc, char** argv) {
  bool reduceMotion = false;
  for (int i = 1; i < argc; ++i) reduceMotion = reduceMotion || !std::strcmp(argv[i], "--reduce-motion");
  QApplication app(argc, argv);
  Window window;
  window.setWindowTitle(QStringLiteral("Tovrin Installer"));
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(36, 12, 36, 30);
  auto* screen = new tovrin::installer::OnboardingScreen(tovrin::ui::systemClock(), [] { tovrin::installer::fadeOutAndQuit(); },
                                                         &window);
  screen->setReduceMotion(reduceMotion);
  layout->addWidget(screen);
  window.setFixedSize(720, screen->sizeHint().height() + 12 + 30);
  window.show();
  std::printf("{\"event\":\"shown\",\"width\":%d,\"height\":%d}\n", window.width(), window.height());
  std::fflush(stdout);
  return app.exec();
}
