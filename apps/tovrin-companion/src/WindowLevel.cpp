#include "WindowLevel.h"

#include <QWidget>

#include "ui/WindowHints.h"

namespace tovrin::companion {

int WindowLevel::levelFor(bool floating, bool aboveDialogs) {
  if (!floating) return kNormalLevel;
  return aboveDialogs ? kAboveDialogsLevel : kFloatingLevel;
}

WindowLevel::WindowLevel(QWidget* view, bool floating, bool everySpace, bool aboveDialogs)
    : WindowLevel(std::make_shared<WidgetLevelHost>(view), ui::systemClock(), floating, everySpace,
                  aboveDialogs) {}

WindowLevel::WindowLevel(std::shared_ptr<Host> host, ui::Clock& clock, bool floating,
                         bool everySpace, bool aboveDialogs)
    : host_(std::move(host)), clock_(clock) {
  update(floating, everySpace, aboveDialogs);
}

void WindowLevel::update(bool floating, bool everySpace, bool aboveDialogs) {
  const int level = levelFor(floating, aboveDialogs);
  const unsigned behaviour = behaviourFor(everySpace);
  apply_ = clock_.schedule(0, [host = host_, level, behaviour] {
    if (!host->exists()) return;
    host->setLevel(level);
    host->setBehaviour(behaviour);
  });
}

WindowLevel::~WindowLevel() {
  // A pending apply would only be undone by the restore below; drop it.
  apply_.cancel();
  // The restore outlives this object: it holds the host, which holds the window weakly. The
  // handle is dropped on purpose.
  clock_.schedule(0, [host = host_] {
    if (!host->exists()) return;
    host->setLevel(kNormalLevel);
    host->setBehaviour(kNoBehaviour);
    // Bringing a hidden or closed window back would re-show it: only raise a shown one.
    if (host->visible()) host->orderFrontRegardless();
  });
}

QWidget* WidgetLevelHost::window() const { return view_ ? view_->window() : nullptr; }

bool WidgetLevelHost::exists() const { return window() != nullptr; }

bool WidgetLevelHost::visible() const { return window() && window()->isVisible(); }

void WidgetLevelHost::setLevel(int level) {
  const ui::StackLevel l = level >= WindowLevel::kAboveDialogsLevel ? ui::StackLevel::aboveDialogs
                           : level >= WindowLevel::kFloatingLevel   ? ui::StackLevel::floating
                                                                    : ui::StackLevel::normal;
  ui::setStackLevel(window(), l);
}

void WidgetLevelHost::setBehaviour(unsigned behaviour) {
  ui::setOnEveryWorkspace(window(), behaviour != WindowLevel::kNoBehaviour);
}

void WidgetLevelHost::orderFrontRegardless() {
  // Raising never activates on X11; a shown window only (see the destructor).
  QWidget* w = window();
  if (w && w->isVisible()) w->raise();
}

}  // namespace tovrin::companion
