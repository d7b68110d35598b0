/*
 * Installs Qt's own catalogue for the system's language and, unless that language is already
 * Japanese, a second one for Japanese.
 */
#include "qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QtDebug>

namespace tavlo {

int installQtTranslations(QCoreApplication& app) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const QLocale japanese(QLocale::Japanese, QLocale::Japan);
    int installed = 0;
    // Installed last, searched first: Japanese wins where both have a text.
    QList<QLocale> locales{QLocale::system()};
    if (QLocale::system().language() != QLocale::Japanese) locales << japanese;
    for (const QLocale& locale : locales) {
        // An installed translator stays a child of the application and is freed with it; one that
        // fails to load or install is deleted at once and not counted.
        auto* translator = new QTranslator(&app);
        if (translator->load(locale, QStringLiteral("qt"), QStringLiteral("_"), folder) && app.installTranslator(translator)) {
            ++installed;
        } else {
            delete translator;
        }
    }
    if (installed == 0) qInfo().noquote() << "[Startup] no Qt translations in" << folder;
    return installed;
}

} // namespace tavlo
