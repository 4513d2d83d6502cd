#pragma once
#include <QLocale>
#include <QTranslator>

namespace scale {

// Qt's own texts (standard buttons, "Show Details..." of a message box) in
// the language of the locale, from Qt's translations (Debian ships them in
// qt6-translations-l10n). The translator is installed and owned by the
// application; nullptr when Qt has no translation for that locale.
QTranslator* InstallQtTranslations(const QLocale& locale);

}  // namespace scale
