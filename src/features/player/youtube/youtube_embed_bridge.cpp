/*
 * Turns player commands into script calls on an embedded web page, and the page's messages into
 * controller updates. A command is emitted as a numbered script request whose future finishes when
 * the view reports that number back. An incoming call must pass the checks on view, address and
 * shape before it can change the ready state, the error text or the tick base. Between ticks a
 * timer extrapolates the position, held back by the pause and seek state that the commands leave
 * behind. Leaving is final: after it, commands return finished futures and page calls are dropped.
 */
#include "youtube_embed_bridge.h"

#include "core/config/service_config.h"
#include "core/db/app_database.h"
#include "features/player/controller/player_controller.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QQmlEngine>
#include <cmath>

namespace tavlo::player::youtube {

namespace {

const QString noEmbedText = QStringLiteral("この動画は埋め込み再生できません (コード %1)");
const QString loadErrorText = QStringLiteral("プレーヤーを読み込めませんでした。インターネット接続を確認してください");
// Limits the clock time since the last tick, not the distance: at rate 2.0 the position may run
// 2000 ms past that tick.
constexpr qint64 maxExtrapolationMs = 1000;
// A tick this close to the target counts as the seek having landed: for 60000, that is 59000 to
// 61000.
constexpr qint64 seekSettleMs = 1000;
// After this long a tick at any position is accepted, so a seek that lands elsewhere cannot hold
// interpolation off for good.
constexpr qint64 seekGiveUpMs = 3000;

// Tests the stored type rather than convertibility, because QVariant would also turn the string
// "5" or a boolean into a number.
bool isNumber(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

/// The number under `key`: `fallback` when absent, none when of another type or out of range.
std::optional<double> secondsAt(const QVariantMap& m, const QString& key, double fallback) {
    const auto it = m.constFind(key);
    if (it == m.constEnd()) return fallback;
    if (!isNumber(*it)) return std::nullopt;
    const double v = it->toDouble();
    // NaN compares false with both bounds, so it needs the finite test. Both ends are allowed: 0
    // and 172800 pass.
    if (!std::isfinite(v) || v < 0 || v > YoutubeEmbedBridge::maxSeconds) return std::nullopt;
    return v;
}

// Follows secondsAt: the fallback stands in only for a missing key, while a present value of
// another type, such as 1, gives none and makes the caller drop the message.
std::optional<bool> boolAt(const QVariantMap& m, const QString& key, bool fallback) {
    const auto it = m.constFind(key);
    if (it == m.constEnd()) return fallback;
    if (it->typeId() != QMetaType::Bool) return std::nullopt;
    return it->toBool();
}

// Renders whatever the page sent as its error code, since the text goes to both the log and the
// user; a missing code and a null one read the same.
QString codeText(const QVariantMap& m) {
    const auto it = m.constFind(QStringLiteral("code"));
    if (it == m.constEnd() || it->isNull()) return QStringLiteral("null");
    if (isNumber(*it)) {
        const double v = it->toDouble();
        // Whole numbers lose their fraction, so 150.0 prints as "150". The 1e15 bound keeps the
        // cast within the integers a double holds exactly.
        if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) return QString::number(qint64(v));
        return QString::number(v, 'g', QLocale::FloatingPointShortest);
    }
    if (it->typeId() == QMetaType::QString) return it->toString();
    if (it->typeId() == QMetaType::Bool) return it->toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Structured codes are shown as compact JSON, because QVariant's own toString gives nothing
    // for a map.
    const QJsonValue json = QJsonValue::fromVariant(*it);
    if (json.isObject()) return QString::fromUtf8(QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact));
    if (json.isArray()) return QString::fromUtf8(QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact));
    return it->toString();
}

QString jsString(const QString& text) {
    // A JSON string is a valid script string literal.
    QString json = QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
    // Drops the array brackets that were needed only to get a JSON document: ["/x"] has 6
    // characters, and the 4 from index 1 are "/x" with its quotes.
    return json.mid(1, json.size() - 2);
}

