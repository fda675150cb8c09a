#pragma once
// Follows the companion-layout flag as a view sees it (the nearest context among the view and
// its ancestors, false without one) and reports every change of the value it sees: when that
// context's value changes, and when the view is shown or moved under another parent and then
// sees another context with a different value. Views with a compact face own one.
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace tovrin::companion {

class CompanionContext;

class CompanionLayoutWatch : public QObject {
  Q_OBJECT
 public:
  CompanionLayoutWatch(QWidget* view, std::function<void(bool)> changed);

  // The value as last seen (read afresh: also right after construction).
  bool value() const { return value_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void attach();
  void seen(bool value);

  QWidget* view_;
  std::function<void(bool)> changed_;
  QPointer<CompanionContext> context_;
  QMetaObject::Connection connection_;
  bool value_ = false;
};

}  // namespace tovrin::companion
