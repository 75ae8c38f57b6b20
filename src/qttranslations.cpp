/*
 * Tries Qt's own translations folder, then the one beside the program, and installs the first
 * Spanish catalogue that loads.
 */
#include "qttranslations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool installQtTranslations(QCoreApplication *app)
{
    const QStringList folders {
        QLibraryInfo::path(QLibraryInfo::TranslationsPath),
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
    };
    // Owned by the application, so it lives as long as the texts it gives.
    auto *translator = new QTranslator(app);
    for (const QString &folder : folders) {
        if (translator->load(QLocale(QLocale::Spanish, QLocale::Spain), QStringLiteral("qtbase"),
                QStringLiteral("_"), folder)
            && QCoreApplication::installTranslator(translator))
            return true;
    }
    // Neither folder gave a catalogue that could be installed; without this the idle translator
    // would stay app's child until app is destroyed.
    delete translator;
    return false;
}
