// How far the fake service stretches the contract, per run or per test:
// answers a client must cope with although the plain stand-in never gives
// them. Kept in the model's "behaviour" object:
//   ownVideoIds       an upload's sign request gets a new video id of the
//                     service's own, never the one a change record announced
//                     for the same content
//   wholeSecondDates  Last-Modified is the time of the last change in whole
//                     seconds (several changes in one second share it), and
//                     a conditional GET is answered 304 when that date is
//                     not later than the one given (compared as dates)
//   byteRanges        the storage host answers "range: bytes=N-" with a 206
//   throttleBytesPerSecond   the storage host sends files no faster
//   oauthStateNotEchoed  the browser sign-in's link back leaves out the
//                     start address's "state"

#include "fake_service.h"

#include <QJsonDocument>
#include <QLocale>
#include <QTimeZone>

namespace tavlo::fake {

namespace {
const QString kBehaviour = QStringLiteral("behaviour");
const QString kOwnVideoIds = QStringLiteral("ownVideoIds");
const QString kWholeSecondDates = QStringLiteral("wholeSecondDates");
const QString kByteRanges = QStringLiteral("byteRanges");
const QString kThrottle = QStringLiteral("throttleBytesPerSecond");
const QString kNoState = QStringLiteral("oauthStateNotEchoed");
} // namespace

Behaviour Behaviour::of(const Model& model) {
    const QJsonObject o = model.data().value(kBehaviour).toObject();
    return {o.value(kOwnVideoIds).toBool(), o.value(kWholeSecondDates).toBool(), o.value(kByteRanges).toBool(),
            qint64(o.value(kThrottle).toDouble()), o.value(kNoState).toBool()};
}

QJsonObject Behaviour::toJson() const {
    return {{kOwnVideoIds, ownVideoIds},
            {kWholeSecondDates, wholeSecondDates},
            {kByteRanges, byteRanges},
            {kThrottle, double(throttleBytesPerSecond)},
            {kNoState, oauthStateNotEchoed}};
}

std::optional<Behaviour> Behaviour::fromList(const QString& list, QString* error) {
    Behaviour b;
    for (const QString& raw : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString name = raw.trimmed();
        if (name == QLatin1String("own-video-ids"))
            b.ownVideoIds = true;
        else if (name == QLatin1String("whole-second-dates"))
            b.wholeSecondDates = true;
        else if (name == QLatin1String("byte-ranges"))
            b.byteRanges = true;
        else if (name == QLatin1String("no-oauth-state"))
            b.oauthStateNotEchoed = true;
        else if (name == QLatin1String("plain"))
            continue;
        else {
            *error = QStringLiteral("unknown behaviour \"%1\" (own-video-ids, whole-second-dates, byte-ranges, no-oauth-state, plain)").arg(name);
            return std::nullopt;
        }
    }
    return b;
}

void Behaviour::storeIn(Model& model) const {
    model.data().insert(kBehaviour, toJson());
}

std::optional<Reply> behaviourAdmin(const Request& request, Model& model) {
    if (request.method == "GET") return Reply::json(200, Behaviour::of(model).toJson());
    if (request.method != "POST") return std::nullopt;
    const std::optional<QJsonObject> body = request.jsonBody();
    if (!body) return Reply::error(400, QStringLiteral("the body is not a JSON object"));
    Behaviour b = Behaviour::of(model);
    for (auto it = body->constBegin(); it != body->constEnd(); ++it) {
        if (it.key() == kThrottle) {
            if (!it.value().isDouble() || it.value().toDouble() < 0)
                return Reply::error(400, QStringLiteral("%1 is not a number of bytes").arg(it.key()));
            b.throttleBytesPerSecond = qint64(it.value().toDouble());
            continue;
        }
        if (!it.value().isBool()) return Reply::error(400, QStringLiteral("%1 is not true or false").arg(it.key()));
        if (it.key() == kByteRanges)
            b.byteRanges = it.value().toBool();
        else if (it.key() == kOwnVideoIds)
            b.ownVideoIds = it.value().toBool();
        else if (it.key() == kWholeSecondDates)
            b.wholeSecondDates = it.value().toBool();
        else if (it.key() == kNoState)
            b.oauthStateNotEchoed = it.value().toBool();
        else
            return Reply::error(400, QStringLiteral("unknown behaviour %1").arg(it.key()));
    }
    b.storeIn(model);
    model.save();
    return Reply::json(200, b.toJson());
}

QDateTime parseHttpDate(const QString& text) {
    // Read in the form it is written in ("GMT" is not a zone Qt's RFC 2822
    // reading takes), else as RFC 2822.
    QDateTime d = QLocale::c().toDateTime(text, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (d.isValid()) {
        d.setTimeZone(QTimeZone::utc());
        return d;
    }
    return QDateTime::fromString(text, Qt::RFC2822Date);
}

QString httpDate(const QDateTime& at) {
    return QLocale::c().toString(at.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
}

bool unchangedSinceDate(const QString& since, const QString& lastModified) {
    const QDateTime a = parseHttpDate(since);
    const QDateTime b = parseHttpDate(lastModified);
    return a.isValid() && b.isValid() && b <= a;
}

} // namespace tavlo::fake
