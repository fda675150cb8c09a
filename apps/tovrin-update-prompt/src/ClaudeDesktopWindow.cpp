#include "ClaudeDesktopWindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

#include "ClaudeDesktopView.h"
#include "ClaudeHandoff.h"
#include "ui/Clock.h"

namespace tovrin {

ClaudeDesktopWindow::ClaudeDesktopWindow(const QUrl& archive, const QString& version, std::function<void()> quit)
    : ClaudeDesktopWindow(std::make_unique<handoff::ClaudeHandoff>(archive), version, std::move(quit)) {}

ClaudeDesktopWindow::ClaudeDesktopWindow(std::unique_ptr<handoff::ClaudeHandoff> handoff, const QString& version,
                                         std::function<void()> quit)
    : handoff_(std::move(handoff)), quit_(std::move(quit)) {
  view_ = std::make_unique<ClaudeDesktopView>(*handoff_, version, [this] { this->quit(); }, handoff_->clock());
  view_->setWindowTitle(QStringLiteral("Tovrin"));
  view_->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                        Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint);
  view_->resize(560, 400);
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect a = s->availableGeometry();
    view_->move(a.x() + (a.width() - 560) / 2, a.y() + (a.height() - 400) / 3);
  }
  view_->installEventFilter(this);
  view_->show();
  view_->raise();
  view_->activateWindow();
}

ClaudeDesktopWindow::~ClaudeDesktopWindow() {
  if (view_) view_->removeEventFilter(this);
}

bool ClaudeDesktopWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_.get() && event->type() == QEvent::Close) quit();
  return QObject::eventFilter(watched, event);
}

void ClaudeDesktopWindow::quit() {
  if (quit_)
    quit_();
  else
    QCoreApplication::quit();
}

}  // namespace tovrin
