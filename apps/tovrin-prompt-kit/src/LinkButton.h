#pragma once
// A plain text button: 12 px medium lavender text that turns lighter and underlined while the
// pointer is over it. The text's rectangle is the click target; clicks reach the caller only
// through `action`.
#include <QAbstractButton>

#include <functional>

namespace tovrin {

class LinkButton : public QAbstractButton {
  Q_OBJECT
 public:
  LinkButton(const QString& title, std::function<void()> action, QWidget* parent = nullptr);

  bool hovering() const { return hovering_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void setHovering(bool on);

  std::function<void()> action_;
  bool hovering_ = false;
};

}  // namespace tovrin
