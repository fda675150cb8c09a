#pragma once
// Whether Qt can start in this process: checked by a desktop program's main before it creates
// its application object, since Qt ends the process (status 134) when it cannot reach its
// display. A Qt platform that draws without a display (QT_QPA_PLATFORM "offscreen" or
// "minimal", as tests run) needs none; any other needs a reachable X display.
#include <string>

namespace tovrin::ui {

// False with the reason in `why` (see desktop::displayReachable) when Qt would need a display
// that cannot be reached.
bool qtDisplayReachable(std::string* why = nullptr);

}  // namespace tovrin::ui
