// PulseState: the clock of AnimatedPulse and the scale it gives the child.
//
// The clock (`progress`, driven by QML forth and back over `clockDuration`)
// runs while the pulse is active and animations are on; when either turns off
// it stops and is set back to 0, and the child shows at its normal size. The
// clock's duration is the one given when the component was created: later
// changes of `duration` do not reach it.
#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

namespace tavlo::animated {

class PulseState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(bool animationsEnabled READ animationsEnabled WRITE setAnimationsEnabled NOTIFY animationsEnabledChanged FINAL)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged FINAL)
    Q_PROPERTY(int duration READ duration WRITE setDuration NOTIFY durationChanged FINAL)
    Q_PROPERTY(qreal minimumScale READ minimumScale WRITE setMinimumScale NOTIFY minimumScaleChanged FINAL)
    Q_PROPERTY(qreal maximumScale READ maximumScale WRITE setMaximumScale NOTIFY maximumScaleChanged FINAL)
    Q_PROPERTY(qreal progress READ progress WRITE setProgress NOTIFY progressChanged FINAL)

    Q_PROPERTY(int clockDuration READ clockDuration NOTIFY clockDurationChanged FINAL)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged FINAL)
    Q_PROPERTY(qreal scale READ scale NOTIFY scaleChanged FINAL)

public:
    explicit PulseState(QObject* parent = nullptr) : QObject(parent) {}

    bool animationsEnabled() const { return animationsEnabled_; }
    void setAnimationsEnabled(bool enabled);
    bool active() const { return active_; }
    void setActive(bool active);
    int duration() const { return duration_; }
    void setDuration(int ms);
    qreal minimumScale() const { return minimumScale_; }
    void setMinimumScale(qreal scale);
    qreal maximumScale() const { return maximumScale_; }
    void setMaximumScale(qreal scale);
    qreal progress() const { return progress_; }
    void setProgress(qreal t);

    int clockDuration() const { return clockDuration_; }
    bool running() const { return running_; }
    qreal scale() const { return scale_; }

    void classBegin() override;
    void componentComplete() override;

signals:
    void animationsEnabledChanged();
    void activeChanged();
    void durationChanged();
    void minimumScaleChanged();
    void maximumScaleChanged();
    void progressChanged();
    void clockDurationChanged();
    void runningChanged();
    void scaleChanged();

private:
    void updateRunning();
    void updateScale();

    bool animationsEnabled_ = true;
    bool active_ = false;
    int duration_ = 900;
    qreal minimumScale_ = 1;
    qreal maximumScale_ = 1.1;
    qreal progress_ = 0;
    int clockDuration_ = 900;
    bool created_ = false;
    bool running_ = false;
    qreal scale_ = 1;
};

} // namespace tavlo::animated
