#pragma once

// The convergence run: a few fresh devices of one family (each its own data
// folder, database and sync engine, one stand-in service), many random
// edits of every kind that syncs made through the program's own
// repositories and controllers, random faults of the service (500s,
// time-outs, closed connections, refused large requests) and devices that
// go offline for a while, all from one seed. Then the faults stop, every
// device comes back and the devices tick in turn until their libraries
// equal each other's and the service's. The end state is checked against
// what the last-writer rule keeps of the edits (the Oracle): no row lost,
// none twice, the newest value of every field.
//
// Offline: the service's address is read at every request; while a device
// is offline its actions run with the address of a closed port. The run
// drives one device at a time and waits for each action's requests, so the
// address is that device's for all of them.

#include "library_dump.h"
#include "sync_devices.h"

#include "core/config/service_config.h"
#include "features/player/controller/player_controller.h"
#include "features/player/notes/notes_panel_controller.h"
#include "features/library/util/file_hash.h"
#include "features/practice_timer/player_state_feed.h"
#include "features/practice_timer/practice_timer_controller.h"
#include "features/profiles/active_profile.h"
#include "features/profiles/profile_actions.h"
#include "features/settings/providers/settings_repository.h"
#include "player_panels/scripted_engine.h"
#include "support/manual_practice_clock.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QMap>
#include <QRandomGenerator>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtEndian>

#include <cmath>
#include <memory>
#include <optional>

namespace tavlo::testing::converge {

struct Options {
    int devices = 3;
    int edits = 200;
    quint32 seed = 1;
    /// Chance in percent that a step scripts a fault of the service.
    int faultPercent = 6;
    /// At most this many time-outs (each costs the client's full limit of 15 s).
    int timeouts = 1;
    /// Chance in percent that a step takes an online device offline.
    int offlinePercent = 3;
    /// Rounds of ticks (every device once) after the faults stop.
    int settleRounds = 8;
    bool verbose = false;
};

struct Result {
    bool ready = false;           // the devices started and signed in
    QString setupError;
    bool converged = false;       // every device equals the service
    int settleTicks = 0;          // ticks after the faults stopped until equal
    double settleSeconds = 0;
    qint64 requests = 0;          // requests the service received (edits and settling)
    int editsMade = 0;
    int lost = 0;                 // rows the oracle expects that a library lacks, or holds with an old value
    int duplicated = 0;           // rows a library holds more than once
    QStringList differences;      // per device: what differs from the service
    QStringList problems;         // the oracle's findings, per library
    QStringList faults;           // what was scripted, in order
    QStringList dangling;         // service records of a video or playlist it does not hold
    QStringList trace;            // every action, in order
};

/// A WAV file of a short tone, different for every `k` (so its quick content hash is).
inline QByteArray toneWav(int k) {
    const int rate = 8000, samples = 1600 + (k % 7) * 80;
    QByteArray pcm;
    pcm.reserve(samples * 2);
    for (int i = 0; i < samples; ++i) {
        const qint16 s = qint16(8000 * std::sin(2 * M_PI * (220 + 13 * k) * i / rate));
        pcm.append(char(s & 0xff)).append(char((s >> 8) & 0xff));
    }
    auto le32 = [](quint32 v) { QByteArray b(4, 0); qToLittleEndian(v, b.data()); return b; };
    auto le16 = [](quint16 v) { QByteArray b(2, 0); qToLittleEndian(v, b.data()); return b; };
    QByteArray wav = "RIFF" + le32(36 + pcm.size()) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(rate) +
                     le32(rate * 2) + le16(2) + le16(16) + "data" + le32(pcm.size());
    return wav + pcm;
}

/// One device with the controllers a user's actions go through beside the
/// library repository: the player (on an engine that plays nothing), the
/// notes panel, the practice timer and the profile actions.
class Hands {
public:
    explicit Hands(Device& device) : d(device), profiles(d.database.get(), settings::SettingsRepository(d.database.get()), &active, d.push.get()) {
        player::PlayerServices services;
        services.database = d.database.get();
        services.syncPush = d.push.get();
        engine = new paneltest::ScriptedEngine(600000);
        player = std::make_unique<player::PlayerController>(services, engine);
        notes.setDatabaseObject(d.database.get());
        notes.setSyncPush(d.push.get());
        practice::PracticeTimerController::Deps deps;
        deps.database = d.database.get();
        deps.clock = &clock;
        deps.player = &feed;
        deps.activeProfile = &active;
        deps.syncPush = d.push.get();
        timer = std::make_unique<practice::PracticeTimerController>(deps);
        loaded = QTest::qWaitFor([&] { return timer->isLoaded(); }, 20000);
    }
    ~Hands() {
        timer->dispose();
        player->dispose();
        settle(d.push->pushPlaylistVideoDelete(-1, -1));
    }

