#pragma once

// YoutubeEmbedBridge: the logic of the YouTube view (YoutubeEmbedView.qml).
// It implements the controller's YoutubeBridge over the page's five script
// functions, reads the page's `tavloYt` messages and hands them to the
// controller, runs the 12 s ready watchdog, decides which face the view
// shows (no id, loading, ready, error) and which navigations the web view may
// make. The QML only draws and forwards: it runs the scripts this object asks
// for (scriptRequested) and reports back (scriptFinished), and tells it of
// the web view's life, its load errors and its current address.
//
// Page messages are taken only while the web view shows the service's player
// page (same scheme, host, port and path as pageUrl) and only from the page's
// main frame (the script that carries them is installed there alone). Numbers
// must be finite and in range (0 to 48 h for positions and lengths);
// any other message is ignored.
//
// Between the page's ticks (a few a second) the bridge keeps the controller's
// position moving from the last tick, the rate and the clock, every
// `interpolationMs`, so that A-B repeat turns back close to B. Interpolation
// runs only while the last tick said playing with content active, is never
// more than one second ahead of the last tick, and stops at a pause or seek
// command until the next tick.

#include "bridge_clock.h"
#include "features/player/controller/player_controller.h"
#include "features/player/controller/youtube_bridge.h"

#include <QFuture>
#include <QHash>
#include <QPointer>
#include <QPromise>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

namespace tavlo::player::youtube {

/// Decimal text of a double: the shortest that reads back the same, with at
/// least one digit after the point ("5.0", "0.75", "12.345").
QString decimalText(double value);
/// Half away from zero.
qint64 secondsToMs(double seconds);

class YoutubeEmbedBridge;

/// The one object the page reaches through the web channel: it has nothing
/// but receive(), which hands a handler call to its bridge.
class YoutubePageEndpoint : public QObject {
    Q_OBJECT
public:
    explicit YoutubePageEndpoint(YoutubeEmbedBridge* bridge) : QObject(nullptr), bridge_(bridge) {}
    Q_INVOKABLE void receive(const QString& name, const QVariantList& args);

private:
    YoutubeEmbedBridge* bridge_;
};

class YoutubeEmbedBridge : public tavlo::player::YoutubeBridge {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavlo::player::PlayerController* controller READ controller WRITE setController NOTIFY controllerChanged FINAL)
    Q_PROPERTY(QString youtubeId READ youtubeId WRITE setYoutubeId NOTIFY youtubeIdChanged FINAL)
    /// The service's base address (built in, or its override).
    Q_PROPERTY(QUrl serviceBaseUrl READ serviceBaseUrl WRITE setServiceBaseUrl NOTIFY pageUrlChanged FINAL)
    Q_PROPERTY(QUrl pageUrl READ pageUrl NOTIFY pageUrlChanged FINAL)
    Q_PROPERTY(Face face READ face NOTIFY faceChanged FINAL)
    Q_PROPERTY(bool ready READ ready NOTIFY faceChanged FINAL)
    Q_PROPERTY(QString errorText READ errorText NOTIFY faceChanged FINAL)
    /// Whether the view should hold a web view (loading or ready).
    Q_PROPERTY(bool wantsWebView READ wantsWebView NOTIFY faceChanged FINAL)
    /// The script installed into the page's main frame: the web-channel client
    /// and the `tavloHost.callHandler(name, ...args)` entry the page posts to.
    Q_PROPERTY(QString pageScript READ pageScript NOTIFY pageUrlChanged FINAL)
    /// <application support>/webview2_yt: the web view's own data folder.
    Q_PROPERTY(QString storagePath READ storagePath CONSTANT FINAL)
    /// The object to register on the web channel as "tavloYtEndpoint".
    Q_PROPERTY(QObject* pageEndpoint READ pageEndpoint CONSTANT FINAL)
    Q_PROPERTY(int interpolationMs READ interpolationMs WRITE setInterpolationMs NOTIFY interpolationMsChanged FINAL)

public:
    enum class Face { NoId, Loading, Ready, Error };
    Q_ENUM(Face)
    enum class Navigation { Allow, OpenExternally, Drop };
    Q_ENUM(Navigation)

    static constexpr int readyWatchdogMs = 12000;
    static constexpr double maxSeconds = 48.0 * 3600.0;

