#pragma once
// The one look every desktop program shares: named sRGB colours, the rounded font, the corner
// radius of windows and cards, and the product logo when the program ships one.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QRectF>
#include <QString>

#include <optional>

namespace tovrin {

class Theme {
 public:
  Theme() = delete;

  static constexpr QColor backgroundTop{41, 15, 71};
  static constexpr QColor backgroundBottom{15, 10, 31};
  static constexpr QColor accent{107, 0, 219};
  static constexpr QColor lavender{196, 162, 255};
  static constexpr QColor lavenderHover{212, 185, 255};
  static constexpr QColor ink{26, 11, 46};
  static constexpr QColor text{242, 240, 247};
  static const QColor secondaryText;  // text at opacity 0.62
  static constexpr QColor orchid{247, 114, 247};
  static constexpr QColor violet{122, 31, 240};
  static constexpr QColor violetLight{138, 77, 255};
  static constexpr QColor gold{243, 202, 118};
  static constexpr QColor mint{126, 226, 184};
  static const QColor windowStroke;  // white at opacity 0.12

  static constexpr qreal cornerRadius = 28;

  // The image "tovrin-bear-logo", looked up once: the file tovrin-bear-logo.png in the resource
  // folder of the running program's bundle (Contents/Resources of the nearest X.app above its
  // executable), else the copy compiled into the program (the Qt resource
  // ":/tovrin-bear-logo.png"). Absent when neither gives an image; callers then draw nothing.
  static const std::optional<QImage>& logo();
  // The same lookup in `resourcesFolder` ("" for none), done anew. A file that is missing, not a
  // regular file, unreadable, larger than kLogoFileLimit or not an image is passed over.
  static std::optional<QImage> loadLogo(const QString& resourcesFolder);
  static constexpr qint64 kLogoFileLimit = 16 << 20;

  // The rounded font at `sizePx` logical pixels: Comfortaa, else DejaVu Sans.
  static QFont font(qreal sizePx, QFont::Weight weight);

  // The windows' background: `backgroundTop` at the top-left corner of `rect` to
  // `backgroundBottom` at its bottom-right corner.
  static QLinearGradient backgroundGradient(const QRectF& rect);

  // `color` with its alpha multiplied by `opacity`.
  static QColor withOpacity(QColor color, qreal opacity);
};

}  // namespace tovrin
