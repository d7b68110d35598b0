#pragma once

// The view state and actions of the settings page's three working cards,
// each living as long as its card: the voice model section (the capture
// diagnostics and the microphone list), the camera card and the download
// diagnostic section. Each is made by its card and given the page's
// controller, from which it takes the services it reads.

#include "settings_page_controller.h"

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace tavlo::settings {

class VoiceModelSectionController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavlo::settings::SettingsPageController* page READ page WRITE setPage NOTIFY pageChanged FINAL)
    Q_PROPERTY(bool available READ available NOTIFY voiceChanged FINAL)
    Q_PROPERTY(bool listening READ listening NOTIFY voiceChanged FINAL)
    Q_PROPERTY(QString statusText READ statusText NOTIFY voiceChanged FINAL)
    /// The recogniser's last error; empty when none.
    Q_PROPERTY(QString lastError READ lastError NOTIFY voiceChanged FINAL)
    /// The microphones: {id, title, subtitle}, in the platform's order.
    Q_PROPERTY(QVariantList devices READ devices NOTIFY voiceChanged FINAL)
    /// The chosen microphone's id; null for the system's default.
    Q_PROPERTY(QVariant selectedDeviceId READ selectedDeviceId NOTIFY voiceChanged FINAL)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged FINAL)
    Q_PROPERTY(bool hasDiagnostic READ hasDiagnostic NOTIFY diagnosticChanged FINAL)
    Q_PROPERTY(QString diagnosticText READ diagnosticText NOTIFY diagnosticChanged FINAL)

public:
    explicit VoiceModelSectionController(QObject* parent = nullptr) : QObject(parent) {}

    SettingsPageController* page() const { return page_; }
    void setPage(SettingsPageController* page);

    bool available() const;
    bool listening() const;
    QString statusText() const;
    QString lastError() const;
    QVariantList devices() const;
    QVariant selectedDeviceId() const;
    bool refreshing() const { return refreshing_; }
    bool hasDiagnostic() const { return diagnostic_.has_value(); }
    QString diagnosticText() const { return diagnostic_.value_or(QString()); }

    /// Where the capture module is looked for.
    QString captureModulePath() const;

    /// The probe's part of the text while the module measures the microphone.
    static QString probePendingText() { return QStringLiteral("(マイクを測定中…)"); }

    /// Loads the capture module and gathers the recogniser's initialisation
    /// log, the module's log and its report on the chosen microphone; starts
    /// and stops nothing. Returns at once: the report on the microphone
    /// (the module opens it and measures its level, which takes a moment)
    /// stands as probePendingText until it comes, unless a later run has
    /// replaced the text meanwhile.
    Q_INVOKABLE void runDiag();
    /// refreshDevices once the section's first frame is up.
    Q_INVOKABLE void refreshAfterFrame();
    /// Reloads the microphone list; finishes when it has been reloaded.
    Q_INVOKABLE QFuture<void> refreshDevices();
    /// Chooses a microphone; null (or an empty id) is the system's default.
    Q_INVOKABLE QFuture<void> selectDevice(const QVariant& id);

signals:
    void pageChanged();
    void voiceChanged();
    void refreshingChanged();
    void diagnosticChanged();

private:
    QFuture<void> refreshSteps();
    void setRefreshing(bool on);

    QPointer<SettingsPageController> page_;
    QMetaObject::Connection voiceConnection_;
    bool refreshing_ = false;
    std::optional<QString> diagnostic_;
    /// Counts the runs of runDiag: a probe's report goes only into its own run's text.
    quint64 diagRun_ = 0;
};

class CameraCardController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavlo::settings::SettingsPageController* page READ page WRITE setPage NOTIFY pageChanged FINAL)
    /// The recorder reports an error: the card shows it with a retry.
    Q_PROPERTY(bool showError READ showError NOTIFY cameraChanged FINAL)
    Q_PROPERTY(QString errorText READ errorText NOTIFY cameraChanged FINAL)
    /// No error and no camera yet.
    Q_PROPERTY(bool searching READ searching NOTIFY cameraChanged FINAL)
    /// The cameras: {name, title}, in the recorder's order.
    Q_PROPERTY(QVariantList cameras READ cameras NOTIFY cameraChanged FINAL)
    /// The chosen camera's name; null when the chosen index lies outside the list.
    Q_PROPERTY(QVariant selectedName READ selectedName NOTIFY cameraChanged FINAL)

public:
    explicit CameraCardController(QObject* parent = nullptr) : QObject(parent) {}

    SettingsPageController* page() const { return page_; }
    void setPage(SettingsPageController* page);

    bool showError() const;
    QString errorText() const;
    bool searching() const;
    QVariantList cameras() const;
    QVariant selectedName() const;
    /// The name of the camera at the state's chosen index; null when the
    /// index lies outside the list.
    static QVariant selectedNameOf(const camera::CameraRecorderState& state);

    /// Reloads the camera list (the card's retry).
    Q_INVOKABLE void reload();
    /// reload once the card's first frame is up.
    Q_INVOKABLE void reloadAfterFrame();
    Q_INVOKABLE void select(const QString& name);

signals:
    void pageChanged();
    void cameraChanged();

private:
    QPointer<SettingsPageController> page_;
    QMetaObject::Connection cameraConnection_;
};

class DlDiagnosticSectionController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavlo::settings::SettingsPageController* page READ page WRITE setPage NOTIFY pageChanged FINAL)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged FINAL)
    /// The log, newest first: {icon ("fallback", "ok" or "error"), url, subtitle}.
    Q_PROPERTY(QVariantList entries READ entries NOTIFY entriesChanged FINAL)

public:
    explicit DlDiagnosticSectionController(QObject* parent = nullptr) : QObject(parent) {}

    SettingsPageController* page() const { return page_; }
    void setPage(SettingsPageController* page);

    bool running() const { return running_; }
    QVariantList entries() const;

    /// Runs the download test into the uncategorized playlist; finishes when
    /// it has ended (at once when there is no such playlist).
    Q_INVOKABLE QFuture<void> runTest();
    Q_INVOKABLE void clearLog();

signals:
    void pageChanged();
    void runningChanged();
    void entriesChanged();
    /// The message the card shows when a test has ended.
    void snackbarRequested(const QString& text);

private:
    QFuture<void> runSteps();
    void setRunning(bool on);

    QPointer<SettingsPageController> page_;
    QMetaObject::Connection logConnection_;
    bool running_ = false;
};

} // namespace tavlo::settings
