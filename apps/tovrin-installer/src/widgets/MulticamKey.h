#pragma once
// The key cap of the multi-camera guide: a command name with the key that carries it, as a
// violet key 78 × 66 px. Inside a 9 px padding: the command at the top left (13 px semibold,
// white, one line, shortened with "…" when it does not fit) and, when there is a key, its
// label at the bottom left (11 px medium, white at 85 %). The key is a rounded rectangle
// (radius 7) filled violet with a 1 px line of violetLight at 60 % centred on its edge, and a
// violet shadow (55 %, radius 14) that spreads beyond the frame without taking layout space.
//
// The command is a string-table key (English text), looked up once; the key label is shown as
// given. `keyLabel(n)` gives the label of function key n: "F" and n in decimal.
#include <QString>
#include <QWidget>

#include <optional>

class QPainter;

namespace tovrin::installer {

class MulticamKey : public QWidget {
  Q_OBJECT
 public:
  static constexpr qreal kWidth = 78;
  static constexpr qreal kHeight = 66;
  static constexpr qreal kPadding = 9;
  static constexpr qreal kCornerRadius = 7;
  static constexpr qreal kShadowRadius = 14;
  static constexpr qreal kShadowOpacity = 0.55;
  static constexpr qreal kOverhang = 30;  // how far the shadow reaches beyond the frame

  MulticamKey(const QString& command, std::optional<QString> key, QWidget* parent = nullptr);

  // The key given, and the text shown for it.
  const QString& command() const { return command_; }
  const QString& shownCommand() const { return shownCommand_; }
  const std::optional<QString>& key() const { return key_; }
  void setCommand(const QString& command);
  void setKey(std::optional<QString> key);

  // "F5" for 5; no label without a number.
  static std::optional<QString> keyLabel(std::optional<int> functionKey);

  QSize sizeHint() const override { return QSize(int(kWidth), int(kHeight)); }

  // Draws a key cap showing `command` as given in `frame` (the shadow reaches beyond it).
  static void paint(QPainter& painter, const QRectF& frame, const QString& command,
                    const std::optional<QString>& key);
  // Where the texts go inside `frame`: the command's line at the top and the key's at the
  // bottom of the padded area.
  static QRectF commandRect(const QRectF& frame);
  static QRectF keyRect(const QRectF& frame);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString command_;
  QString shownCommand_;
  std::optional<QString> key_;
};

}  // namespace tovrin::installer
