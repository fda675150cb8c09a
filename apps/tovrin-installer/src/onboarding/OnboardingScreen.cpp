/*
 * Lays out the closing page as one column: heading, sentence, illustration, two numbered steps and
 * the button. The constructor builds the whole page and connects both the button and the Return
 * and Enter shortcuts to the same callback, the shortcuts by clicking the button. After that the
 * screen only passes the motion setting to the stage, reports its size and paints the stage's
 * shadow, which it must do itself because a child widget cannot paint outside its own rectangle.
 */
#include "OnboardingScreen.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QShortcut>
#include <QVBoxLayout>

#include "ActionButton.h"
#include "OnboardingStage.h"
#include "Theme.h"
#include "ui/Localization.h"
#include "ui/PlainTextLabel.h"

namespace tovrin::installer {
namespace {

QLabel* label(const QString& text, double size, QFont::Weight weight, const QColor& colour, QWidget* parent) {
  auto* l = new ui::PlainTextLabel(text, parent);
  l->setFont(Theme::font(size, weight));
  QPalette palette = l->palette();
  palette.setColor(QPalette::WindowText, colour);
  l->setPalette(palette);
  return l;
}

// An instruction's number: the digit in ink on a 20 pt lavender disc.
class NumberDisc : public QWidget {
 public:
  NumberDisc(QString number, QWidget* parent) : QWidget(parent), number_(std::move(number)) {
    setFixedSize(20, 20);
    // The digit is painted by hand, so without this name a screen reader would have nothing to
    // read.
    setAccessibleName(number_);
  }
  const QString& number() const { return number_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::lavender);
    p.drawEllipse(QRectF(rect()));
    p.setPen(Theme::ink);
    p.setFont(Theme::font(11, QFont::Bold));
    p.drawText(QRectF(rect()), Qt::AlignCenter, number_);
  }

 private:
  QString number_;
};

}  // namespace

OnboardingScreen::OnboardingScreen(ui::Clock& clock, std::function<void()> done, QWidget* parent)
    : QWidget(parent), onDone_(std::move(done)) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);

  v->addSpacing(4);
  title_ = label(ui::localized(QStringLiteral("Here's How It Works")), 20, QFont::DemiBold, Theme::text, this);
  v->addWidget(title_, 0, Qt::AlignHCenter);

  v->addSpacing(6);
  sentence_ = label(ui::localized(QStringLiteral(
                        "Ask your AI for an edit in plain words, and Tovrin makes it in Premiere.")),
                    12.5, QFont::Normal, Theme::secondaryText, this);
  sentence_->setAlignment(Qt::AlignHCenter);
  sentence_->setWordWrap(true);
  v->addWidget(sentence_);

  v->addSpacing(22);
  stage_ = new OnboardingStage(clock, this);
  v->addWidget(stage_);

  v->addSpacing(24);
  auto* steps = new QWidget(this);
  auto* sv = new QVBoxLayout(steps);
  sv->setContentsMargins(0, 0, 0, 0);
  sv->setSpacing(10);
  const QString texts[2] = {QStringLiteral("Restart Premiere and your selected agents to load Tovrin."),
                            QStringLiteral("Start a new chat and ask for an edit with Tovrin.")};
  for (int i = 0; i < 2; ++i) {
    auto* row = new QWidget(steps);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    auto* number = new NumberDisc(ui::localized(QStringLiteral("%1")).arg(i + 1), row);
    h->addWidget(number, 0, Qt::AlignVCenter);
    QLabel* text = label(ui::localized(texts[i]), 12.5, QFont::Medium, Theme::text, row);
    h->addWidget(text, 0, Qt::AlignVCenter);
    h->addStretch(1);
    // Rows are aligned left within the block and the block is centred as a whole, so the discs
    // stand under each other although the texts differ in length.
    sv->addWidget(row, 0, Qt::AlignLeft);
    numbers_.push_back(number);
    instructions_.push_back(text);
  }
  v->addWidget(steps, 0, Qt::AlignHCenter);

  v->addSpacing(26);
  done_ = new ActionButton(ui::localized(QStringLiteral("Done")), ActionButton::Style::primary, 180,
                           [this] {
                             // An empty callback is allowed; the button then does nothing.
                             if (onDone_) onDone_();
                           },
                           this);
  v->addWidget(done_, 0, Qt::AlignHCenter);

  // Return (and the keypad's Enter) is the default action: Done.
  for (int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
    auto* shortcut = new QShortcut(QKeySequence(key), this);
    // Works wherever the focus is within the window, not just on the button.
    shortcut->setContext(Qt::WindowShortcut);
    // With the button as context object, the connection ends when the button is destroyed.
    connect(shortcut, &QShortcut::activated, done_, [this] {
      if (done_->isEnabled()) done_->click();
    });
  }
}

void OnboardingScreen::setReduceMotion(bool on) { stage_->setReduceMotion(on); }

// The wrapped sentence makes the height depend on the width, so the height is asked for at 648 pt.
// A layout without such items answers −1, and its plain size hint is used instead.
QSize OnboardingScreen::sizeHint() const {
  return {kWidth, layout()->heightForWidth(kWidth) > 0 ? layout()->heightForWidth(kWidth) : layout()->sizeHint().height()};
}

// A parent paints before its children, so the labels land on top of the shadow. The stage's
// geometry is already in this widget's coordinates.
void OnboardingScreen::paintEvent(QPaintEvent*) {
  // The stage's shadow reaches beyond it, under the texts around it.
  QPainter p(this);
  OnboardingStage::paintShadow(p, QRectF(stage_->geometry()), stage_->cache());
}

}  // namespace tovrin::installer
