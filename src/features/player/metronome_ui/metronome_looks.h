#pragma once

// MetronomeLooks: how the metronome button, its settings dialog and the beat
// visual look for the page's player, derived field by field from the
// controller's state. Each value notifies only when it changes, so the
// metronome's parts redraw on a beat or a tempo change and never on a
// position report.

#include "features/player/controller/player_controller.h"
#include "features/settings/providers/settings_enums.h"
#include "features/settings/providers/ui_settings.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavlo::player {

class MetronomeLooks : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavlo::player::PlayerController* controller READ controller WRITE setController NOTIFY controllerChanged FINAL)
    /// Where the beat visual's mode is read (metronomeVisualMode); none: digital.
    Q_PROPERTY(tavlo::settings::UiSettings* uiSettings READ uiSettings WRITE setUiSettings NOTIFY uiSettingsChanged FINAL)

    Q_PROPERTY(bool on READ on NOTIFY onChanged FINAL)
    /// On, and no A-B countdown showing.
    Q_PROPERTY(bool beating READ beating NOTIFY beatingChanged FINAL)
    Q_PROPERTY(int bpm READ bpm NOTIFY bpmChanged FINAL)
    Q_PROPERTY(bool beat READ beat NOTIFY beatChanged FINAL)
    /// The tempo as the slider shows it, within 40 .. 240.
    Q_PROPERTY(int sliderValue READ sliderValue NOTIFY bpmChanged FINAL)
    /// The button's circle: amber when on, 54 % black when off.
    Q_PROPERTY(QColor fabColor READ fabColor NOTIFY onChanged FINAL)
    /// The button's icon: white when on, 70 % white when off.
    Q_PROPERTY(QColor iconColor READ iconColor NOTIFY onChanged FINAL)
    /// The dialog's BPM figures: amber when on, grey when off.
    Q_PROPERTY(QColor bpmColor READ bpmColor NOTIFY onChanged FINAL)
    /// The offset row shows only for an offset above 0.
    Q_PROPERTY(bool offsetRowShown READ offsetRowShown NOTIFY offsetChanged FINAL)
    /// The offset in seconds with two decimals ("1.50").
    Q_PROPERTY(QString offsetSeconds READ offsetSeconds NOTIFY offsetChanged FINAL)
    /// The visual over the video.
    Q_PROPERTY(Visual visual READ visual NOTIFY visualChanged FINAL)

public:
    enum Visual { NoVisual, Pendulum, Pulse };
    Q_ENUM(Visual)

    static constexpr int tapTarget = 10;

    explicit MetronomeLooks(QObject* parent = nullptr);

    PlayerController* controller() const { return controller_; }
    void setController(PlayerController* controller);
    settings::UiSettings* uiSettings() const { return ui_; }
    void setUiSettings(settings::UiSettings* ui);

    bool on() const { return on_; }
    bool beating() const { return beating_; }
    int bpm() const { return bpm_; }
    bool beat() const { return beat_; }
    int sliderValue() const;
    QColor fabColor() const;
    QColor iconColor() const;
    QColor bpmColor() const;
    bool offsetRowShown() const { return offsetMs_ > 0; }
    QString offsetSeconds() const { return secondsText(offsetMs_); }
    Visual visual() const { return visual_; }

    /// Milliseconds as seconds with exactly two decimals.
    static QString secondsText(qint64 ms);
    /// The visual for these inputs.
    static Visual visualFor(bool beating, settings::MetronomeVisualMode mode);

    /// The dialog's minus and plus: five BPM down or up (the controller clamps).
    Q_INVOKABLE void stepBpm(int direction);
    /// The slider: its value rounded to the nearest BPM.
    Q_INVOKABLE void setSliderBpm(double value);

signals:
    void controllerChanged();
    void uiSettingsChanged();
    void onChanged();
    void beatingChanged();
    void bpmChanged();
    void beatChanged();
    void offsetChanged();
    void visualChanged();

private:
    void reconnect();
    void refresh();

    QPointer<PlayerController> controller_;
    QPointer<settings::UiSettings> ui_;
    QList<QMetaObject::Connection> connections_;
    QMetaObject::Connection uiConnection_;
    bool on_ = false;
    bool beating_ = false;
    int bpm_ = 120;
    bool beat_ = false;
    qint64 offsetMs_ = 0;
    Visual visual_ = NoVisual;
};

} // namespace tavlo::player
