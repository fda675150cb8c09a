/*
 * Guides the user through adding the plugin in two pages that are built once and then only shown
 * or hidden. The flags compact_, dropped_ and handedToFinder_, together with the handoff's state,
 * decide what is visible; every change of them ends in refresh(), which derives the whole view
 * again. The intro page gives way to the companion page when the surrounding context turns its
 * layout on, and a drop swaps the route for the finishing row. A glow follows the Claude window
 * while the widget is shown and the handoff is in companion mode.
 */
#include "ClaudeDesktopFinish.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHideEvent>
#include <QShortcut>
#include <QVBoxLayout>

#include "ActionButton.h"
#include "BeatingHeart.h"
#include "ClaudeHandoff.h"
#include "CompanionLayoutKey.h"
#include "GlowOverlay.h"
#include "HeartWell.h"
#include "LinkButton.h"
#include "MenuSteps.h"
#include "Theme.h"

namespace tovrin::handoff {

namespace {

QString text(const char* text) { return QCoreApplication::translate("ClaudeDesktopFinish", text); }

// The parent owns the label; the caller still has to put it into a layout.
ui::PlainTextLabel* label(const QString& text, double size, QFont::Weight weight, QColor colour, QWidget* parent) {
  auto* l = new ui::PlainTextLabel(text, parent);
  l->setWordWrap(true);
  l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  l->setFont(Theme::font(size, weight));
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, colour);
  l->setPalette(p);
  return l;
}

companion::MenuSteps::Step uploadStep() { return {text("Click"), {text("Add"), text("Upload plugin")}}; }

// The archive the well may carry: a local file that exists.
std::optional<QString> wellFile(ClaudeHandoff& h) {
  auto path = h.archivePath();
  if (!path || !QFileInfo(*path).isFile()) return std::nullopt;
  return path;
}

}  // namespace

QString ClaudeDesktopFinish::introMessage(Occasion o) {
  return o == Occasion::install ? text("Tovrin is installed. Add it to Claude Desktop to finish.")
                                : text("Tovrin is updated. Add the new version to Claude Desktop to finish.");
}
QString ClaudeDesktopFinish::finishTitle(Occasion o) { return o == Occasion::install ? text("Next") : text("Done"); }
// Empty for an install, in which case build() adds no label for it.
QString ClaudeDesktopFinish::restartLine(Occasion o) {
  return o == Occasion::update ? text("Then restart Premiere and your agents to load the update.") : QString();
}

ClaudeDesktopFinish::ClaudeDesktopFinish(ClaudeHandoff& handoff, Occasion occasion, std::function<void()> finished,
                                         QWidget* parent)
    : ClaudeDesktopFinish(handoff, occasion, std::move(finished), Parts{}, parent) {}

ClaudeDesktopFinish::ClaudeDesktopFinish(ClaudeHandoff& handoff, Occasion occasion, std::function<void()> finished,
                                         Parts parts, QWidget* parent)
    : QWidget(parent), handoff_(handoff), occasion_(occasion), finished_(std::move(finished)) {
  // The glow and the window level must exist before refresh() runs, since it updates both. Parts
  // can supply a glow, or a level host that is then driven by the handoff's clock; without a host
  // the level acts on this widget.
  glow_ = parts.glow ? std::move(parts.glow) : std::make_unique<glow::GlowOverlay>(false);
  if (parts.levelHost)
    level_ = std::make_unique<companion::WindowLevel>(parts.levelHost, handoff_.clock(), floating(), everySpace(), false);
  else
    level_ = std::make_unique<companion::WindowLevel>(this, floating(), everySpace(), false);
  build();
  // Connected after build(), because the handlers use the widgets made there.
  connect(&handoff_, &ClaudeHandoff::companionChanged, this, [this] { refresh(); });
  connect(&handoff_, &ClaudeHandoff::claudePluginsOpenedChanged, this, [this] { refresh(); });
  connect(&handoff_, &ClaudeHandoff::claudeDesktopArchiveChanged, this, [this] {
    // The well gets its new file first, so refresh() already works with the current archive.
    well_->setFile(wellFile(handoff_));
    refresh();
  });
  refresh();
  followCompanionContext();
}

