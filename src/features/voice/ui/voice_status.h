#pragma once

// VoiceStatus: the recogniser's state as the voice overlays and the help
// dialog show it. It follows the recogniser's state and, separately, its
// input level (which changes 100 times a second and has a signal of its
// own), and the listening dot's setting. With no recogniser everything reads
// off.

#include "features/settings/providers/ui_settings.h"
#include "features/voice/voice_recognizer.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavlo::voice {

class VoiceStatus : public QObject {
    Q_OBJECT
    QML_ELEMENT
    /// The program's VoiceRecognizer; may be none.
    Q_PROPERTY(QObject* recognizer READ recognizerObject WRITE setRecognizerObject NOTIFY recognizerChanged FINAL)
    /// The settings that switch the listening dot; may be none (the dot's setting then reads on).
    Q_PROPERTY(tavlo::settings::UiSettings* uiSettings READ uiSettings WRITE setUiSettings NOTIFY uiSettingsChanged FINAL)

    Q_PROPERTY(bool enabled READ enabled NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool available READ available NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool listening READ listening NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString wakeWord READ wakeWord NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool requireWake READ requireWake NOTIFY stateChanged FINAL)
    /// The last error, empty for none.
    Q_PROPERTY(QString lastError READ lastError NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool receivingAudio READ receivingAudio NOTIFY stateChanged FINAL)
    /// What was heard last; empty for none.
    Q_PROPERTY(QString lastRawText READ lastRawText NOTIFY stateChanged FINAL)
    /// The command of the last accepted result, or -1.
    Q_PROPERTY(int lastMatchedCommand READ lastMatchedCommand NOTIFY stateChanged FINAL)
    /// The listening dot shows: its setting is on, voice control enabled and available.
    Q_PROPERTY(bool dotShown READ dotShown NOTIFY dotShownChanged FINAL)

    Q_PROPERTY(double soundLevel READ soundLevel NOTIFY soundLevelChanged FINAL)
    Q_PROPERTY(bool quiet READ quiet NOTIFY soundLevelChanged FINAL)
    Q_PROPERTY(QString levelText READ levelText NOTIFY soundLevelChanged FINAL)
    Q_PROPERTY(double levelFraction READ levelFraction NOTIFY soundLevelChanged FINAL)

public:
    /// A level at or below this counts as silence.
    static constexpr double quietLevel = -1.5;

    explicit VoiceStatus(QObject* parent = nullptr);

    QObject* recognizerObject() const;
    void setRecognizerObject(QObject* recognizer);
    void setRecognizer(VoiceRecognizer* recognizer);
    settings::UiSettings* uiSettings() const { return ui_; }
    void setUiSettings(settings::UiSettings* ui);

    bool enabled() const;
    bool available() const;
    bool listening() const;
    QString wakeWord() const;
    bool requireWake() const;
    QString lastError() const;
    bool receivingAudio() const;
    QString lastRawText() const;
    int lastMatchedCommand() const;
    bool dotShown() const;
    double soundLevel() const;
    bool quiet() const { return isQuiet(soundLevel()); }
    QString levelText() const { return levelTextFor(soundLevel()); }
    double levelFraction() const { return levelFractionFor(soundLevel()); }

    static bool isQuiet(double level) { return level <= quietLevel; }
    /// "-- dB" when quiet, else the level with one decimal and " dB".
    static QString levelTextFor(double level);
    /// The level bar's share: (level + 2) / 12 within 0 ... 1.
    static double levelFractionFor(double level);

    /// Switches voice control (stores voice_enabled).
    Q_INVOKABLE void setEnabled(bool on);

signals:
    void recognizerChanged();
    void uiSettingsChanged();
    void stateChanged();
    void soundLevelChanged();
    void dotShownChanged();

private:
    void refresh();

    QPointer<VoiceRecognizer> recognizer_;
    QPointer<settings::UiSettings> ui_;
    bool dotShown_ = false;
};

} // namespace tavlo::voice
