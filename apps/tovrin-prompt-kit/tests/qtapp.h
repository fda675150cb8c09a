#pragma once
// One QApplication per test program, on Qt's offscreen platform, plus small pixel helpers.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QWidget>

#include <string>

namespace tovrin::test {

inline QApplication& qtApp() {
  static int argc = 1;
  static char name[] = "prompt_kit_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

// The widget (and its graphics effect) rendered onto a transparent image, unpremultiplied.
// A widget with a graphics effect is drawn through its parent, so a child is rendered as part of
// its parent and cut out; `margin` keeps that much of the surroundings on each side.
inline QImage renderTransparent(QWidget* w, int margin = 0) {
  QWidget* host = w->parentWidget() ? w->parentWidget() : w;
  const QRect area = host == w ? w->rect() : w->geometry().adjusted(-margin, -margin, margin, margin);
  QImage img(area.size(), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  host->render(&img, QPoint(), QRegion(area), QWidget::DrawChildren);
  return img.convertToFormat(QImage::Format_ARGB32);
}

// Where pictures for a person to look at go: <build>/ui-shots/<name>.png.
inline QString shotPath(const QString& name) {
  const QString dir = QStringLiteral(TOVRIN_BINARY_DIR "/ui-shots");
  QDir().mkpath(dir);
  return dir + "/" + name + ".png";
}

}  // namespace tovrin::test
