/*
 * Decides when to congratulate the user on a reached practice goal, and stores the answer to a
 * one-question survey. Timer changes and a manual trigger both lead to show(), which looks up
 * whether the active profile has answered today before it reveals the overlay and starts the
 * auto-dismiss timer. One flag covers the lookup and another the time on screen, so the two
 * sources cannot open it twice. An answer, accepted or refused, ends in dismiss(), which also
 * acknowledges the congratulation to the timer.
 */
#include "congrats_overlay_controller.h"

#include "practice_calendar.h"
#include "practice_timer_controller.h"

#include "core/db/app_database.h"
#include "features/profiles/active_profile.h"
#include "features/settings/providers/settings_repository.h"

#include <QVariantMap>
#include <QtDebug>

namespace tavlo::practice {

QString CongratsOverlayController::defaultMessage() {
    return QStringLiteral("お疲れさま！\n今日も頑張ってるね！");
}

// The third string is what saveAnswer matches and stores, so changing it makes new rows differ
// from those already saved. Emoji and label are only handed to the view.
const QList<CongratsOverlayController::Answer>& CongratsOverlayController::answerList() {
    static const QList<Answer> answers{
        {QStringLiteral("😣"), QStringLiteral("むずかしかった"), QStringLiteral("hard")},
        {QStringLiteral("😄"), QStringLiteral("たのしかった"), QStringLiteral("fun")},
        {QStringLiteral("✨"), QStringLiteral("もうかんぺき"), QStringLiteral("perfect")},
    };
    return answers;
}

// The default text is in place from the start, so there is a message before the stored one is
// read, or if reading fails.
CongratsOverlayController::CongratsOverlayController(QObject* parent) : QObject(parent), message_(defaultMessage()) {}

CongratsOverlayController::~CongratsOverlayController() {
    dispose();
}

QVariantList CongratsOverlayController::answers() const {
    QVariantList out;
    for (const Answer& a : answerList())
        out.append(QVariantMap{
            {QStringLiteral("emoji"), a.emoji}, {QStringLiteral("label"), a.label}, {QStringLiteral("answer"), a.answer}});
    return out;
}

void CongratsOverlayController::setServices(PracticeServices* services) {
    // Services are taken once: a second set, null, or a call after dispose() is ignored, so the
    // signals are never connected twice.
    if (services_ || !services || disposed_) return;
    services_ = services;
    const auto& parts = services_->parts();
    if (parts.timer)
        connections_ << connect(parts.timer, &PracticeTimerController::stateChanged, this,
                                &CongratsOverlayController::onTimerState);
    if (parts.trigger) {
        // The present value is noted before connecting, so a trigger from before this point does
        // not count as new.
        lastTrigger_ = parts.trigger->value();
        connections_ << connect(parts.trigger, &ManualCongratsTrigger::valueChanged, this, &CongratsOverlayController::onTrigger);
    }
    emit servicesChanged();
    loadMessage();
}

std::optional<qint64> CongratsOverlayController::activeProfileId() const {
    const auto* active = services_ ? services_->parts().activeProfile : nullptr;
    return active ? active->id() : std::nullopt;
}

void CongratsOverlayController::loadMessage() {
    auto* database = services_ ? services_->parts().database : nullptr;
    if (!database) return;
    settings::SettingsRepository(database)
        .getCongratsMessage()
        .then(this,
              [this](const std::optional<QString>& text) {
                  // A missing or empty stored text keeps the current message. The object may have
                  // been disposed while the read was under way.
                  if (disposed_ || !text || text->isEmpty() || *text == message_) return;
                  message_ = *text;
                  emit messageChanged();
              })
        .onFailed(this, [] { qWarning().noquote() << "[Congrats] reading the message failed"; });
}

void CongratsOverlayController::onTimerState() {
    const auto* timer = services_ ? services_->parts().timer : nullptr;
    // A further state change while the goal still counts as just reached is stopped by the two
    // flags, which cover the lookup and the overlay itself.
    if (disposed_ || !timer || !timer->state().justReachedGoal() || shown_ || showing_) return;
    if (timer->state().dailyGoalSeconds() <= 0) return; // a goal of 0 is no goal
    // Not waited for: if the text arrives after the overlay is up, messageChanged updates it
    // there.
    loadMessage();
    show();
}

void CongratsOverlayController::onTrigger() {
    const auto* trigger = services_ ? services_->parts().trigger : nullptr;
    if (disposed_ || !trigger) return;
    const int value = trigger->value();
    if (value == lastTrigger_) return;
    // Recorded before the remaining tests, so a trigger refused because of an open overlay or an
    // unmet goal is used up and does not fire later.
    lastTrigger_ = value;
    const auto* timer = services_->parts().timer;
    if (!timer || shown_ || showing_) return;
    const PracticeTimerState& s = timer->state();
    // Unlike the timer path, this asks only whether the goal is met now: with a goal of 1800 s,
    // 1799 is refused and 1800 passes.
    if (s.dailyGoalSeconds() <= 0 || s.todaySeconds() < s.dailyGoalSeconds()) return;
    loadMessage();
    show();
}

// Without a database or profile nothing can have been answered, so the result is false. The range
// is half open: an answer exactly at the end of the day belongs to the next one.
QFuture<bool> CongratsOverlayController::isAnsweredToday(db::AppDatabase* database, std::optional<qint64> profileId,
                                                         qint64 nowUs) {
    if (!database || !profileId) return QtFuture::makeReadyFuture(false);
    const SecondsRange today = dayBounds(localDay(nowUs));
    const qint64 id = *profileId;
    return database->run([id, today](db::SqlConnection& c) {
        const auto rows = c.query(QStringLiteral("SELECT 1 FROM survey_responses WHERE profile_id = ? AND answered_at >= ? "
                                                 "AND answered_at < ? LIMIT 1"),
                                  {id, today.first, today.last});
        return rows.rowCount() > 0;
    });
}

void CongratsOverlayController::show() {
    // Set before the lookup starts, so that a second request during the wait is turned away.
    // Callers have already made sure that services_ is set.
    showing_ = true;
    const auto& parts = services_->parts();
    PracticeClock* clock = parts.clock;
    const qint64 now = clock ? clock->nowUs() : SystemPracticeClock().nowUs();
    auto reveal = [this](bool answered) {
        // Cleared even when the result comes too late to use, so the flag cannot stay stuck.
        showing_ = false;
        if (disposed_ || !services_) return;
        answeredToday_ = answered;
        shown_ = true;
        emit shownChanged();
        // Without a clock there is no automatic closing, and the overlay stays until dismiss() is
        // called.
        if (PracticeClock* c = services_->parts().clock) autoDismiss_ = c->startOneShot(autoDismissMs, [this] { dismiss(); });
    };
    isAnsweredToday(parts.database, activeProfileId(), now).then(this, reveal).onFailed(this, [reveal] {
        // Offered again rather than hidden.
        qWarning().noquote() << "[Congrats] checking today's survey answer failed";
        reveal(false);
    });
}

void CongratsOverlayController::dismiss() {
    autoDismiss_.reset();
    // The timeout and an answer can both lead here; whichever comes second finds nothing shown and
    // does not acknowledge again.
    if (disposed_ || !shown_) return;
    shown_ = false;
    emit shownChanged();
    if (services_ && services_->parts().timer) services_->parts().timer->acknowledgeCongrats();
}

void CongratsOverlayController::saveAnswer(const QString& answer) {
    // One answer per showing: a second tap while the first is stored does nothing.
    if (disposed_ || !shown_ || answering_) return;
    const bool known =
        std::any_of(answerList().cbegin(), answerList().cend(), [&](const Answer& a) { return a.answer == answer; });
    const auto profile = activeProfileId();
    auto* database = services_ ? services_->parts().database : nullptr;
    // A refused answer still closes the overlay, after the view has been told that nothing was
    // stored.
    if (!known || !profile || !database) {
        if (!known) qWarning().noquote() << "[Congrats] unknown survey answer ignored:" << answer;
        emit answerHandled(false);
        dismiss();
        return;
    }
    // With a clock, the time is cut to whole seconds: 1'999'999 microseconds become 1. Without
    // one, answeredAt stays as insert() left it.
    auto row = db::SurveyResponsesCompanion::insert(*profile, answer);
    // The answer's time comes from the same clock that decides "today".
    if (PracticeClock* clock = services_->parts().clock)
        row.answeredAt = QDateTime::fromSecsSinceEpoch(clock->nowUs() / 1'000'000, Qt::LocalTime);
    answering_ = true;
    database->run([row](db::SqlConnection& c) { c.insert(row); })
        .then(this,
              [this] {
                  // The lock is released and the result announced before dismiss(), so the view
                  // hears the outcome while the overlay is still up.
                  answering_ = false;
                  emit answerHandled(true);
                  dismiss();
              })
        .onFailed(this, [this] {
            // Not stored: the survey is offered again at the next congratulation.
            qWarning().noquote() << "[Congrats] storing the survey answer failed";
            answering_ = false;
            emit answerHandled(false);
            dismiss();
        });
}

void CongratsOverlayController::dispose() {
    if (disposed_) return;
    // Set first, so that lookups and reads still pending find it and change nothing. The
    // destructor calls this too, hence the early return on a second call.
    disposed_ = true;
    autoDismiss_.reset();
    for (const auto& c : std::as_const(connections_))
        disconnect(c);
    connections_.clear();
}

} // namespace tavlo::practice
