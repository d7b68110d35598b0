#pragma once

// The settings page in an offscreen window over the page rig: finds its
// sections (scrolling the lazy list to them), clicks rows and drives the
// value dialogs.

#include "quick_page.h"
#include "settings_page_rig.h"

#include "features/settings/providers/kiosk_mode_toggle.h"

#include <QQuickItem>
#include <QTest>

namespace tavlo::settings::test {

/// The router as the page uses it.
class RecordingRouter : public QObject {
    Q_OBJECT
public:
    QStringList went;
    QStringList pushed;
    Q_INVOKABLE void go(const QString& location) { went << location; }
    Q_INVOKABLE void push(const QString& location) { pushed << location; }
};

inline const QStringList sectionKeys{"account",        "sync",      "kiosk",   "profile",    "animations", "metronomeLook",
                                     "metronomeSound", "childLock", "display", "ruby",       "goal",       "rest",
                                     "stopwatch",      "countdown", "camera",  "mirror",     "message",    "autoHide",
                                     "resume",         "voice",     "locale",  "voiceModel", "download"};

struct PageWindow {
    RecordingRouter router;
    PageRig rig;
    KioskModeToggle kiosk{&rig.ui, SettingsRepository(&rig.database), &rig.window};
    testing::QuickPage page;

    explicit PageWindow(SettingsPageParts extra = {}) : rig(withRouter(std::move(extra), &router)) {}

    static SettingsPageParts withRouter(SettingsPageParts parts, QObject* router) {
        parts.router = router;
        return parts;
    }

    bool load(QSize size = {900, 1100}) {
        return page.load(QUrl(QStringLiteral("qrc:/qt/qml/Tavlo/Settings/Pages/SettingsPage.qml")),
                         {{QStringLiteral("controller"), QVariant::fromValue(rig.controller.get())},
                          {QStringLiteral("editLock"), QVariant::fromValue(&rig.editLock)},
                          {QStringLiteral("kiosk"), QVariant::fromValue(&kiosk)}},
                         size);
    }

    QQuickItem* list() const { return page.item(QStringLiteral("settingsList")); }

    /// Scrolls the section to the top of the list and answers its item.
    QQuickItem* showSection(const QString& key) {
        const int index = int(sectionKeys.indexOf(key));
        if (index < 0 || !list()) return nullptr;
        QMetaObject::invokeMethod(list(), "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, 1 /* Beginning */));
        QQuickItem* found = nullptr;
        QTest::qWaitFor([&] {
            found = page.item(QStringLiteral("section_") + key);
            return found != nullptr;
        });
        return found;
    }

    /// The first visible item of that name.
    QQuickItem* shownItem(const QString& name) const {
        for (QQuickItem* it : page.items(name))
            if (it->isVisible()) return it;
        return nullptr;
    }

    /// Clicks the named item of the section (scrolled to first).
    bool clickIn(const QString& section, const QString& name) {
        if (!showSection(section)) return false;
        QQuickItem* it = nullptr;
        // Shown, with its middle inside the window.
        const bool onScreen = QTest::qWaitFor([&] {
            it = shownItem(name);
            if (!it) return false;
            const QPointF centre = it->mapToScene(QPointF(it->width() / 2, it->height() / 2));
            return centre.y() > 0 && centre.y() < page.window.height();
        });
        if (!onScreen) return false;
        page.click(it);
        return true;
    }

    QObject* popup(const QString& name) const { return page.page->findChild<QObject*>(name); }
    bool opened(const QString& name) const {
        QObject* p = popup(name);
        return p && p->property("opened").toBool();
    }
    void typeInto(const QString& fieldName, const QString& text) {
        QQuickItem* field = shownItem(fieldName);
        QVERIFY(field);
        field->setProperty("text", text);
    }
};

} // namespace tavlo::settings::test
