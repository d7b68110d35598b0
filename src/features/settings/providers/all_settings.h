#pragma once

// AllSettings: every row of app_settings as a live map from key to value. It
// reads the table at once and again after every write made through the typed
// database layer (setSetting included); raw SQL writes show at the next run.
// A read that fails is kept as the error (and announced as an update) until
// a read answers again.

#include "core/db/live_query.h"

#include <QMap>
#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace tavlo::settings {

class AllSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("AllSettings is built by the application")
    Q_PROPERTY(QVariantMap values READ values NOTIFY valuesChanged FINAL)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged FINAL)
    /// Why the latest read failed; empty once a read has answered since.
    Q_PROPERTY(QString error READ error NOTIFY errorChanged FINAL)

public:
    using Map = QMap<QString, QString>;

    explicit AllSettings(db::AppDatabase* database, QObject* parent = nullptr);
    ~AllSettings() override;

    /// False until the first read has answered.
    bool ready() const { return ready_; }
    QString error() const { return error_; }
    const Map& map() const { return map_; }
    std::optional<QString> value(const QString& key) const;
    QVariantMap values() const;

    /// Drops the running subscription and reads the table afresh.
    Q_INVOKABLE void refresh();

signals:
    /// Every answered read, changed or not.
    void updated();
    /// The map differs from the one before.
    void valuesChanged();
    void readyChanged();
    void errorChanged();

private:
    void subscribe();
    void take();

    db::AppDatabase* db_;
    std::unique_ptr<db::LiveQuery<Map>> query_;
    Map map_;
    bool ready_ = false;
    QString error_;
};

} // namespace tavlo::settings
