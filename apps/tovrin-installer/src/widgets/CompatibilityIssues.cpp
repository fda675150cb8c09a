/*
 * Shows a list of problems as rows on a glass card, with a link beneath them that hands the click
 * to the callback given at construction. The constructor builds the lasting frame, a layout for
 * the rows above the link, and buildRows then fills it from the stored issues. New issues go
 * through the same buildRows, which throws the old rows away, while the link and its callback
 * stay.
 */
#include "widgets/CompatibilityIssues.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

#include "LinkButton.h"
#include "Theme.h"
#include "ui/Localization.h"
#include "ui/PlainTextLabel.h"
#include "widgets/Symbols.h"

namespace tovrin::installer {

namespace {

constexpr double kSymbolPointSize = 13;

// The orchid warning triangle, 13 px wide, so that the texts beside it start 18 px in, under
// the Check Again link.
class WarningSymbol : public QWidget {
 public:
  explicit WarningSymbol(QWidget* parent) : QWidget(parent) {
    const QRectF box = symbols::warningTriangle(kSymbolPointSize).boundingRect();
    // The 2 px added to the height are the room that the downward shift in paintEvent uses up.
    setFixedSize(CompatibilityIssues::kLinkIndent - CompatibilityIssues::kSymbolGap, int(std::ceil(box.height())) + 2);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = symbols::warningTriangle(kSymbolPointSize);
    // Centred across, and sitting 2 px down so it lines up with the title's capitals.
    p.translate(width() / 2.0, shape.boundingRect().height() / 2.0 + 2);
    p.fillPath(shape, Theme::orchid);
  }
};

QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* label = new ui::PlainTextLabel(text, parent);
  label->setFont(font);
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, colour);
  label->setPalette(pal);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setWordWrap(true);  // also marks the label's height as depending on its width
  return label;
}

}  // namespace

CompatibilityIssues::CompatibilityIssues(std::vector<Issue> issues, std::function<void()> onCheckAgain,
                                         QWidget* parent)
    : GlassCard(nullptr, parent), issues_(std::move(issues)), onCheckAgain_(std::move(onCheckAgain)) {
  setMaximumWidth(kMaxWidth);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);

  // The base class is given no content and so installs no layout, which leaves the card free to
  // take this one; a widget holds only one.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(kRowSpacing);
  // Rows get a layout of their own so that buildRows can simply append and they still stay above
  // the link.
  rowsLayout_ = new QVBoxLayout;
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(kRowSpacing);
  column->addLayout(rowsLayout_);

  checkAgain_ = new LinkButton(ui::localized(QStringLiteral("Check Again")), [this] {
    // Calling an empty std::function would throw. The callback may call setIssues, as that deletes
    // rows and not the link being clicked.
    if (onCheckAgain_) onCheckAgain_();
  }, this);
  auto* linkRow = new QHBoxLayout;
  linkRow->setContentsMargins(kLinkIndent, 0, 0, 0);
  linkRow->addWidget(checkAgain_);
  linkRow->addStretch(1);
  column->addLayout(linkRow);

  buildRows();
}

void CompatibilityIssues::setIssues(std::vector<Issue> issues) {
  issues_ = std::move(issues);
  buildRows();
}

void CompatibilityIssues::buildRows() {
  // Deleting the row's widget also deletes its symbol and labels and takes it out of rowsLayout_,
  // so label pointers got from the accessors must not be kept across setIssues.
  for (Row& row : rows_) delete row.widget;
  rows_.clear();
  for (const Issue& issue : issues_) {
    Row row;
    row.widget = new QWidget(this);
    auto* h = new QHBoxLayout(row.widget);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(kSymbolGap);
    row.symbol = new WarningSymbol(row.widget);
    h->addWidget(row.symbol, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(kTextSpacing);
    row.title = textLabel(issue.title, Theme::font(13, QFont::DemiBold), Theme::text, row.widget);
    row.detail = textLabel(issue.detail, Theme::font(12, QFont::Normal), Theme::secondaryText, row.widget);
    texts->addWidget(row.title);
    texts->addWidget(row.detail);
    h->addLayout(texts, 1);
    rowsLayout_->addWidget(row.widget);
    rows_.push_back(row);
  }
  updateGeometry();
}

// At full width the texts wrap at 380 - 2 × 16 - 18 = 330 px, and the height follows from that.
QSize CompatibilityIssues::sizeHint() const {
  return QSize(kMaxWidth, heightForWidth(kMaxWidth));
}

// A long word that cannot wrap may ask for more than the card's maximum: a layout minimum of 500
// px is reported as 380.
QSize CompatibilityIssues::minimumSizeHint() const {
  const QSize s = QWidget::minimumSizeHint();
  return QSize(std::min(s.width(), kMaxWidth), s.height());
}

}  // namespace tovrin::installer
