/*
 * Supplies the colours, font and logo that the prompt controls draw with. The shared logo is found
 * from the directory of the executable: its bundle gives a resource folder, the loader tries that
 * folder and then the compiled-in copy, and the answer is kept.
 */
#include "Theme.h"

#include <QFile>
#include <QStringList>

#include <cmath>

#include "desktop/bundle.h"
#include "files/files.h"

namespace tovrin {

// These two are set at program start, not at compile time like the constexpr colours, so a global
// in another source file must not read them during its own initialisation.
const QColor Theme::secondaryText = QColor::fromRgbF(242 / 255.0f, 240 / 255.0f, 247 / 255.0f, 0.62f);
const QColor Theme::windowStroke = QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.12f);

namespace {

std::optional<QImage> imageFrom(const QByteArray& bytes) {
  QImage image = QImage::fromData(bytes);
  if (image.isNull()) return std::nullopt;
  return image;
}

// Contents/Resources of the bundle holding the running program; "" outside a bundle.
QString mainBundleResources() {
  const std::string bundle = desktop::enclosingBundlePath(files::executableDir());
  if (bundle.empty()) return {};
  return QString::fromStdString(bundle) + QStringLiteral("/Contents/Resources");
}

}  // namespace

std::optional<QImage> Theme::loadLogo(const QString& resourcesFolder) {
  if (!resourcesFolder.isEmpty()) {
    // Not waiting on a FIFO in the file's place, and reading nothing larger than the limit.
    const QString path = resourcesFolder + QStringLiteral("/tovrin-bear-logo.png");
    // A file that cannot be read and one that does not decode both fall through to the compiled-in
    // copy.
    if (auto bytes = files::readSmallRegularFile(QFile::encodeName(path).toStdString(), kLogoFileLimit))
      if (auto image = imageFrom(QByteArray::fromStdString(*bytes))) return image;
  }
  QFile compiledIn(QStringLiteral(":/tovrin-bear-logo.png"));
  if (!compiledIn.open(QIODevice::ReadOnly)) return std::nullopt;
  return imageFrom(compiledIn.readAll());
}

const std::optional<QImage>& Theme::logo() {
  // Runs on the first call only. An absent logo is remembered too, so a file added later is not
  // noticed until the program restarts.
  static const std::optional<QImage> image = loadLogo(mainBundleResources());
  return image;
}

QFont Theme::font(qreal sizePx, QFont::Weight weight) {
  QFont f;
  f.setFamilies({QStringLiteral("Comfortaa"), QStringLiteral("DejaVu Sans")});
  // Rounds to the nearest whole pixel and stays at 1 or more, as Qt refuses a pixel size of 0:
  // 12.5 gives 13, 0.3 gives 1.
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(sizePx))));
  f.setWeight(weight);
  f.setStyleStrategy(QFont::PreferAntialias);
  return f;
}

QLinearGradient Theme::backgroundGradient(const QRectF& rect) {
  QLinearGradient g(rect.topLeft(), rect.bottomRight());
  g.setColorAt(0, backgroundTop);
  g.setColorAt(1, backgroundBottom);
  return g;
}

QColor Theme::withOpacity(QColor color, qreal opacity) {
  color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
  return color;
}

}  // namespace tovrin
