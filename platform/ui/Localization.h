#pragma once
// The program's string table. Every visible text a desktop program may translate is looked up
// here by its key: the English text itself for most texts, a named key for a few
// ("accessibility.permission.heading"). A key the table does not hold is shown as written.
//
// No translations ship on Linux; a program adds the entries it needs (the English wording of
// its named keys) once at start-up, before it shows the texts. Main thread only.
#include <QHash>
#include <QString>

namespace tovrin::ui {

// The text for `key`: the table's entry, or the key itself.
QString localized(const QString& key);

// Adds (or replaces) entries of this process's table.
void addLocalizedStrings(const QHash<QString, QString>& entries);

}  // namespace tovrin::ui
