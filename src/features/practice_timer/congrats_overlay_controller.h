#pragma once

// CongratsOverlayController: the decisions of the congratulation over the
// player page. It shows the congratulation when the practice timer reports
// that today's total has just reached the goal, and again for every tap on
// the practice badge while the goal is reached; with it, once a day per
// profile, the one-question survey. The layer closes after 30 s, on a tap
// on it, or after an answer, which is stored in survey_responses; closing
// acknowledges the congratulation to the timer. Disposing (the page goes)
// drops a shown layer without acknowledging it.

#include "practice_services.h"

#include <QDate>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace tavlo::db {
class AppDatabase;
}

namespace tavlo::practice {

class CongratsOverlayController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavlo::practice::PracticeServices* services READ services WRITE setServices NOTIFY servicesChanged FINAL)
    Q_PROPERTY(bool shown READ isShown NOTIFY shownChanged FINAL)
    /// The user's text: show it as plain text.
    Q_PROPERTY(QString message READ message NOTIFY messageChanged FINAL)
    Q_PROPERTY(bool answeredToday READ answeredToday NOTIFY shownChanged FINAL)
    /// The answers in the order of their buttons: {emoji, label, answer}.
    Q_PROPERTY(QVariantList answers READ answers CONSTANT FINAL)

public:
    static constexpr int autoDismissMs = 30'000;
    static QString defaultMessage();
    struct Answer {
        QString emoji;
        QString label;
        QString answer; // as stored
    };
    static const QList<Answer>& answerList();

    explicit CongratsOverlayController(QObject* parent = nullptr);
    ~CongratsOverlayController() override;

    PracticeServices* services() const { return services_; }
    /// Starts following the timer and the badge; set once.
    void setServices(PracticeServices* services);
    bool isShown() const { return shown_; }
    QString message() const { return message_; }
    bool answeredToday() const { return answeredToday_; }
    QVariantList answers() const;
    bool isDisposed() const { return disposed_; }

    /// Whether `profileId` has an answer in the local day of `nowUs` (from
    /// its midnight to the next). False without a profile.
    static QFuture<bool> isAnsweredToday(db::AppDatabase* database, std::optional<qint64> profileId, qint64 nowUs);

    /// A tap on the layer outside the answers.
    Q_INVOKABLE void dismiss();
    /// An answer button ("hard", "fun", "perfect").
    Q_INVOKABLE void saveAnswer(const QString& answer);
    /// The host goes: nothing shows or changes afterwards.
    Q_INVOKABLE void dispose();

signals:
    void servicesChanged();
    void shownChanged();
    void messageChanged();
    /// An answer has been handled (`stored`: a row was written).
    void answerHandled(bool stored);

private:
    void loadMessage();
    void onTimerState();
    void onTrigger();
    void show();
    std::optional<qint64> activeProfileId() const;

    QPointer<PracticeServices> services_;
    QString message_;
    bool shown_ = false;
    bool showing_ = false; // waiting for the survey check
    bool answering_ = false; // an answer is being stored
    bool answeredToday_ = false;
    bool disposed_ = false;
    int lastTrigger_ = 0;
    std::unique_ptr<ClockTimer> autoDismiss_;
    QList<QMetaObject::Connection> connections_;
};

} // namespace tavlo::practice
