// The floor for first_paint: the smallest Qt Widgets program that shows a 430 × 240 window named
// "Tovrin Update" filled with the card's colour. The prompt's own start-up cost is its time
// minus this one's.
#include <QApplication>
#include <QPainter>
#include <QWidget>

class Card : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(41, 15, 71)); }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Card w;
  w.setWindowTitle(QStringLiteral("Tovrin Update"));
  w.resize(430, 240);
  w.show();
  return app.exec();
}
