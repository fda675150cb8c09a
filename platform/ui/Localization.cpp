/*
 * Looks texts up in one process-wide hash that starts empty.
 */
#include "ui/Localization.h"

namespace tovrin::ui {

namespace {
QHash<QString, QString>& table() {
  static QHash<QString, QString> entries;
  return entries;
}
}  // namespace

QString localized(const QString& key) { return table().value(key, key); }

void addLocalizedStrings(const QHash<QString, QString>& entries) {
  // Inserting overwrites an existing key, so the latest call wins.
  for (auto it = entries.begin(); it != entries.end(); ++it) table().insert(it.key(), it.value());
}

}  // namespace tovrin::ui