    Device& d;
    profiles::ActiveProfile active;
    profiles::ProfileActions profiles;
    paneltest::ScriptedEngine* engine = nullptr; // the controller's
    std::unique_ptr<player::PlayerController> player;
    player::NotesPanelController notes;
    practicetest::ManualPracticeClock clock{QDateTime(QDate(2026, 3, 4), QTime(10, 0), Qt::LocalTime)};
    practice::PlayerStateFeed feed;
    std::unique_ptr<practice::PracticeTimerController> timer;
    bool loaded = false; // the practice timer has read its totals
};

/// What the last-writer rule keeps of the edits made so far. Edits are made
/// one after the other, so their order is the order of their time stamps.
/// An entity edited on one device after another device deleted it (the
/// editing device had not heard of the deletion yet) may end either way:
/// such an entity is "unsettled" and only has to be the same everywhere.
class Oracle {
public:
    template <class T> struct Field {
        T value{};
        int seq = -1; // the edit that wrote it, -1: never edited
        void set(const T& v, int s) { value = v, seq = s; }
    };
    struct Life {
        int deletedSeq = -1;
        int deletedBy = -1;
        bool unsettled = false;
        bool deleted() const { return deletedSeq >= 0; }
        /// An edit on `device`: after a deletion elsewhere, the outcome is open.
        void touch(int device) {
            if (deleted() && device != deletedBy) unsettled = true;
        }
        void kill(int seq, int device) {
            if (deleted()) return;
            deletedSeq = seq, deletedBy = device;
        }
    };
    struct Video {
        QString file; // the file's name without extension: the first title
        Life life;
        Field<QString> title;
        Field<bool> favorite;
        Field<bool> mirrored;
        Field<int> rotation;
        Field<std::pair<std::optional<qint64>, std::optional<qint64>>> ab;
        Field<std::tuple<bool, qint64, qint64>> metronome;
    };
    struct Playlist {
        quint32 profile = 0; // the profile's tag, 0: the seed profile
        Life life;
        Field<QString> name;
    };
    struct Profile {
        Life life;
        QString name;
    };
    struct Note {
        QString video; // content hash
        Life life;
        Field<QString> body;
    };
    struct Pair {
        bool present = false;
        int seq = -1;
        int device = -1;
        bool unsettled = false;
    };

    QMap<QString, Video> videos;          // by content hash
    QMap<quint32, Playlist> playlists;    // by colour tag
    QMap<quint32, Profile> profiles;      // by colour tag
    QMap<QString, Note> notes;            // by the tag its body begins with
    QMap<QPair<quint32, QString>, Pair> pairs; // (playlist tag, video hash)
    qint64 practiced = 0;                 // seconds, all devices, the one day
    QMap<quintptr, qint64> practicedBy;   // seconds of the day by device

    void add(quint32 playlist, const QString& hash, int seq, int device) {
        Pair& p = pairs[{playlist, hash}];
        p.present = true, p.seq = seq, p.device = device;
    }
    void remove(quint32 playlist, const QString& hash, int seq, int device) {
        Pair& p = pairs[{playlist, hash}];
        p.present = false, p.seq = seq, p.device = device;
    }
    /// The device sent this membership again (a reorder): after a removal
    /// elsewhere the outcome is open.
    void resend(quint32 playlist, const QString& hash, int device) {
        Pair& p = pairs[{playlist, hash}];
        if (!p.present && p.seq >= 0 && p.device != device) p.unsettled = true;
    }