// Runs at construction and after each change of parent. The old connection is dropped before the
// new one is made, so a former context can no longer switch the layout. Without a context the last
// layout stays.
void ClaudeDesktopFinish::followCompanionContext() {
  companion::CompanionContext* context = companion::CompanionContext::find(parentWidget());
  if (context == context_) return;
  disconnect(contextConnection_);
  context_ = context;
  if (!context) return;
  contextConnection_ = connect(context, &companion::CompanionContext::companionLayoutChanged, this,
                               [this](bool on) { setCompanionLayout(on); });
  // The signal tells only of later changes, so the present state is taken over here.
  setCompanionLayout(context->companionLayout());
}

bool ClaudeDesktopFinish::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange) followCompanionContext();
  return QWidget::event(event);
}

// The tracker belongs to the handoff and its callback holds a bare pointer to glow_, so it must be
// stopped and cleared before the glow is destroyed. The handoff has to outlive this widget.
ClaudeDesktopFinish::~ClaudeDesktopFinish() {
  handoff_.claudeWindow().stop();
  handoff_.claudeWindow().setOnWindow({});
}

void ClaudeDesktopFinish::build() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  // Intro.
  intro_ = new QWidget(this);
  {
    auto* v = new QVBoxLayout(intro_);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addSpacing(8);
    v->addWidget(label(text("One More Step"), 20, QFont::DemiBold, Theme::text, intro_));
    v->addSpacing(6);
    v->addWidget(label(introMessage(occasion_), 12.5, QFont::Normal, Theme::secondaryText, intro_));
    v->addSpacing(34);
    heart_ = new BeatingHeart(handoff_.clock(), intro_);
    // Leaves 18 px above and below the 54 px heart at rest, as room for the beat and part of the
    // glow.
    heart_->setFixedSize(120, 90);
    v->addWidget(heart_, 0, Qt::AlignHCenter);
    v->addSpacing(10 + 24);
    openButton_ = new ActionButton(text("Open Claude Plugins"), ActionButton::Style::primary, 240,
                                   [this] { handoff_.openClaudeDesktop(); }, intro_);
    v->addWidget(openButton_, 0, Qt::AlignHCenter);
    v->addSpacing(16);
  }
  root->addWidget(intro_);

  // Companion layout.
  companionPage_ = new QWidget(this);
  {
    auto* v = new QVBoxLayout(companionPage_);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    well_ = new HeartWell(wellFile(handoff_), dropped_, QSizeF(150, 136), handoff_.claudeWindow(),
                          [this] { setDropped(true); }, handoff_.workspace(), handoff_.clock(), companionPage_);
    v->addWidget(well_, 0, Qt::AlignHCenter);

    route_ = new QWidget(companionPage_);
    routeLayout_ = new QVBoxLayout(route_);
    routeLayout_->setContentsMargins(0, 16, 0, 0);
    routeLayout_->setSpacing(8);
    v->addWidget(route_);

    // The footer's two rows, each with the space above it, so a hidden row takes its space along.
    footer_ = new QWidget(companionPage_);
    auto* f = new QVBoxLayout(footer_);
    f->setContentsMargins(0, 0, 0, 0);
    f->setSpacing(0);
    auto row = [this, f](int above) {
      auto* w = new QWidget(footer_);
      auto* l = new QVBoxLayout(w);
      l->setContentsMargins(0, above, 0, 0);
      l->setSpacing(0);
      f->addWidget(w);
      return std::pair{w, l};
    };
    auto [secondaryRow, secondaryLayout] = row(14);
    secondaryRow_ = secondaryRow;
    secondaryFinish_ = new ActionButton(finishTitle(occasion_), ActionButton::Style::secondary, 180,
                                        [this] { finish(); }, secondaryRow_);
    secondaryLayout->addWidget(secondaryFinish_, 0, Qt::AlignHCenter);
    auto [finderRow, finderLayout] = row(16);
    finderRow_ = finderRow;
    finderLink_ = new LinkButton(text("Can't drag the heart? Show the file in Finder"), [this] { showInFinder(); },
                                 finderRow_);
    finderLayout->addWidget(finderLink_, 0, Qt::AlignHCenter);
    v->addWidget(footer_);

    finishing_ = new QWidget(companionPage_);
    auto* b = new QVBoxLayout(finishing_);
    b->setContentsMargins(0, 16, 0, 0);
    b->setSpacing(8);
    b->addWidget(label(text("Now click Upload, then Continue in Claude."), 13.5, QFont::Medium, Theme::text, finishing_));
    if (!restartLine(occasion_).isEmpty())
      b->addWidget(label(restartLine(occasion_), 11.5, QFont::Normal, Theme::secondaryText, finishing_));
    // The layout's own spacing of 8 comes on top, which makes the gap 14.
    b->addSpacing(14 - 8);
    finishButton_ = new ActionButton(finishTitle(occasion_), ActionButton::Style::primary, 180, [this] { finish(); },
                                     finishing_);
    b->addWidget(finishButton_, 0, Qt::AlignHCenter);
    v->addWidget(finishing_);
    v->addStretch(1);  // room to spare goes below, never between the rows
  }
  root->addWidget(companionPage_);
  root->addStretch(1);

  // Return and the keypad's Enter are separate keys in Qt, so each needs a shortcut. The window
  // context lets them work whichever widget of the window has the focus.
  returnKey_ = new QShortcut(QKeySequence(Qt::Key_Return), this);
  returnKey_->setContext(Qt::WindowShortcut);
  connect(returnKey_, &QShortcut::activated, this, [this] { returnPressed(); });
  auto* enter = new QShortcut(QKeySequence(Qt::Key_Enter), this);
  enter->setContext(Qt::WindowShortcut);
  connect(enter, &QShortcut::activated, this, [this] { returnPressed(); });
  routePluginsOpened_ = !handoff_.claudePluginsOpened();  // forces the first build
}

