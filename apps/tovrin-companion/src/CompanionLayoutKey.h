#pragma once
// The "companion layout" flag of a window's view tree: true while the window is the compact,
// docked companion, so the views inside draw their compact face. A window's root sets it; any
// view reads it from its nearest ancestor that carries one, false when none does.
#include <QObject>

class QWidget;

namespace tovrin::companion {

class CompanionContext : public QObject {
  Q_OBJECT
 public:
  // The context carried by `root`, created (false) on first use; it lives as long as `root`.
  static CompanionContext* on(QWidget* root);
  // The nearest context on `view` or its ancestors; null when none.
  static CompanionContext* find(const QWidget* view);

  bool companionLayout() const { return value_; }
  void setCompanionLayout(bool on);

 signals:
  void companionLayoutChanged(bool on);

 private:
  explicit CompanionContext(QWidget* root);
  bool value_ = false;
};

// The flag as seen from `view`: its nearest context's value, else false.
bool companionLayout(const QWidget* view);
// Sets the flag on `root`'s context (views below it see it).
void setCompanionLayout(QWidget* root, bool on);

}  // namespace tovrin::companion
