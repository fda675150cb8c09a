/*
 * Turns raw fractions and byte counts into what the progress view shows, handling values out of
 * range here so that callers can pass on what they received.
 */
#include "ProgressNumbers.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tovrin {

double clampedFraction(double fraction) {
  // Clamping alone would let NaN through, since its comparisons are all false.
  if (!std::isfinite(fraction)) return 0;
  return std::clamp(fraction, 0.0, 1.0);
}

int percentage(double fraction) {
  if (!std::isfinite(fraction) || fraction <= 0) return 0;
  return int(std::lround(clampedFraction(fraction) * 100));
}

QString formatByteCount(std::int64_t bytes) {
  if (bytes < 0) return {};
  if (bytes == 0) return QStringLiteral("Zero KB");
  if (bytes == 1) return QStringLiteral("1 byte");
  if (bytes < 1000) return QStringLiteral("%1 bytes").arg(bytes);
  static const std::array<const char*, 6> units = {"KB", "MB", "GB", "TB", "PB", "EB"};
  static const std::array<int, 6> decimals = {0, 1, 2, 2, 2, 2};
  double value = double(bytes) / 1000;
  std::size_t unit = 0;
  for (;;) {
    const double scale = std::pow(10.0, decimals[unit]);
    // Rounding comes before the unit is chosen: 999,600 bytes are 999.6 KB, which rounds to 1000,
    // so the loop moves on and gives "1 MB".
    const double rounded = std::round(value * scale) / scale;
    if (rounded < 1000 || unit + 1 == units.size()) {
      QString number = QString::number(rounded, 'f', decimals[unit]);
      // Without this test the zeros of a whole number such as "100" would be cut too.
      if (number.contains('.')) {
        while (number.endsWith('0')) number.chop(1);
        if (number.endsWith('.')) number.chop(1);
      }
      return number + ' ' + QLatin1String(units[unit]);
    }
    // Divides the unrounded value, so rounding errors don't add up from unit to unit.
    value /= 1000;
    ++unit;
  }
}

std::optional<QString> byteLine(std::optional<std::int64_t> received, std::optional<std::int64_t> total) {
  if (!received || !total || *received < 0 || *total < 0) return std::nullopt;
  return formatByteCount(*received) + QStringLiteral(" of ") + formatByteCount(*total);
}

}  // namespace tovrin