// Rebuilds the instructions only when the opened state has changed or nothing has been built yet;
// other refreshes keep the existing widgets.
void ClaudeDesktopFinish::rebuildRoute() {
  if (routePluginsOpened_ == handoff_.claudePluginsOpened() && routeHeading_) return;
  routePluginsOpened_ = handoff_.claudePluginsOpened();
  while (QLayoutItem* item = routeLayout_->takeAt(0)) {
    // takeAt() hands over the item but leaves its widget alive, so both are deleted, the widget
    // first because it is reached through the item.
    delete item->widget();
    delete item;
  }
  const bool opened = routePluginsOpened_;
  routeHeading_ = label(opened ? text("In Claude's Plugins") : text("In Claude Desktop"), 12, QFont::Normal,
                        Theme::secondaryText, route_);
  routeLayout_->addWidget(routeHeading_);
  std::vector<companion::MenuSteps::Step> steps;
  // Before the plugins page was opened there are two steps, Go to Plugins and then the upload
  // step; afterwards only the upload step remains.
  if (!opened) steps.push_back({text("Go to"), {text("Plugins")}});
  steps.push_back(uploadStep());
  steps_ = new companion::MenuSteps(std::move(steps), route_);
  routeLayout_->addWidget(steps_, 0, Qt::AlignHCenter);
  routeHint_ = label(opened ? text("Not on Plugins? It's in Claude's sidebar.") : text("Plugins is in Claude's sidebar."),
                     11, QFont::Normal, Theme::withOpacity(Theme::secondaryText, 0.85), route_);
  routeLayout_->addWidget(routeHint_);
  routeLayout_->addWidget(label(text("Then drop the heart into the upload window."), 12, QFont::Normal,
                                Theme::secondaryText, route_));
  // Widgets made after their parent was shown need showing themselves.
  for (QWidget* w : route_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) w->show();
}

