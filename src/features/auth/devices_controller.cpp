/*
 * Loads the account's devices into a list model, revokes one after a question, asks the service
 * for a pairing code to show, and redeems a scanned one, which makes the session it brings the
 * current one. Each request takes a fresh client, held by the reply handler together with a
 * promise that ends the caller's future. The shown_ flag decides whether a reply may still change
 * the page, and busy flags keep a second pairing or redeem from starting. A scan runs from
 * openScanner through scanned to redeem, then adopts and refreshes the session, and ends at the
 * library or a reloaded list.
 */
#include "devices_controller.h"

#include "core/network/tavlo_api.h"
#include "core/network/tavlo_api_client.h"
#include "core/network/when_finished.h"
#include "core/routing/router.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPromise>

#include <memory>

namespace tavlo::auth {

using network::TavloApiClient;
using network::TavloResponse;

namespace {

// No value means missing or not text. An empty text is a value, so a caller that needs a filled
// one checks that itself.
std::optional<QString> textAt(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

QString platformTitle(const QString& platform) {
    if (platform == QLatin1String("ios")) return QStringLiteral("iPhone / iPad");
    if (platform == QLatin1String("android")) return QStringLiteral("Android");
    if (platform == QLatin1String("windows")) return QStringLiteral("Windows PC");
    if (platform == QLatin1String("macos")) return QStringLiteral("Mac");
    return QStringLiteral("デバイス");
}

QString platformIcon(const QString& platform) {
    if (platform == QLatin1String("ios") || platform == QLatin1String("macos")) return QStringLiteral("smartphone");
    if (platform == QLatin1String("android")) return QStringLiteral("phone_android");
    if (platform == QLatin1String("windows")) return QStringLiteral("desktop_windows");
    return QStringLiteral("devices");
}

/// A client for one call, dropped once its reply has been handled.
std::shared_ptr<TavloApiClient> shared(std::unique_ptr<TavloApiClient> client) {
    // The handler's copy of the pointer keeps the client alive until the reply is handled. Its
    // last reference can fall while a call from the client is still on the stack, so the deletion
    // is left to the event loop.
    return {client.release(), [](TavloApiClient* c) { c->deleteLater(); }};
}

std::shared_ptr<QPromise<void>> startedPromise() {
    // QPromise can't be copied, so it is shared for the handlers that capture it. Each path of a
    // handler has to call finish: a promise destroyed before that cancels its future.
    auto p = std::make_shared<QPromise<void>>();
    p->start();
    return p;
}

TavloResponse responseOf(const QFuture<TavloResponse>& f) {
    // Reading the result of a future that ended without one is not allowed, so such a call counts
    // as a failed response.
    return f.resultCount() ? f.result() : TavloResponse::failed();
}

} // namespace

std::optional<DeviceRow> deviceRowOf(const QJsonValue& entry, const QString& ownDeviceUid) {
    if (!entry.isObject()) return std::nullopt;
    const QJsonObject o = entry.toObject();
    DeviceRow row;
    row.deviceUid = textAt(o, "deviceUid").value_or(QString());
    row.platform = textAt(o, "platform").value_or(QStringLiteral("unknown"));
    // A name of blanks counts as none: "  " on platform "windows" gives the title "Windows PC".
    const QString name = textAt(o, "deviceName").value_or(QString()).trimmed();
    row.title = name.isEmpty() ? platformTitle(row.platform) : name;
    row.icon = platformIcon(row.platform);
    row.subtitle = QStringLiteral("最終利用: ") + textAt(o, "lastActiveAt").value_or(QStringLiteral("-"));
    // Without a session ownDeviceUid is empty, and so is the id of an entry that lacks one; the
    // first test keeps those two from matching as this device.
    row.thisDevice = !row.deviceUid.isEmpty() && row.deviceUid == ownDeviceUid;
    // The id goes into the revoke path: only a plain token does.
    row.revocable = !row.thisDevice && network::isPlainToken(row.deviceUid);
    return row;
}

// Takes the prefix off when the text has it, else treats the whole text as the code. Blanks around
// the code and its case don't matter: the prefix followed by "ab12 " gives "AB12", and so does
// "ab12" alone.
QString pairingCodeOf(const QString& scanned) {
    const QString prefix = QString::fromLatin1(DevicesController::pairingPrefix);
    const QString rest = scanned.startsWith(prefix, Qt::CaseSensitive) ? scanned.mid(prefix.size()) : scanned;
    return rest.trimmed().toUpper();
}

QVariant DeviceListModel::data(const QModelIndex& index, int role) const {
    // Refuses an index of another model, outside the rows or with a parent, so the row read below
    // is in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const DeviceRow& r = rows_.at(index.row());
    switch (role) {
    case DeviceUidRole:
        return r.deviceUid;
    case PlatformRole:
        return r.platform;
    case Qt::DisplayRole:
    case TitleRole:
        return r.title;
    case SubtitleRole:
        return r.subtitle;
    case IconRole:
        return r.icon;
    case ThisDeviceRole:
        return r.thisDevice;
    case RevocableRole:
        return r.revocable;
    default:
        return {};
    }
}

QHash<int, QByteArray> DeviceListModel::roleNames() const {
    return {{DeviceUidRole, "deviceUid"}, {PlatformRole, "platform"},     {TitleRole, "title"},        {SubtitleRole, "subtitle"},
            {IconRole, "icon"},           {ThisDeviceRole, "thisDevice"}, {RevocableRole, "revocable"}};
}

void DeviceListModel::setRows(const QList<DeviceRow>& rows) {
    // A reset makes views build their rows anew and lose their current item, so a reload that
    // brought the same list leaves them alone.
    if (rows == rows_) return;
    beginResetModel();
    rows_ = rows;
    endResetModel();
}

DevicesController::DevicesController(AuthSessionNotifier* session, Router* router, qr::ScannerSession::SourceFactory sources,
                                     QObject* parent)
    : QObject(parent), session_(session), router_(router), scanner_(std::move(sources)) {
    if (session) connect(session, &AuthSessionNotifier::stateChanged, this, &DevicesController::stateChanged);
    connect(&scanner_, &qr::ScannerSession::detected, this, &DevicesController::scanned);
    refreshed();
}

QString DevicesController::pairingText() const {
    // The same prefix that pairingCodeOf takes off, so a device that scans this text gets the bare
    // code back.
    return pairingCode_.isEmpty() ? QString() : QString::fromLatin1(pairingPrefix) + pairingCode_;
}

void DevicesController::setShown(bool shown) {
    if (shown_ == shown) return;
    shown_ = shown;
    emit shownChanged();
}

void DevicesController::setLoading(bool loading) {
    if (loading_ == loading) return;
    loading_ = loading;
    emit stateChanged();
}

void DevicesController::setPairingCode(const QString& code) {
    if (pairingCode_ == code) return;
    pairingCode_ = code;
    emit pairingChanged();
}

QFuture<void> DevicesController::refreshed() {
    AuthRepository* repository = session_ ? session_->repository() : nullptr;
    // Without a session there is no account to ask: the rows of an earlier one are taken off and
    // no request is sent.
    if (!repository || !repository->session()) {
        devices_.setRows({});
        setLoading(false);
        return QtFuture::makeReadyFuture();
    }
    setLoading(true);
    auto p = startedPromise();
    auto client = shared(repository->apiWithToken());
    whenFinished(this, client->getJson(network::serviceUrl(QStringLiteral("/api/auth/me"))),
                 [this, p, client](QFuture<TavloResponse> f) {
                     const TavloResponse r = responseOf(f);
                     if (!shown_) {
                         p->finish();
                         return;
                     }
                     if (!r.isSuccess()) {
                         errorText_ = QStringLiteral("サーバーから情報を取得できませんでした (%1)").arg(r.statusCode);
                         // The flag is set directly, not by setLoading, which signals nothing when
                         // the flag is already false. After two overlapping loads that would leave
                         // the second one's error text unannounced. The rows of the last good load
                         // stay.
                         loading_ = false;
                         emit stateChanged();
                         p->finish();
                         return;
                     }
                     const std::optional<QJsonObject> json = r.asJsonMap();
                     // A success whose body is no JSON object, or has no "devices" array, counts
                     // as an empty list and clears the rows.
                     const QJsonArray entries = json ? json->value(QStringLiteral("devices")).toArray() : QJsonArray();
                     // Read when the reply arrives, not when the request went out, since the
                     // session may have been replaced in between and the own device is marked by
                     // it.
                     const auto current = session_ && session_->repository() ? session_->repository()->session() : std::nullopt;
                     const QString own = current ? current->deviceUid : QString();
                     QList<DeviceRow> rows;
                     for (const QJsonValue& entry : entries)
                         if (const std::optional<DeviceRow> row = deviceRowOf(entry, own)) rows.append(*row);
                     devices_.setRows(rows);
                     loading_ = false;
                     errorText_.clear();
                     emit stateChanged();
                     p->finish();
                 });
    return p->future();
}

// Only puts the question; answerRevoke sends the request. The id must belong to a revocable row of
// the present list, which rules out this device and ids that can't go into a path.
void DevicesController::askRevoke(const QString& deviceUid) {
    const auto& rows = devices_.rows();
    const bool known = std::any_of(rows.begin(), rows.end(),
                                   [&deviceUid](const DeviceRow& r) { return r.revocable && r.deviceUid == deviceUid; });
    if (!known || revokeAsked_ == deviceUid) return;
    revokeAsked_ = deviceUid;
    emit revokeAskedChanged();
}

void DevicesController::answerRevoke(bool yes) {
    // Copied before the question is cleared, as the id is still needed for the request. A second
    // answer then finds no question and sends nothing.
    const QString deviceUid = revokeAsked_;
    if (deviceUid.isEmpty()) return;
    revokeAsked_.clear();
    emit revokeAskedChanged();
    const std::optional<QString> url = network::TavloApi::deviceRevoke(deviceUid);
    AuthRepository* repository = session_ ? session_->repository() : nullptr;
    if (!yes || !url || !repository) return;
    auto p = startedPromise();
    // Ends only after the list has been reloaded on success, or right after a failed reply. An
    // answer that sends nothing leaves the earlier future in place.
    revoke_ = p->future();
    auto client = shared(repository->apiWithToken());
    whenFinished(this, client->postJson(*url), [this, p, client](QFuture<TavloResponse> f) {
        if (!responseOf(f).isSuccess()) {
            p->finish(); // a failed revoke shows nothing
            return;
        }
        whenFinished(this, refreshed(), [p](QFuture<void>) { p->finish(); });
    });
}

QFuture<void> DevicesController::pairingShown() {
    AuthRepository* repository = session_ ? session_->repository() : nullptr;
    // One request at a time: a second press while it runs asks for nothing.
    if (!repository || pairingBusy_) return QtFuture::makeReadyFuture();
    pairingBusy_ = true;
    emit busyChanged();
    auto p = startedPromise();
    auto client = shared(repository->apiWithToken());
    whenFinished(this,
                 client->postJson(network::serviceUrl(QStringLiteral("/api/pairings")),
                                  QJsonObject{{QStringLiteral("ttlSec"), pairingTtlSeconds}}),
                 [this, p, client](QFuture<TavloResponse> f) {
                     const TavloResponse r = responseOf(f);
                     // Freed before shown_ is looked at, so a page left during the request doesn't
                     // keep the button blocked.
                     pairingBusy_ = false;
                     emit busyChanged();
                     if (shown_) {
                         if (!r.isSuccess()) {
                             emit snackbar(QStringLiteral("QR 発行に失敗しました (%1)").arg(r.statusCode), 0);
                         } else {
                             const std::optional<QJsonObject> json = r.asJsonMap();
                             const QString code = json ? textAt(*json, "code").value_or(QString()) : QString();
                             // A success without a usable code changes nothing: a code shown
                             // before stays.
                             if (!code.isEmpty()) setPairingCode(code);
                         }
                     }
                     p->finish();
                 });
    return p->future();
}

void DevicesController::closePairing() {
    // An empty code makes pairingText empty as well, instead of the bare prefix.
    setPairingCode({});
}

void DevicesController::join() {
    // Remembered for the end of redeem, which then goes to the library instead of reloading the
    // device list.
    joining_ = true;
    openScanner();
}

void DevicesController::openScanner() {
    // While a code is redeemed, no second one is read.
    if (scanning_ || redeeming_) return;
    // Set before the scanner starts, because scanned() drops any text that comes while the flag is
    // false.
    scanning_ = true;
    emit scanningChanged();
    scanner_.start();
}

void DevicesController::closeScanner() {
    if (!scanning_) return;
    scanner_.stop();
    scanning_ = false;
    emit scanningChanged();
}

void DevicesController::scanned(const QString& text) {
    // A longer text is not a pairing code: keep looking.
    if (!scanning_ || text.isEmpty() || text.size() > maxScannedLength) return;
    // Closed first, so the same code seen again in a later picture is dropped by the check above
    // and is not redeemed twice.
    closeScanner();
    redeem(text);
}

QFuture<void> DevicesController::redeem(const QString& text) {
    AuthRepository* repository = session_ ? session_->repository() : nullptr;
    // A code is redeemed once: a second one waits until the first has ended.
    if (!repository || redeeming_) return QtFuture::makeReadyFuture();
    redeeming_ = true;
    emit busyChanged();
    auto p = startedPromise();
    // Kept as a member because the busy flag is released from this future, whichever path of the
    // handlers below finishes it.
    redeem_ = p->future();
    // Whatever the answer, the next code may be read once this one ended.
    whenFinished(this, redeem_, [this](QFuture<void>) {
        redeeming_ = false;
        emit busyChanged();
    });
    // Without a token: the code alone stands for the account.
    auto client = shared(std::make_unique<TavloApiClient>([] { return std::optional<QString>(); }));
    const QJsonObject body{{QStringLiteral("code"), pairingCodeOf(text)},
                           {QStringLiteral("platform"), QString::fromLatin1(network::platformName)}};
    whenFinished(this, client->postJson(network::serviceUrl(QStringLiteral("/api/pairings/redeem")), body),
                 [this, p, client, repository = QPointer<AuthRepository>(repository)](QFuture<TavloResponse> f) {
                     const TavloResponse r = responseOf(f);
                     // A reply that comes after the page was left is dropped before anything is
                     // adopted, so the current session stays. The repository is held by a QPointer
                     // since it may be destroyed while the request runs.
                     if (!shown_ || !repository) {
                         p->finish();
                         return;
                     }
                     if (!r.isSuccess()) {
                         emit snackbar(QStringLiteral("コード認証に失敗しました (%1)").arg(r.statusCode), 0);
                         p->finish();
                         return;
                     }
                     const std::optional<QJsonObject> json = r.asJsonMap();
                     const auto userUid = json ? textAt(*json, "userUid") : std::nullopt;
                     const auto deviceUid = json ? textAt(*json, "deviceUid") : std::nullopt;
                     const auto token = json ? textAt(*json, "token") : std::nullopt;
                     // Ids go into paths and the token into a header: only plain ones.
                     if (!userUid || !deviceUid || !token || !network::isPlainToken(*userUid) ||
                         !network::isPlainToken(*deviceUid) || !isAcceptableToken(*token)) {
                         p->finish();
                         return;
                     }
                     // The reply is read for ids and token only, so the e-mail starts as none and
                     // is left to refreshMe. Any provider other than "anonymous" counts as signed
                     // in, so "paired" does at once.
                     const AuthSession s{*userUid, *deviceUid, *token, std::nullopt, QStringLiteral("paired"), false};
                     whenFinished(this, repository->adoptSession(s), [this, p](QFuture<void>) {
                         if (!session_) {
                             p->finish();
                             return;
                         }
                         // The session was adopted in the repository directly, which the notifier
                         // doesn't notice. Refreshing through the notifier makes it take the new
                         // session over, so its watchers and the check below see the account.
                         whenFinished(this, session_->refreshMe(), [this, p](QFuture<void>) {
                             if (shown_) {
                                 emit snackbar(QStringLiteral("この端末をオーナーアカウントに紐付けました"), pairedSnackMs);
                                 // Joined from the sign-in page: on to the library.
                                 if (joining_ && router_ && signedIn())
                                     router_->go(QStringLiteral("/library"));
                                 else
                                     refreshed();
                             }
                             // The list reload above is not waited for: the redeem counts as
                             // ended, and the scanner may open again, while the list is still
                             // loading.
                             p->finish();
                         });
                     });
                 });
    return p->future();
}

void DevicesController::release() {
    // Cleared first, so replies that arrive between here and the deletion leave the page and the
    // session alone. The object goes only when control is back in the event loop, so a caller that
    // is one of its own signal handlers can still return through it.
    setShown(false);
    closeScanner();
    deleteLater();
}

void DevicesController::openSignIn() {
    // Pushed, not gone to, so that leaving the sign-in page can come back here.
    if (router_) router_->push(QStringLiteral("/sign-in"));
}

void DevicesController::leave() {
    if (!router_) return;
    // With no page beneath this one, as when it was opened directly, there is nothing to go back
    // to, so the library is opened instead.
    if (router_->canPop())
        router_->pop();
    else
        router_->go(QStringLiteral("/library"));
}

} // namespace tavlo::auth
