#pragma once

// VoiceHelpController: the voice help dialog's decisions. Test mode (off at
// every opening; entered only while voice control is enabled, left by hand
// or when voice control is switched off), which body shows, the test
// panel's hint line and match pill, the command grid's table, and the two
// hint switches, each stored before its mirror in UiSettings changes.

#include "voice_status.h"

#include "core/db/app_database.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tavlo::voice {

class VoiceHelpController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavlo::voice::VoiceStatus* status READ status WRITE setStatus NOTIFY statusChanged FINAL)
    /// The program's AppDatabase, where the hint switches are stored; may be none.
    Q_PROPERTY(QObject* database READ databaseObject WRITE setDatabaseObject NOTIFY databaseChanged FINAL)
    Q_PROPERTY(bool testMode READ testMode NOTIFY testModeChanged FINAL)
    /// Voice control is on but could not be started: the unavailable banner replaces the body.
    Q_PROPERTY(bool unavailable READ unavailable NOTIFY viewChanged FINAL)
    /// The wake banner shows the wake phrase ("「タブロ、コマンド」") rather than "前置詞なしで直接話してね".
    Q_PROPERTY(bool wakePhraseShown READ wakePhraseShown NOTIFY viewChanged FINAL)
    /// The test panel's hint line and its kind: "lowVolume" (orange),
    /// "noData" (grey), "error" (red), "off" (plain), or "" for none.
    Q_PROPERTY(QString hintText READ hintText NOTIFY viewChanged FINAL)
    Q_PROPERTY(QString hintKind READ hintKind NOTIFY viewChanged FINAL)
    /// The match pill of the last accepted command (empty when none).
    Q_PROPERTY(QString matchIcon READ matchIcon NOTIFY viewChanged FINAL)
    Q_PROPERTY(QString matchLabel READ matchLabel NOTIFY viewChanged FINAL)
    /// The six groups: [{title, color, cards: [{command, icon, label, aliases}]}].
    Q_PROPERTY(QVariantList groups READ groups CONSTANT FINAL)

public:
    explicit VoiceHelpController(QObject* parent = nullptr);

    VoiceStatus* status() const { return status_; }
    void setStatus(VoiceStatus* status);
    QObject* databaseObject() const;
    void setDatabaseObject(QObject* database);
    void setDatabase(db::AppDatabase* database);

    bool testMode() const { return testMode_; }
    bool unavailable() const;
    bool wakePhraseShown() const;
    QString hintText() const;
    QString hintKind() const;
    QString matchIcon() const;
    QString matchLabel() const;
    QVariantList groups() const;

    /// The dialog opened: normal mode.
    Q_INVOKABLE void opened();
    /// "テスト": only while voice control is enabled.
    Q_INVOKABLE void enterTest();
    /// "テスト終了".
    Q_INVOKABLE void leaveTest();
    /// The hint switches: store the setting, then set its mirror.
    Q_INVOKABLE void setFeedbackOverlayEnabled(bool on);
    Q_INVOKABLE void setCommandTipsEnabled(bool on);

signals:
    void statusChanged();
    void databaseChanged();
    void testModeChanged();
    void viewChanged();

private:
    void followStatus();
    void setTestMode(bool on);
    void storeThenMirror(QFuture<void> stored, void (settings::UiSettings::*mirror)(bool), bool on, const char* what);

    QPointer<VoiceStatus> status_;
    QPointer<db::AppDatabase> database_;
    bool testMode_ = false;
    bool quiet_ = true;
};

} // namespace tavlo::voice
