/*
 * Builds the whole list once, in the constructor: a column with one horizontal layout per step,
 * whose labels and path are children of this widget. rows_ keeps plain pointers to them in step
 * order for the accessors, while Qt's parent ownership deletes them. A change to the steps
 * afterwards would need the rows built anew.
 */
#include "MenuSteps.h"

#include "MenuPath.h"
#include "Theme.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tovrin::companion {

namespace {

ui::PlainTextLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* label = new ui::PlainTextLabel(text, parent);
  label->setFont(font);
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, colour);
  label->setPalette(pal);
  label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return label;
}

}  // namespace

MenuSteps::MenuSteps(std::vector<Step> steps, QWidget* parent)
    : QWidget(parent), steps_(std::move(steps)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->setSizeConstraint(QLayout::SetFixedSize);
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    // Translatable, so a language can punctuate the number its own way; i counts from 0, so the
    // first row shows "1.".
    const QString number =
        QCoreApplication::translate("MenuSteps", "%1.").arg(static_cast<qlonglong>(i + 1));
    Row row{plainLabel(number, Theme::font(12, QFont::DemiBold), Theme::lavender, this),
            plainLabel(steps_[i].action, Theme::font(12, QFont::Normal), Theme::secondaryText, this),
            new MenuPath(steps_[i].items, this)};
    line->addWidget(row.number, 0, Qt::AlignVCenter);
    line->addWidget(row.action, 0, Qt::AlignVCenter);
    // MenuPath's size hint is that of its one-line form, so fixing the path at it makes the fit
    // test succeed and keeps the path from breaking into two lines.
    row.path->setFixedSize(row.path->sizeHint());
    line->addWidget(row.path, 0, Qt::AlignVCenter);
    column->addLayout(line);
    column->setAlignment(line, Qt::AlignLeft);
    rows_.push_back(row);
  }
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

}  // namespace tovrin::companion
