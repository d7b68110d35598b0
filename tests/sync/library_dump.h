#pragma once

// A canonical dump of a synced library, by cloud id: what one device's
// database holds and what the stand-in service keeps for the account, in
// one form, so that two of them compare line by line.
//
// Only what a user sees and what travels is dumped: profiles, playlists,
// videos, memberships, the player settings that sync (mirror, rotation,
// A-B marks, metronome), notes and practice days. Orders are dumped as
// ranks (the position in the displayed list, ties broken by cloud id), so
// gaps in the numbering do not count as a difference. A row without a
// cloud id is dumped with "∅#<local id>": it has not reached the service,
// and the service's dump never holds it.
//
// Records that no device can show are left out of the service's dump as a
// snapshot merge leaves them out: a playlist of a profile the service does
// not hold, a membership, state or note of a video or playlist it does not
// hold.

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QDateTime>

#include <algorithm>
#include <functional>
#include <optional>

namespace tavlo::testing {

struct LibraryDump {
    struct Profile {
        QString cid;
        QString name;
        QString emoji;
        quint32 color = 0;
        qint64 sortOrder = 0;
        int rank = 0;
    };
    struct Playlist {
        QString cid;
        QString profile; // the profile's cloud id
        QString name;
        quint32 color = 0;
        bool uncategorized = false;
        qint64 sortOrder = 0;
        int rank = 0; // among the profile's ordinary playlists; 0 for the uncategorized one
    };
    struct Video {
        QString cid;
        QString title;
        QString hash;
        QString kind;
        bool favorite = false;
    };
    struct Member {
        QString playlist;
        QString video;
        qint64 sortOrder = 0;
        int rank = 0;
    };
    struct State {
        QString video;
        bool mirrored = false;
        int rotation = 0;
        std::optional<qint64> abStart;
        std::optional<qint64> abEnd;
        bool metronome = false;
        qint64 bpm = 120;
        qint64 offsetMs = 0;
        bool isDefault() const {
            return !mirrored && rotation == 0 && !abStart && !abEnd && !metronome && bpm == 120 && offsetMs == 0;
        }
        QString abText() const {
            auto t = [](const std::optional<qint64>& v) { return v ? QString::number(*v) : QStringLiteral("-"); };
            return t(abStart) + QLatin1Char('~') + t(abEnd);
        }
        QString metronomeText() const {
            return QStringLiteral("%1/%2/%3").arg(metronome ? 1 : 0).arg(bpm).arg(offsetMs);
        }
    };
    struct Note {
        QString cid;
        QString video;
        qint64 positionMs = 0;
        QString body;
    };

    QList<Profile> profiles;
    QList<Playlist> playlists;
    QList<Video> videos;
    QList<Member> members;
    QList<State> states;
    QList<Note> notes;
    /// Practice days: "YYYY-MM-DD" and the day's total (one entry per record).
    QList<QPair<QString, qint64>> days;

    /// Fills the ranks from the sort orders.
    void rank() {
        auto byOrder = [](auto& list, auto group, auto include) {
            QMap<QString, QList<int>> groups;
            for (int i = 0; i < list.size(); ++i)
                if (include(list[i])) groups[group(list[i])].append(i);
            for (QList<int>& g : groups) {
                std::sort(g.begin(), g.end(), [&](int a, int b) {
                    if (list[a].sortOrder != list[b].sortOrder) return list[a].sortOrder < list[b].sortOrder;
                    return key(list[a]) < key(list[b]);
                });
                for (int r = 0; r < g.size(); ++r) list[g[r]].rank = r;
            }
        };
        byOrder(profiles, [](const Profile&) { return QString(); }, [](const Profile&) { return true; });
        byOrder(playlists, [](const Playlist& p) { return p.profile; }, [](const Playlist& p) { return !p.uncategorized; });
        byOrder(members, [](const Member& m) { return m.playlist; }, [](const Member&) { return true; });
    }

