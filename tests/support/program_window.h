#pragma once

// The program as the entry routine builds it (services, Main.qml, the window,
// the root component started), in this process, over a database file; for
// window tests and benchmarks. Link tavlo_app and tavlo_appplugin and
// include "app/app_plugins.h" in the main file.

#include "app/app_services.h"

#include "core/db/app_database.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

namespace tavlo::testing {

struct ProgramWindow {
    std::unique_ptr<db::AppDatabase> database;
    std::unique_ptr<AppServices> services;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow* window = nullptr;

    /// False when the window could not be built. `initialLink` is the link
    /// the program was started with.
    bool start(const QString& databasePath = db::AppDatabase::defaultFilePath(),
               std::optional<QString> initialLink = std::nullopt) {
        database = std::make_unique<db::AppDatabase>(databasePath);
        db::await(database->ensureOpen());
        services = std::make_unique<AppServices>(database.get());
        engine = std::make_unique<QQmlApplicationEngine>();
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        AppServices::provide(engine.get(), services.get());
        engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Tavlo/App/Main.qml")));
        if (engine->rootObjects().isEmpty()) return false;
        window = qobject_cast<QQuickWindow*>(engine->rootObjects().first());
        if (!window) return false;
        services->attachWindow(window, std::move(initialLink));
        services->window()->setPreventClose(true);
        services->window()->setSize(QSize(1280, 800));
        return true;
    }
    /// Everything goes, the database closed (what was written is in the file).
    void stop() {
        engine.reset();
        services.reset();
        window = nullptr;
        if (database) database->close();
        database.reset();
    }
    ~ProgramWindow() { stop(); }

    QString topPage() const {
        const QVariantList pages = services->router()->pagesAsVariant();
        return pages.isEmpty() ? QString() : pages.last().toMap().value(QStringLiteral("page")).toString();
    }
    /// The first shown item of that name (below `root` when one is given).
    QQuickItem* item(const QString& name, QQuickItem* root = nullptr) const {
        QList<QQuickItem*> todo{root ? root : window->contentItem()};
        while (!todo.isEmpty()) {
            QQuickItem* it = todo.takeFirst();
            if (!it->isVisible()) continue;
            if (it->objectName() == name) return it;
            todo << it->childItems();
        }
        return nullptr;
    }
};

} // namespace tavlo::testing
