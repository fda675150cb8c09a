#pragma once
// The English wording of the installer's named string-table keys (the accessibility screen's
// "accessibility.permission.*"). Every other text is its own English key and needs no entry.
// The program calls addEnglishStrings() once at start-up, before it shows a screen, so no raw
// key is ever shown; translations added later replace these entries.
#include <QHash>
#include <QString>

namespace tovrin::installer {

// The seven keys and their English texts.
const QHash<QString, QString>& englishStrings();
// Adds them to this process's string table.
void addEnglishStrings();

}  // namespace tovrin::installer
