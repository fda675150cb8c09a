/*
 * Shows how an operation ended, switching between two pages built once in the constructor and a
 * Claude Desktop step that exists only while its layout is chosen. The view model's stateChanged
 * and selectedHostsChanged signals both run refresh(), which picks the layout, creates or drops
 * the step, fills in the texts and sets which page is visible. The buttons leave the pages alone:
 * they call the view model or emit quitRequested(), and the screen changes when the view model
 * signals back. The failure text sits in a card that measures its own height for a given width, so
 * the column can size it.
 */
#include "screens/ResultScreen.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ActionButton.h"
#include "FocusRing.h"
#include "ClaudeHandoff.h"
#include "GlowOverlay.h"
#include "InstallerViewModel.h"
#include "Theme.h"
#include "CompanionLayoutWatch.h"
#include "widgets/DefaultKey.h"
#include "widgets/TextBlock.h"
#include "ui/Localization.h"
#include "widgets/GlassCard.h"
#include "widgets/StatusMark.h"

namespace tovrin::installer {

namespace {

QString text(const char* english) { return ui::localized(QString::fromUtf8(english)); }

QFont monospaced() {
  QFont f(QStringLiteral("DejaVu Sans Mono"));
  // If the named family is not installed, the style hint makes Qt look for another monospaced one.
  f.setStyleHint(QFont::Monospace, QFont::PreferAntialias);
  f.setFixedPitch(true);
  f.setPixelSize(int(ResultScreen::kMessageFontSize));
  return f;
}

// The failure message in a glass card: plain text exactly as given, selectable, wrapped to the
// width (inside long words too), scrolling past 170 px; never taller than the text needs.
class MessageBox : public GlassCard {
 public:
  explicit MessageBox(const QString& message, QWidget* parent) : GlassCard(nullptr, parent) {
    // The width may vary, while the height is fixed to what heightForWidth() returns for that
    // width.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    view_ = new QPlainTextEdit(this);
    view_->setReadOnly(true);
    // This must follow setReadOnly(), which sets interaction flags of its own. The keyboard flag
    // is what allows selecting without a mouse.
    view_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view_->setFrameShape(QFrame::NoFrame);
    view_->setFont(monospaced());
    view_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // heightForWidth() subtracts the same padding when it measures; if the two differed, the card
    // would be sized for other line breaks than the view draws.
    view_->document()->setDocumentMargin(ResultScreen::kMessagePadding);
    view_->setUndoRedoEnabled(false);
    view_->setBackgroundVisible(false);
    view_->viewport()->setAutoFillBackground(false);
    view_->setAutoFillBackground(false);
    QPalette pal = view_->palette();
    // Base and Window are transparent so that the glass of the card shows behind the text.
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Window, Qt::transparent);
    pal.setColor(QPalette::Text, Theme::secondaryText);
    pal.setColor(QPalette::Highlight, Theme::withOpacity(Theme::lavender, 0.4));
    pal.setColor(QPalette::HighlightedText, Theme::text);
    view_->setPalette(pal);
    // Tab reaches the text (to select and scroll it from the keyboard): the card then wears a ring.
    FocusRing::attach(view_, FocusRing::rounded(GlassCard::kCornerRadius));
    view_->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 10px; margin: 8px 3px 8px 0px; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 70); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    setMessage(message);
  }

