#include "ClaudeDesktopView.h"

#include <QPainter>
#include <QVBoxLayout>

#include "ClaudeDesktop.h"
#include "ClaudeDesktopFinish.h"
#include "ClaudeHandoff.h"
#include "CompanionTitleBar.h"
#include "CompanionTransition.h"
#include "PromptHeader.h"
#include "Theme.h"
#include "WindowFitter.h"

namespace tovrin {

ClaudeDesktopView::ClaudeDesktopView(handoff::ClaudeHandoff& handoff, QString version, std::function<void()> finished,
                                     ui::Clock& clock, QWidget* parent)
    : QWidget(parent), handoff_(handoff), version_(std::move(version)), clock_(clock) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(36, 12, 36, 30);
  layout_->setSpacing(0);
  content_ = new QWidget(this);
  auto* v = new QVBoxLayout(content_);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(22);
  header_ = new PromptHeader(QStringLiteral("v") + version_, content_);
  v->addWidget(header_);
  finish_ = new handoff::ClaudeDesktopFinish(handoff_, handoff::ClaudeDesktopFinish::Occasion::update,
                                             std::move(finished), content_);
  v->addWidget(finish_);
  layout_->addWidget(content_);
  layout_->addStretch(1);

  watcher_ = new companion::ContentHeightWatcher(this);
  watcher_->watch(content_);
  connect(watcher_, &companion::ContentHeightWatcher::heightChanged, this, [this](double h) {
    const QMargins m = layout_->contentsMargins();
    contentHeight_ = h + m.top() + m.bottom();
    fit();
  });
  fitter_ = std::make_unique<companion::WindowFitter>(
      std::make_unique<companion::WidgetFitterHost>(this, clock_), [] { return companion::WindowFitter::qtScreens(); },
      clock_);
  connect(&handoff_, &handoff::ClaudeHandoff::companionChanged, this, [this](bool on) {
    if (on && !compact_) {
      auto fadeContent = companion::CompanionTransition::fadeContent(content_, clock_);
      companion::CompanionTransition::run(
          clock_,
          [this, fadeContent](double target, double duration_s, const QEasingCurve& curve) {
            fadeContent(target, duration_s, curve);
            if (titleBar_) titleBarFade_(target, duration_s, curve);
          },
          [this] { switchToCompact(); });
    }
  });
  connect(&handoff_.claudeWindow(), &glow::AppWindowTracker::screenChanged, this, [this] { fit(); });
}

ClaudeDesktopView::~ClaudeDesktopView() = default;

void ClaudeDesktopView::switchToCompact() {
  compact_ = true;
  header_->hide();
  layout_->setContentsMargins(22, companion::CompanionTitleBar::kHeight + 22, 22, 22);
  titleBar_ = new companion::CompanionTitleBar(handoff::ClaudeDesktop::companionTitle(), this);
  titleBarFade_ = companion::CompanionTransition::fadeContent(titleBar_, clock_);
  titleBarFade_(0, 0, QEasingCurve());
  titleBar_->show();
  finish_->setCompanionLayout(true);
  const QMargins m = layout_->contentsMargins();
  contentHeight_ = watcher_->height() + m.top() + m.bottom();
  fit();
}

void ClaudeDesktopView::fit() {
  const double w = layoutWidth();
  const QMargins m = layout_->contentsMargins();
  const double h = content_->hasHeightForWidth() ? content_->heightForWidth(int(w) - m.left() - m.right())
                                                 : content_->sizeHint().height();
  if (h > 0) contentHeight_ = h + m.top() + m.bottom();
  fitter_->update(contentHeight_, w, compact_, handoff_.claudeWindow().screen(), companion::CompanionCorner::topLeft);
}

void ClaudeDesktopView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::backgroundGradient(rect()));
}

}  // namespace tovrin
