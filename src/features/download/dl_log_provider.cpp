/*
 * Turns log entries into JSON and back, and keeps the in-memory list in step with one stored
 * setting. The constructor starts reading that setting; changes asked for before the read ends are
 * queued as steps, later ones run at once. Each change updates the list, announces it and then
 * writes the list as a whole, so the stored text is read back only at construction.
 */
#include "dl_log_provider.h"

#include "core/db/app_database.h"
#include "core/network/when_finished.h"
#include "features/settings/providers/settings_keys.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace tavlo::download {

namespace {

// The text carries no UTC offset, so fromJson() reads it back as local time. At UTC+9, an entry
// made at 12:00 UTC is written as 21:00:00.000.
QString localIso(const QDateTime& time) {
    const QDateTime local = time.toLocalTime();
    QString text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    return text;
}

} // namespace

QJsonObject DlLogEntry::toJson() const {
    QJsonObject object{{QStringLiteral("time"), localIso(time)},
                       {QStringLiteral("url"), url},
                       {QStringLiteral("ok"), ok},
                       {QStringLiteral("usedFallback"), usedFallback}};
    // Leaving the key out keeps "no message" distinct from an empty message when the entry is read
    // back.
    if (message) object.insert(QStringLiteral("message"), *message);
    return object;
}

std::optional<DlLogEntry> DlLogEntry::fromJson(const QJsonObject& object) {
    const QJsonValue time = object.value(QStringLiteral("time"));
    if (!time.isString()) return std::nullopt;
    QString text = time.toString();
    // Microseconds, when written, go beyond what Qt reads: keep milliseconds.
    static const QRegularExpression micro(QStringLiteral("^(.*T\\d\\d:\\d\\d:\\d\\d\\.\\d{3})\\d+$"));
    // "12:00:05.123456" is cut to "12:00:05.123". Text with exactly three decimals, or with a zone
    // suffix after the digits, does not match and is parsed unchanged.
    if (const auto m = micro.match(text); m.hasMatch()) text = m.captured(1);
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid()) return std::nullopt;
    DlLogEntry entry;
    entry.time = parsed;
    const QJsonValue url = object.value(QStringLiteral("url"));
    const QJsonValue ok = object.value(QStringLiteral("ok"));
    const QJsonValue fallback = object.value(QStringLiteral("usedFallback"));
    const QJsonValue message = object.value(QStringLiteral("message"));
    // A missing field takes its default below, but one that is present must have the right type. A
    // JSON null counts as present, so it rejects the entry.
    if (!(url.isUndefined() || url.isString()) || !(ok.isUndefined() || ok.isBool()) ||
        !(fallback.isUndefined() || fallback.isBool()) || !(message.isUndefined() || message.isString()))
        return std::nullopt;
    entry.url = url.toString();
    entry.ok = ok.toBool(false);
    entry.usedFallback = fallback.toBool(false);
    if (message.isString()) entry.message = message.toString();
    return entry;
}

// One bad entry discards the whole text rather than being skipped. An empty array is a valid log
// and gives an empty list, not none.
std::optional<QList<DlLogEntry>> parseDlLog(const QString& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
    QList<DlLogEntry> entries;
    for (const QJsonValue& value : document.array()) {
        if (!value.isObject()) return std::nullopt;
        auto entry = DlLogEntry::fromJson(value.toObject());
        if (!entry) return std::nullopt;
        entries.append(*entry);
    }
    return entries;
}

QString serializeDlLog(const QList<DlLogEntry>& entries) {
    QJsonArray array;
    for (const DlLogEntry& e : entries)
        array.append(e.toJson());
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

DlLogNotifier::DlLogNotifier(db::AppDatabase* database, QObject* parent) : QObject(parent), db_(database) {
    whenFinished(this, db_->getSetting(settings::keys::dlLogJson), [this](QFuture<std::optional<QString>> f) {
        std::optional<QString> stored;
        try {
            stored = f.result();
        } catch (...) {
            qWarning().noquote() << "[Download] the stored log cannot be read";
        }
        QList<DlLogEntry> loaded;
        if (stored && !stored->isEmpty()) loaded = parseDlLog(*stored).value_or(QList<DlLogEntry>());
        entries_ = loaded;
        // Set before the signals and the queued steps, so an append() or clear() called from one
        // of them acts at once instead of joining a queue that is no longer drained.
        loaded_ = true;
        emit entriesChanged();
        emit loadedChanged();
        // The queue is emptied into a local list first, so the loop does not depend on waiting_
        // while steps run.
        const auto waiting = std::exchange(waiting_, {});
        for (const auto& step : waiting)
            step();
    });
}

QVariantList DlLogNotifier::entriesForQml() const {
    QVariantList list;
    for (const DlLogEntry& e : entries_)
        list.append(QVariantMap{{QStringLiteral("time"), localIso(e.time)},
                                {QStringLiteral("url"), e.url},
                                {QStringLiteral("ok"), e.ok},
                                {QStringLiteral("usedFallback"), e.usedFallback},
                                {QStringLiteral("message"), e.message.value_or(QString())}});
    return list;
}

void DlLogNotifier::whenLoaded(std::function<void()> step) {
    if (loaded_)
        step();
    else
        waiting_.append(std::move(step));
}

void DlLogNotifier::append(const DlLogEntry& entry) {
    // The entry is captured by value because the step may run long after the caller's reference
    // has ended.
    whenLoaded([this, entry] {
        QList<DlLogEntry> next{entry};
        // Keeps the newest 29 of the old entries, so a full list of 30 stays at 30 and its oldest
        // entry drops out.
        next.append(entries_.mid(0, maxEntries - 1));
        entries_ = next;
        emit entriesChanged();
        store(serializeDlLog(entries_));
    });
}

void DlLogNotifier::clear() {
    whenLoaded([this] {
        entries_.clear();
        emit entriesChanged();
        store(QString());
    });
}

// The time is taken at the call, so an entry that waits for the load still shows when its outcome
// happened.
void DlLogNotifier::appendNow(const QString& url, bool ok, bool usedFallback, const std::optional<QString>& message) {
    append(DlLogEntry{QDateTime::currentDateTime(), url, ok, usedFallback, message});
}

void DlLogNotifier::store(const QString& text) {
    // Stores run in the order of the calls on the database's one connection,
    // so the last one holds the whole list.
    whenFinished(this, db_->setSetting(settings::keys::dlLogJson, text), [this](QFuture<void> f) {
        try {
            // Called for its rethrow: a future without a value has no result to read, and this is
            // how a failed store reaches the catch.
            f.waitForFinished();
        } catch (...) {
            qWarning().noquote() << "[Download] the log could not be stored";
        }
        emit stored();
    });
}

} // namespace tavlo::download
