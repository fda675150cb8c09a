/*
 * Applies window hints to Qt widgets over the X connection that Qt itself uses. Each setter first
 * turns its widget into a native id, 0 for a null widget or off X11, then fetches the one cached
 * hints object, null without a usable connection. Either answer ends the call quietly with nothing
 * sent. Otherwise Qt types are translated and the hints object does the work.
 */
#include "WindowHints.h"

#include <QGuiApplication>
#include <QWidget>

#include <memory>

#include "desktop/windowHints.h"

namespace tovrin::ui {
namespace {

xcb_connection_t* qtConnection() {
  auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return app ? app->connection() : nullptr;
}

uint32_t nativeId(QWidget* w) {
  if (!w || !onX11()) return 0;
  // winId() creates the native window if there is none yet, so onX11() is tested first. X ids are
  // 32 bits wide, so the cast loses nothing.
  return uint32_t(w->winId());
}

}  // namespace

bool onX11() { return qtConnection() != nullptr; }

desktop::WindowHints* nativeHints() {
  // One per connection for the life of the program; Qt keeps its connection that long too.
  static xcb_connection_t* owner = nullptr;
  static std::unique_ptr<desktop::WindowHints> hints;
  xcb_connection_t* c = qtConnection();
  if (!c) return nullptr;
  if (c != owner || !hints) {
    hints = std::make_unique<desktop::WindowHints>(c);
    owner = c;
  }
  // An object that is not ok() stays cached: callers get null, but no new one is built for the
  // same connection.
  return hints->ok() ? hints.get() : nullptr;
}

void setStackLevel(QWidget* window, StackLevel level) {
  if (uint32_t id = nativeId(window); id && nativeHints()) {
    const auto l = level == StackLevel::normal     ? desktop::StackLevel::normal
                   : level == StackLevel::floating ? desktop::StackLevel::floating
                                                   : desktop::StackLevel::aboveDialogs;
    nativeHints()->setLevel(id, l);
  }
}

void setOnEveryWorkspace(QWidget* window, bool on) {
  if (uint32_t id = nativeId(window); id && nativeHints()) nativeHints()->setEveryWorkspace(id, on);
}

bool moveBypassingWindow(QWidget* window, QPoint topLeft) {
  // Checked before nativeId(), whose winId() would otherwise create a native window for a widget
  // that has none.
  if (!window || !window->isVisible() || !window->testAttribute(Qt::WA_WState_Created)) return false;
  uint32_t id = nativeId(window);
  if (!id || !nativeHints()) return false;
  nativeHints()->moveWindow(id, topLeft.x(), topLeft.y());
  return true;
}

void setNoFrame(QWidget* window) {
  if (uint32_t id = nativeId(window); id && nativeHints()) nativeHints()->setNoFrame(id);
}

void setSkipTaskbar(QWidget* window, bool on) {
  if (uint32_t id = nativeId(window); id && nativeHints()) nativeHints()->setSkipTaskbar(id, on);
}

void setClickThrough(QWidget* window, bool on) {
  if (uint32_t id = nativeId(window); id && nativeHints()) nativeHints()->setClickThrough(id, on);
}

void setBoundingShape(QWidget* window, const QRegion& region) {
  uint32_t id = nativeId(window);
  if (!id || !nativeHints()) return;
  std::vector<desktop::ShapeRect> rects;
  // An empty region still goes out, as an empty list; it is not turned into a
  // clearBoundingShape().
  for (const QRect& r : region) rects.push_back({r.x(), r.y(), r.width(), r.height()});
  nativeHints()->setBoundingShape(id, rects);
}

void clearBoundingShape(QWidget* window) {
  if (uint32_t id = nativeId(window); id && nativeHints()) nativeHints()->clearBoundingShape(id);
}

bool restackAbove(QWidget* overlay, uint32_t client, uint32_t frame) {
  uint32_t id = nativeId(overlay);
  if (!id || !nativeHints()) return false;
  if (frame) return nativeHints()->restackAboveFrame(id, frame);
  return nativeHints()->restackAbove(id, client);
}

bool compositingManagerRunning() { return nativeHints() && nativeHints()->compositorRunning(); }

}  // namespace tovrin::ui
