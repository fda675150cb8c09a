/*
 * Decides from the platform variable whether a display is needed.
 */
#include "ui/QtDisplay.h"

#include <QByteArray>
#include <QtGlobal>

#include "desktop/display.h"

namespace tovrin::ui {

bool qtDisplayReachable(std::string* why) {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  // Matches prefixes, since options may follow the name.
  if (platform.startsWith("offscreen") || platform.startsWith("minimal")) return true;
  return desktop::displayReachable(why);
}

}  // namespace tovrin::ui