  // Monospaced logs wrap at word boundaries; a line with a very long run without spaces (a
  // megabyte of output on one line) wraps anywhere instead, which lays it out in linear time.
  void setMessage(const QString& message) {
    // Finds the longest stretch without whitespace. For "ab cde" the run goes 1, 2, 0, 1, 2, 3, so
    // longest ends at 3. A line break is whitespace too, so a run does not carry over from one
    // line to the next.
    int run = 0, longest = 0;
    for (QChar c : message) {
      run = c.isSpace() ? 0 : run + 1;
      longest = std::max(longest, run);
    }
    // A run of exactly 1000 characters still wraps at word boundaries; 1001 switches the whole
    // message to wrapping anywhere. heightForWidth() reads this mode back from the view, so both
    // break lines alike.
    view_->setWordWrapMode(longest > kLongRun ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
    view_->setPlainText(message);
    // The cached height belongs to the old text and wrap mode. Dropping it before updateGeometry()
    // makes the layout's next question measure the new message.
    cachedWidth_ = -1;
    updateGeometry();
  }

  QPlainTextEdit* view() const { return view_; }

  // No layout of its own (a layout's height would stand in for this one): the text fills the card.
  bool hasHeightForWidth() const override { return true; }
  // Measures a copy of the text with QTextLayout instead of asking the view, so the answer does
  // not depend on the view's present size.
  int heightForWidth(int width) const override {
    // Only the width is the key. Whatever else alters the height (text, wrap mode, font, padding)
    // has to reset cachedWidth_, as setMessage() does.
    if (width == cachedWidth_) return cachedHeight_;
    // The text laid out as the box lays it out, until it is taller than the box may be. A block
    // is measured from its start only: what lies past a few thousand characters is beyond 170 px.
    const qreal margin = ResultScreen::kMessagePadding;
    // At a width of 400 the lines get 400 - 2 * 14 = 372 px. Widths of 28 or less would leave
    // nothing or a negative number, hence the lower limit of 1.
    const qreal lineWidth = std::max<qreal>(1, width - 2 * margin);
    QTextOption option;
    option.setWrapMode(view_->wordWrapMode());
    // The count starts with the top and bottom padding, 28 px, and each laid out line adds to it.
    qreal height = 2 * margin;
    for (QTextBlock block = view_->document()->begin(); block.isValid() && height <= ResultScreen::kMessageMaxHeight;
         block = block.next()) {
      QTextLayout layout(block.text().left(kMeasuredPerBlock), view_->font());
      layout.setTextOption(option);
      layout.beginLayout();
      for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(lineWidth);
        height += line.height();
        // Once past the limit the exact height no longer matters. This ends the current block, and
        // the outer loop's condition then stops the walk, so a huge log costs only about a boxful
        // of lines.
        if (height > ResultScreen::kMessageMaxHeight) break;
      }
      layout.endLayout();
    }
    cachedWidth_ = width;
    // Rounds up and adds 2 px: a single 13 px line gives 28 + 13 + 2 = 43. A measured height above
    // 167 is cut to 170, and the view scrolls from there.
    cachedHeight_ = std::min(ResultScreen::kMessageMaxHeight, int(std::ceil(height)) + 2);
    return cachedHeight_;
  }
  QSize sizeHint() const override { return QSize(400, heightForWidth(400)); }
  // The minimum height is also taken at a width of 400, not at 120, where the same text would wrap
  // into more lines.
  QSize minimumSizeHint() const override { return QSize(120, heightForWidth(400)); }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    GlassCard::resizeEvent(event);
    view_->setGeometry(rect());
  }

 private:
  static constexpr int kLongRun = 1000;
  static constexpr int kMeasuredPerBlock = 8000;
  QPlainTextEdit* view_ = nullptr;
  // Mutable because heightForWidth() is const. A width of -1 means that nothing has been measured
  // for the current text.
  mutable int cachedWidth_ = -1;
  mutable int cachedHeight_ = 0;
};

}  // namespace

// Passes an empty function, which refresh() takes as the request to make the default parts itself.
ResultScreen::ResultScreen(InstallerViewModel& vm, QWidget* parent) : ResultScreen(vm, FinishParts{}, parent) {}

