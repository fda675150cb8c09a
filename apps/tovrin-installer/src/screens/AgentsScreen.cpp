/*
 * Lists the agent applications as rows and passes clicks on to the view model, which holds the
 * selection. A row click sends a changed set of hosts there, and refresh() then copies the
 * selection back into the ticks and sets whether Install is enabled. The rows are built once in
 * the constructor, and later signals only update them.
 */
#include "screens/AgentsScreen.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "ActionButton.h"
#include "InstallerViewModel.h"
#include "Theme.h"
#include "screens/AgentRow.h"
#include "widgets/DefaultKey.h"
#include "widgets/TextBlock.h"
#include "ui/Localization.h"
#include "widgets/GlassCard.h"

namespace tovrin::installer {

namespace {
// A 1 px line of white at 6 %, inset from both ends.
class Divider : public QWidget {
 public:
  explicit Divider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Inset by 12 px at each end, so a width of 300 gives a line of 276. Below 24 px the width is
    // held at 0 and nothing is drawn.
    p.fillRect(QRect(AgentsScreen::kDividerInset, 0, std::max(0, width() - 2 * AgentsScreen::kDividerInset), 1),
               QColor::fromRgbF(1, 1, 1, float(AgentsScreen::kDividerOpacity)));
  }
};
}  // namespace

AgentsScreen::AgentsScreen(InstallerViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(18);

  auto* heading = new QVBoxLayout;
  heading->setContentsMargins(0, 0, 0, 0);
  heading->setSpacing(6);
  heading->addWidget(new TextBlock(ui::localized(QStringLiteral("Choose where to install Tovrin")), 20,
                                   QFont::DemiBold, Theme::text, Qt::AlignHCenter, this));
  heading->addWidget(new TextBlock(ui::localized(QStringLiteral("Tovrin only sets up the applications you select below.")),
                                   12.5, QFont::Normal, Theme::secondaryText, Qt::AlignHCenter, this));
  column->addLayout(heading);

  list_ = new GlassCard(nullptr, this);
  auto* rows = new QVBoxLayout(list_);
  rows->setContentsMargins(6, 6, 6, 6);
  rows->setSpacing(0);
  bool first = true;
  for (AgentHost host : allAgentHosts()) {
    // The line goes before each row but the first, so none is left above or below the list.
    if (!first) rows->addWidget(new Divider(list_));
    first = false;
    // The callback captures the host by value, because the loop variable is gone when the click
    // comes. The badge is settled here, whereas the tick is kept up to date by refresh().
    auto* row = new AgentRow(host, vm_.detectedHosts().count(host) > 0, vm_.selectedHosts().count(host) > 0,
                             [this, host] {
                               AgentHostSet hosts = vm_.selectedHosts();
                               // erase() returns how many entries it removed, so 0 means the host
                               // was not selected and has to be added. This works on a copy, and
                               // the view model sees just the finished set.
                               if (!hosts.erase(host)) hosts.insert(host);
                               vm_.setSelectedHosts(std::move(hosts));
                             },
                             vm_.clock(), list_);
    rows->addWidget(row);
    // Kept for refresh() only; the card is the rows' parent and deletes them.
    rows_.push_back(row);
  }
  column->addWidget(list_);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 0, 0, 0);
  back_ = new ActionButton(ui::localized(QStringLiteral("Back")), ActionButton::Style::secondary, 110,
                           [this] { vm_.setScreen(InstallerScreen::welcome); }, this);
  install_ = new ActionButton(ui::localized(QStringLiteral("Install")), ActionButton::Style::primary, 150,
                              [this] { vm_.install(); }, this);
  bindDefaultKey(install_);
  buttons->addWidget(back_);
  buttons->addStretch(1);
  buttons->addWidget(install_);
  column->addLayout(buttons);

  connect(&vm_, &InstallerViewModel::selectedHostsChanged, this, [this] { refresh(); });
  connect(&vm_, &InstallerViewModel::stateChanged, this, [this] { refresh(); });
  connect(&vm_, &InstallerViewModel::checksChanged, this, [this] { refresh(); });
  // Gives Install its first enabled state; the rows were already created with the current
  // selection.
  refresh();
}

// Can run after any signal, as unchanged rows ignore the call and so do not restart their
// animation.
void AgentsScreen::refresh() {
  for (AgentRow* row : rows_) row->setSelected(vm_.selectedHosts().count(row->host()) > 0);
  install_->setEnabled(vm_.canInstall());
}

}  // namespace tovrin::installer
