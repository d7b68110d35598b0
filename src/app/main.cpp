// The entry routine and composition root: builds the program's services once
// and hands them to QML.

#include "core/db/app_database.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QtDebug>

using tavlo::db::AppDatabase;
using tavlo::db::DbError;

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("tavlo"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tavlo"));
    QQuickStyle::setStyle(QStringLiteral("Material"));

    AppDatabase database;
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));

    // The database must be usable before anything else starts; an unusable
    // file is left untouched and named to the user.
    QString openError;
    try {
        tavlo::db::await(database.ensureOpen());
    } catch (const DbError& e) {
        openError = e.message();
    }
    if (!openError.isEmpty()) {
        engine.setInitialProperties({{QStringLiteral("message"), openError}});
        engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tavlo/App/DatabaseErrorWindow.qml")));
        app.exec();
        return 1;
    }

    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tavlo/App/Main.qml")));
    if (engine.rootObjects().isEmpty()) return 1;
    const int rc = app.exec();
    database.close();
    return rc;
}