// An already finished future, for commands that have no page to run on.
QFuture<void> done() {
    QPromise<void> p;
    p.start();
    p.finish();
    return p.future();
}

} // namespace

QString decimalText(double value) {
    QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
    // Infinity and NaN print without a point too; the finite test keeps them from becoming
    // "inf.0".
    if (!text.contains(QLatin1Char('.')) && std::isfinite(value)) text += QStringLiteral(".0");
    return text;
}

// 12.3456 s gives 12346 ms. llround has no defined result beyond the range of its type, so callers
// must pass bounded values, as secondsAt ensures for page numbers.
qint64 secondsToMs(double seconds) {
    return qint64(std::llround(seconds * 1000.0));
}

// ownClock_ is declared before clock_, so it is already built when clock_ takes its address. That
// order must stay.
YoutubeEmbedBridge::YoutubeEmbedBridge(QObject* parent, BridgeClock* clock)
    : YoutubeBridge(parent), ownClock_(clock ? nullptr : std::make_unique<EventLoopClock>()),
      clock_(clock ? clock : ownClock_.get()), serviceBase_(config::serviceBaseUrl()), endpoint_(new YoutubePageEndpoint(this)) {
    // The endpoint has no parent and belongs to the unique_ptr alone; explicit C++ ownership keeps
    // the QML engine from deleting it as well.
    QQmlEngine::setObjectOwnership(endpoint_.get(), QQmlEngine::CppOwnership);
}

void YoutubePageEndpoint::receive(const QString& name, const QVariantList& args) {
    bridge_->handlePageCall(name, args);
}

// The timers capture this, and a clock passed in may outlive the bridge, so they are cancelled
// first. Pending scripts are finished so that nobody waits on them for ever.
YoutubeEmbedBridge::~YoutubeEmbedBridge() {
    cancelReadyWatchdog();
    stopInterpolation();
    completeAllScripts();
    if (controller_) controller_->detachYoutubeBridge(this);
}

PlayerController* YoutubeEmbedBridge::controller() const {
    return controller_.data();
}

void YoutubeEmbedBridge::setController(PlayerController* controller) {
    if (controller_ == controller) return;
    // The old controller lets go before the pointer changes. One that was destroyed earlier reads
    // as null through QPointer and is skipped.
    if (controller_) controller_->detachYoutubeBridge(this);
    controller_ = controller;
    emit controllerChanged();
}

// The error, ready flag and duration belong to the old video and are cleared before any signal, so
// handlers that read face() already see NoId or Loading.
void YoutubeEmbedBridge::setYoutubeId(const QString& id) {
    if (youtubeId_ == id) return;
    youtubeId_ = id;
    errorText_.clear();
    ready_ = false;
    durationMs_ = 0;
    stopInterpolation();
    emit youtubeIdChanged();
    emit pageUrlChanged();
    emit faceChanged();
    if (id.isEmpty() || left_) {
        cancelReadyWatchdog();
        return;
    }
    // An existing web view is kept and told to load the new address. The watchdog is armed even
    // without one; if it fires then, it only arms itself again.
    if (webView_) emit reloadRequested(pageUrl());
    armReadyWatchdog();
}

void YoutubeEmbedBridge::setServiceBaseUrl(const QUrl& url) {
    // A refused address leaves the old base in place and emits nothing.
    if (serviceBase_ == url || !config::isAcceptableAddress(url)) return;
    serviceBase_ = url;
    emit pageUrlChanged();
}

QUrl YoutubeEmbedBridge::pageUrl() const {
    // An empty QUrl is invalid, which is what showsServicePage and navigationFor test for.
    if (youtubeId_.isEmpty()) return {};
    return config::youtubePlayerPageUrl(serviceBase_, youtubeId_);
}

// The order of the tests is the priority: a missing id hides an old error, and an error hides
// ready_, which stays true when playback fails after a ready message.
YoutubeEmbedBridge::Face YoutubeEmbedBridge::face() const {
    if (youtubeId_.isEmpty()) return Face::NoId;
    if (!errorText_.isEmpty()) return Face::Error;
    return ready_ ? Face::Ready : Face::Loading;
}