    /// Checks `dump` against what the rule keeps. `label` names the library.
    void check(const LibraryDump& dump, const QString& label, Result& result) const {
        const bool isService = label == QLatin1String("service");
        auto problem = [&](bool lost, const QString& what) {
            (lost ? result.lost : result.duplicated) += 1;
            result.problems << label + QStringLiteral(": ") + what;
        };
        auto wrong = [&](const QString& what) {
            result.lost += 1;
            result.problems << label + QStringLiteral(": ") + what;
        };
        // The seed profile once, every profile with one uncategorized playlist.
        QMap<QString, int> uncategorized;
        int seeds = 0;
        for (const auto& p : dump.profiles)
            if (p.name == QStringLiteral("みんな")) ++seeds;
        if (seeds != 1) problem(seeds == 0, QStringLiteral("%1 profiles \"みんな\"").arg(seeds));
        for (const auto& pl : dump.playlists)
            if (pl.uncategorized) uncategorized[pl.profile] += 1;
        for (const auto& p : dump.profiles)
            if (uncategorized.value(p.cid) != 1)
                problem(uncategorized.value(p.cid) == 0,
                        QStringLiteral("profile %1 has %2 uncategorized playlists").arg(p.name).arg(uncategorized.value(p.cid)));
        // Profiles and playlists by their tags.
        QMap<quint32, QStringList> profileIds, playlistIds;
        for (const auto& p : dump.profiles)
            if (profiles.contains(p.color)) profileIds[p.color] << p.cid;
        for (const auto& pl : dump.playlists)
            if (!pl.uncategorized && playlists.contains(pl.color)) playlistIds[pl.color] << pl.cid;
        for (auto it = profiles.constBegin(); it != profiles.constEnd(); ++it) {
            if (it->life.unsettled) continue;
            const qsizetype n = profileIds.value(it.key()).size();
            const qsizetype want = it->life.deleted() ? 0 : 1;
            if (n != want) problem(n < want, QStringLiteral("profile %1 (%2) %3 times, wanted %4").arg(it->name).arg(it.key(), 0, 16).arg(n).arg(want));
        }
        QMap<QString, const LibraryDump::Playlist*> playlistByCid;
        for (const auto& pl : dump.playlists)
            playlistByCid.insert(pl.cid, &pl);
        for (auto it = playlists.constBegin(); it != playlists.constEnd(); ++it) {
            if (it->life.unsettled || profiles.value(it->profile).life.unsettled) continue;
            const bool gone = it->life.deleted() || (profiles.contains(it->profile) && profiles.value(it->profile).life.deleted());
            const QStringList ids = playlistIds.value(it.key());
            const qsizetype want = gone ? 0 : 1;
            if (ids.size() != want) {
                problem(ids.size() < want, QStringLiteral("playlist %1 (%2) %3 times, wanted %4")
                                               .arg(it->name.value).arg(it.key(), 0, 16).arg(ids.size()).arg(want));
                continue;
            }
            if (!gone && playlistByCid.value(ids.first())->name != it->name.value)
                wrong(QStringLiteral("playlist %1 is named \"%2\", the last rename was \"%3\"")
                          .arg(ids.first(), playlistByCid.value(ids.first())->name, it->name.value));
        }
        // Videos by content hash.
        QMap<QString, QList<const LibraryDump::Video*>> videoByHash;
        QMap<QString, QString> hashOfCid;
        for (const auto& v : dump.videos) {
            videoByHash[v.hash] << &v;
            hashOfCid.insert(v.cid, v.hash);
        }
        QMap<QString, const LibraryDump::State*> stateOf;
        for (const auto& s : dump.states)
            stateOf.insert(s.video, &s);
        QSet<QString> inSomePlaylist;
        for (const auto& m : dump.members)
            inSomePlaylist.insert(m.video);
        for (auto it = videos.constBegin(); it != videos.constEnd(); ++it) {
            if (it->life.unsettled) continue;
            const auto found = videoByHash.value(it.key());
            const qsizetype want = it->life.deleted() ? 0 : 1;
            if (found.size() != want) {
                problem(found.size() < want, QStringLiteral("video %1 (%2) %3 times, wanted %4")
                                                 .arg(it->title.seq >= 0 ? it->title.value : it->file, it.key())
                                                 .arg(found.size())
                                                 .arg(want));
                continue;
            }
            if (want == 0) continue;
            const LibraryDump::Video& v = *found.first();
            const QString title = it->title.seq >= 0 ? it->title.value : it->file;
            if (v.title != title) wrong(QStringLiteral("video %1 is titled \"%2\", the last rename was \"%3\"").arg(v.cid, v.title, title));
            if (it->favorite.seq >= 0 && v.favorite != it->favorite.value)
                wrong(QStringLiteral("video %1 favourite %2, last set %3").arg(v.cid).arg(v.favorite).arg(it->favorite.value));
            if (!isService && !inSomePlaylist.contains(v.cid)) wrong(QStringLiteral("video %1 (%2) is in no playlist").arg(v.cid, v.title));
            const LibraryDump::State defaults;
            const LibraryDump::State& s = stateOf.value(v.cid) ? *stateOf.value(v.cid) : defaults;
            if (it->mirrored.seq >= 0 && s.mirrored != it->mirrored.value)
                wrong(QStringLiteral("video %1 mirrored %2, last set %3").arg(v.cid).arg(s.mirrored).arg(it->mirrored.value));
            if (it->rotation.seq >= 0 && s.rotation != it->rotation.value)
                wrong(QStringLiteral("video %1 rotation %2, last set %3").arg(v.cid).arg(s.rotation).arg(it->rotation.value));
            if (it->ab.seq >= 0 && (s.abStart != it->ab.value.first || s.abEnd != it->ab.value.second)) {
                LibraryDump::State want;
                want.abStart = it->ab.value.first, want.abEnd = it->ab.value.second;
                wrong(QStringLiteral("video %1 A-B %2, last set %3").arg(v.cid, s.abText(), want.abText()));
            }
            if (it->metronome.seq >= 0) {
                LibraryDump::State want;
                std::tie(want.metronome, want.bpm, want.offsetMs) = it->metronome.value;
                if (want.metronomeText() != s.metronomeText())
                    wrong(QStringLiteral("video %1 metronome %2, last set %3").arg(v.cid, s.metronomeText(), want.metronomeText()));
            }
        }
        // Notes by their tags.
        QMap<QString, QList<const LibraryDump::Note*>> noteByTag;
        for (const auto& n : dump.notes)
            noteByTag[n.body.section(QLatin1Char(' '), 0, 0)] << &n;
        for (auto it = notes.constBegin(); it != notes.constEnd(); ++it) {
            const Video& video = videos.value(it->video);
            if (it->life.unsettled || video.life.unsettled) continue;
            const auto found = noteByTag.value(it.key());
            const qsizetype want = it->life.deleted() || video.life.deleted() ? 0 : 1;
            if (found.size() != want) {
                problem(found.size() < want, QStringLiteral("note %1 %2 times, wanted %3").arg(it.key()).arg(found.size()).arg(want));
                continue;
            }
            if (want == 1 && found.first()->body != it->body.value)
                wrong(QStringLiteral("note %1 says \"%2\", last saved \"%3\"").arg(found.first()->cid, found.first()->body, it->body.value));
        }
        // Memberships of ordinary playlists (the uncategorized ones are tidied).
        for (auto it = pairs.constBegin(); it != pairs.constEnd(); ++it) {
            const Playlist& pl = playlists.value(it.key().first);
            const Video& v = videos.value(it.key().second);
            if (it->unsettled || pl.life.unsettled || v.life.unsettled || pl.life.deleted() || v.life.deleted()) continue;
            if (profiles.contains(pl.profile) && (profiles.value(pl.profile).life.deleted() || profiles.value(pl.profile).life.unsettled)) continue;
            const QStringList pids = playlistIds.value(it.key().first);
            const auto vids = videoByHash.value(it.key().second);
            if (pids.size() != 1 || vids.size() != 1) continue; // told above
            bool present = false;
            for (const auto& m : dump.members)
                if (m.playlist == pids.first() && m.video == vids.first()->cid) present = true;
            if (present != it->present)
                wrong(QStringLiteral("video %1 %2 playlist %3 (%4), wanted %5")
                          .arg(vids.first()->title, present ? QStringLiteral("is in") : QStringLiteral("is not in"), pl.name.value, pids.first(),
                               it->present ? QStringLiteral("in") : QStringLiteral("out")));
        }
        // The day's practice. Its record holds one total and the service
        // keeps the larger one, so practice on two devices with no sync
        // between them keeps the larger total, not the sum; practice synced
        // between devices adds up. The total lies between what one device
        // practised at the most and what all did.
        qint64 total = 0;
        int dayRecords = 0;
        for (const auto& [date, seconds] : dump.days)
            if (date == QLatin1String("2026-03-04")) total = std::max(total, seconds), ++dayRecords;
        if (dayRecords > 1) problem(false, QStringLiteral("%1 records of the practice day").arg(dayRecords));
        qint64 most = 0;
        for (const qint64 seconds : practicedBy) most = std::max(most, seconds);
        if (total < most || total > practiced)
            wrong(QStringLiteral("practice day total %1 s, practised %2 s in all, %3 s at most on one device")
                      .arg(total)
                      .arg(practiced)
                      .arg(most));
    }
};

class Run {
public:
    explicit Run(Options options) : o_(options), rng_(options.seed) {}

