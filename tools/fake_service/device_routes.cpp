// The fake service's devices and pairing codes.
//
// Model: "devices" maps a device uid to {userUid, platform, deviceName,
// lastActiveAt} (the last two only when set); "pairings" maps a pairing
// code to {userUid, expiresAt (Unix seconds)}. A code is redeemed once.

#include "fake_service.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QUuid>

namespace tavlo::fake {

namespace {

// Answers both routes below that need a token. tokenOwner gives nothing for an absent token as
// well as for a revoked one, so the client sees the same 401 in either case.
Reply expired() {
    return Reply::error(401, QStringLiteral("セッションの有効期限が切れました"));
}

// Returns a copy, empty when the key is absent. A change to it reaches the model only once it is
// inserted again under the same key.
QJsonObject objectNamed(const Model& m, const QString& key) {
    return m.data().value(key).toObject();
}

/// Eight characters that cannot be mistaken for one another.
QString newPairingCode() {
    // Without I, O, 0 and 1 there are 32 characters left, so eight of them give 32^8, about 1.1
    // trillion codes.
    static const QString alphabet = QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
    QString code;
    for (int i = 0; i < 8; ++i)
        code.append(alphabet.at(int(QRandomGenerator::global()->bounded(alphabet.size()))));
    return code;
}

// An account that is not in the model has no provider, so it counts as not anonymous here.
bool isAnonymousAccount(const Model& m, const QString& userUid) {
    return objectNamed(m, QStringLiteral("accounts")).value(userUid).toObject().value(QStringLiteral("provider")).toString() ==
           QLatin1String("anonymous");
}

} // namespace

// The handlers only change the model in memory; FakeService::route saves it afterwards when its
// data differs.
void installDeviceRoutes(FakeService& service) {
    // Removes one of the account's devices and every token it holds.
    service.addRoute("POST", QStringLiteral("/api/devices/:deviceUid/revoke"), [](const Request& r, Model& m) {
        const std::optional<QJsonObject> owner = tokenOwner(r, m);
        if (!owner) return expired();
        // "/api/devices/d1/revoke" splits into "", "api", "devices", "d1" and "revoke", so field 3
        // is the uid.
        const QString deviceUid = r.path.section(QLatin1Char('/'), 3, 3);
        QJsonObject devices = objectNamed(m, QStringLiteral("devices"));
        const QString userUid = owner->value(QStringLiteral("userUid")).toString();
        // An unknown uid yields an empty owner, which differs from the caller's, so it gets the
        // same 404 as a device of another account.
        if (devices.value(deviceUid).toObject().value(QStringLiteral("userUid")).toString() != userUid)
            return Reply::error(404, QStringLiteral("no such device"));
        devices.remove(deviceUid);
        m.data().insert(QStringLiteral("devices"), devices);
        QJsonObject tokens = objectNamed(m, QStringLiteral("tokens"));
        // erase() already returns the following entry, so the iterator is advanced only when
        // nothing was removed. A caller revoking its own device loses the token it called with.
        for (auto it = tokens.begin(); it != tokens.end();) {
            if (it.value().toObject().value(QStringLiteral("deviceUid")).toString() == deviceUid)
                it = tokens.erase(it);
            else
                ++it;
        }
        m.data().insert(QStringLiteral("tokens"), tokens);
        return Reply::json(200, {});
    });
    // A pairing code of a signed-in account, valid for "ttlSec" (600 by default).
    service.addRoute("POST", QStringLiteral("/api/pairings"), [](const Request& r, Model& m) {
        const std::optional<QJsonObject> owner = tokenOwner(r, m);
        if (!owner) return expired();
        const QString userUid = owner->value(QStringLiteral("userUid")).toString();
        if (isAnonymousAccount(m, userUid)) return Reply::error(403, QStringLiteral("サインインが必要です"));
        // A missing or malformed body counts as an empty object and so gives 600. A negative
        // number is taken as it is and makes a code that has already expired.
        const qint64 ttl = r.jsonBody().value_or(QJsonObject()).value(QStringLiteral("ttlSec")).toInteger(600);
        QJsonObject pairings = objectNamed(m, QStringLiteral("pairings"));
        QString code = newPairingCode();
        // Inserting under a code in use would replace another pairing, so a new one is drawn until
        // it is free.
        while (pairings.contains(code))
            code = newPairingCode();
        pairings.insert(code, QJsonObject{{QStringLiteral("userUid"), userUid},
                                          {QStringLiteral("expiresAt"), QDateTime::currentSecsSinceEpoch() + ttl}});
        m.data().insert(QStringLiteral("pairings"), pairings);
        return Reply::json(200, {{QStringLiteral("code"), code}});
    });
    // Redeems a code: a new device of the code's account, with its token.
    service.addRoute("POST", QStringLiteral("/api/pairings/redeem"), [](const Request& r, Model& m) {
        // No token is asked for: holding the code is what entitles the new device to the account.
        const QJsonObject body = r.jsonBody().value_or(QJsonObject());
        const QString code = body.value(QStringLiteral("code")).toString();
        QJsonObject pairings = objectNamed(m, QStringLiteral("pairings"));
        const QJsonObject pairing = pairings.value(code).toObject();
        if (code.isEmpty() || pairing.isEmpty()) return Reply::error(404, QStringLiteral("コードが見つかりません"));
        // The code goes before its age is checked, so an expired one answers 410 the first time
        // and 404 after that.
        pairings.remove(code);
        m.data().insert(QStringLiteral("pairings"), pairings);
        // The last second still counts: with expiresAt 1000, redeeming at 1000 works and at 1001
        // fails.
        if (pairing.value(QStringLiteral("expiresAt")).toInteger() < QDateTime::currentSecsSinceEpoch())
            return Reply::error(410, QStringLiteral("コードの有効期限が切れました"));
        const QString userUid = pairing.value(QStringLiteral("userUid")).toString();
        const QString deviceUid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QJsonObject devices = objectNamed(m, QStringLiteral("devices"));
        devices.insert(deviceUid, QJsonObject{{QStringLiteral("userUid"), userUid},
                                              {QStringLiteral("platform"), body.value(QStringLiteral("platform")).toString()}});
        m.data().insert(QStringLiteral("devices"), devices);
        return Reply::json(200, {{QStringLiteral("userUid"), userUid},
                                 {QStringLiteral("deviceUid"), deviceUid},
                                 {QStringLiteral("token"), issueToken(m, userUid, deviceUid)}});
    });
}

} // namespace tavlo::fake