bool YoutubeEmbedBridge::wantsWebView() const {
    const Face f = face();
    return !left_ && (f == Face::Loading || f == Face::Ready);
}

QString YoutubeEmbedBridge::storagePath() {
    return db::AppDatabase::applicationSupportDir() + QStringLiteral("/webview2_yt");
}

// Zero is accepted and turns interpolation off, since scheduleInterpolation then sets no timer. A
// new interval applies from the next scheduling, not to a timer already running.
void YoutubeEmbedBridge::setInterpolationMs(int ms) {
    if (ms < 0 || interpolationMs_ == ms) return;
    interpolationMs_ = ms;
    emit interpolationMsChanged();
}

// Joins the web-channel client and an entry script that does nothing unless the document is the
// top frame at the expected origin and path. Early calls are queued and sent in their original
// order once the channel is up.
QString YoutubeEmbedBridge::pageScript() const {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString channel;
    if (file.open(QIODevice::ReadOnly)) channel = QString::fromUtf8(file.readAll());
    // The id only fills the address; the origin and path are read from the result and the query is
    // dropped.
    const QUrl page = config::youtubePlayerPageUrl(serviceBase_, QStringLiteral("x"));
    const QString origin =
        page.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
    // Installed into the main frame only. The page may post its messages in
    // any form a host offers for a handler named tavloYt with one object:
    // tavloYt(obj), tavloYt.postMessage(obj or its JSON text),
    // window.chrome.webview.postMessage(obj) and
    // tavloHost.callHandler("tavloYt", obj). Calls made before the channel
    // is up wait for it.
    const QString entry = QStringLiteral(R"JS(
(function () {
    if (window.top !== window || location.origin !== %1 || location.pathname !== %2) return;
    var queue = [];
    var endpoint = null;
    function send(name, args) { endpoint.receive(name, args); }
    function call(name, args) { if (endpoint) send(name, args); else queue.push([name, args]); }
    function post(message) {
        if (typeof message === 'string') {
            try { message = JSON.parse(message); } catch (e) { return; }
        }
        call('tavloYt', [message]);
    }
    window.tavloHost = Object.freeze({
        callHandler: function (name) { call(name, Array.prototype.slice.call(arguments, 1)); }
    });
    var handler = function (message) { post(message); };
    handler.postMessage = post;
    window.tavloYt = Object.freeze(handler);
    try {
        if (!window.chrome) window.chrome = {};
        if (!window.chrome.webview)
            Object.defineProperty(window.chrome, 'webview', {value: Object.freeze({postMessage: post})});
    } catch (e) {}
    function connect() {
        if (typeof qt === 'undefined' || !qt.webChannelTransport) { setTimeout(connect, 10); return; }
        new QWebChannel(qt.webChannelTransport, function (channel) {
            endpoint = channel.objects.tavloYtEndpoint;
            var waiting = queue; queue = [];
            waiting.forEach(function (c) { send(c[0], c[1]); });
        });
    }
    connect();
})();
)JS")
                              .arg(jsString(origin), jsString(page.path()));
    // The client goes first because the entry script may construct a QWebChannel as soon as it
    // runs.
    return channel + entry;
}

// --- commands ------------------------------------------------------------------------

QFuture<void> YoutubeEmbedBridge::js(const QString& source) {
    // With no view to answer, a pending promise would stay open, so the caller gets a finished
    // one.
    if (!webView_ || left_) return done();
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const int id = ++nextRequest_;
    // Stored before the signal goes out, because a directly connected view may call scriptFinished
    // while the emit is still running.
    pendingScripts_.insert(id, promise);
    QFuture<void> future = promise->future();
    emit scriptRequested(source, id);
    return future;
}

void YoutubeEmbedBridge::scriptFinished(int requestId) {
    // take() gives a null pointer for an unknown number, so a repeated report, or one that comes
    // after completeAllScripts, has no effect.
    if (auto promise = pendingScripts_.take(requestId)) promise->finish();
}

