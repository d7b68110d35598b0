#pragma once

// The sync indicator of the library and playlist title rows: how the sync
// engine's published activity looks (colour, icon, a short text, a spinning
// ring while a tick runs, the tooltip), a tap that forces a tick, and the
// tick asked for when a library page opens.

#include "features/sync/sync_engine.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqml.h>

class QQuickWindow;

namespace tavlo::sync {

/// The SyncEngine as QML knows it (built by the application).
struct SyncEngineForeign {
    Q_GADGET
    QML_FOREIGN(tavlo::sync::SyncEngine)
    QML_NAMED_ELEMENT(SyncEngine)
    QML_UNCREATABLE("SyncEngine is built by the application")
};

/// What the indicator shows for one activity value.
class SyncIndicatorLook {
    Q_GADGET
    QML_VALUE_TYPE(syncIndicatorLook)
    Q_PROPERTY(QColor color MEMBER color CONSTANT FINAL)
    /// A Material icon name.
    Q_PROPERTY(QString icon MEMBER icon CONSTANT FINAL)
    /// Empty when the look has none.
    Q_PROPERTY(QString shortText MEMBER shortText CONSTANT FINAL)
    /// A tick runs: a spinning ring stands in for the icon.
    Q_PROPERTY(bool spinning MEMBER spinning CONSTANT FINAL)
    Q_PROPERTY(QString tooltip MEMBER tooltip CONSTANT FINAL)
public:
    /// The first case that applies: downloads, uploads, the service out of
    /// reach (outside a tick), a running tick, videos in processing, nothing
    /// pending, the pending count.
    static SyncIndicatorLook visualFor(const SyncActivity& activity);

    bool operator==(const SyncIndicatorLook&) const = default;

    QColor color;
    QString icon;
    QString shortText;
    bool spinning = false;
    QString tooltip;
};

/// Follows the engine's activity and forwards a tap to it.
class SyncIndicatorController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavlo::sync::SyncEngine* engine READ engine WRITE setEngine NOTIFY engineChanged FINAL)
    Q_PROPERTY(tavlo::sync::SyncIndicatorLook look READ look NOTIFY lookChanged FINAL)
public:
    explicit SyncIndicatorController(QObject* parent = nullptr);

    SyncEngine* engine() const { return engine_; }
    void setEngine(SyncEngine* engine);
    SyncIndicatorLook look() const { return look_; }

    /// A tap: a tick at once and the 8 s period.
    Q_INVOKABLE void tap();

signals:
    void engineChanged();
    void lookChanged();

private:
    void follow(const SyncActivity& activity);

    QPointer<SyncEngine> engine_;
    QMetaObject::Connection connection_;
    SyncIndicatorLook look_ = SyncIndicatorLook::visualFor({});
};

/// After the window's next frame, asks the engine for a tick; whatever goes
/// wrong is ignored. Without a window the tick is asked for on the next
/// turn of the event loop.
void kickSyncOnOpen(QQuickWindow* window, SyncEngine* engine);

/// kickSyncOnOpen for QML: the library pages call it as they open.
class SyncOnOpen : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavlo::sync::SyncEngine* engine READ engine WRITE setEngine NOTIFY engineChanged FINAL)
public:
    using QObject::QObject;
    SyncEngine* engine() const { return engine_; }
    void setEngine(SyncEngine* engine);

    /// The page that has opened (its window gives the frame).
    Q_INVOKABLE void pageOpened(QQuickItem* page);

signals:
    void engineChanged();

private:
    QPointer<SyncEngine> engine_;
};

} // namespace tavlo::sync
