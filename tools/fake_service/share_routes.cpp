// The fake service's teacher shares: what a share is, and its manifest.
//
// Model, under the top-level key "shares": token -> {revoked (bool),
// passphrase (text, the share's passphrase; absent for none), manifest
// (object)}. The manifest asks for "X-Passphrase-Hash", the SHA-256 of the
// passphrase in lower-case hex, when the share has a passphrase.

#include "fake_service.h"

#include <QCryptographicHash>

namespace tavlo::fake {

namespace {

std::optional<QJsonObject> shareOf(const Request& r, const Model& m) {
    const QStringList parts = r.path.split(QLatin1Char('/'));
    // "", "api", "shares", token[, "manifest"]
    if (parts.size() < 4) return std::nullopt;
    const QJsonValue share = m.data().value(QStringLiteral("shares")).toObject().value(parts.at(3));
    if (!share.isObject()) return std::nullopt;
    return share.toObject();
}

QString passphraseOf(const QJsonObject& share) {
    return share.value(QStringLiteral("passphrase")).toString();
}

} // namespace

void installShareRoutes(FakeService& service) {
    service.addRoute("GET", QStringLiteral("/api/shares/:token"), [](const Request& r, Model& m) {
        const auto share = shareOf(r, m);
        if (!share) return Reply::error(404, QStringLiteral("not found"));
        return Reply::json(200, {{QStringLiteral("revoked"), share->value(QStringLiteral("revoked")).toBool()},
                                 {QStringLiteral("hasPassphrase"), !passphraseOf(*share).isEmpty()}});
    });
    service.addRoute("GET", QStringLiteral("/api/shares/:token/manifest"), [](const Request& r, Model& m) {
        const auto share = shareOf(r, m);
        if (!share || share->value(QStringLiteral("revoked")).toBool()) return Reply::error(404, QStringLiteral("not found"));
        const QString passphrase = passphraseOf(*share);
        if (!passphrase.isEmpty()) {
            const QString given = r.headers.value(QStringLiteral("x-passphrase-hash"));
            const QString expected =
                QString::fromLatin1(QCryptographicHash::hash(passphrase.toUtf8(), QCryptographicHash::Sha256).toHex());
            if (given.isEmpty()) return Reply::error(401, QStringLiteral("passphrase required"));
            if (given != expected) return Reply::error(403, QStringLiteral("wrong passphrase"));
        }
        return Reply::json(200, share->value(QStringLiteral("manifest")).toObject());
    });
}

} // namespace tavlo::fake
