#pragma once
// The update panel's content: the header with the version badge, then what the stage shows:
//   available  "Update Available", the offer text, Later and Update
//   updating   "Updating" and the progress bar (no button: the user waits for the outcome)
//   failed     "Update Failed", the daemon's reason (at most 5 lines), Later and Update
//   done       "Update Complete", "You're up to date. Enjoy v<version>.", OK
// on a rounded (28 px) gradient card with a thin light border. A press on anything but a button
// drags the window. Every change of content height is reported through contentHeightChanged.
#include "ActionButton.h"
#include "ProgressBar.h"
#include "UpdateModel.h"
#include "ui/Clock.h"

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace tovrin {

class PromptHeader;

// A centred title (19 px medium) and an optional body (12 px, line spacing +1.5, at most five
// lines, the last one ended with "…" when the text is longer). Shown as plain text; ignores
// the mouse.
class MessageView : public QWidget {
  Q_OBJECT
 public:
  MessageView(QString title, QString body, QWidget* parent = nullptr);
  const QString& title() const { return title_; }
  const QString& body() const { return body_; }
  // The body's lines as laid out at `width`.
  QStringList bodyLines(int width) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override { return QSize(382, heightForWidth(382)); }

  static constexpr int maxBodyLines = 5;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The body laid out at one width, kept: layout asks for the height many times.
  void layoutAt(int width) const;

  QString title_, body_;
  mutable int laidOutWidth_ = -1;
  mutable QStringList lines_;
  mutable int bodyHeight_ = 0;
};

class UpdateView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int width = 430;

  explicit UpdateView(UpdateModel& model, ui::Clock& clock = ui::systemClock(), QWidget* parent = nullptr);

  // The height the content needs at the panel's width.
  int contentHeight() const;

  // The parts, for tests: null when the stage does not show them.
  PromptHeader* header() const { return header_; }
  MessageView* message() const { return message_; }
  ProgressBar* progressBar() const { return bar_; }
  ActionButton* laterButton() const { return later_; }
  ActionButton* updateButton() const { return update_; }
  ActionButton* okButton() const { return ok_; }

 signals:
  void contentHeightChanged(int height);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void showStage();

  UpdateModel& model_;
  ui::Clock& clock_;
  QVBoxLayout* layout_ = nullptr;
  PromptHeader* header_ = nullptr;
  QWidget* content_ = nullptr;
  UpdateStage::Kind shownKind_{};
  bool built_ = false;
  QPointer<MessageView> message_;
  QPointer<ProgressBar> bar_;
  QPointer<ActionButton> later_, update_, ok_;
  int lastHeight_ = -1;
};

}  // namespace tovrin
