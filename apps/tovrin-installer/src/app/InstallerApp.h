#pragma once
// The installer program: its one view model (the preview's when the command line asks for one,
// else the real services on this machine), its one window around the root view, and the
// application delegate whose quit rule holds a quit back while a script runs.
//
// The window: titled "Tovrin Installer", 560 × 520 and centred until the root view first fits it
// to its content; then exactly as tall as the content and not resizable. Linux window managers
// draw their own title bar, so the "hidden" title bar of other desktops is a normal one here and
// the content starts below it. Shown, raised and activated at start. Closing it asks to quit.
//
// Every way out goes through InstallerAppDelegate::shouldTerminate(): the window's close, the
// "Done"/"Quit" buttons and the closing fade (requestQuit() is wired to it), and the window
// destroyed by another program, which counts as a close.
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "InstallerView.h"
#include "InstallerViewModel.h"

namespace tovrin::installer {

class InstallerAppDelegate : public QObject {
  Q_OBJECT

 public:
  enum class QuitSource { windowClosed, request };

  // `terminate` ends the application (QCoreApplication::quit when empty).
  explicit InstallerAppDelegate(std::function<void()> terminate = {}, QObject* parent = nullptr);

  // Set when the window is shown; held weakly.
  void setViewModel(InstallerViewModel* viewModel);
  InstallerViewModel* viewModel() const { return viewModel_; }

  // The quit rule: terminates at once without a view model, when no script runs, or for a
  // preview (whose running screens have no script behind them). While a script runs, the quit
  // waits for the first state that is neither installing nor uninstalling and then terminates
  // from the event loop, whatever the outcome; a later request replaces the wait. Returns true
  // when it terminated now.
  bool shouldTerminate(QuitSource source = QuitSource::request);
  // Whether a quit is waiting for a script.
  bool quitDeferred() const { return static_cast<bool>(quitWhenFinished_); }
  // Drops a quit that waits for a script (the window came back: the user wants the installer).
  void cancelDeferredQuit();
  // Whether the application has been told to end.
  bool terminated() const { return terminated_; }

 signals:
  // Right before the application is told to end.
  void terminating();

 private:
  void terminateNow();

  std::function<void()> terminate_;
  QPointer<InstallerViewModel> viewModel_;
  QMetaObject::Connection quitWhenFinished_;
  bool terminated_ = false;
};

class WindowGoneFilter;

class InstallerApp : public QObject {
  Q_OBJECT

 public:
  static constexpr int kDefaultWidth = 560;
  static constexpr int kDefaultHeight = 520;

  // The preview's view model when `arguments` (program path first) ask for one, else the real
  // one. An unknown preview name ends the process with status 2 (see PreviewMode.h).
  static std::unique_ptr<InstallerViewModel> makeViewModel(const QStringList& arguments);
  // The real one: the runner and the checks on this program's bundle, the permission through
  // the input helper in the support folder, the agents found in the home folder; welcome, idle.
  static std::unique_ptr<InstallerViewModel> makeRealViewModel();

  // Builds the view model from `arguments`, the window, and wires every quit to the delegate.
  // A QApplication must exist.
  explicit InstallerApp(const QStringList& arguments);
  // The same on a given view model (tests); `parts` go to the root view.
  InstallerApp(std::unique_ptr<InstallerViewModel> viewModel, InstallerView::Parts parts,
               std::function<void()> terminate = {});
  ~InstallerApp() override;

  InstallerViewModel& viewModel() const { return *viewModel_; }
  InstallerView& window() const { return *view_; }
  InstallerAppDelegate& delegate() const { return *delegate_; }

  // A later launch of the installer asks for it: the window comes back when it was closed (or
  // destroyed) while a script runs, dropping the quit that waited for the script, leaves the
  // minimized state, is raised and activated. False, with nothing done, when the installer is
  // on its way out (told to end, or fading out after its last screen).
  bool bringToFront();
  // How bringToFront() asks the window manager to activate the window, besides Qt's own
  // request (which a window manager may refuse as focus stealing). By default, on X11, the
  // window system's activation as a pager does it; nothing on other platforms.
  void setActivation(std::function<void(QWidget*)> activate) { activate_ = std::move(activate); }

  // The window system destroyed the window (another program destroyed it): the widget lets go
  // of it, and the quit rule runs as for a close. Watched by itself on X11.
  void windowGone();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showWindow(InstallerView::Parts parts);

  std::unique_ptr<InstallerViewModel> viewModel_;
  std::unique_ptr<InstallerAppDelegate> delegate_;
  std::unique_ptr<InstallerView> view_;
  std::function<void(QWidget*)> activate_;
  std::unique_ptr<WindowGoneFilter> goneFilter_;
};

}  // namespace tovrin::installer