// Safe to repeat, as it sets every visibility from current state rather than toggling it. Hiding
// footer_ after a drop hides both of its rows, whatever their own setting.
void ClaudeDesktopFinish::refresh() {
  intro_->setVisible(!compact_);
  companionPage_->setVisible(compact_);
  rebuildRoute();
  route_->setVisible(!dropped_);
  footer_->setVisible(!dropped_);
  secondaryRow_->setVisible(handedToFinder_);
  finderRow_->setVisible(handoff_.claudeDesktopArchive().has_value());
  finishing_->setVisible(dropped_);
  well_->setDropped(dropped_);
  level_->update(floating(), everySpace(), false);
  updateGlowWatch();
  updateGeometry();
  emit stateChanged();
}

// Companion mode puts the window on every space until the file is shown in Finder.
bool ClaudeDesktopFinish::everySpace() const { return handoff_.companion() && !handedToFinder_; }
bool ClaudeDesktopFinish::glowWanted() const { return handoff_.companion() && !handedToFinder_; }

// glowWatch_ is -1 while the widget is not shown, otherwise 0 or 1 for the state last applied.
// Comparing against it keeps repeated refreshes from starting or stopping the tracker again.
void ClaudeDesktopFinish::updateGlowWatch() {
  if (glowWatch_ < 0) return;  // not shown yet
  const bool want = glowWanted();
  if (int(want) == glowWatch_) return;
  glowWatch_ = want;
  auto& tracker = handoff_.claudeWindow();
  if (want) {
    glow::GlowOverlay* g = glow_.get();
    // The callback is set before start(), so that even the first report finds a receiver.
    tracker.setOnWindow([g](const std::optional<glow::AppWindowTracker::Window>& w) { g->follow(w); });
    tracker.start();
    glow_->show();
  } else {
    glow_->hide();
    tracker.stop();
    tracker.setOnWindow({});
  }
}

void ClaudeDesktopFinish::setCompanionLayout(bool on) {
  if (on == compact_) return;
  compact_ = on;
  refresh();
}

// A repeated report of the same state returns early, so one drop finishes the glow once.
void ClaudeDesktopFinish::setDropped(bool on) {
  if (on == dropped_) return;
  dropped_ = on;
  if (on) glow_->finish();
  refresh();
}

void ClaudeDesktopFinish::showInFinder() {
  // Set before Finder is asked to show the file, so the glow is already off, the window has left
  // the other spaces and the secondary finish button is there.
  handedToFinder_ = true;
  refresh();
  handoff_.showClaudeDesktopArchiveInFinder();
}

void ClaudeDesktopFinish::finish() {
  // The lambda takes its own copy of the callback and reads nothing from this widget, which may be
  // closed or destroyed as a result of the call. An empty callback is skipped.
  auto done = finished_;
  glow_->hide([done] {
    if (done) done();
  });
}

// In the companion layout the key does nothing until the heart has been dropped, so a stray Return
// cannot end the guide early.
void ClaudeDesktopFinish::returnPressed() {
  if (!compact_) {
    handoff_.openClaudeDesktop();
  } else if (dropped_) {
    finish();
  }
}

void ClaudeDesktopFinish::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (glowWatch_ < 0) {
    // If the glow is wanted this stores 0, which differs from the wanted 1, and the tracker
    // starts; if not, it stores 1 and the off branch runs.
    glowWatch_ = !glowWanted();  // so the first evaluation acts
    updateGlowWatch();
  }
}

void ClaudeDesktopFinish::hideEvent(QHideEvent* event) {
  // A spontaneous hide comes from the window system, such as minimizing, and leaves the glow and
  // tracker as they are. A hide by the program shuts them down, and -1 keeps later refreshes from
  // starting them until the next show.
  if (!event->spontaneous()) {
    glow_->hide();
    handoff_.claudeWindow().stop();
    handoff_.claudeWindow().setOnWindow({});
    glowWatch_ = -1;
  }
  QWidget::hideEvent(event);
}

}  // namespace tovrin::handoff