void YoutubeEmbedBridge::completeAllScripts() {
    // The table is emptied before any promise finishes, so a continuation that issues another
    // command cannot change the container being walked.
    const auto pending = std::exchange(pendingScripts_, {});
    for (const auto& p : pending)
        p->finish();
}

// Position 12345 becomes tavloSeek(12.345). The target and issue time are kept so that ticks still
// reporting the old position do not restart interpolation from there.
QFuture<void> YoutubeEmbedBridge::seek(qint64 positionMs) {
    stopInterpolation();
    seekTargetMs_ = positionMs;
    seekIssuedAtMs_ = clock_->nowMs();
    return js(QStringLiteral("tavloSeek(") + decimalText(double(positionMs) / 1000.0) + QLatin1Char(')'));
}

// Only lifts the hold set by pause(); interpolation itself starts with the next playing tick.
QFuture<void> YoutubeEmbedBridge::play() {
    pausedByCommand_ = false;
    return js(QStringLiteral("tavloPlay()"));
}

QFuture<void> YoutubeEmbedBridge::pause() {
    stopInterpolation();
    // A tick sent before the page handled the pause may still say playing. The flag keeps it from
    // restarting interpolation until the page reports a stop or play() is called.
    pausedByCommand_ = true;
    return js(QStringLiteral("tavloPause()"));
}

QFuture<void> YoutubeEmbedBridge::setRate(double rate) {
    // Zero, negative and non-finite rates leave the last usable one in place for interpolation.
    if (std::isfinite(rate) && rate > 0) rate_ = rate;
    return js(QStringLiteral("tavloRate(") + decimalText(rate) + QLatin1Char(')'));
}

QFuture<void> YoutubeEmbedBridge::setVolume(double volume) {
    // The page gets a whole number: 49.5 is sent as 50.
    return js(QStringLiteral("tavloVolume(") + QString::number(std::llround(volume)) + QLatin1Char(')'));
}

// --- the web view ----------------------------------------------------------------------

void YoutubeEmbedBridge::webViewCreated() {
    if (left_) return;
    webView_ = true;
    // Restarts the wait, so the full 12 s count from the moment the view exists.
    armReadyWatchdog();
}

// The view can no longer report on its scripts, so they are finished here. Clearing the address
// makes showsServicePage refuse calls until a new one is set.
void YoutubeEmbedBridge::webViewGone() {
    webView_ = false;
    currentUrl_.clear();
    stopInterpolation();
    completeAllScripts();
}

void YoutubeEmbedBridge::setCurrentUrl(const QUrl& url) {
    currentUrl_ = url;
}

// The query is left out, so a page for another id can pass; handleMessage sorts those out by their
// vid. port(-1) makes two addresses without an explicit port equal.
bool YoutubeEmbedBridge::showsServicePage() const {
    const QUrl page = pageUrl();
    if (!page.isValid() || !currentUrl_.isValid()) return false;
    return currentUrl_.scheme() == page.scheme() && currentUrl_.host() == page.host() && currentUrl_.port(-1) == page.port(-1) &&
           currentUrl_.path() == page.path();
}

YoutubeEmbedBridge::Navigation YoutubeEmbedBridge::navigationFor(const QUrl& url, bool mainFrame, bool userAction) const {
    if (!mainFrame) return Navigation::Allow; // the video site's player inside the page
    const QUrl page = pageUrl();
    // Unlike in showsServicePage the query counts, so the same path with another query is not the
    // page itself. The fragment is not compared.
    if (page.isValid() && url.scheme() == page.scheme() && url.host() == page.host() && url.port(-1) == page.port(-1) &&
        url.path() == page.path() && url.query() == page.query())
        return Navigation::Allow;
    const QString scheme = url.scheme().toLower();
    if (userAction && (scheme == QLatin1String("https") || scheme == QLatin1String("http"))) return Navigation::OpenExternally;
    return Navigation::Drop;
}

