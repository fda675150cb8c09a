/*
 * Shows the progress texts for a running script, picked in refresh() from the view model's state
 * and chosen hosts. The constructor builds the widgets once with empty title and detail, and
 * refresh() fills these in on each signal. removing_ carries the choice of texts from one refresh
 * to the next.
 */
#include "screens/InstallingScreen.h"

#include <QVBoxLayout>

#include "InstallerViewModel.h"
#include "Theme.h"
#include "AgentNames.h"
#include "widgets/TextBlock.h"
#include "ui/Localization.h"
#include "widgets/StatusMark.h"

namespace tovrin::installer {

QString InstallingScreen::settingUpText(const AgentHostSet& hosts) {
  return ui::localized(QStringLiteral("Setting up %1")).arg(englishList(agentDisplayNames(hosts)));
}

InstallingScreen::InstallingScreen(InstallerViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addSpacing(20);
  mark_ = new StatusMark(StatusMark::Kind::working, vm_.clock(), this);
  column->addWidget(mark_, 0, Qt::AlignHCenter);
  column->addSpacing(22);
  title_ = new TextBlock({}, 20, QFont::DemiBold, Theme::text, Qt::AlignHCenter, this);
  column->addWidget(title_);
  column->addSpacing(6);
  detail_ = new TextBlock({}, 12.5, QFont::Normal, Theme::secondaryText, Qt::AlignHCenter, this);
  column->addWidget(detail_);
  column->addSpacing(28);
  note_ = new TextBlock(ui::localized(QStringLiteral("This only takes a moment.")), 11, QFont::Normal,
                        Theme::withOpacity(Theme::secondaryText, 0.8), Qt::AlignHCenter, this);
  column->addWidget(note_);

  connect(&vm_, &InstallerViewModel::stateChanged, this, [this] { refresh(); });
  connect(&vm_, &InstallerViewModel::selectedHostsChanged, this, [this] { refresh(); });
  // The signals report only later changes, so the first texts have to be set here.
  refresh();
}

void InstallingScreen::refresh() {
  // Removing while the uninstall runs, and still once it has ended (the screen is then fading
  // out toward the result), until another script starts.
  const InstallationState& state = vm_.state();
  // A running script always updates the choice; an idle state sets it only when there is none yet.
  // For example, uninstalling gives true, and once busy() is false that true stays. A screen built
  // while idle starts with the install texts.
  if (state.busy() || !removing_.has_value())
    removing_ = state.kind == InstallationState::Kind::uninstalling;
  const bool removing = *removing_;
  title_->setText(ui::localized(removing ? QStringLiteral("Removing Tovrin") : QStringLiteral("Installing Tovrin")));
  detail_->setText(removing ? ui::localized(QStringLiteral("Taking Tovrin off this Mac."))
                            : settingUpText(vm_.selectedHosts()));
}

}  // namespace tovrin::installer
