/*
 * The flag lives in a QObject that is a direct child of the root widget, so Qt's object tree does
 * the storage and the lookup. Writing goes through on(), which creates that child when needed;
 * reading climbs the parents through find() and never creates one.
 */
#include "CompanionLayoutKey.h"

#include <QWidget>

namespace tovrin::companion {

CompanionContext::CompanionContext(QWidget* root) : QObject(root) {
  setObjectName(QStringLiteral("CompanionContext"));
}

CompanionContext* CompanionContext::on(QWidget* root) {
  // Direct children only: a recursive search could return the context of a nested widget instead
  // of this root's own.
  if (auto* existing = root->findChild<CompanionContext*>(QString(), Qt::FindDirectChildrenOnly))
    return existing;
  return new CompanionContext(root);
}

CompanionContext* CompanionContext::find(const QWidget* view) {
  for (const QWidget* w = view; w; w = w->parentWidget()) {
    if (auto* c = w->findChild<CompanionContext*>(QString(), Qt::FindDirectChildrenOnly)) return c;
  }
  return nullptr;
}

void CompanionContext::setCompanionLayout(bool on) {
  if (value_ == on) return;
  value_ = on;
  emit companionLayoutChanged(on);
}

bool companionLayout(const QWidget* view) {
  const CompanionContext* c = CompanionContext::find(view);
  return c && c->companionLayout();
}

void setCompanionLayout(QWidget* root, bool on) { CompanionContext::on(root)->setCompanionLayout(on); }

}  // namespace tovrin::companion
