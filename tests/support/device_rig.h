#pragma once

// One device of the fake service's world for the devices tests: its own
// database, token store, session and devices page controller, scanning
// still pictures pushed by the test.

#include "map_token_store.h"

#include "core/db/app_database.h"
#include "core/qr/qr_scanner.h"
#include "features/auth/devices_controller.h"

#include <QPointer>
#include <QTest>

#include <memory>

namespace tavlo::testing {

struct DeviceRig {
    std::unique_ptr<db::AppDatabase> database;
    MapTokenStore tokens;
    std::unique_ptr<auth::AuthRepository> repository;
    std::unique_ptr<auth::AuthSessionNotifier> session;
    std::unique_ptr<auth::DevicesController> controller;
    /// The source of the scan under way (none while the scanner is closed).
    QPointer<qr::StillFrameSource> source;

    explicit DeviceRig(const QString& databasePath) {
        database = std::make_unique<db::AppDatabase>(databasePath);
        repository = std::make_unique<auth::AuthRepository>(database.get(), &tokens, [] {});
        session = std::make_unique<auth::AuthSessionNotifier>(repository.get());
    }
    ~DeviceRig() {
        controller.reset();
        session.reset();
        repository.reset();
        database->close();
    }

    /// An anonymous device session of the service.
    bool bootstrap() {
        auto f = session->bootstrap();
        return QTest::qWaitFor([&] { return f.isFinished(); }, 20000) && session->hasSession();
    }
    /// A new account of the service, signed in on this device.
    bool registerAccount(const QString& email) {
        auto f = session->registerWithEmail(email, QStringLiteral("dance2024"));
        return QTest::qWaitFor([&] { return f.isFinished(); }, 20000) && session->signedIn();
    }
    /// The page's controller, with its first refresh ended.
    bool openPage() {
        controller = std::make_unique<auth::DevicesController>(session.get(), nullptr, [this](QObject* parent) {
            auto* s = new qr::StillFrameSource(parent);
            source = s;
            return s;
        });
        return QTest::qWaitFor([&] { return !controller->loading(); }, 20000);
    }
    QString deviceUid() const { return session->state() ? session->state()->deviceUid : QString(); }
};

/// Waits for `future` under load; false when it did not end.
template <class T> bool waitFor(const QFuture<T>& future, int ms = 20000) {
    return QTest::qWaitFor([&] { return future.isFinished(); }, ms);
}

} // namespace tavlo::testing
