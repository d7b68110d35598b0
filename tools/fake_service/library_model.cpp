#include "library_model.h"

#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <QSet>
#include <QTimeZone>

#include <functional>

namespace tavlo::fake {

namespace {

const QString kId = QStringLiteral("id");
const QString kUpdatedAt = QStringLiteral("updatedAt");

/// A time text with its microsecond digits written out, so two texts of
/// the service's form compare as plain texts.
QString fullStamp(const QString& stamp) {
    if (stamp.size() == 24 && stamp.endsWith(QLatin1Char('Z'))) return stamp.left(23) + QStringLiteral("000Z");
    return stamp;
}

/// Last writer wins: a record older than the stored one changes nothing.
bool notOlder(const QString& incoming, const QString& stored) {
    return stored.isEmpty() || fullStamp(incoming) >= fullStamp(stored);
}

/// The later of two time texts.
QString later(const QString& a, const QString& b) {
    return notOlder(a, b) ? a : b;
}

/// The time text one microsecond after `stamp` (in the service's form); a
/// text that is not a time is handed back as it is.
QString oneMicrosecondAfter(const QString& stamp) {
    const QString full = fullStamp(stamp);
    if (full.size() != 27 || !full.endsWith(QLatin1Char('Z'))) return stamp;
    QDateTime at = QDateTime::fromString(full.left(23), QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    bool ok = false;
    int micros = full.mid(23, 3).toInt(&ok);
    if (!at.isValid() || !ok) return stamp;
    at.setTimeZone(QTimeZone::utc());
    if (++micros == 1000) {
        micros = 0;
        at = at.addMSecs(1);
    }
    QString text = at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (micros != 0) text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text + QLatin1Char('Z');
}

/// Takes the member `key` out of `parent` as an object (so that it is
/// changed in place), runs `edit` on it and puts it back.
void editMember(QJsonObject& parent, const QString& key, const std::function<void(QJsonObject&)>& edit) {
    QJsonObject member = parent.take(key).toObject();
    edit(member);
    parent.insert(key, member);
}

struct Collections {
    QJsonObject videos, profiles, playlists, playlistVideos, videoStates, videoNotes, profileSettings, practiceDays, deletions;
    QJsonObject videoStateStamps; // video id -> {setting: time of its last change}

    explicit Collections(QJsonObject& library)
        : videos(libraryVideoMap(library)), profiles(take(library, "profiles")), playlists(take(library, "playlists")),
          playlistVideos(take(library, "playlistVideos")), videoStates(take(library, "videoStates")),
          videoNotes(take(library, "videoNotes")), profileSettings(take(library, "profileSettings")),
          practiceDays(take(library, "practiceDays")), deletions(take(library, "deletions")),
          videoStateStamps(take(library, "videoStateStamps")) {
        library.remove(QStringLiteral("videos"));
    }
    void putBack(QJsonObject& library) {
        library.insert(QStringLiteral("videos"), videos);
        library.insert(QStringLiteral("profiles"), profiles);
        library.insert(QStringLiteral("playlists"), playlists);
        library.insert(QStringLiteral("playlistVideos"), playlistVideos);
        library.insert(QStringLiteral("videoStates"), videoStates);
        library.insert(QStringLiteral("videoNotes"), videoNotes);
        library.insert(QStringLiteral("profileSettings"), profileSettings);
        library.insert(QStringLiteral("practiceDays"), practiceDays);
        library.insert(QStringLiteral("deletions"), deletions);
        library.insert(QStringLiteral("videoStateStamps"), videoStateStamps);
    }
    static QJsonObject take(QJsonObject& library, const char* key) { return library.take(QLatin1String(key)).toObject(); }

    void deleted(const char* list, const QString& key) {
        editMember(deletions, QLatin1String(list), [&](QJsonObject& ids) { ids.insert(key, true); });
    }
    void revived(const char* list, const QString& key) {
        if (!deletions.value(QLatin1String(list)).toObject().contains(key)) return;
        editMember(deletions, QLatin1String(list), [&](QJsonObject& ids) { ids.remove(key); });
    }
};

/// Copies the payload's members named in `keys` into `target`.
void copyMembers(QJsonObject& target, const QJsonObject& payload, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const QString name = QLatin1String(key);
        if (payload.contains(name)) target.insert(name, payload.value(name));
    }
}

/// Replaces the record at `key` of `map` with `record` unless the stored one
/// is newer.
void upsertStamped(QJsonObject& map, const QString& key, QJsonObject record) {
    const QJsonObject stored = map.value(key).toObject();
    if (!notOlder(record.value(kUpdatedAt).toString(), stored.value(kUpdatedAt).toString())) return;
    map.insert(key, record);
}

bool applyOne(Collections& l, const QJsonObject& change) {
    const QString type = change.value(QStringLiteral("type")).toString();
    const QString id = change.value(kId).toString();
    const QString at = change.value(kUpdatedAt).toString();
    const QJsonObject payload = change.value(QStringLiteral("payload")).toObject();
    if (id.isEmpty()) return false;
    auto stamped = [&](std::initializer_list<const char*> keys) {
        QJsonObject r{{kId, id}, {kUpdatedAt, at}};
        copyMembers(r, payload, keys);
        return r;
    };

    if (type == QLatin1String("profile.upsert")) {
        upsertStamped(l.profiles, id, stamped({"name", "emoji", "color", "sortOrder"}));
        l.revived("profiles", id);
    } else if (type == QLatin1String("playlist.upsert")) {
        upsertStamped(l.playlists, id, stamped({"profileId", "name", "color", "sortOrder", "isUncategorized", "loopChecked"}));
        l.revived("playlists", id);
    } else if (type == QLatin1String("playlist_video.upsert")) {
        QJsonObject r;
        copyMembers(r, payload, {"playlistId", "videoId", "sortOrder"});
        l.playlistVideos.insert(id, r);
        l.revived("playlistVideos", id);
    } else if (type == QLatin1String("note.upsert")) {
        upsertStamped(l.videoNotes, id, stamped({"videoId", "positionMs", "body"}));
        l.revived("videoNotes", id);
    } else if (type == QLatin1String("settings.upsert")) {
        QJsonObject r = stamped({"profileId", "key", "value"});
        r.remove(kId);
        upsertStamped(l.profileSettings, id, r);
    } else if (type == QLatin1String("practice_day.upsert")) {
        QJsonObject r;
        copyMembers(r, payload, {"profileId", "date", "totalSeconds", "goalReached"});
        // Two devices' records of one day: the larger total stays, as the
        // devices' merge keeps it.
        const QJsonObject stored = l.practiceDays.value(id).toObject();
        if (stored.value(QStringLiteral("totalSeconds")).toInteger() > r.value(QStringLiteral("totalSeconds")).toInteger())
            r.insert(QStringLiteral("totalSeconds"), stored.value(QStringLiteral("totalSeconds")));
        if (stored.value(QStringLiteral("goalReached")).toBool()) r.insert(QStringLiteral("goalReached"), true);
        l.practiceDays.insert(id, r);
    } else if (type == QLatin1String("video.meta_upsert")) {
        QJsonObject v = l.videos.value(id).toObject();
        const bool fresh = v.isEmpty();
        v.insert(kId, id);
        copyMembers(v, payload, {"durationMs", "contentHash", "kind", "youtubeId"});
        // The title set by a rename is not undone by a device's metadata.
        if (fresh || v.value(QStringLiteral("titleUpdatedAt")).toString().isEmpty()) copyMembers(v, payload, {"title"});
        // An embedded video needs no file; a local one is metadata only until
        // its file arrives.
        if (!v.contains(QStringLiteral("status")))
            v.insert(QStringLiteral("status"), payload.value(QStringLiteral("kind")).toString() == QLatin1String("youtube_embed")
                                                   ? QStringLiteral("ready")
                                                   : QStringLiteral("meta_only"));
        v.insert(kUpdatedAt, at);
        l.videos.insert(id, v);
        l.revived("videos", id);
    } else if (type == QLatin1String("video.rename") || type == QLatin1String("video.favorite")) {
        if (!l.videos.contains(id)) return false;
        const bool rename = type == QLatin1String("video.rename");
        const QString stampKey = rename ? QStringLiteral("titleUpdatedAt") : QStringLiteral("favoriteUpdatedAt");
        QJsonObject v = l.videos.value(id).toObject();
        if (!notOlder(at, v.value(stampKey).toString())) return true;
        copyMembers(v, payload, {rename ? "title" : "isFavorite"});
        v.insert(stampKey, at);
        l.videos.insert(id, v);
    } else if (type == QLatin1String("video.state.update")) {
        // An update names only the settings it changes: each of them is taken
        // unless the record holds a later change of that setting, so an older
        // update that reaches the service late still sets the others.
        QJsonObject s = l.videoStates.value(id).toObject();
        QJsonObject stamps = l.videoStateStamps.value(id).toObject();
        const QString recordStamp = s.value(kUpdatedAt).toString();
        bool changed = false;
        for (auto it = payload.constBegin(); it != payload.constEnd(); ++it) {
            QString settingStamp = stamps.value(it.key()).toString();
            if (settingStamp.isEmpty() && s.contains(it.key())) settingStamp = recordStamp;
            if (!notOlder(at, settingStamp)) continue;
            s.insert(it.key(), it.value());
            stamps.insert(it.key(), at);
            changed = true;
        }
        if (!changed) return true;
        s.insert(QStringLiteral("videoId"), id);
        // The record is stamped later than every change it holds: a device
        // takes a record only when it is later than its own last change, and
        // the device that made the latest change lacks the others' settings.
        s.insert(kUpdatedAt, oneMicrosecondAfter(later(at, recordStamp)));
        l.videoStates.insert(id, s);
        l.videoStateStamps.insert(id, stamps);
    } else if (type == QLatin1String("video.delete")) {
        l.videos.remove(id);
        l.videoStates.remove(id);
        l.videoStateStamps.remove(id);
        l.deleted("videos", id);
    } else if (type == QLatin1String("profile.delete")) {
        l.profiles.remove(id);
        l.deleted("profiles", id);
    } else if (type == QLatin1String("playlist.delete")) {
        l.playlists.remove(id);
        l.deleted("playlists", id);
        const QString prefix = id + QLatin1Char(':');
        for (const QString& key : l.playlistVideos.keys())
            if (key.startsWith(prefix)) l.playlistVideos.remove(key);
    } else if (type == QLatin1String("note.delete")) {
        l.videoNotes.remove(id);
        l.deleted("videoNotes", id);
    } else if (type == QLatin1String("playlist_video.delete")) {
        l.playlistVideos.remove(id);
        l.deleted("playlistVideos", id);
    } else {
        return false;
    }
    return true;
}

/// The shared list `key` without the records that `own` replaces, then `own`'s.
QJsonArray overlay(const QJsonArray& shared, const QJsonObject& own, const std::function<QString(const QJsonObject&)>& keyOf) {
    QJsonArray out;
    for (const QJsonValue& v : shared)
        if (!v.isObject() || !own.contains(keyOf(v.toObject()))) out.append(v);
    for (auto it = own.constBegin(); it != own.constEnd(); ++it)
        out.append(it.value());
    return out;
}

QString field(const QJsonObject& o, const char* key) {
    return o.value(QLatin1String(key)).toString();
}

} // namespace

QJsonObject libraryVideoMap(const QJsonObject& library) {
    const QJsonValue videos = library.value(QStringLiteral("videos"));
    if (videos.isObject()) return videos.toObject();
    QJsonObject map;
    for (const QJsonValue& v : videos.toArray())
        map.insert(v.toObject().value(kId).toString(), v);
    return map;
}

void bumpLibraryVersion(QJsonObject& library, bool wholeSecondDates) {
    library.insert(QStringLiteral("version"), library.value(QStringLiteral("version")).toInteger() + 1);
    // HTTP dates count seconds: each change gets a later one than the last, so
    // a client holding the previous text never hears "not modified" (unless
    // the dates are whole seconds of the change, which changes in one second
    // share).
    // Read back in the form it is written in ("GMT" is not a zone Qt's
    // RFC 2822 reading takes).
    QDateTime previous = QLocale::c().toDateTime(library.value(QStringLiteral("lastModified")).toString(),
                                                 QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    previous.setTimeZone(QTimeZone::utc());
    // Compared in whole seconds, as the text holds them.
    QDateTime next = QDateTime::currentDateTimeUtc();
    next = next.addMSecs(-next.time().msec());
    if (previous.isValid() && next <= previous) next = wholeSecondDates ? previous : previous.addSecs(1);
    library.insert(QStringLiteral("lastModified"),
                   QLocale::c().toString(next.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")));
}

QJsonArray malformedChanges(const QJsonArray& changes) {
    QJsonArray out;
    for (const QJsonValue& change : changes) {
        const QJsonObject o = change.toObject();
        const QJsonValue type = o.value(QStringLiteral("type"));
        const QJsonValue id = o.value(kId);
        if (change.isObject() && type.isString() && !type.toString().isEmpty() && id.isString() && !id.toString().isEmpty())
            continue;
        out.append(QJsonObject{{QStringLiteral("type"), type.toString()}, {kId, id.toString()}});
    }
    return out;
}

int applyChanges(QJsonObject& library, const QJsonArray& changes, bool wholeSecondDates) {
    Collections l(library);
    int applied = 0;
    for (const QJsonValue& change : changes)
        if (change.isObject() && applyOne(l, change.toObject())) ++applied;
    l.putBack(library);
    library.insert(QStringLiteral("live"), true);
    bumpLibraryVersion(library, wholeSecondDates);
    return applied;
}

QJsonObject librarySnapshot(const QJsonObject& library, const QJsonObject& shared) {
    QJsonObject snapshot = shared;
    auto byId = [](const QJsonObject& o) { return field(o, "id"); };
    auto put = [&](const char* key, const std::function<QString(const QJsonObject&)>& keyOf) {
        const QString name = QLatin1String(key);
        const QJsonObject own = name == QLatin1String("videos") ? libraryVideoMap(library) : library.value(name).toObject();
        snapshot.insert(name, overlay(shared.value(name).toArray(), own, keyOf));
    };
    put("videos", byId);
    put("profiles", byId);
    put("playlists", byId);
    put("videoNotes", byId);
    put("playlistVideos", [](const QJsonObject& o) { return field(o, "playlistId") + QLatin1Char(':') + field(o, "videoId"); });
    put("videoStates", [](const QJsonObject& o) { return field(o, "videoId"); });
    put("profileSettings", [](const QJsonObject& o) { return field(o, "profileId") + QLatin1Char(':') + field(o, "key"); });
    put("practiceDays", [](const QJsonObject& o) { return field(o, "profileId") + QLatin1Char(':') + field(o, "date"); });

    const QJsonObject ownDeletions = library.value(QStringLiteral("deletions")).toObject();
    QJsonObject deletions = shared.value(QStringLiteral("deletions")).toObject();
    for (const char* key : {"videos", "profiles", "playlists", "videoNotes"}) {
        QJsonArray ids = deletions.value(QLatin1String(key)).toArray();
        for (const QString& id : ownDeletions.value(QLatin1String(key)).toObject().keys())
            ids.append(id);
        deletions.insert(QLatin1String(key), ids);
    }
    QJsonArray memberships = deletions.value(QStringLiteral("playlistVideos")).toArray();
    for (const QString& id : ownDeletions.value(QStringLiteral("playlistVideos")).toObject().keys()) {
        const qsizetype colon = id.indexOf(QLatin1Char(':'));
        memberships.append(
            QJsonObject{{QStringLiteral("playlistId"), id.left(colon)}, {QStringLiteral("videoId"), id.mid(colon + 1)}});
    }
    deletions.insert(QStringLiteral("playlistVideos"), memberships);
    snapshot.insert(QStringLiteral("deletions"), deletions);
    return snapshot;
}

} // namespace tavlo::fake