void YoutubeEmbedBridge::loadFailed(bool mainFrame, int errorCode, const QString& errorType, const QString& description) {
    qInfo().noquote() << QStringLiteral("[YtEmbed] loadError main=%1 type=%2 desc=%3")
                             .arg(mainFrame ? QStringLiteral("true") : QStringLiteral("false"), errorType, description);
    if (left_ || !mainFrame || youtubeId_.isEmpty()) return;
    // Cancelled loads (net error -3) and aborted connections (-103).
    if (errorCode == -3 || errorCode == -103) return;
    // A reload can cancel the load before it, which must not bring up the error face. The
    // description is checked as well, in any letter case, for cancellations that carry another
    // code.
    const QString upper = description.toUpper();
    if (upper.contains(QLatin1String("ABORT")) || upper.contains(QLatin1String("STOPPED"))) return;
    setErrorText(loadErrorText);
}

// ready_ and the watchdog are left alone: face() puts the error first, and the watchdog stops by
// itself when it finds an error. Only a new id clears the text.
void YoutubeEmbedBridge::setErrorText(const QString& text) {
    if (errorText_ == text) return;
    errorText_ = text;
    stopInterpolation();
    emit faceChanged();
}

void YoutubeEmbedBridge::leave() {
    if (left_) return;
    // Must come before left_ is set, since js() sends nothing afterwards. Its future is finished
    // by completeAllScripts below.
    pause(); // without waiting
    left_ = true;
    cancelReadyWatchdog();
    stopInterpolation();
    completeAllScripts();
    if (controller_) controller_->detachYoutubeBridge(this);
    emit faceChanged();
}

// --- the ready watchdog ----------------------------------------------------------------

void YoutubeEmbedBridge::armReadyWatchdog() {
    cancelReadyWatchdog();
    watchdog_ = clock_->schedule(readyWatchdogMs, [this] {
        // The handle is spent once the timer fires. It is cleared before the handler runs, because
        // the handler may store a new one.
        watchdog_ = 0;
        onReadyWatchdog();
    });
}

void YoutubeEmbedBridge::cancelReadyWatchdog() {
    if (watchdog_) clock_->cancel(watchdog_);
    watchdog_ = 0;
}

// Reloads and arms itself again, every 12 s without a limit on tries, until the page is ready, an
// error is set, the id is cleared or the view leaves.
void YoutubeEmbedBridge::onReadyWatchdog() {
    if (left_ || ready_ || !errorText_.isEmpty() || youtubeId_.isEmpty()) return;
    qInfo().noquote() << QStringLiteral("[YtEmbed] ready timeout → reload id=") + youtubeId_;
    if (webView_) emit reloadRequested(pageUrl());
    armReadyWatchdog();
}

// --- messages from the page ----------------------------------------------------------------

void YoutubeEmbedBridge::handlePageCall(const QString& name, const QVariantList& args) {
    if (name != QLatin1String("tavloYt") || left_ || !webView_ || !showsServicePage()) return;
    // Only the first argument is read, and it must have arrived as an object; further ones are
    // ignored.
    if (args.isEmpty() || args.first().typeId() != QMetaType::QVariantMap) return;
    handleMessage(args.first().toMap());
}

