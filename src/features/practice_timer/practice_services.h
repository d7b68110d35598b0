#pragma once

// PracticeServices: what the practice badge and the congratulation overlay
// work with, built once by the application (a test builds its own): the one
// practice timer of the run, the badge's congratulation counter, the active
// profile, the database and the clock.

#include "practice_clock.h"
#include "practice_timer_controller.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace tavlo::db {
class AppDatabase;
}
namespace tavlo::profiles {
class ActiveProfile;
}

namespace tavlo::practice {

/// The badge's counter: every tap on a badge whose goal is reached adds one,
/// and the congratulation overlay shows again for each new value.
class ManualCongratsTrigger : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The congratulation counter is built by the application.")
    Q_PROPERTY(int value READ value NOTIFY valueChanged FINAL)

public:
    using QObject::QObject;
    int value() const { return value_; }
    Q_INVOKABLE void increment() {
        ++value_;
        emit valueChanged();
    }

signals:
    void valueChanged();

private:
    int value_ = 0;
};

class PracticeServices : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The practice services are built by the application.")
    Q_PROPERTY(tavlo::practice::PracticeTimerController* timer READ timer CONSTANT FINAL)
    Q_PROPERTY(tavlo::practice::ManualCongratsTrigger* trigger READ trigger CONSTANT FINAL)

public:
    struct Parts {
        PracticeTimerController* timer = nullptr;
        ManualCongratsTrigger* trigger = nullptr;
        db::AppDatabase* database = nullptr;
        /// None: no profile is ever active.
        profiles::ActiveProfile* activeProfile = nullptr;
        PracticeClock* clock = nullptr;
    };

    explicit PracticeServices(const Parts& parts, QObject* parent = nullptr) : QObject(parent), parts_(parts) {}

    const Parts& parts() const { return parts_; }
    PracticeTimerController* timer() const { return parts_.timer; }
    ManualCongratsTrigger* trigger() const { return parts_.trigger; }

private:
    Parts parts_;
};

} // namespace tavlo::practice
