#pragma once
// Start-up of tovrin-update-prompt: the command line, the first stage, and the two actions the
// model calls.
//
//   --available <version>   the version on offer (required unless --preview has a value,
//                           which offers "0.3.0")
//   --installed <version>   accepted, unused
//   --preview <stage>       no daemon; the panel opens at "updating", "done", "failed" or,
//                           for any other value, the offer
//   --claude-desktop <path> only the Claude Desktop hand-off window for that archive
//
// An option is the first element equal to its name (the program's own path included); its
// value is the element right after it, whatever that is. A missing option, or one that is the
// last element, counts as absent.
#include "UpdateModel.h"
#include "UpdatePanel.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

std::optional<QString> argument(const QStringList& arguments, const QString& name);

struct PromptOptions {
  QString available;                     // the version on offer
  std::optional<QString> preview;        // the --preview value
  std::optional<QString> claudeDesktop;  // the --claude-desktop value
};

// Nothing when the program must end with status 2 (no --available and no --preview value).
std::optional<PromptOptions> parsePromptOptions(const QStringList& arguments);

// The first stage of a preview.
UpdateStage previewStage(const QString& name);

// The running prompt: holders for the panel and the hand-off window, and the actions.
class UpdatePrompt : public QObject {
  Q_OBJECT
 public:
  // Opens the hand-off window for an archive and version; the object it returns owns it.
  using HandoffOpener = std::function<std::unique_ptr<QObject>(const QUrl& archive, const QString& version)>;

  struct Environment {
    ui::Clock* clock = nullptr;                  // default: the system clock
    std::function<std::unique_ptr<UpdateCaller>()> makeClient;  // default: the real daemon
    UpdatePanel::ScreenList screens;             // default: Qt's screens
    UpdatePanel::PointerPosition pointer;        // default: the pointer
    std::function<void()> quit;                  // default: QCoreApplication::quit
    HandoffOpener openHandoff;                   // none yet: the archive is only kept
  };

  UpdatePrompt(PromptOptions options, Environment environment);
  ~UpdatePrompt() override;

  UpdateModel* model() const { return model_.get(); }
  UpdatePanel* panel() const { return panel_.get(); }
  // The archive last handed to showClaudeDesktop.
  const std::optional<QUrl>& archive() const { return archive_; }
  QObject* handoffWindow() const { return handoff_.get(); }

  void showClaudeDesktop(const QUrl& archive);
  void close();

 private:
  PromptOptions options_;
  Environment env_;
  std::unique_ptr<UpdateModel> model_;
  std::unique_ptr<UpdatePanel> panel_;
  std::unique_ptr<QObject> handoff_;
  std::optional<QUrl> archive_;
};

}  // namespace tovrin