void YoutubeEmbedBridge::handleMessage(const QVariantMap& m) {
    const auto vid = m.constFind(QStringLiteral("vid"));
    // A message with no vid, or an empty one, is taken to be for the current id.
    if (vid != m.constEnd()) {
        if (vid->typeId() != QMetaType::QString) return;
        const QString id = vid->toString();
        if (!id.isEmpty() && id != youtubeId_) return; // a page for an earlier id
    }
    const auto typeIt = m.constFind(QStringLiteral("type"));
    if (typeIt == m.constEnd() || typeIt->typeId() != QMetaType::QString) return;
    const QString type = typeIt->toString();

    if (type == QLatin1String("ready")) {
        // A missing duration counts as 0, which means unknown and turns off the clamp in
        // onInterpolationTick. A malformed one returns before the watchdog is cancelled, so the
        // reload still comes.
        const auto duration = secondsAt(m, QStringLiteral("duration"), 0);
        if (!duration) return;
        cancelReadyWatchdog();
        qInfo().noquote() << QStringLiteral("[YtEmbed] ready id=%1 dur=%2s").arg(youtubeId_, decimalText(*duration));
        durationMs_ = secondsToMs(*duration);
        if (controller_) controller_->onYoutubeReady(this, durationMs_);
        // left_ is tested again because the controller call above may have led to leave(). A
        // repeated ready message updates the duration without another faceChanged.
        if (!left_ && !ready_) {
            ready_ = true;
            emit faceChanged();
        }
    } else if (type == QLatin1String("tick")) {
        const auto position = secondsAt(m, QStringLiteral("position"), 0);
        const auto playing = boolAt(m, QStringLiteral("playing"), false);
        const auto contentActive = boolAt(m, QStringLiteral("contentActive"), true);
        // One malformed field drops the whole tick, so no state changes on half a message.
        if (!position || !playing || !contentActive) return;
        const qint64 positionMs = secondsToMs(*position);
        // Interpolate from this tick unless a pause or seek is still on its way.
        const qint64 now = clock_->nowMs();
        // The page has confirmed the stop, so the hold from pause() is over and a later playing
        // tick may interpolate.
        if (!*playing) pausedByCommand_ = false;
        if (seekTargetMs_) {
            const qint64 since = now - seekIssuedAtMs_;
            // With a target of 60000, a tick at 59400 settles the seek; one at 20000 does so only
            // once 3000 ms have passed since the command.
            if (std::llabs(positionMs - *seekTargetMs_) <= seekSettleMs || since >= seekGiveUpMs) seekTargetMs_.reset();
        }
        if (*playing && *contentActive && !pausedByCommand_ && !seekTargetMs_) {
            lastTickPositionMs_ = positionMs;
            lastTickAtMs_ = now;
            interpolating_ = true;
            scheduleInterpolation();
        } else {
            stopInterpolation();
        }
        // Comes last: a seek or pause the controller issues in response must be able to stop the
        // interpolation started above. The tick is passed on even while a pause or seek is
        // pending.
        if (controller_) controller_->onYoutubeTick(positionMs, *playing, *contentActive);
    } else if (type == QLatin1String("ended")) {
        stopInterpolation();
        if (controller_) controller_->onYoutubeEnded();
    } else if (type == QLatin1String("error")) {
        const QString code = codeText(m);
        qInfo().noquote() << QStringLiteral("[YtEmbed] error id=%1 code=%2").arg(youtubeId_, code);
        if (!left_) setErrorText(noEmbedText.arg(code));
    }
}

// --- interpolation between ticks ----------------------------------------------------------

void YoutubeEmbedBridge::stopInterpolation() {
    interpolating_ = false;
    if (interpolationTimer_) clock_->cancel(interpolationTimer_);
    interpolationTimer_ = 0;
}

void YoutubeEmbedBridge::scheduleInterpolation() {
    // Replaces a pending timer, so a page tick restarts the interval instead of adding a second
    // chain of timers.
    if (interpolationTimer_) clock_->cancel(interpolationTimer_);
    interpolationTimer_ = 0;
    if (interpolationMs_ <= 0 || !interpolating_) return;
    interpolationTimer_ = clock_->schedule(interpolationMs_, [this] {
        interpolationTimer_ = 0;
        onInterpolationTick();
    });
}

void YoutubeEmbedBridge::onInterpolationTick() {
    if (!interpolating_ || left_ || !errorText_.isEmpty()) return;
    const qint64 elapsed = clock_->nowMs() - lastTickAtMs_;
    // The page has gone quiet, so the position stands still until its next tick instead of
    // drifting away from the video.
    if (elapsed > maxExtrapolationMs) {
        stopInterpolation();
        return;
    }
    // With a last tick at 10000, 250 ms elapsed and rate 1.5, the position is 10375. Counting from
    // the page's tick each time keeps rounding errors from adding up.
    qint64 position = lastTickPositionMs_ + std::llround(double(elapsed) * rate_);
    if (durationMs_ > 0) position = std::min(position, durationMs_);
    scheduleInterpolation(); // before the controller, which may pause and so stop it
    if (controller_) controller_->onYoutubeTick(position, true, true);
}

} // namespace tavlo::player::youtube
