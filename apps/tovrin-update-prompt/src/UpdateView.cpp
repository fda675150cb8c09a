/*
 * Builds and paints the prompt's content and reports how tall it is. On a stage change, showStage
 * either moves the present progress bar or swaps in a new content widget, then measures the layout
 * and emits the height if it differs from the last one. Message bodies are broken into lines by
 * layoutBody, and MessageView keeps the result for one width, so measuring and painting agree. The
 * buttons call back into the model, whose next stage change starts the round again.
 */
#include "UpdateView.h"

#include "ActionButton.h"
#include "ProgressBar.h"
#include "PromptHeader.h"
#include "Theme.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace tovrin {
namespace {

QFont titleFont() { return Theme::font(19, QFont::Medium); }
QFont bodyFont() { return Theme::font(12, QFont::Normal); }
constexpr qreal kLineSpacing = 1.5;
constexpr int kTitleBodySpacing = 8;
// More than five lines of any width ever need; longer texts are cut before layout.
constexpr int kLayoutChars = 4096;

struct BodyLayout {
  QStringList lines;
  qreal height = 0;
};

// Breaks the text into at most maxBodyLines strings and gives the height they take when painted
// one below the other. Empty text or a width of 0 or less gives no lines and height 0.
BodyLayout layoutBody(const QString& text, int width) {
  BodyLayout out;
  if (text.isEmpty() || width <= 0) return out;
  QString prepared = text.left(kLayoutChars);
  const bool cut = prepared.size() < text.size();
  // QTextLayout starts a new line at a line separator, not at a newline character.
  prepared.replace(QLatin1Char('\n'), QChar::LineSeparator);
  prepared.replace(QLatin1Char('\r'), QChar::LineSeparator);
  const QFont font = bodyFont();
  const QFontMetricsF fm(font);
  QTextLayout layout(prepared, font);
  QTextOption option(Qt::AlignHCenter);
  // Breaks inside a word when it has no other place to break, so a long path in a failure reason
  // still stays within the width.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  bool more = false;
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // A line beyond the limit is created just to learn that text is left over; it is not stored.
    if (out.lines.size() == MessageView::maxBodyLines) {
      more = true;
      break;
    }
    out.lines << prepared.mid(line.textStart(), line.textLength());
  }
  layout.endLayout();
  if (more || cut) {
    // The last line shows where the text goes on.
    QString last = out.lines.back().trimmed() + QChar(0x2026);
    // If the line still fits with its ellipsis it stays as it is; otherwise its end is cut until
    // the ellipsis fits. The list has a line here because the text is not empty.
    out.lines.back() = fm.elidedText(last, Qt::ElideRight, width);
    if (!out.lines.back().endsWith(QChar(0x2026)))
      out.lines.back() = fm.elidedText(last + QStringLiteral("\u2026\u2026"), Qt::ElideRight, width);
  }
  // A line that ended at a separator still contains it, and trailing spaces would count in the
  // centring and shift the visible text to the left.
  for (QString& l : out.lines) {
    l.remove(QChar::LineSeparator);
    while (l.endsWith(' ')) l.chop(1);
  }
  const int n = int(out.lines.size());
  out.height = std::ceil(n * fm.height() + (n - 1) * (fm.leading() + kLineSpacing));
  return out;
}

int titleHeight() { return QFontMetrics(titleFont()).height(); }

void startWindowDrag(QWidget* w, QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // The window system carries out the move itself, so no move events are handled here. The handle
  // is null until the native window exists.
  if (QWindow* window = w->window()->windowHandle()) window->startSystemMove();
}

}  // namespace

MessageView::MessageView(QString title, QString body, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), body_(std::move(body)) {
  // Presses pass through the text to the widgets behind it and so reach UpdateView, which starts
  // the drag.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void MessageView::layoutAt(int width) const {
  // The texts are fixed at construction, so the width is the only key. It starts at -1, which
  // makes the first real width run the layout.
  if (width == laidOutWidth_) return;
  BodyLayout body = layoutBody(body_, width);
  laidOutWidth_ = width;
  lines_ = std::move(body.lines);
  bodyHeight_ = int(body.height);
}

QStringList MessageView::bodyLines(int width) const {
  layoutAt(width);
  return lines_;
}

int MessageView::heightForWidth(int width) const {
  int h = titleHeight();
  // Without a body the gap is left out as well, and the height is the title's single line.
  if (!body_.isEmpty()) {
    layoutAt(width);
    h += kTitleBodySpacing + bodyHeight_;
  }
  return h;
}

void MessageView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(titleFont());
  p.setPen(Theme::text);
  const QFontMetrics tm(titleFont());
  p.drawText(QRect(0, 0, width(), titleHeight()), Qt::AlignHCenter | Qt::AlignVCenter,
             tm.elidedText(title_, Qt::ElideRight, width()));
  if (body_.isEmpty()) return;
  // The widget may be painted at another width than the one last measured; at the same width this
  // costs nothing.
  layoutAt(width());
  p.setFont(bodyFont());
  p.setPen(Theme::secondaryText);
  const QFontMetricsF fm(bodyFont());
  qreal y = titleHeight() + kTitleBodySpacing;
  for (const QString& line : lines_) {
    p.drawText(QRectF(0, y, width(), fm.height()), Qt::AlignHCenter | Qt::AlignVCenter, line);
    y += fm.height() + fm.leading() + kLineSpacing;
  }
}