    Result run() {
        Result r;
        if (!world_.start()) {
            r.setupError = QStringLiteral("the stand-in did not start");
            return r;
        }
        online_ = world_.fake.baseUrl();
        {
            QTcpServer closed; // a port nobody listens on once it is closed
            closed.listen(QHostAddress::LocalHost);
            offline_ = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        }
        const QString email = QStringLiteral("family-%1@tavlo.test").arg(o_.seed);
        for (int i = 0; i < o_.devices; ++i) {
            devices_.push_back(std::make_unique<Device>(QStringLiteral("device %1").arg(QChar(u'A' + i))));
            Device& d = *devices_.back();
            if (!d.start()) {
                r.setupError = d.name() + QStringLiteral(": the cloud start did not run");
                return r;
            }
            if (!(i == 0 ? d.registerAccount(email) : d.signIn(email))) {
                r.setupError = d.name() + QStringLiteral(": could not sign in");
                return r;
            }
            hands_.push_back(std::make_unique<Hands>(d));
            Hands& h = *hands_.back();
            h.active.setId(d.seedProfileId());
            if (!d.tick()) {
                r.setupError = d.name() + QStringLiteral(": no first tick after signing in");
                return r;
            }
        }
        offlineUntil_.assign(o_.devices, -1);
        userUid_ = devices_.front()->userUid();
        world_.fake.clearRequests();
        r.ready = true;

        for (int step = 0; step < o_.edits; ++step) {
            for (int i = 0; i < o_.devices; ++i)
                if (offlineUntil_[i] >= 0 && offlineUntil_[i] <= step) offlineUntil_[i] = -1;
            if (percent(o_.faultPercent)) scriptFault(r);
            const int d = int(rng_.bounded(o_.devices));
            if (offlineUntil_[d] < 0 && percent(o_.offlinePercent)) {
                offlineUntil_[d] = step + 5 + int(rng_.bounded(40));
                r.faults << QStringLiteral("step %1: %2 offline until step %3").arg(step).arg(devices_[d]->name()).arg(offlineUntil_[d]);
            }
            if (edit(d, step)) ++r.editsMade;
            if (percent(40)) {
                const int t = int(rng_.bounded(o_.devices));
                net(t);
                devices_[t]->tick();
                trace_ << QStringLiteral("step %1 %2%3 ticks")
                              .arg(step)
                              .arg(devices_[t]->name(), offlineUntil_[t] >= 0 ? QStringLiteral(" (offline)") : QString());
            }
        }

        // The faults stop, every device comes back.
        world_.fake.clearFaults();
        std::fill(offlineUntil_.begin(), offlineUntil_.end(), -1);
        QElapsedTimer settling;
        settling.start();
        QStringList service;
        for (int round = 0; round < o_.settleRounds && !r.converged; ++round) {
            for (int i = 0; i < o_.devices && !r.converged; ++i) {
                net(i);
                devices_[i]->tick();
                ++r.settleTicks;
                service = serviceDump().lines();
                bool all = true;
                for (auto& dev : devices_)
                    all = all && deviceDump(*dev).lines() == service;
                r.converged = all;
            }
        }
        r.settleSeconds = double(settling.nsecsElapsed()) / 1e9;
        r.trace = trace_;
        r.requests = world_.fake.requests().size();

        const LibraryDump cloud = serviceDump();
        service = cloud.lines();
        for (auto& dev : devices_) {
            const QStringList diff = dumpDifference(service, deviceDump(*dev).lines());
            if (!diff.isEmpty())
                r.differences << dev->name() + QStringLiteral(" differs from the service (- service only, + device only):\n  ") +
                                     diff.join(QStringLiteral("\n  "));
        }
        r.dangling = danglingOfService(world_.cloudLibrary(userUid_));
        oracle_.check(cloud, QStringLiteral("service"), r);
        for (auto& dev : devices_)
            oracle_.check(deviceDump(*dev), dev->name(), r);
        return r;
    }

private:
    bool percent(int p) { return int(rng_.bounded(100)) < p; }
    template <class T> const T& pick(const QList<T>& list) { return list.at(int(rng_.bounded(int(list.size())))); }

    /// The service's address for the device's next actions.
    void net(int device) {
        const bool off = offlineUntil_[device] >= 0;
        qputenv(config::serviceUrlVariable, (off ? offline_ : online_).toUtf8());
    }

    LibraryDump serviceDump() { return dumpOfService(world_.cloudLibrary(userUid_)); }
    static LibraryDump deviceDump(Device& d) {
        return dumpOfDevice([&d](const QString& sql) { return d.rows(sql); });
    }