// The order in the body matters: refresh() uses both pages and companion_, so it runs last.
ResultScreen::ResultScreen(InstallerViewModel& vm, FinishParts finishParts, QWidget* parent)
    : QWidget(parent), vm_(vm), finishParts_(std::move(finishParts)) {
  pages_ = new QVBoxLayout(this);
  pages_->setContentsMargins(0, 0, 0, 0);
  pages_->setSpacing(0);
  resultPage_ = buildResult();
  failurePage_ = buildFailure();
  pages_->addWidget(resultPage_);
  pages_->addWidget(failurePage_);

  // The step exists only in its own layout, so a change reported at another time is dropped here;
  // refresh() reads the current value when it creates the step.
  companion_ = new companion::CompanionLayoutWatch(this, [this](bool on) {
    if (finish_) finish_->setCompanionLayout(on);
  });
  connect(&vm_, &InstallerViewModel::stateChanged, this, [this] { refresh(); });
  connect(&vm_, &InstallerViewModel::selectedHostsChanged, this, [this] { refresh(); });
  refresh();
}

ResultScreen::~ResultScreen() = default;

StatusMark* ResultScreen::mark() const {
  switch (layout_) {
    case Layout::result: return resultMark_;
    case Layout::failure: return problemMark_;
    case Layout::claudeDesktop: return nullptr;
  }
  return nullptr;
}

TextBlock* ResultScreen::titleText() const {
  switch (layout_) {
    case Layout::result: return resultTitle_;
    case Layout::failure: return failureTitle_;
    case Layout::claudeDesktop: return nullptr;
  }
  return nullptr;
}

QWidget* ResultScreen::buildResult() {
  auto* page = new QWidget(this);
  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  v->addSpacing(20);
  resultMark_ = new StatusMark(StatusMark::Kind::done, vm_.clock(), page);
  v->addWidget(resultMark_, 0, Qt::AlignHCenter);
  v->addSpacing(22);
  resultTitle_ = new TextBlock({}, 20, QFont::DemiBold, Theme::text, Qt::AlignHCenter, page);
  v->addWidget(resultTitle_);
  hint_ = new TextBlock(text("Restart Premiere and your agent applications to finish detaching Tovrin."), 12.5,
                        QFont::Normal, Theme::secondaryText, Qt::AlignHCenter, page);
  // The hint has a box of its own so that its 6 px top margin disappears with it; refresh()
  // therefore hides the box, not the text.
  auto* hintBox = new QWidget(page);
  auto* hb = new QVBoxLayout(hintBox);
  hb->setContentsMargins(0, 6, 0, 0);
  hb->addWidget(hint_);
  v->addWidget(hintBox);
  v->addSpacing(32);
  resultButton_ = new ActionButton(text("Next"), ActionButton::Style::primary, 180,
                                   [this] {
                                     // The state is read at the press. One button thus serves both
                                     // endings, and this test must agree with the one that chooses
                                     // its label in refresh().
                                     if (vm_.state().kind == InstallationState::Kind::installed)
                                       vm_.showNextStep();
                                     else
                                       emit quitRequested();
                                   },
                                   page);
  bindDefaultKey(resultButton_);
  v->addWidget(resultButton_, 0, Qt::AlignHCenter);
  return page;
}

QWidget* ResultScreen::buildFailure() {
  auto* page = new QWidget(this);
  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  v->addSpacing(20);
  problemMark_ = new StatusMark(StatusMark::Kind::problem, vm_.clock(), page);
  v->addWidget(problemMark_, 0, Qt::AlignHCenter);
  v->addSpacing(22);
  failureTitle_ = new TextBlock(text("The operation could not be completed"), 20, QFont::DemiBold, Theme::text,
                                Qt::AlignHCenter, page);
  v->addWidget(failureTitle_);
  v->addSpacing(18);
  // The box starts empty and refresh() fills it on a failure. The member is a plain QWidget
  // pointer, as the box's class is local to this source file.
  auto* box = new MessageBox({}, page);
  messageBox_ = box;
  message_ = box->view();
  v->addWidget(box);
  v->addSpacing(30);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(10);
  buttons->addStretch(1);
  quit_ = new ActionButton(text("Quit"), ActionButton::Style::secondary, 150, [this] { emit quitRequested(); }, page);
  tryAgain_ = new ActionButton(text("Try Again"), ActionButton::Style::primary, 150, [this] { vm_.retry(); }, page);
  bindDefaultKey(tryAgain_);
  buttons->addWidget(quit_);
  buttons->addWidget(tryAgain_);
  buttons->addStretch(1);
  v->addLayout(buttons);
  return page;
}

