#pragma once
// The few symbols the installer's widgets show, drawn as our own outlines. Each is a filled
// path centred on (0, 0) and sized for a given point size the way a symbol font sizes its
// glyphs: the shape about as tall as the font's capitals.
#include <QPainterPath>

namespace tovrin::installer::symbols {

// A tick, heavy weight: about 0.9 × size wide and 0.8 × size tall.
QPainterPath checkmark(double pointSize);

// An exclamation mark, bold: a bar tapering down over a round dot, about 0.72 × size tall.
QPainterPath exclamationMark(double pointSize);

// A filled warning triangle with rounded corners and an exclamation mark cut out of it, as wide
// as the size and about 0.9 × size tall.
QPainterPath warningTriangle(double pointSize);

}  // namespace tovrin::installer::symbols
