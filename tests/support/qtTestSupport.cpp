#include "qtTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <chrono>
#include <thread>

namespace tovrin::test {

QApplication* qtApp(const std::string& platform, const std::string& display) {
  static int argc = 1;
  static char name[] = "tovrin_test";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance()) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    return app && QGuiApplication::platformName().toStdString() == platform ? app : nullptr;
  }
  qputenv("QT_QPA_PLATFORM", platform.c_str());
  if (!display.empty()) qputenv("DISPLAY", display.c_str());
  return new QApplication(argc, argv);  // lives until the program ends
}

namespace {
void step() {
  if (QCoreApplication::instance())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}
}  // namespace

bool eventually(const std::function<bool()>& condition, double timeout_s) {
  QElapsedTimer timer;
  timer.start();
  const qint64 limit_ms = qint64(timeout_s * 1000);
  while (timer.elapsed() < limit_ms) {
    if (condition()) return true;
    step();
  }
  return condition();
}

void pumpEvents(double seconds) {
  QElapsedTimer timer;
  timer.start();
  const qint64 limit_ms = qint64(seconds * 1000);
  while (timer.elapsed() < limit_ms) step();
}

QImage render(QWidget* widget) {
  QImage img(widget->size(), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  widget->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
  return img.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace tovrin::test
