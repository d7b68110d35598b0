#pragma once

// One QML component of the program's modules loaded into a window of its
// own, with lookups of its items by object name (popups and delegates
// included) and clicks on them. Add "qrc:/qt/qml" modules' plugins to the
// test's main file.

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

namespace tavlo::testing {

struct QuickPage {
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> page;
    QList<QQmlError> warnings;

    QuickPage() {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QObject::connect(&engine, &QQmlEngine::warnings, &engine, [this](const QList<QQmlError>& w) { warnings << w; });
    }
    ~QuickPage() { page.reset(); }

    /// Loads `url` with its required properties into a window of `size`.
    bool load(const QUrl& url, const QVariantMap& properties, QSize size) {
        QQmlComponent component(&engine, url);
        QObject* object = component.isError() ? nullptr : component.createWithInitialProperties(properties);
        page.reset(qobject_cast<QQuickItem*>(object));
        if (!page) {
            qWarning().noquote() << component.errorString();
            delete object;
            return false;
        }
        window.resize(size);
        page->setParentItem(window.contentItem());
        page->setSize(QSizeF(size));
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
    void resize(QSize size) {
        window.resize(size);
        page->setSize(QSizeF(size));
    }
    QList<QQuickItem*> items(const QString& name) const {
        QList<QQuickItem*> found;
        QList<QQuickItem*> todo{window.contentItem()};
        while (!todo.isEmpty()) {
            QQuickItem* it = todo.takeFirst();
            if (it->objectName() == name) found << it;
            todo << it->childItems();
        }
        return found;
    }
    QQuickItem* item(const QString& name) const {
        const auto all = items(name);
        return all.isEmpty() ? nullptr : all.first();
    }
    /// Shown on screen: an item of that name, and every item above it, visible.
    bool shown(const QString& name) const {
        for (QQuickItem* it : items(name))
            if (it->isVisible()) return true;
        return false;
    }
    QString text(const QString& name) const {
        QQuickItem* it = item(name);
        return it ? it->property("text").toString() : QString();
    }
    void click(QQuickItem* item) {
        QVERIFY(item);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
    }
    void click(const QString& name) { click(item(name)); }
};

} // namespace tavlo::testing
