#pragma once

// A recogniser over a real settings table (a fresh database file) and the
// scripted keyword backend, whose clock the test moves by hand.

#include "fake_kws_backend.h"

#include "core/db/app_database.h"
#include "core/db/schema.h"
#include "features/voice/voice_recognizer.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace tavlo::voice::test {

using StoredSettings = QList<QPair<QString, std::optional<QString>>>;

inline const QDateTime startOfTest = QDateTime(QDate(2026, 3, 1), QTime(10, 0));

/// A fresh database, a scripted backend and a recogniser whose clock the
/// test moves by hand.
struct Rig {
    QTemporaryDir dir;
    std::unique_ptr<db::AppDatabase> database;
    FakeKwsBackend* backend = nullptr;
    std::unique_ptr<VoiceRecognizer> recognizer;
    QDateTime now = startOfTest;

    Rig() {
        database = std::make_unique<db::AppDatabase>(dir.filePath(QStringLiteral("stelvan.sqlite")));
        auto fake = std::make_unique<FakeKwsBackend>();
        backend = fake.get();
        recognizer = std::make_unique<VoiceRecognizer>(settings::SettingsRepository(database.get()), std::move(fake));
        recognizer->setClock([this] { return now; });
    }
    ~Rig() {
        recognizer.reset();
        database->close();
    }

    void put(const QString& key, const std::optional<QString>& value) {
        if (value) {
            db::await(database->setSetting(key, *value));
        } else {
            db::await(database->run(
                [key](db::SqlConnection& c) { c.deleteWhere(db::schema::appSettings(), QStringLiteral("\"key\" = ?"), {key}); }));
        }
    }
    void put(const StoredSettings& settings) {
        for (const auto& [key, value] : settings)
            put(key, value);
    }
    std::optional<QString> stored(const QString& key) { return db::await(database->getSetting(key)); }

    /// Stores the settings, then runs initialize to its end.
    void start(const StoredSettings& settings) {
        put(settings);
        db::await(recognizer->initialize());
    }
    /// Voice control on, listening through the fake backend.
    void startListening(const StoredSettings& more = {}) {
        StoredSettings settings{{QStringLiteral("voice_enabled"), QStringLiteral("true")}};
        settings += more;
        start(settings);
        QVERIFY(recognizer->state().listening());
        QVERIFY(backend->hasSession());
    }
    const VoiceState& state() const { return recognizer->state(); }
};

} // namespace tavlo::voice::test

Q_DECLARE_METATYPE(tavlo::voice::test::StoredSettings)
