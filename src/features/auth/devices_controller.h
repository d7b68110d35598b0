#pragma once

// The devices page's state and decisions: the account's devices as the
// service reports them, revoking one, a pairing code to show as a QR code,
// and the scanner that reads another device's code and redeems it. After
// every wait nothing changes unless the page is still shown.

#include "features/auth/auth_session_notifier.h"

#include "core/qr/quick/scanner_session.h"

#include <QAbstractListModel>
#include <QFuture>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavlo {
class Router;
}

namespace tavlo::auth {

/// One device entry as its row shows it.
struct DeviceRow {
    QString deviceUid;
    QString platform;
    QString title;
    QString subtitle;
    /// The Material icon's name.
    QString icon;
    bool thisDevice = false;
    /// Another device whose id may go into a path.
    bool revocable = false;
    bool operator==(const DeviceRow&) const = default;
};

/// The row of one entry of "devices"; none for an entry that is not an
/// object. `ownDeviceUid` is the current session's device.
std::optional<DeviceRow> deviceRowOf(const QJsonValue& entry, const QString& ownDeviceUid);

/// The code a scanned pairing text stands for: without a leading
/// "tavlo-pair://" (exactly so), trimmed, upper case.
QString pairingCodeOf(const QString& scanned);

class DeviceListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the devices page's controller holds it")
public:
    enum Role {
        DeviceUidRole = Qt::UserRole + 1,
        PlatformRole,
        TitleRole,
        SubtitleRole,
        IconRole,
        ThisDeviceRole,
        RevocableRole
    };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<DeviceRow>& rows() const { return rows_; }
    void setRows(const QList<DeviceRow>& rows);

private:
    QList<DeviceRow> rows_;
};

class DevicesController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("built by the page's host")
    Q_PROPERTY(tavlo::auth::DeviceListModel* devices READ devices CONSTANT FINAL)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY stateChanged FINAL)
    /// The code shown in the pairing dialog; empty while it is closed.
    Q_PROPERTY(QString pairingCode READ pairingCode NOTIFY pairingChanged FINAL)
    /// What the pairing dialog's QR code holds.
    Q_PROPERTY(QString pairingText READ pairingText NOTIFY pairingChanged FINAL)
    /// The device the revoke dialog asks about; empty while it is closed.
    Q_PROPERTY(QString revokeAsked READ revokeAsked NOTIFY revokeAskedChanged FINAL)
    Q_PROPERTY(bool scanning READ scanning NOTIFY scanningChanged FINAL)
    /// A pairing code is being asked for: the pairing button waits.
    Q_PROPERTY(bool pairingBusy READ pairingBusy NOTIFY busyChanged FINAL)
    /// A scanned code is being redeemed: no second scan or redeem meanwhile.
    Q_PROPERTY(bool redeeming READ redeeming NOTIFY busyChanged FINAL)
    Q_PROPERTY(tavlo::qr::ScannerSession* scanner READ scanner CONSTANT FINAL)
    /// The page is still there (a page under another one counts as shown);
    /// replies that come after it has gone change nothing.
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged FINAL)

public:
    static constexpr const char* pairingPrefix = "tavlo-pair://";
    static constexpr int pairingTtlSeconds = 600;
    /// Longer scanned texts are no pairing code of ours.
    static constexpr int maxScannedLength = 64;
    static constexpr int pairedSnackMs = 4000;

    /// Runs the first refresh at once.
    DevicesController(AuthSessionNotifier* session, Router* router, qr::ScannerSession::SourceFactory sources,
                      QObject* parent = nullptr);

    DeviceListModel* devices() { return &devices_; }
    bool loading() const { return loading_; }
    QString errorText() const { return errorText_; }
    bool signedIn() const { return session_ && session_->signedIn(); }
    QString pairingCode() const { return pairingCode_; }
    QString pairingText() const;
    QString revokeAsked() const { return revokeAsked_; }
    bool scanning() const { return scanning_; }
    bool pairingBusy() const { return pairingBusy_; }
    bool redeeming() const { return redeeming_; }
    qr::ScannerSession* scanner() { return &scanner_; }
    bool shown() const { return shown_; }
    void setShown(bool shown);

    /// The refresh button (and after a revoke or a pairing).
    Q_INVOKABLE void refresh() { refreshed(); }
    QFuture<void> refreshed();
    /// A row's trash button: opens the dialog for that device.
    Q_INVOKABLE void askRevoke(const QString& deviceUid);
    /// The dialog's answer ("外す" true; "やめる" or closed false).
    Q_INVOKABLE void answerRevoke(bool yes);
    QFuture<void> lastRevoke() const { return revoke_; }
    /// "この端末から QR を出して、他端末を追加".
    Q_INVOKABLE void showPairingQr() { pairingShown(); }
    QFuture<void> pairingShown();
    Q_INVOKABLE void closePairing();
    Q_INVOKABLE void openScanner();
    /// The sign-in page's way in: the scanner at once, and a code that
    /// signs the device in leads on to the library.
    Q_INVOKABLE void join();
    bool joining() const { return joining_; }
    /// The scanner page's back arrow: closes it with none.
    Q_INVOKABLE void closeScanner();
    /// A detected code's text while the scanner is open.
    void scanned(const QString& text);
    /// Redeems a scanned pairing text.
    QFuture<void> redeem(const QString& text);
    QFuture<void> lastRedeem() const { return redeem_; }
    Q_INVOKABLE void openSignIn();
    Q_INVOKABLE void leave();
    /// The page has gone: nothing more is shown or adopted, and a controller
    /// the host made for it goes too.
    Q_INVOKABLE void release();

signals:
    void stateChanged();
    void pairingChanged();
    void revokeAskedChanged();
    void scanningChanged();
    void shownChanged();
    void busyChanged();
    /// A short message for the page's snack bar.
    void snackbar(const QString& text, int durationMs);

private:
    void setLoading(bool loading);
    void setPairingCode(const QString& code);

    QPointer<AuthSessionNotifier> session_;
    QPointer<Router> router_;
    qr::ScannerSession scanner_;
    DeviceListModel devices_;
    bool loading_ = true;
    QString errorText_;
    QString pairingCode_;
    QString revokeAsked_;
    bool scanning_ = false;
    bool pairingBusy_ = false;
    bool redeeming_ = false;
    bool joining_ = false;
    bool shown_ = true;
    QFuture<void> revoke_ = QtFuture::makeReadyFuture();
    QFuture<void> redeem_ = QtFuture::makeReadyFuture();
};

} // namespace tavlo::auth
