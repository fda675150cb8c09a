#pragma once
// 8-bit greyscale PNG encoding (masks are one byte a pixel; writePng writes colour).
#include <cstdint>
#include <string>

namespace tovrin::image {

// PNG bytes of a width x height picture of one byte per pixel, rows `stride` bytes apart.
// Throws std::runtime_error when encoding fails.
std::string encodeGreyPng(const uint8_t* pixels, int width, int height, size_t stride);

}  // namespace tovrin::image