    void scriptFault(Result& r) {
        struct Kind {
            const char* name;
            QJsonObject fault;
        };
        static const QStringList paths{QStringLiteral("/api/sync/changes"), QStringLiteral("/api/sync/changes"),
                                       QStringLiteral("/api/sync/changes"), QStringLiteral("/api/sync/snapshot"),
                                       QStringLiteral("/api/sync/version"), QStringLiteral("/api/uploads/sign"),
                                       QStringLiteral("/api/uploads/:videoId/complete"), QStringLiteral("/storage/videos/:id")};
        const QString path = pick(paths);
        QJsonObject f{{QStringLiteral("path"), path}, {QStringLiteral("times"), 1 + int(rng_.bounded(3))}};
        const int kind = int(rng_.bounded(10));
        QString what;
        if (kind < 4) {
            f.insert(QStringLiteral("status"), 500), what = QStringLiteral("500");
        } else if (kind < 5) {
            f.insert(QStringLiteral("status"), 503), what = QStringLiteral("503");
        } else if (kind < 8) {
            f.insert(QStringLiteral("drop"), true), what = QStringLiteral("closed connection");
        } else if (kind < 9 && path == QLatin1String("/api/sync/changes")) {
            f.insert(QStringLiteral("status"), 413), what = QStringLiteral("413");
        } else if (timeoutsLeft_ > 0 || (timeoutsLeft_ < 0 && o_.timeouts > 0)) {
            if (timeoutsLeft_ < 0) timeoutsLeft_ = o_.timeouts;
            --timeoutsLeft_;
            f.insert(QStringLiteral("times"), 1);
            f.insert(QStringLiteral("headDelayMs"), 16000), what = QStringLiteral("time-out");
        } else {
            f.insert(QStringLiteral("status"), 500), what = QStringLiteral("500");
        }
        world_.fake.addFault(f);
        r.faults << QStringLiteral("step %1: %2 x%3 on %4").arg(editSeq_).arg(what).arg(f.value(QStringLiteral("times")).toInt()).arg(path);
    }

    // --- reading a device's rows, for choosing what to edit -----------------
    struct Row {
        qint64 id;
        QStringList cells;
    };
    QList<Row> rowsOf(Device& d, const QString& sql, const QVariantList& params = {}) {
        QList<Row> out;
        for (const QString& line : d.rows(sql, params)) {
            const QStringList c = cellsOf(line);
            out.append({c.first().toLongLong(), c});
        }
        return out;
    }
    /// The device's ordinary playlists: id, colour, profile colour.
    QList<Row> ordinaryPlaylists(Device& d) {
        return rowsOf(d, QStringLiteral("SELECT p.id, p.color, pr.color, p.profile_id FROM playlists p JOIN profiles pr ON pr.id = p.profile_id "
                                        "WHERE p.is_uncategorized = 0"));
    }
    /// Memberships: playlist id, video id, playlist colour, uncategorized, content hash.
    QList<Row> memberships(Device& d) {
        return rowsOf(d, QStringLiteral("SELECT pv.playlist_id, pv.video_id, p.color, p.is_uncategorized, v.content_hash "
                                        "FROM playlist_videos pv JOIN playlists p ON p.id = pv.playlist_id "
                                        "JOIN videos v ON v.id = pv.video_id WHERE v.content_hash IS NOT NULL"));
    }
    /// Videos with a content hash: id, hash.
    QList<Row> videosOf(Device& d) {
        return rowsOf(d, QStringLiteral("SELECT id, content_hash FROM videos WHERE content_hash IS NOT NULL"));
    }
    bool known(const QString& hash) const { return oracle_.videos.contains(hash); }
    static quint32 tag(const QString& cell) { return quint32(cell.toLongLong()); }

    bool waitPushes(Device& d) { return d.settlePushes(); }

    /// One user action on device `i`; false when none fitted the device's library.
    bool edit(int i, int step) {
        Device& d = *devices_[i];
        Hands& h = *hands_[i];
        net(i);
        const int seq = editSeq_++;
        static const QList<QPair<int, int>> weights{{0, 10}, {1, 3}, {2, 3}, {3, 5}, {4, 4}, {5, 3}, {6, 2}, {7, 5}, {8, 4},
                                                    {9, 2},  {10, 4}, {11, 6}, {12, 4}, {13, 3}, {14, 3}, {15, 4}, {16, 3},
                                                    {17, 4}, {18, 3}, {19, 2}, {20, 3}, {21, 1}, {22, 1}};
        int total = 0;
        for (const auto& w : weights) total += w.second;
        bool done = false;
        // An action that does not fit the device's library (nothing to
        // rename yet) gives way to another one.
        for (int attempt = 0; attempt < 4 && !done; ++attempt) {
            int roll = int(rng_.bounded(total));
            int action = 0;
            for (const auto& w : weights) {
                if (roll < w.second) {
                    action = w.first;
                    break;
                }
                roll -= w.second;
            }
            what_.clear();
            done = act(action, i, d, h, seq);
        }
        waitPushes(d);
        if (done)
            trace_ << QStringLiteral("step %1 (edit %2) %3%4: %5")
                          .arg(step)
                          .arg(seq)
                          .arg(d.name(), offlineUntil_[i] >= 0 ? QStringLiteral(" offline") : QString(), what_);
        return done;
    }