    /// The dump as sorted lines.
    QStringList lines() const {
        QStringList out;
        for (const Profile& p : profiles)
            out << QStringLiteral("profile %1 name=%2 emoji=%3 color=%4 rank=%5")
                       .arg(p.cid, p.name, p.emoji, QString::number(p.color, 16))
                       .arg(p.rank);
        for (const Playlist& p : playlists)
            out << QStringLiteral("playlist %1 profile=%2 name=%3 color=%4 %5")
                       .arg(p.cid, p.profile, p.name, QString::number(p.color, 16),
                            p.uncategorized ? QStringLiteral("uncategorized") : QStringLiteral("rank=%1").arg(p.rank));
        for (const Video& v : videos)
            out << QStringLiteral("video %1 hash=%2 kind=%3 title=%4 favorite=%5")
                       .arg(v.cid, v.hash, v.kind, v.title)
                       .arg(v.favorite ? 1 : 0);
        // The uncategorized playlists hold what the tidying leaves there, in
        // an order each device makes from its own row ids: their videos
        // count, not their order.
        QSet<QString> uncategorized;
        for (const Playlist& p : playlists)
            if (p.uncategorized) uncategorized.insert(p.cid);
        for (const Member& m : members)
            out << (uncategorized.contains(m.playlist) ? QStringLiteral("member %1:%2 uncategorized").arg(m.playlist, m.video)
                                                       : QStringLiteral("member %1:%2 rank=%3").arg(m.playlist, m.video).arg(m.rank));
        for (const State& s : states)
            if (!s.isDefault())
                out << QStringLiteral("state %1 mirrored=%2 rotation=%3 ab=%4 metronome=%5")
                           .arg(s.video)
                           .arg(s.mirrored ? 1 : 0)
                           .arg(s.rotation)
                           .arg(s.abText(), s.metronomeText());
        for (const Note& n : notes)
            out << QStringLiteral("note %1 video=%2 at=%3 body=%4").arg(n.cid, n.video).arg(n.positionMs).arg(n.body);
        for (const auto& [date, total] : days)
            out << QStringLiteral("day %1 total=%2").arg(date).arg(total);
        out.sort();
        return out;
    }

