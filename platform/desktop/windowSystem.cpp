/*
 * Walks the front-to-back window list and activates the pid's first entry that has a number and a
 * layer from 0 to 8.
 */
#include "desktop/windowSystem.h"

namespace tovrin::desktop {

bool activateProgram(WindowSystem& ws, pid_t pid) {
  for (const auto& w : ws.windows()) {
    if (!w.pid || *w.pid != pid || !w.number || !w.layer) continue;
    if (*w.layer < kNormalLayer || *w.layer > kModalPanelLayer) continue;
    return ws.activateWindow(*w.number);
  }
  return false;
}

}  // namespace tovrin::desktop
