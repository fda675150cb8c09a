#pragma once
// The agent screen (the view model's `selectAgents`): "Choose where to install Tovrin", one row
// per agent application in AgentHost order on a glass card (divided by faint lines), the
// detected ones marked, the selected ones ticked, and "Back" / "Install". Install (and Return)
// is enabled exactly while the view model's canInstall holds.
//
// Reads the view model's detectedHosts and selectedHosts and canInstall (redrawn on
// selectedHostsChanged, stateChanged and checksChanged); a row click toggles its host in
// selectedHosts; Back sets the screen to welcome; Install calls install().
#include <QWidget>

#include <vector>

namespace tovrin {
class ActionButton;
}

namespace tovrin::installer {

class AgentRow;
class GlassCard;
class InstallerViewModel;

class AgentsScreen : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kDividerInset = 12;
  static constexpr qreal kDividerOpacity = 0.06;

  explicit AgentsScreen(InstallerViewModel& viewModel, QWidget* parent = nullptr);

  // The rows in AgentHost order, and the buttons.
  const std::vector<AgentRow*>& rows() const { return rows_; }
  GlassCard* list() const { return list_; }
  ActionButton* backButton() const { return back_; }
  ActionButton* installButton() const { return install_; }

 private:
  void refresh();

  InstallerViewModel& vm_;
  std::vector<AgentRow*> rows_;
  GlassCard* list_ = nullptr;
  ActionButton* back_ = nullptr;
  ActionButton* install_ = nullptr;
};

}  // namespace tovrin::installer