UpdateView::UpdateView(UpdateModel& model, ui::Clock& clock, QWidget* parent)
    : QWidget(parent), model_(model), clock_(clock) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(24, 20, 24, 26);
  layout_->setSpacing(18);
  header_ = new PromptHeader(QStringLiteral("v") + model.available(), this);
  header_->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout_->addWidget(header_);
  layout_->addStretch(1);  // the content sits at the top when the window is taller
  resize(width, 280);
  // Nobody can be connected yet, so the height emitted by this first call is not heard;
  // UpdatePanel reads contentHeight itself after construction.
  showStage();
  connect(&model_, &UpdateModel::stageChanged, this, &UpdateView::showStage);
}

int UpdateView::contentHeight() const {
  // Applies pending layout changes first, so that content swapped a moment ago is measured. The
  // width used is the class constant 430, which hides QWidget::width, so the result does not
  // depend on the window's present size.
  layout_->activate();
  return layout_->hasHeightForWidth() ? layout_->totalHeightForWidth(width)
                                      : layout_->totalSizeHint().height();
}

void UpdateView::showStage() {
  const UpdateStage& stage = model_.stage();
  // Further progress reports go to the existing bar; a rebuild would replace it with a new one in
  // the middle of its movement.
  if (built_ && stage.kind() == UpdateStage::Kind::updating && shownKind_ == UpdateStage::Kind::updating && bar_) {
    bar_->setProgress(stage.progress());
  } else {
    if (content_) {
      // The old content may hold the button whose click brought us here: it goes later.
      content_->hide();
      // The old widget lives until the event loop deletes it, but leaves the layout now. That
      // leaves the header and the stretch, with index 1 between them for the new content.
      layout_->removeWidget(content_);
      content_->deleteLater();
    }
    // The guarded pointers clear themselves only on deletion, so until then the accessors would
    // return parts of the old stage.
    message_ = nullptr;
    bar_ = nullptr;
    later_ = update_ = ok_ = nullptr;
    content_ = new QWidget(this);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    // Shared by the offer and the failure, so Update after a failure calls the same model method
    // again.
    auto buttonRow = [&] {
      auto* row = new QHBoxLayout;
      row->setContentsMargins(0, 4, 0, 0);
      row->setSpacing(10);
      row->addStretch(1);
      later_ = new ActionButton(QStringLiteral("Later"), ActionButton::Style::secondary, 150,
                                [this] { model_.close(); }, content_);
      update_ = new ActionButton(QStringLiteral("Update"), ActionButton::Style::primary, 150,
                                 [this] { model_.update(); }, content_);
      row->addWidget(later_, 0, Qt::AlignVCenter);
      row->addWidget(update_, 0, Qt::AlignVCenter);
      row->addStretch(1);
      column->addLayout(row);
    };
    switch (stage.kind()) {
      case UpdateStage::Kind::available:
        message_ = new MessageView(QStringLiteral("Update Available"),
                                   QStringLiteral("A new version is ready to install. If you choose Later, "
                                                  "you can update anytime from the panel in Premiere Pro."),
                                   content_);
        column->addWidget(message_);
        buttonRow();
        break;
      case UpdateStage::Kind::updating: {
        message_ = new MessageView(QStringLiteral("Updating"), QString(), content_);
        column->addWidget(message_);
        auto* holder = new QVBoxLayout;
        holder->setContentsMargins(0, 2, 0, 4);
        bar_ = new ProgressBar(stage.progress(), clock_, content_);
        holder->addWidget(bar_);
        column->addLayout(holder);
        break;
      }
      case UpdateStage::Kind::failed:
        // The reason may be of any length; MessageView's line limit keeps the panel's height
        // bounded.
        message_ = new MessageView(QStringLiteral("Update Failed"), stage.reason(), content_);
        column->addWidget(message_);
        buttonRow();
        break;
      case UpdateStage::Kind::done: {
        message_ = new MessageView(QStringLiteral("Update Complete"),
                                   QStringLiteral("You're up to date. Enjoy v") + model_.available() + '.',
                                   content_);
        column->addWidget(message_);
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 4, 0, 0);
        ok_ = new ActionButton(QStringLiteral("OK"), ActionButton::Style::primary, 160,
                               [this] { model_.close(); }, content_);
        row->addStretch(1);
        row->addWidget(ok_);
        row->addStretch(1);
        column->addLayout(row);
        break;
      }
    }
    layout_->insertWidget(1, content_);
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    content_->show();
    shownKind_ = stage.kind();
    built_ = true;
  }
  const int h = contentHeight();
  // Stages of equal height emit nothing, so the panel starts no resize for them. The initial -1
  // differs from any real height.
  if (h != lastHeight_) {
    lastHeight_ = h;
    emit contentHeightChanged(h);
  }
}

void UpdateView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  QPainterPath card;
  card.addRoundedRect(r, Theme::cornerRadius, Theme::cornerRadius);
  p.fillPath(card, Theme::backgroundGradient(r));
  // The border lies inside the edge.
  const qreal w = 0.7;
  // A pen is centred on its path, so the path is moved in by half the 0.7 px stroke, 0.35 on each
  // side. The radius shrinks by the same amount to keep the border's corners concentric with the
  // card's.
  QPainterPath border;
  border.addRoundedRect(r.adjusted(w / 2, w / 2, -w / 2, -w / 2), Theme::cornerRadius - w / 2,
                        Theme::cornerRadius - w / 2);
  p.setPen(QPen(Theme::windowStroke, w));
  p.setBrush(Qt::NoBrush);
  p.drawPath(border);
}

void UpdateView::mousePressEvent(QMouseEvent* event) { startWindowDrag(this, event); }

}  // namespace tovrin