    bool act(int action, int i, Device& d, Hands& h, int seq) {
        const QList<Row> playlists = ordinaryPlaylists(d);
        const QList<Row> members = memberships(d);
        const QList<Row> videos = videosOf(d);
        switch (action) {
        case 0: // a new file into a playlist (an ordinary one or the uncategorized one)
        case 1: // the same file as another device took in
        case 2: { // a video of this device's library into another playlist (the file again: linked)
            QList<Row> targets = rowsOf(d, QStringLiteral("SELECT p.id, p.color, p.is_uncategorized FROM playlists p"));
            const Row target = pick(targets);
            QString hash;
            int k = -1;
            if (action == 0) {
                k = nextFile_++;
            } else {
                QList<int> candidates;
                QSet<QString> here;
                for (const Row& v : videos) here.insert(v.cells[1]);
                for (auto it = files_.constBegin(); it != files_.constEnd(); ++it) {
                    const Oracle::Video& v = oracle_.videos.value(it.value());
                    if (v.life.deleted()) continue;
                    if ((action == 1) != here.contains(it.value())) candidates << it.key();
                }
                if (candidates.isEmpty()) return false;
                k = pick(candidates);
            }
            const QString name = QStringLiteral("ステップ%1").arg(k);
            const QString path = d.writeFile(QStringLiteral("%1.wav").arg(name), toneWav(k));
            hash = library::quickContentHash(path);
            if (!d.addFiles(target.id, {path})) return false;
            files_.insert(k, hash);
            what_ = QStringLiteral("file %1 (%2) into playlist %3 [%4]%5")
                        .arg(name, hash.left(12))
                        .arg(target.id)
                        .arg(tag(target.cells[1]), 0, 16)
                        .arg(action == 0 ? QString() : QStringLiteral(" again"));
            Oracle::Video& v = oracle_.videos[hash];
            if (v.file.isEmpty()) v.file = name;
            v.life.touch(i);
            if (target.cells[2].toInt() == 0) oracle_.add(tag(target.cells[1]), hash, seq, i);
            return true;
        }
        case 3: { // a new playlist in one of the device's profiles
            const QList<Row> profiles = rowsOf(d, QStringLiteral("SELECT id, color FROM profiles"));
            const Row profile = pick(profiles);
            const quint32 colour = 0xfe000000u | quint32(++playlistTags_);
            const QString name = QStringLiteral("練習%1").arg(playlistTags_);
            auto f = d.library->createPlaylist(qint64(colour), name, profile.id);
            if (!settle(f)) return false;
            Oracle::Playlist& p = oracle_.playlists[colour];
            p.profile = profileTag(profile.cells[1]);
            p.name.set(name, seq);
            what_ = QStringLiteral("new playlist %1 %2 in profile %3").arg(name).arg(colour, 0, 16).arg(profile.id);
            if (oracle_.profiles.contains(tag(profile.cells[1]))) oracle_.profiles[tag(profile.cells[1])].life.touch(i);
            return true;
        }
        case 4: { // rename a playlist
            if (playlists.isEmpty()) return false;
            const Row p = pick(playlists);
            if (!oracle_.playlists.contains(tag(p.cells[1]))) return false;
            const QString name = QStringLiteral("練習%1-%2").arg(tag(p.cells[1]) & 0xffffff).arg(seq);
            if (!settle(d.library->renamePlaylist(p.id, name))) return false;
            Oracle::Playlist& op = oracle_.playlists[tag(p.cells[1])];
            op.life.touch(i);
            op.name.set(name, seq);
            what_ = QStringLiteral("rename playlist %1 [%2] to %3").arg(p.id).arg(tag(p.cells[1]), 0, 16).arg(name);
            return true;
        }
        case 5: { // reorder the playlists of a profile
            if (playlists.isEmpty()) return false;
            const Row p = pick(playlists);
            const QList<Row> same = rowsOf(d, QStringLiteral("SELECT id, color, name FROM playlists WHERE profile_id = ? AND is_uncategorized = 0 "
                                                             "ORDER BY sort_order, id"),
                                           {p.cells[3].toLongLong()});
            if (same.size() < 2) return false;
            const int from = int(rng_.bounded(int(same.size())));
            int to = int(rng_.bounded(int(same.size()) + 1));
            if (to == from || to == from + 1) to = (from + 2) % (int(same.size()) + 1);
            if (!settle(d.library->reorderPlaylists(to, from, p.cells[3].toLongLong()))) return false;
            what_ = QStringLiteral("reorder playlists of profile %1: %2 to %3").arg(p.cells[3]).arg(from).arg(to);
            // Every playlist of the profile is sent again whole, with the
            // name this device holds: the last writer of those names.
            for (const Row& s : same) {
                if (!oracle_.playlists.contains(tag(s.cells[1]))) continue;
                Oracle::Playlist& op = oracle_.playlists[tag(s.cells[1])];
                op.life.touch(i);
                op.name.set(s.cells[2], seq);
            }
            return true;
        }
        case 6: { // delete a playlist (its videos go to the uncategorized one)
            if (playlists.isEmpty()) return false;
            const Row p = pick(playlists);
            if (!settle(d.library->deletePlaylist(p.id))) return false;
            if (oracle_.playlists.contains(tag(p.cells[1]))) oracle_.playlists[tag(p.cells[1])].life.kill(seq, i);
            what_ = QStringLiteral("delete playlist %1 [%2]").arg(p.id).arg(tag(p.cells[1]), 0, 16);
            return true;
        }
        case 7: { // move a video from one playlist to another
            if (members.isEmpty()) return false;
            const Row m = pick(members);
            const QList<Row> all = rowsOf(d, QStringLiteral("SELECT id, color, is_uncategorized FROM playlists WHERE id != ?"), {m.id});
            if (all.isEmpty()) return false;
            const Row to = pick(all);
            const qint64 video = m.cells[1].toLongLong();
            if (!settle(d.library->moveVideoToPlaylist(m.id, to.id, video))) return false;
            const QString hash = m.cells[4];
            what_ = QStringLiteral("move video %1 (%2) from playlist %3 [%4] to %5 [%6]")
                        .arg(video)
                        .arg(hash.left(12))
                        .arg(m.id)
                        .arg(tag(m.cells[2]), 0, 16)
                        .arg(to.id)
                        .arg(tag(to.cells[1]), 0, 16);
            touchVideo(hash, i);
            if (m.cells[3].toInt() == 0) oracle_.remove(tag(m.cells[2]), hash, seq, i);
            if (to.cells[2].toInt() == 0) oracle_.add(tag(to.cells[1]), hash, seq, i);
            return true;
        }
        case 8: // remove a video from an ordinary playlist (it goes to the uncategorized one)
        case 9: { // remove a video from the uncategorized playlist (deleted for good)
            QList<Row> fitting;
            for (const Row& m : members)
                if ((m.cells[3].toInt() != 0) == (action == 9)) fitting << m;
            if (fitting.isEmpty()) return false;
            const Row m = pick(fitting);
            if (!settle(d.library->removeVideoFromPlaylist(m.id, m.cells[1].toLongLong()))) return false;
            const QString hash = m.cells[4];
            what_ = QStringLiteral("remove video %1 (%2) from %3playlist %4 [%5]")
                        .arg(m.cells[1], hash.left(12), action == 9 ? QStringLiteral("uncategorized ") : QString())
                        .arg(m.id)
                        .arg(tag(m.cells[2]), 0, 16);
            if (action == 8) {
                touchVideo(hash, i);
                oracle_.remove(tag(m.cells[2]), hash, seq, i);
            } else if (oracle_.videos.contains(hash)) {
                oracle_.videos[hash].life.kill(seq, i);
            }
            return true;
        }
        case 10: { // reorder a playlist's videos
            QMap<qint64, QList<Row>> byPlaylist;
            for (const Row& m : members) byPlaylist[m.id] << m;
            QList<qint64> candidates;
            for (auto it = byPlaylist.constBegin(); it != byPlaylist.constEnd(); ++it)
                if (it->size() >= 2) candidates << it.key();
            if (candidates.isEmpty()) return false;
            const qint64 playlist = pick(candidates);
            const int n = int(byPlaylist.value(playlist).size());
            const int from = int(rng_.bounded(n));
            int to = int(rng_.bounded(n + 1));
            if (to == from || to == from + 1) to = (from + 2) % (n + 1);
            if (!settle(d.library->reorderVideoInPlaylist(to, from, playlist))) return false;
            what_ = QStringLiteral("reorder playlist %1: %2 to %3").arg(playlist).arg(from).arg(to);
            for (const Row& m : byPlaylist.value(playlist)) {
                touchVideo(m.cells[4], i);
                if (m.cells[3].toInt() == 0) oracle_.resend(tag(m.cells[2]), m.cells[4], i);
            }
            return true;
        }
        case 11: { // rename a video
            if (videos.isEmpty()) return false;
            const Row v = pick(videos);
            const QString title = QStringLiteral("題%1").arg(seq);
            if (!settle(d.library->renameVideo(v.id, title))) return false;
            touchVideo(v.cells[1], i);
            oracle_.videos[v.cells[1]].title.set(title, seq);
            what_ = QStringLiteral("rename video %1 (%2) to %3").arg(v.id).arg(v.cells[1].left(12), title);
            return true;
        }
        case 12: case 13: case 14: case 15: case 16: { // the player: favourite, mirror, rotation, A-B, metronome
            if (videos.isEmpty()) return false;
            const Row v = pick(videos);
            if (!open(h, v.id)) return false;
            player::PlayerController& p = *h.player;
            Oracle::Video& ov = oracle_.videos[v.cells[1]];
            ov.life.touch(i);
            const QString which = QStringLiteral("video %1 (%2) ").arg(v.id).arg(v.cells[1].left(12));
            if (action == 12) {
                if (!settle(p.toggleFavorite())) return false;
                ov.favorite.set(d.value(QStringLiteral("SELECT is_favorite FROM videos WHERE id = ?"), {v.id}).toInt() != 0, seq);
                what_ = QStringLiteral("favourite %1").arg(ov.favorite.value);
            } else if (action == 13) {
                if (!settle(p.toggleMirror())) return false;
                ov.mirrored.set(p.mirrored(), seq);
                what_ = QStringLiteral("mirror %1").arg(p.mirrored());
            } else if (action == 14) {
                if (!settle(p.rotateQuarter())) return false;
                ov.rotation.set(p.rotation(), seq);
                what_ = QStringLiteral("rotation %1").arg(p.rotation());
            } else if (action == 15) {
                if (percent(25)) {
                    settle(p.clearAb());
                } else {
                    const qint64 a = 1000 * qint64(rng_.bounded(200));
                    h.engine->reach(a);
                    if (!settle(p.markAbStart())) return false;
                    h.engine->reach(a + 1000 + 1000 * qint64(rng_.bounded(100)));
                    if (!settle(p.markAbEnd())) return false;
                }
                settle(d.database->run([](db::SqlConnection&) {}));
                ov.ab.set({p.abRange().a(), p.abRange().b()}, seq);
                what_ = QStringLiteral("A-B %1~%2").arg(p.abRange().a().value_or(-1)).arg(p.abRange().b().value_or(-1));
            } else {
                if (percent(50)) {
                    if (!settle(p.setMetronomeEnabled(!p.metronomeEnabled()))) return false;
                } else {
                    if (!settle(p.setMetronomeBpm(60 + int(rng_.bounded(120))))) return false;
                }
                settle(d.database->run([](db::SqlConnection&) {}));
                ov.metronome.set({p.metronomeEnabled(), p.metronomeBpm(), p.metronomeOffsetMs()}, seq);
                what_ = QStringLiteral("metronome %1 %2").arg(p.metronomeEnabled()).arg(p.metronomeBpm());
            }
            what_ = which + what_;
            return true;
        }
        case 17: case 18: case 19: { // notes: add, change, delete
            if (videos.isEmpty()) return false;
            const Row v = pick(videos);
            const QList<Row> existing = rowsOf(d, QStringLiteral("SELECT id, position_ms, body FROM video_notes WHERE video_id = ?"), {v.id});
            player::NotesPanelController& n = h.notes;
            n.setVideoId(v.id);
            if (!QTest::qWaitFor([&] { return !n.notes()->loading() && n.notes()->notes().size() == existing.size(); }, 20000)) return false;
            if (action == 17) {
                QSet<qint64> used;
                for (const Row& e : existing) used.insert(e.cells[1].toLongLong() / 5000);
                qint64 slot = rng_.bounded(120);
                while (used.contains(slot)) slot = (slot + 1) % 120;
                n.setPositionMs(slot * 5000);
                if (n.hasCurrentNote()) return false;
                const QString tagText = QStringLiteral("n%1").arg(++noteTags_);
                const QString body = tagText + QStringLiteral(" 足を%1歩").arg(seq);
                n.openForm();
                n.setText(body);
                if (!settle(n.save())) return false;
                Oracle::Note& on = oracle_.notes[tagText];
                on.video = v.cells[1];
                on.body.set(body, seq);
                touchVideo(v.cells[1], i);
                what_ = QStringLiteral("new note \"%1\" on video %2 (%3)").arg(body).arg(v.id).arg(v.cells[1].left(12));
                return true;
            }
            if (existing.isEmpty()) return false;
            const Row e = pick(existing);
            const QString tagText = e.cells[2].section(QLatin1Char(' '), 0, 0);
            if (!oracle_.notes.contains(tagText)) return false;
            Oracle::Note& on = oracle_.notes[tagText];
            if (action == 18) {
                n.setPositionMs(e.cells[1].toLongLong());
                if (!n.hasCurrentNote() || n.currentNote()->id != e.id) return false;
                n.openForm();
                const QString body = tagText + QStringLiteral(" 手を%1回").arg(seq);
                n.setText(body);
                if (!settle(n.save())) return false;
                on.life.touch(i);
                on.body.set(body, seq);
                what_ = QStringLiteral("note %1 now \"%2\"").arg(e.id).arg(body);
            } else {
                if (!settle(n.deleteNote(e.id))) return false;
                on.life.kill(seq, i);
                what_ = QStringLiteral("delete note %1 (%2)").arg(e.id).arg(tagText);
            }
            return true;
        }
        case 20: { // practice for a while on the seed profile
            const int seconds = 5 + int(rng_.bounded(90));
            const qint64 before = h.timer->todaySeconds();
            h.timer->attachPlayer();
            emit h.feed.stateChanged(player::PlayerState().copyWith({.isPlaying = true}));
            h.clock.advanceUs(qint64(seconds) * 1000000);
            emit h.feed.stateChanged(player::PlayerState().copyWith({.isPlaying = false}));
            QSignalSpy stored(h.timer.get(), &practice::PracticeTimerController::dayStored);
            h.timer->detachPlayer();
            if (stored.isEmpty() && !stored.wait(20000)) return false;
            // What this device counted of the session (its own stopwatch).
            oracle_.practiced += h.timer->todaySeconds() - before;
            oracle_.practicedBy[quintptr(h.timer.get())] += h.timer->todaySeconds() - before;
            what_ = QStringLiteral("practice %1 s (today %2 s)").arg(h.timer->todaySeconds() - before).arg(h.timer->todaySeconds());
            return true;
        }
        case 21: { // a new profile
            const quint32 colour = 0xfd000000u | quint32(++profileTags_);
            const QString name = QStringLiteral("メンバー%1").arg(profileTags_);
            QSignalSpy created(&h.profiles, &profiles::ProfileActions::profileCreated);
            if (!h.profiles.createProfile(name, qint64(colour), QStringLiteral("🐱"))) return false;
            if (!created.wait(20000)) return false;
            oracle_.profiles[colour].name = name;
            what_ = QStringLiteral("new profile %1 %2").arg(name).arg(colour, 0, 16);
            return true;
        }
        case 22: { // delete a profile made during the run (never the seed one, which is active)
            const QList<Row> made = rowsOf(d, QStringLiteral("SELECT id, color, name FROM profiles WHERE name != 'みんな'"));
            if (made.isEmpty()) return false;
            const Row p = pick(made);
            const auto row = db::await(d.database->run(
                [id = p.id](db::SqlConnection& c) { return c.selectOne<db::Profile>(QStringLiteral("WHERE id = ?"), {id}); }));
            if (!row) return false;
            const QList<Row> its = rowsOf(d, QStringLiteral("SELECT id, color FROM playlists WHERE profile_id = ?"), {p.id});
            QFuture<void> f = h.profiles.confirmAndDeleteProfile(*row);
            h.profiles.answerDeleteConfirmation(true);
            if (!settle(f)) return false;
            if (oracle_.profiles.contains(tag(p.cells[1]))) oracle_.profiles[tag(p.cells[1])].life.kill(seq, i);
            for (const Row& pl : its)
                if (oracle_.playlists.contains(tag(pl.cells[1]))) oracle_.playlists[tag(pl.cells[1])].life.kill(seq, i);
            what_ = QStringLiteral("delete profile %1").arg(p.cells[2]);
            return true;
        }
        default:
            return false;
        }
    }

