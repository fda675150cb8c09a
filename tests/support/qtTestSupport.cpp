#include "qtTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>

#include <chrono>
#include <thread>

namespace tovrin::test {

namespace {
// Handles what is pending, then rests: processEvents does not wait for events, and a loop of it
// alone keeps a core busy, which slows the very programs a test waits for.
void qtStep() {
  if (QCoreApplication::instance()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
// Installed with the support itself, so a wait keeps Qt running whichever way the application
// was made.
[[maybe_unused]] const bool kStepInstalled = (setEventLoopStep(&qtStep), true);
}  // namespace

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

QImage render(QWidget* widget) {
  QImage img(widget->size(), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  widget->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
  return img.convertToFormat(QImage::Format_ARGB32);
}

QImage renderTransparent(QWidget* widget, int margin) {
  QWidget* host = widget->parentWidget() ? widget->parentWidget() : widget;
  const QRect area =
      host == widget ? widget->rect() : widget->geometry().adjusted(-margin, -margin, margin, margin);
  QImage img(area.size(), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  host->render(&img, QPoint(), QRegion(area), QWidget::DrawChildren);
  return img.convertToFormat(QImage::Format_ARGB32);
}

QString shotPath(const QString& name) {
  const QString dir = QStringLiteral(TOVRIN_BINARY_DIR "/ui-shots");
  QDir().mkpath(dir);
  return dir + "/" + name + ".png";
}

}  // namespace tovrin::test
