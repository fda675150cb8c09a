#pragma once
// Details of the contract that tests reach directly.
#include <cstdint>

namespace tovrin::audio {

// The tick count of the media time object: seconds x 254016000000 rounded half away from zero.
// Throws json::SerializationError for a non-finite value or one outside the signed 64-bit range.
int64_t tovrinTicks(double seconds);

}  // namespace tovrin::audio
