#ifndef QTTRANSLATIONS_H
#define QTTRANSLATIONS_H

class QCoreApplication;

// The program speaks Spanish, so Qt's own texts (standard buttons, its file
// reasons, its dialogs) should too: installs Qt's Spanish translations on app
// where the system has them (Debian's qt6-translations-l10n, or a translations
// folder beside the program, where windeployqt puts them). Returns whether
// they were found; without them Qt's texts stay in English.
bool installQtTranslations(QCoreApplication *app);

#endif // QTTRANSLATIONS_H
