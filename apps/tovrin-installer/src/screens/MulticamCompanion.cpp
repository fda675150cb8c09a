/*
 * Turns the setup's active installation and its `opened` value into a face and a list of rows, and
 * builds the guide's widgets from them. The static functions only compute; refresh() compares
 * their results with the stored face and rows on each setup signal and calls rebuildGuide() when
 * they differ. rebuildGuide() reads face_ and rows_, not the setup, so both must be stored first.
 * Beside this, watchGlow() starts the glow when `opened` becomes known, with openedKnown_ as its
 * memory between show and hide events.
 */
#include "screens/MulticamCompanion.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QShowEvent>
#include <QVBoxLayout>

#include "ActionButton.h"
#include "AppWindowTracker.h"
#include "CompanionChip.h"
#include "GlowOverlay.h"
#include "LinkButton.h"
#include "MenuPath.h"
#include "Theme.h"
#include "widgets/DefaultKey.h"
#include "ui/Fade.h"
#include "ui/SpringTween.h"
#include "widgets/TextBlock.h"
#include "ui/Localization.h"
#include "widgets/MulticamKey.h"

namespace tovrin::installer {

namespace {

QString text(const char* english) { return ui::localized(QString::fromUtf8(english)); }

using Item = MulticamCompanion::Item;
using Row = MulticamCompanion::Row;

Item t(const QString& s) { return {Item::Kind::text, {s}}; }
Item chip(const QString& s) { return {Item::Kind::chip, {s}}; }

constexpr int kRowSpacing = 10;
constexpr int kItemSpacing = 6;

}  // namespace

MulticamCompanion::Face MulticamCompanion::faceFor(const std::optional<MulticamInstall>& active,
                                                   const std::optional<bool>& opened) {
  // Readiness wins over `opened`. After that only the presence of `opened` counts: false gives the
  // steps face just as true does, and rowsFor() tells the two apart.
  if (active && active->ready()) return Face::ready;
  return opened.has_value() ? Face::steps : Face::waiting;
}

std::optional<QString> MulticamCompanion::keyFor(const std::optional<MulticamInstall>& active) {
  if (!active) return std::nullopt;
  // A ready installation without an enableKey gives no label; it does not fall back to
  // suggestedKey.
  const auto& n = active->ready() ? active->enableKey : active->suggestedKey;
  if (!n) return std::nullopt;
  return MulticamKey::keyLabel(int(*n));
}

std::vector<Row> MulticamCompanion::rowsFor(const std::optional<MulticamInstall>& active,
                                            const std::optional<bool>& opened) {
  std::vector<Row> rows;
  if (faceFor(active, opened) != Face::steps) return rows;
  // An empty optional does not equal false, so this holds only for a known false.
  if (opened == false) {
    const bool beta = active && active->channel == "beta";
    rows.push_back({{t(text("In Premiere, open"))}, Row::Style::secondary});
    rows.push_back({{Item{Item::Kind::menuPath,
                          {beta ? text("Premiere (Beta)") : text("Premiere"), text("Keyboard Shortcuts...")}}},
                    Row::Style::plain});
  }
  // Without an installation, or without a report of what is missing, the Enable rows are shown as
  // if Enable were missing. With a report of enable false and cameras 1 and 2, they are skipped
  // and the camera rows below list "1, 2".
  if (!active || !active->missing || active->missing->enable) {
    rows.push_back({{t(text("Search for")), chip(text("Multi-Camera"))}, Row::Style::plain});
    Row drag{{t(text("Drag")), chip(text("Enable"))}, Row::Style::plain};
    if (active && active->suggestedKey) {
      drag.items.push_back(t(text("onto")));
      drag.items.push_back(chip(*MulticamKey::keyLabel(int(*active->suggestedKey))));
    } else {
      drag.items.push_back(t(text("onto any free key")));
    }
    rows.push_back(drag);
  }
  if (active && active->missing && !active->missing->cameras.empty()) {
    rows.push_back({{t(text("Search for")), chip(text("Select Camera"))}, Row::Style::plain});
    QStringList numbers;
    for (std::int64_t n : active->missing->cameras) numbers << QString::number(n);
    // The placeholder is filled after localization, so a translation has to keep its %1.
    rows.push_back({{t(text("Drag each Select Camera onto its number: %1.").arg(numbers.join(QStringLiteral(", "))))},
                    Row::Style::plain});
  }
  rows.push_back({{t(text("Then click")), chip(text("OK"))}, Row::Style::plain});
  if (active && active->modes == true) rows.push_back({{t(text("Keep Mode set to Edit."))}, Row::Style::hint});
  return rows;
}

MulticamCompanion::MulticamCompanion(MulticamSetup& setup, std::function<void()> finished, std::function<void()> later,
                                     std::unique_ptr<glow::GlowOverlay> glow, ui::Clock& clock, QWidget* parent)
    : QWidget(parent),
      setup_(setup),
      finished_(std::move(finished)),
      laterAction_(std::move(later)),
      glow_(std::move(glow)),
      readySpring_(std::make_unique<ui::SpringTween>(clock, ui::Spring{kReadyResponse_s, kReadyDamping}, 1)) {
  // Fixed for this object's life. MulticamSetupScreen compares it with the active appPath to
  // decide whether to keep this companion or make another.
  if (setup_.active()) identity_ = setup_.active()->appPath;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addSpacing(10);
  key_ = new MulticamKey(QStringLiteral("Enable"), keyFor(setup_.active()), this);
  column->addWidget(key_, 0, Qt::AlignHCenter);
  column->addSpacing(22);
  guideHolder_ = new QWidget(this);
  auto* holder = new QVBoxLayout(guideHolder_);
  holder->setContentsMargins(0, 0, 0, 0);
  holder->setSpacing(0);
  column->addWidget(guideHolder_);
  laterBox_ = new QWidget(this);
  auto* lb = new QVBoxLayout(laterBox_);
  lb->setContentsMargins(0, 18, 0, 0);
  later_ = new LinkButton(text("Set up later"),
                          [this] {
                            // The callback gets its own copy of the function instead of `this`, so
                            // running it once the glow has faded reads no member of the companion.
                            auto then = laterAction_;
                            glow_->hide([then] {
                              if (then) then();
                            });
                          },
                          laterBox_);
  lb->addWidget(later_, 0, Qt::AlignHCenter);
  column->addWidget(laterBox_);

  connect(&setup_, &MulticamSetup::activeChanged, this, [this] { refresh(); });
  connect(&setup_, &MulticamSetup::openedChanged, this, [this] { refresh(); });
  // The stored state is filled directly rather than through refresh(), so the first guide appears
  // without a fade and readiness that already holds is not taken for a change.
  ready_ = setup_.isReady();
  face_ = faceFor(setup_.active(), setup_.opened());
  rows_ = rowsFor(setup_.active(), setup_.opened());
  rebuildGuide();
}

// This body runs before the members are destroyed, so glow_ still exists while the handler is
// cleared. fedTracker_ is null if no tracker was fed or if it was destroyed first.
MulticamCompanion::~MulticamCompanion() {
  // The tracker must not hand windows to this companion's glow once it is gone.
  if (fedTracker_) fedTracker_->setOnWindow({});
}

// Replaces the whole guide instead of editing it. The old one leaves the layout and is hidden at
// once, but is deleted only back in the event loop, so a rebuild reached from one of its own
// buttons does not destroy that button during its call.
void MulticamCompanion::rebuildGuide() {
  auto* holder = static_cast<QVBoxLayout*>(guideHolder_->layout());
  if (guide_) {
    holder->removeWidget(guide_);
    guide_->hide();
    guide_->deleteLater();
  }
  // The old button goes with the old guide; only the ready face sets this again.
  next_ = nullptr;
  guide_ = new QWidget(guideHolder_);
  auto* v = new QVBoxLayout(guide_);
  v->setContentsMargins(0, 0, 0, 0);
  switch (face_) {
    case Face::ready: {
      v->setSpacing(0);
      v->addWidget(new TextBlock(text("Multi-cam is ready."), 13.5, QFont::Medium, Theme::text, Qt::AlignHCenter, guide_));
      v->addSpacing(8 + 14);
      next_ = new ActionButton(text("Next"), ActionButton::Style::primary, 180,
                               [this] {
                                 // Once per ready face: a second press would look for the
                                 // next installation twice.
                                 if (nextPressed_) return;
                                 // refresh() clears this when the face is no longer ready. A
                                 // rebuild that stays on the ready face keeps it.
                                 nextPressed_ = true;
                                 auto then = finished_;
                                 glow_->hide([then] {
                                   if (then) then();
                                 });
                               },
                               guide_);
      bindDefaultKey(next_);
      v->addWidget(next_, 0, Qt::AlignHCenter);
      break;
    }
    case Face::waiting:
      v->addWidget(new TextBlock(text("Opening Premiere…"), 12, QFont::Normal, Theme::secondaryText,
                                 Qt::AlignHCenter, guide_));
      break;
    case Face::steps: {
      v->setSpacing(kRowSpacing);
      for (const Row& row : rows_) {
        const QColor colour = row.style == Row::Style::plain       ? Theme::text
                              : row.style == Row::Style::secondary ? Theme::secondaryText
                                                                   : Theme::withOpacity(Theme::secondaryText, 0.85);
        const qreal size = row.style == Row::Style::hint ? 11 : 12;
        // A lone text goes straight into the column and gets the guide's full width, which the
        // mixed rows below do not give their texts.
        if (row.items.size() == 1 && row.items[0].kind == Item::Kind::text) {
          v->addWidget(new TextBlock(row.items[0].values.value(0), size, QFont::Normal, colour, Qt::AlignLeft, guide_));
          continue;
        }
        if (row.items.size() == 1 && row.items[0].kind == Item::Kind::menuPath) {
          auto* box = new QWidget(guide_);
          auto* b = new QHBoxLayout(box);
          b->setContentsMargins(0, 0, 0, 4);
          b->addWidget(new companion::MenuPath(row.items[0].values, box), 0, Qt::AlignLeft);
          b->addStretch(1);
          v->addWidget(box);
          continue;
        }
        auto* line = new QWidget(guide_);
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(kItemSpacing);
        for (const Item& item : row.items) {
          if (item.kind == Item::Kind::chip) {
            h->addWidget(new companion::CompanionChip(item.values.value(0), line), 0, Qt::AlignVCenter);
          } else {
            auto* label = new TextBlock(item.values.value(0), size, QFont::Normal, colour, Qt::AlignLeft, line);
            // Maximum keeps the label from growing past its size hint, so the spare width goes to
            // the stretch at the end and the chips stay next to their words.
            label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
            h->addWidget(label, 0, Qt::AlignVCenter);
          }
        }
        h->addStretch(1);
        v->addWidget(line);
      }
      break;
    }
  }
  holder->addWidget(guide_);
  guide_->show();
  // Setting up later makes no sense once the installation is ready, so the link and its top margin
  // go together.
  laterBox_->setVisible(face_ != Face::ready);
  updateGeometry();
}

// Runs on each activeChanged and openedChanged. The key label is set every time, but the guide is
// rebuilt only for a different face or different rows, so a signal that changes neither leaves the
// widgets and a running fade alone.
void MulticamCompanion::refresh() {
  key_->setKey(keyFor(setup_.active()));
  const Face face = faceFor(setup_.active(), setup_.opened());
  auto rows = rowsFor(setup_.active(), setup_.opened());
  // The old value is kept because both the fade and the glow's finish below depend on the change,
  // not on the state.
  const bool wasReady = ready_;
  ready_ = setup_.isReady();
  if (face != face_ || rows != rows_) {
    const bool faceChanged = face != face_;
    face_ = face;
    rows_ = std::move(rows);
    if (face_ != Face::ready) nextPressed_ = false;
    rebuildGuide();
    // Going from waiting to steps, or losing one row, swaps the guide at once. A hidden companion
    // skips the fade too.
    if (faceChanged && (face_ == Face::ready || wasReady) && isVisible()) {
      // The ready face comes and goes with a fade, on the spring.
      readySpring_->jumpTo(0);
      // rebuildGuide() has just shown the guide at full opacity, so it is set to 0 before the
      // spring takes its first step. The step function reads guide_ each time and so fades
      // whichever guide is current.
      ui::setFadeOpacity(guide_, 0);
      readySpring_->animateTo(1, [this](double p) { ui::setFadeOpacity(guide_, p); });
    }
  }
  // Only the step from not ready to ready finishes the glow; later refreshes while ready do not
  // repeat it.
  if (ready_ && !wasReady) glow_->finish();
  watchGlow();
}

// Acts on a change in whether `opened` has a value, not on the value. Going from empty to false
// moves openedKnown_ from 0 to 1 and starts the glow; false to true then does nothing. If `opened`
// becomes empty again the memory returns to 0, and the next value starts the glow once more.
void MulticamCompanion::watchGlow() {
  if (openedKnown_ < 0) return;  // not shown yet
  const int known = setup_.opened().has_value() ? 1 : 0;
  if (known == openedKnown_) return;
  openedKnown_ = known;
  if (known && setup_.premiereWindow()) {
    // The handler holds a plain pointer to the glow, which is valid because the destructor clears
    // the handler before glow_ is destroyed.
    glow::GlowOverlay* glow = glow_.get();
    fedTracker_ = setup_.premiereWindow();
    setup_.premiereWindow()->setOnWindow(
        [glow](const std::optional<glow::AppWindowTracker::Window>& w) { glow->follow(w); });
    glow_->show();
  }
}

void MulticamCompanion::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, such as restoring a minimized window, and must
  // not restart the glow.
  if (event->spontaneous() || openedKnown_ >= 0) return;
  openedKnown_ = 0;  // so an `opened` already known acts now
  watchGlow();
}

void MulticamCompanion::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;
  glow_->hide();
  // Back to the state before the first showing, so the next showEvent() checks `opened` afresh and
  // can start the glow again.
  openedKnown_ = -1;
}

}  // namespace tovrin::installer