void ResultScreen::refresh() {
  const InstallationState& state = vm_.state();
  // Try Again makes the state idle as the window leaves this screen: what it showed stays while
  // it fades out, rather than flipping to a result that did not happen.
  const bool ended = state.kind == InstallationState::Kind::installed ||
                     state.kind == InstallationState::Kind::uninstalled || state.kind == InstallationState::Kind::failed;
  // The first call, made by the constructor, goes through whatever the state is, so a page is
  // chosen from the start; an idle state then gives the result layout.
  if (!ended && shownOnce_) return;
  shownOnce_ = true;
  const bool installed = state.kind == InstallationState::Kind::installed;
  // Failure is tested first, so a failed run with Claude Desktop selected still shows its message.
  // An uninstall with it selected stays on the result page, because installed is false.
  Layout layout = Layout::result;
  if (state.kind == InstallationState::Kind::failed)
    layout = Layout::failure;
  else if (installed && vm_.selectedHosts().count(AgentHost::claudeDesktop))
    layout = Layout::claudeDesktop;
  layout_ = layout;

  if (layout == Layout::claudeDesktop && !finish_) {
    // The callback holds a guarded pointer, so a finish that comes after the view model is
    // destroyed does nothing.
    QPointer<InstallerViewModel> vm(&vm_);
    auto finished = [vm] {
      if (vm) vm->showNextStep();
    };
    handoff::ClaudeDesktopFinish::Parts parts;
    if (finishParts_) {
      // Called anew for each step, since the parts are moved into it and cannot be used twice.
      parts = finishParts_();
    } else {
      parts.glow = std::make_unique<glow::GlowOverlay>(false, glow::makeGlowWindow(false, vm_.clock()), vm_.clock());
    }
    finish_ = new handoff::ClaudeDesktopFinish(vm_.claudeHandoff(), handoff::ClaudeDesktopFinish::Occasion::install,
                                               finished, std::move(parts), this);
    // Hands over the present flag, because the watch's callback reaches only a step that already
    // exists.
    finish_->setCompanionLayout(companion_->value());
    pages_->addWidget(finish_);
  } else if (layout != Layout::claudeDesktop && finish_) {
    // This refresh may have been set off from inside the step, so the step is hidden at once but
    // destroyed only when control is back in the event loop. Clearing finish_ makes the next
    // choice of this layout build a new step.
    pages_->removeWidget(finish_);
    finish_->hide();
    finish_->deleteLater();
    finish_ = nullptr;
  }

  if (layout == Layout::result) {
    resultTitle_->setText(text(state.kind == InstallationState::Kind::uninstalled ? "Tovrin was removed"
                                                                                  : "Tovrin is installed"));
    hint_->parentWidget()->setVisible(!installed);
    resultButton_->setText(text(installed ? "Next" : "Done"));
    resultButton_->updateGeometry();
  }
  // A null shownMessage_ means no message has been shown, so the first failure fills the box.
  // Later refreshes with the same text skip setMessage(), which would lose the reader's selection
  // and scroll position.
  if (layout == Layout::failure && (shownMessage_ != state.text || shownMessage_.isNull())) {
    shownMessage_ = state.text.isNull() ? QString(QLatin1String("")) : state.text;
    // The cast holds because buildFailure() is the one place that sets messageBox_, and it stores
    // a MessageBox there.
    static_cast<MessageBox*>(messageBox_)->setMessage(state.text);
  }
  resultPage_->setVisible(layout == Layout::result);
  failurePage_->setVisible(layout == Layout::failure);
  if (finish_) finish_->setVisible(true);
  updateGeometry();
}

}  // namespace tovrin::installer