    /// What a device's tidying makes of the service's library: a video in
    /// no playlist joins the first uncategorized playlist of the device's
    /// table, which on every fresh device is the seed profile's ("みんな",
    /// made with the database, before any other), and leaves it when it is
    /// also in another playlist. (The tidying's writes stay on each device;
    /// the service never hears of them.)
    void tidy() {
        const Profile* first = nullptr;
        for (const Profile& p : profiles)
            if (p.name == QStringLiteral("みんな") && (!first || p.cid < first->cid)) first = &p;
        if (!first) return;
        QString u;
        for (const Playlist& p : playlists)
            if (p.uncategorized && p.profile == first->cid && (u.isEmpty() || p.cid < u)) u = p.cid;
        if (u.isEmpty()) return;
        QMap<QString, int> elsewhere;
        QSet<QString> member;
        for (const Member& m : members) {
            member.insert(m.video);
            if (m.playlist != u) elsewhere[m.video] += 1;
        }
        members.removeIf([&](const Member& m) { return m.playlist == u && elsewhere.value(m.video) > 0; });
        for (const Video& v : videos)
            if (!member.contains(v.cid)) members.append({u, v.cid, 1 << 30, 0});
        rank();
    }

private:
    static QString key(const Profile& p) { return p.cid; }
    static QString key(const Playlist& p) { return p.cid; }
    static QString key(const Member& m) { return m.video; }
};

/// `rows` holds the cells of one query's rows ("|"-joined, "∅" for null), as
/// the fixture's Device::rows gives them.
inline QStringList cellsOf(const QString& row) {
    return row.split(QLatin1Char('|'));
}

/// The service's cloud library of one account (its "libraries" entry), as a dump.
inline LibraryDump dumpOfService(const QJsonObject& library) {
    LibraryDump d;
    auto map = [&](const char* key) { return library.value(QLatin1String(key)).toObject(); };
    QJsonObject videos = library.value(QStringLiteral("videos")).isObject() ? map("videos") : QJsonObject();
    if (library.value(QStringLiteral("videos")).isArray())
        for (const QJsonValue& v : library.value(QStringLiteral("videos")).toArray())
            videos.insert(v.toObject().value(QStringLiteral("id")).toString(), v);
    const QJsonObject profiles = map("profiles");
    QJsonObject playlists;
    const QJsonObject allPlaylists = map("playlists");
    for (auto it = allPlaylists.constBegin(); it != allPlaylists.constEnd(); ++it)
        if (profiles.contains(it.value().toObject().value(QStringLiteral("profileId")).toString()))
            playlists.insert(it.key(), it.value());
    auto text = [](const QJsonObject& o, const char* key, const QString& fallback = {}) {
        const QJsonValue v = o.value(QLatin1String(key));
        return v.isString() ? v.toString() : fallback;
    };
    auto number = [](const QJsonObject& o, const char* key, qint64 fallback = 0) {
        const QJsonValue v = o.value(QLatin1String(key));
        return v.isDouble() ? v.toInteger() : fallback;
    };
    for (auto it = profiles.constBegin(); it != profiles.constEnd(); ++it) {
        const QJsonObject p = it.value().toObject();
        d.profiles.append({it.key(), text(p, "name", QStringLiteral("無題")), text(p, "emoji", QStringLiteral("🎵")),
                           quint32(number(p, "color", 0xff6c63ff)), number(p, "sortOrder"), 0});
    }
    for (auto it = playlists.constBegin(); it != playlists.constEnd(); ++it) {
        const QJsonObject p = it.value().toObject();
        d.playlists.append({it.key(), text(p, "profileId"), text(p, "name", QStringLiteral("無題")),
                            quint32(number(p, "color", 0xffb0b0b0)), p.value(QStringLiteral("isUncategorized")).toBool(),
                            number(p, "sortOrder"), 0});
    }
    for (auto it = videos.constBegin(); it != videos.constEnd(); ++it) {
        const QJsonObject v = it.value().toObject();
        d.videos.append({it.key(), text(v, "title", QStringLiteral("無題")), text(v, "contentHash"),
                         text(v, "kind") == QLatin1String("youtube_embed") ? QStringLiteral("youtube_embed")
                                                                           : QStringLiteral("local"),
                         v.value(QStringLiteral("isFavorite")).toBool()});
    }
    const QJsonObject members = map("playlistVideos");
    for (auto it = members.constBegin(); it != members.constEnd(); ++it) {
        const QJsonObject m = it.value().toObject();
        const QString playlist = text(m, "playlistId"), video = text(m, "videoId");
        if (!playlists.contains(playlist) || !videos.contains(video)) continue;
        d.members.append({playlist, video, number(m, "sortOrder"), 0});
    }
    const QJsonObject states = map("videoStates");
    for (auto it = states.constBegin(); it != states.constEnd(); ++it) {
        const QJsonObject s = it.value().toObject();
        const QString video = text(s, "videoId", it.key());
        if (!videos.contains(video)) continue;
        LibraryDump::State st;
        st.video = video;
        st.mirrored = s.value(QStringLiteral("mirrored")).toBool();
        st.rotation = int(number(s, "rotation") & 3);
        if (s.value(QStringLiteral("abStartMs")).isDouble()) st.abStart = s.value(QStringLiteral("abStartMs")).toInteger();
        if (s.value(QStringLiteral("abEndMs")).isDouble()) st.abEnd = s.value(QStringLiteral("abEndMs")).toInteger();
        if (st.abStart && st.abEnd && *st.abStart >= *st.abEnd) st.abStart = st.abEnd = std::nullopt;
        st.metronome = s.value(QStringLiteral("metronomeEnabled")).toBool();
        st.bpm = number(s, "metronomeBpm", 120);
        st.offsetMs = number(s, "metronomeOffsetMs");
        d.states.append(st);
    }
    const QJsonObject notes = map("videoNotes");
    for (auto it = notes.constBegin(); it != notes.constEnd(); ++it) {
        const QJsonObject n = it.value().toObject();
        if (!videos.contains(text(n, "videoId"))) continue;
        d.notes.append({it.key(), text(n, "videoId"), number(n, "positionMs"), text(n, "body")});
    }
    const QJsonObject days = map("practiceDays");
    for (auto it = days.constBegin(); it != days.constEnd(); ++it) {
        const QJsonObject day = it.value().toObject();
        if (!profiles.contains(text(day, "profileId"))) continue;
        d.days.append({text(day, "date"), number(day, "totalSeconds")});
    }
    d.rank();
    d.tidy();
    return d;
}

/// The service's records that refer to a video or playlist it does not
/// hold (no device shows them): what a lost id left behind.
inline QStringList danglingOfService(const QJsonObject& library) {
    QStringList out;
    const QJsonObject videos = library.value(QStringLiteral("videos")).toObject();
    const QJsonObject playlists = library.value(QStringLiteral("playlists")).toObject();
    auto each = [&](const char* key, const std::function<void(const QString&, const QJsonObject&)>& f) {
        const QJsonObject m = library.value(QLatin1String(key)).toObject();
        for (auto it = m.constBegin(); it != m.constEnd(); ++it) f(it.key(), it.value().toObject());
    };
    each("playlistVideos", [&](const QString& k, const QJsonObject& o) {
        if (!videos.contains(o.value(QStringLiteral("videoId")).toString()) ||
            !playlists.contains(o.value(QStringLiteral("playlistId")).toString()))
            out << QStringLiteral("member %1").arg(k);
    });
    each("videoStates", [&](const QString& k, const QJsonObject&) {
        if (!videos.contains(k)) out << QStringLiteral("state %1").arg(k);
    });
    each("videoNotes", [&](const QString& k, const QJsonObject& o) {
        if (!videos.contains(o.value(QStringLiteral("videoId")).toString()))
            out << QStringLiteral("note %1 video=%2 body=%3").arg(k, o.value(QStringLiteral("videoId")).toString(),
                                                                o.value(QStringLiteral("body")).toString());
    });
    return out;
}

/// One device's database as a dump; `rows` runs a query on it (the fixture's Device::rows).
inline LibraryDump dumpOfDevice(const std::function<QStringList(const QString&)>& rows) {
    LibraryDump d;
    auto cid = [](const QString& cell, const QString& localId) {
        return cell.isEmpty() ? QStringLiteral("∅#") + localId : cell;
    };
    auto optional = [](const QString& cell) {
        return cell == QLatin1String("none") ? std::nullopt : std::optional<qint64>(cell.toLongLong());
    };
    for (const QString& r : rows(QStringLiteral("SELECT id, IFNULL(cloud_profile_id, ''), name, emoji, color, sort_order FROM profiles"))) {
        const QStringList c = cellsOf(r);
        d.profiles.append({cid(c[1], c[0]), c[2], c[3], quint32(c[4].toLongLong()), c[5].toLongLong(), 0});
    }
    for (const QString& r : rows(QStringLiteral(
             "SELECT p.id, IFNULL(p.cloud_playlist_id, ''), pr.id, IFNULL(pr.cloud_profile_id, ''), p.name, p.color, p.is_uncategorized, p.sort_order "
             "FROM playlists p JOIN profiles pr ON pr.id = p.profile_id"))) {
        const QStringList c = cellsOf(r);
        d.playlists.append({cid(c[1], c[0]), cid(c[3], c[2]), c[4], quint32(c[5].toLongLong()), c[6].toInt() != 0,
                            c[7].toLongLong(), 0});
    }
    for (const QString& r :
         rows(QStringLiteral("SELECT id, IFNULL(cloud_video_id, ''), title, COALESCE(content_hash, ''), kind, is_favorite FROM videos"))) {
        const QStringList c = cellsOf(r);
        d.videos.append({cid(c[1], c[0]), c[2], c[3], c[4], c[5].toInt() != 0});
    }
    for (const QString& r : rows(QStringLiteral(
             "SELECT p.id, IFNULL(p.cloud_playlist_id, ''), v.id, IFNULL(v.cloud_video_id, ''), pv.sort_order FROM playlist_videos pv "
             "JOIN playlists p ON p.id = pv.playlist_id JOIN videos v ON v.id = pv.video_id"))) {
        const QStringList c = cellsOf(r);
        d.members.append({cid(c[1], c[0]), cid(c[3], c[2]), c[4].toLongLong(), 0});
    }
    for (const QString& r : rows(QStringLiteral(
             "SELECT v.id, IFNULL(v.cloud_video_id, ''), s.mirrored, s.rotation, IFNULL(s.ab_start_ms, 'none'), "
             "IFNULL(s.ab_end_ms, 'none'), s.metronome_enabled, "
             "s.metronome_bpm, s.metronome_offset_ms FROM video_states s JOIN videos v ON v.id = s.video_id"))) {
        const QStringList c = cellsOf(r);
        LibraryDump::State s;
        s.video = cid(c[1], c[0]);
        s.mirrored = c[2].toInt() != 0;
        s.rotation = int(c[3].toLongLong() & 3);
        s.abStart = optional(c[4]);
        s.abEnd = optional(c[5]);
        s.metronome = c[6].toInt() != 0;
        s.bpm = c[7].toLongLong();
        s.offsetMs = c[8].toLongLong();
        d.states.append(s);
    }
    for (const QString& r : rows(QStringLiteral(
             "SELECT n.id, IFNULL(n.cloud_note_id, ''), v.id, IFNULL(v.cloud_video_id, ''), n.position_ms, n.body FROM video_notes n "
             "JOIN videos v ON v.id = n.video_id"))) {
        const QStringList c = cellsOf(r);
        d.notes.append({cid(c[1], c[0]), cid(c[3], c[2]), c[4].toLongLong(), c[5]});
    }
    for (const QString& r : rows(QStringLiteral("SELECT date, total_seconds FROM practice_days"))) {
        const QStringList c = cellsOf(r);
        const QDate day = QDateTime::fromSecsSinceEpoch(c[0].toLongLong(), Qt::LocalTime).date();
        d.days.append({day.toString(QStringLiteral("yyyy-MM-dd")), c[1].toLongLong()});
    }
    d.rank();
    return d;
}

/// What `a` holds and `b` lacks ("- ") and the other way round ("+ "), at
/// most `limit` lines; empty when they are equal.
inline QStringList dumpDifference(const QStringList& a, const QStringList& b, int limit = 40) {
    QStringList out;
    int i = 0, j = 0;
    while ((i < a.size() || j < b.size()) && out.size() < limit) {
        if (j >= b.size() || (i < a.size() && a[i] < b[j])) {
            out << QStringLiteral("- ") + a[i++];
        } else if (i >= a.size() || b[j] < a[i]) {
            out << QStringLiteral("+ ") + b[j++];
        } else {
            ++i;
            ++j;
        }
    }
    return out;
}

} // namespace tavlo::testing
