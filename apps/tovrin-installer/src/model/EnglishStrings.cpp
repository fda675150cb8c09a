/*
 * Keeps the English texts of the named keys in one fixed table and hands that table to the ui
 * string table on request.
 */
#include "EnglishStrings.h"

#include "ui/Localization.h"

namespace tovrin::installer {

const QHash<QString, QString>& englishStrings() {
  // Built on the first call, by one thread even if several arrive together, and kept until the
  // process ends, so the returned reference stays valid for callers that hold on to it. Later
  // calls give back the same table.
  static const QHash<QString, QString> strings = {
      {QStringLiteral("accessibility.permission.heading"), QStringLiteral("Allow Keyboard Shortcuts")},
      {QStringLiteral("accessibility.permission.heading.granted"), QStringLiteral("Keyboard Shortcuts Allowed")},
      {QStringLiteral("accessibility.permission.title"),
       QStringLiteral("Tovrin switches multi-cam angles by sending Premiere its own shortcuts.")},
      {QStringLiteral("accessibility.permission.ready"),
       QStringLiteral("Tovrin can now send Premiere Pro its shortcuts for you.")},
      {QStringLiteral("accessibility.permission.detail"),
       QStringLiteral("Click Allow, then choose Allow in the window that asks. Tovrin sends keys to Premiere Pro "
                      "only, and only when your agent asks it to.")},
      {QStringLiteral("accessibility.permission.allow"), QStringLiteral("Allow")},
      {QStringLiteral("accessibility.permission.next"), QStringLiteral("Next")},
  };
  return strings;
}

void addEnglishStrings() { ui::addLocalizedStrings(englishStrings()); }

}  // namespace tovrin::installer