    /// The tag of a profile made during the run, 0 for the seed profile.
    quint32 profileTag(const QString& colourCell) {
        const quint32 c = tag(colourCell);
        return oracle_.profiles.contains(c) ? c : 0;
    }
    void touchVideo(const QString& hash, int device) {
        if (oracle_.videos.contains(hash)) oracle_.videos[hash].life.touch(device);
    }
    /// Opens the video on the player page alone; false when it did not open.
    bool open(Hands& h, qint64 videoId) {
        settle(h.player->loadSession(QVariant(), videoId));
        return QTest::qWaitFor([&] { return h.player->state().video() && h.player->state().video()->id == videoId; }, 20000);
    }

    Options o_;
    QRandomGenerator rng_;
    SyncWorld world_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::vector<std::unique_ptr<Hands>> hands_;
    std::vector<int> offlineUntil_;
    QString online_, offline_, userUid_;
    Oracle oracle_;
    QMap<int, QString> files_; // file number -> content hash
    int nextFile_ = 0;
    int editSeq_ = 0;
    int playlistTags_ = 0;
    int profileTags_ = 0;
    int noteTags_ = 0;
    int timeoutsLeft_ = -1;
    QStringList trace_;
    QString what_; // the action just made, for the trace
};

} // namespace tavlo::testing::converge
