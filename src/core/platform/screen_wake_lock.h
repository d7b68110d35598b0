#pragma once

// Keeping the display awake while a video plays.
//
// ScreenWakeLock is the seam the player page asks through: keepAwake(true)
// while playing, keepAwake(false) otherwise. DesktopScreenWakeLock does it on
// a Linux desktop with the freedesktop screensaver interface on the session
// bus (Inhibit on the first request, UnInhibit with the returned cookie on
// release). Without a session bus, or when the desktop has no screensaver
// service, it logs once and does nothing. The calls are asynchronous and never
// block the UI thread.

#include <QObject>
#include <QString>

#include <optional>

namespace tavlo::platform {

class ScreenWakeLock : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    /// Asks to keep the display awake (true) or releases that request
    /// (false). Repeated calls with the same value change nothing.
    virtual void keepAwake(bool on) = 0;
    virtual bool isKeptAwake() const = 0;
};

class DesktopScreenWakeLock : public ScreenWakeLock {
    Q_OBJECT
public:
    /// `reason` is what the desktop shows as the cause of the inhibition.
    explicit DesktopScreenWakeLock(QString applicationName = QStringLiteral("Tavlo"),
                                   QString reason = QStringLiteral("Playing a video"), QObject* parent = nullptr);
    /// Releases a held request.
    ~DesktopScreenWakeLock() override;

    void keepAwake(bool on) override;
    bool isKeptAwake() const override { return wanted_; }

    /// The cookie of the held inhibition (for tests and diagnostics).
    std::optional<uint> cookie() const { return cookie_; }

signals:
    /// The desktop answered an Inhibit or UnInhibit call (or the call failed).
    void settled();

private:
    bool available();
    void inhibit();
    void uninhibit();

    QString applicationName_;
    QString reason_;
    bool wanted_ = false;
    bool pending_ = false;
    bool unavailable_ = false;
    std::optional<uint> cookie_;
};

} // namespace tavlo::platform
