/*
 * Keeps a cached copy of the flag current from two sources: the signal of the nearest context, and
 * the view's Show and ParentChange events, after which another context may be nearest. Both end in
 * seen(), which calls back only when the value really differs.
 */
#include "CompanionLayoutWatch.h"

#include <QEvent>
#include <QWidget>

#include "CompanionLayoutKey.h"

namespace tovrin::companion {

CompanionLayoutWatch::CompanionLayoutWatch(QWidget* view, std::function<void(bool)> changed)
    : QObject(view), view_(view), changed_(std::move(changed)) {
  view_->installEventFilter(this);
  attach();
  // Set directly rather than through seen(), so construction never runs the callback.
  value_ = companionLayout(view_);
}

void CompanionLayoutWatch::attach() {
  CompanionContext* context = CompanionContext::find(view_);
  if (context != context_) {
    // Without this the former context would go on reporting into seen().
    disconnect(connection_);
    context_ = context;
    if (context_)
      connection_ = connect(context_, &CompanionContext::companionLayoutChanged, this,
                            [this](bool on) { seen(on); });
  }
}

void CompanionLayoutWatch::seen(bool value) {
  if (value == value_) return;
  value_ = value;
  if (changed_) changed_(value);
}

bool CompanionLayoutWatch::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_ && (event->type() == QEvent::Show || event->type() == QEvent::ParentChange)) {
    attach();
    seen(companionLayout(view_));
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace tovrin::companion
