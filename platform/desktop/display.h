#pragma once
// Whether the X display can be reached, checked before a program creates its toolkit's
// application object (Qt ends the process when it cannot reach its display) and by anything
// that must not wait for a server that is not there. No toolkit needed.
#include <string>

namespace tovrin::desktop {

// True when $DISPLAY names an X server that accepts a connection (the connection is closed
// again). Otherwise false, with the reason in `why` when given: "no X display (DISPLAY is not
// set)" or "cannot open the X display \"<DISPLAY>\"".
bool displayReachable(std::string* why = nullptr);

}  // namespace tovrin::desktop
