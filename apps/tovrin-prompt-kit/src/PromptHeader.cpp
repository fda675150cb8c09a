/*
 * Builds the header row once, in the constructor: optional logo, word, stretch, badge. The layout
 * then does the placing, and the parts belong to the header as its child widgets. Only the logo
 * paints itself here.
 */
#include "PromptHeader.h"

#include "Badge.h"
#include "Theme.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>

namespace tovrin {

namespace {

// The logo scaled to fit its square, centred, keeping its aspect ratio.
class LogoView : public QWidget {
 public:
  LogoView(const QImage& image, int side, QWidget* parent) : QWidget(parent), image_(image) {
    setFixedSize(side, side);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QSizeF size = image_.size();
    // A 128 × 64 image in the 40 px square becomes 40 × 20 and is drawn from (0, 10).
    size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
    const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
                        size.height());
    p.drawImage(target, image_);
  }

 private:
  QImage image_;
};

}  // namespace

PromptHeader::PromptHeader(const QString& badge, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(14);
  // Without a logo nothing is added to the row, not even an empty widget, so no 14 px gap is left
  // and the word starts at x = 0.
  if (const auto& image = Theme::logo()) {
    logo_ = new LogoView(*image, 40, this);
    row->addWidget(logo_, 0, Qt::AlignVCenter);
  }
  word_ = new ui::PlainTextLabel(QCoreApplication::translate("PromptHeader", "Tovrin"), this);
  word_->setFont(Theme::font(24, QFont::DemiBold));
  QPalette pal = word_->palette();
  pal.setColor(QPalette::WindowText, Theme::text);
  word_->setPalette(pal);
  word_->setContentsMargins(0, 0, 0, 0);
  row->addWidget(word_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  badge_ = new Badge(badge, this);
  row->addWidget(badge_, 0, Qt::AlignVCenter);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

}  // namespace tovrin