    /// `clock`: none gives the event loop's; the bridge does not own it.
    explicit YoutubeEmbedBridge(QObject* parent = nullptr, BridgeClock* clock = nullptr);
    ~YoutubeEmbedBridge() override;

    PlayerController* controller() const;
    void setController(PlayerController* controller);
    QString youtubeId() const { return youtubeId_; }
    void setYoutubeId(const QString& id);
    QUrl serviceBaseUrl() const { return serviceBase_; }
    void setServiceBaseUrl(const QUrl& url);
    QUrl pageUrl() const;
    Face face() const;
    bool ready() const { return ready_; }
    QString errorText() const { return errorText_; }
    bool wantsWebView() const;
    QString pageScript() const;
    static QString storagePath();
    QObject* pageEndpoint() const { return endpoint_.get(); }
    int interpolationMs() const { return interpolationMs_; }
    void setInterpolationMs(int ms);

    // YoutubeBridge
    QFuture<void> seek(qint64 positionMs) override;
    QFuture<void> play() override;
    QFuture<void> pause() override;
    QFuture<void> setRate(double rate) override;
    QFuture<void> setVolume(double volume) override;

    // --- from the view ---------------------------------------------------
    /// The web view exists and shows the page (arms the watchdog).
    Q_INVOKABLE void webViewCreated();
    /// The web view has gone (error face, id cleared, view destroyed).
    Q_INVOKABLE void webViewGone();
    /// The web view's current address.
    Q_INVOKABLE void setCurrentUrl(const QUrl& url);
    /// A script asked for by scriptRequested has finished (or failed).
    Q_INVOKABLE void scriptFinished(int requestId);
    /// A load of the main frame failed (only the failed status counts).
    Q_INVOKABLE void loadFailed(bool mainFrame, int errorCode, const QString& errorType, const QString& description);
    /// A call of the page's handler `name` with its arguments.
    Q_INVOKABLE void handlePageCall(const QString& name, const QVariantList& args);
    /// What to do with a navigation (or a new window) to `url`: the page
    /// itself and the frames inside it load; a main-frame navigation
    /// elsewhere is dropped, unless it is the user's own (a new window the
    /// user asked for), which goes to the system browser when it is http(s).
    Q_INVOKABLE tavlo::player::youtube::YoutubeEmbedBridge::Navigation navigationFor(const QUrl& url, bool mainFrame,
                                                                                     bool userAction) const;
    /// The view goes away: watchdog off, pause sent, bridge detached.
    Q_INVOKABLE void leave();

signals:
    void controllerChanged();
    void youtubeIdChanged();
    void pageUrlChanged();
    void faceChanged();
    void interpolationMsChanged();
    /// The view should evaluate `source` in the page's main frame and then call scriptFinished(requestId).
    void scriptRequested(const QString& source, int requestId);
    /// The view should load `url` into its web view again.
    void reloadRequested(const QUrl& url);

private:
    QFuture<void> js(const QString& source);
    void armReadyWatchdog();
    void cancelReadyWatchdog();
    void onReadyWatchdog();
    void setErrorText(const QString& text);
    bool showsServicePage() const;
    void handleMessage(const QVariantMap& message);
    void stopInterpolation();
    void scheduleInterpolation();
    void onInterpolationTick();
    void completeAllScripts();

    std::unique_ptr<EventLoopClock> ownClock_;
    BridgeClock* clock_;
    QPointer<PlayerController> controller_;
    QString youtubeId_;
    QUrl serviceBase_;
    QUrl currentUrl_;
    bool webView_ = false;
    bool ready_ = false;
    bool left_ = false;
    QString errorText_;
    int watchdog_ = 0;
    int nextRequest_ = 0;
    QHash<int, std::shared_ptr<QPromise<void>>> pendingScripts_;

    // Interpolation between the page's ticks.
    int interpolationMs_ = 50;
    int interpolationTimer_ = 0;
    bool interpolating_ = false;
    qint64 lastTickPositionMs_ = 0;
    qint64 lastTickAtMs_ = 0;
    qint64 durationMs_ = 0;
    double rate_ = 1.0;
    bool pausedByCommand_ = false;
    std::optional<qint64> seekTargetMs_;
    std::unique_ptr<YoutubePageEndpoint> endpoint_;
    qint64 seekIssuedAtMs_ = 0;
};

} // namespace tavlo::player::youtube
