#pragma once
// The screen while the install or uninstall script runs (the view model's `running`): a turning
// status mark, "Installing Tovrin" with "Setting up " and the chosen agent applications (in
// AgentHost order, joined by the current locale's list formatter: "A, B, and C" in en_US), or,
// exactly while the state is `uninstalling`, "Removing Tovrin" with "Taking Tovrin off this
// Mac."; then "This only takes a moment." No controls. When the script has ended, the screen
// keeps the texts of the script that ran (it is on its way out: the view model has moved on), so
// an uninstall never turns into "Installing Tovrin" as the screen fades.
//
// Reads the view model's state and selectedHosts (redrawn on stateChanged and
// selectedHostsChanged); writes nothing.
#include <QString>
#include <QWidget>

#include <optional>

#include "AgentHost.h"

namespace tovrin::installer {

class InstallerViewModel;
class StatusMark;
class TextBlock;

class InstallingScreen : public QWidget {
  Q_OBJECT
 public:
  explicit InstallingScreen(InstallerViewModel& viewModel, QWidget* parent = nullptr);

  StatusMark* mark() const { return mark_; }
  TextBlock* titleText() const { return title_; }
  TextBlock* detailText() const { return detail_; }
  TextBlock* noteText() const { return note_; }

  // "Setting up " and the hosts' names, in AgentHost order, joined for the current locale.
  static QString settingUpText(const AgentHostSet& hosts);

 private:
  void refresh();

  InstallerViewModel& vm_;
  StatusMark* mark_ = nullptr;
  TextBlock* title_ = nullptr;
  TextBlock* detail_ = nullptr;
  TextBlock* note_ = nullptr;
  std::optional<bool> removing_;  // the texts of the last script seen running
};

}  // namespace tovrin::installer
