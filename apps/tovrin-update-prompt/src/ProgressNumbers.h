#pragma once
// The numbers the progress view shows, as pure functions.
//
// Byte counts are written in decimal file-size units (1 KB = 1,000 bytes): "Zero KB" for 0,
// "1 byte" and "N bytes" below 1,000, then KB with no decimals, MB with one, GB and above with
// two, trailing zeros dropped ("63.4 MB", "2 MB", "1.25 GB"); a value that rounds up to 1,000
// of its unit moves to the next unit ("1 MB", never "1000 KB").
#include <QString>

#include <cstdint>
#include <optional>

namespace tovrin {

// The fraction limited to 0..1; anything not finite counts as 0.
double clampedFraction(double fraction);
// Whole percent: 0 when the fraction is 0 or less (or not finite), else the clamped fraction
// times 100 rounded half away from zero.
int percentage(double fraction);
// "63.4 MB". Negative counts have no size: they give an empty text.
QString formatByteCount(std::int64_t bytes);
// "63.4 MB of 105.6 MB" when both counts are present and not negative, else nothing.
std::optional<QString> byteLine(std::optional<std::int64_t> received, std::optional<std::int64_t> total);

}  // namespace tovrin
