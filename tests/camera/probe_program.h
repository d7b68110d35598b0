/*
 * Runs the real program as a child process and judges it from outside, by its output lines, its
 * database and the files it leaves. Call seed() before start(), because the ids it stores become
 * command-line arguments; setSettings() belongs between the two. While the child runs, signal
 * handlers collect its output, which line() searches as it waits. The database helpers each open a
 * connection of their own and close it or let it go on return.
 */
#pragma once

// The probe program (camera_program_probe, built like the program) started
// by a window test with its own data folder, a lesson and a profile: its
// standard output read line by line, its errors kept, its window closed
// through the window manager.

#include "core/db/app_database.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <optional>

namespace probetest {

using tavlo::db::AppDatabase;
using tavlo::db::SqlConnection;

// Blocks for up to 20 seconds and returns standard output alone. The exit code isn't looked at, so
// a program that can't be started looks the same as one that printed nothing.
inline QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

struct Probe {
    QString codec;
    double seconds = 0;
};

// Output such as "codec_name=h264" and "duration=3.2" gives h264 and 3.2; 11 and 9 are the lengths
// of the two prefixes. A field that isn't printed keeps its default, and a duration that isn't a
// number becomes 0.
inline Probe probe(const QString& path) {
    const QString out =
        run(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
             QStringLiteral("-show_entries"), QStringLiteral("stream=codec_name:format=duration"), QStringLiteral("-of"),
             QStringLiteral("default=nw=1"), path});
    Probe p;
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("codec_name="))) p.codec = line.mid(11);
        if (line.startsWith(QLatin1String("duration="))) p.seconds = line.mid(9).toDouble();
    }
    return p;
}

// The field order matters: rows() fills it by position from the columns of its SELECT.
struct Row {
    qint64 videoId, startMs, durationMs;
    QString path;
};

/// The program with its own data folder, a lesson and a profile.
struct Program {
    QTemporaryDir data;
    QTemporaryDir runtime;
    QProcess process;
    // Grows only while the test's event loop runs, since a signal handler fills it.
    QStringList lines;
    /// Everything the program wrote to its standard error.
    QString errors;
    qint64 videoId = 0;
    qint64 profileId = 0;

    bool seed(const QString& clip) {
        AppDatabase db(data.filePath(QStringLiteral("tavlo/stelvan.sqlite")));
        const auto ids = tavlo::db::await(db.run([clip](SqlConnection& c) {
            auto v = tavlo::db::VideosCompanion::insert(QStringLiteral("レッスン"), QStringLiteral("local"));
            v.filePath = clip;
            const qint64 video = c.insert(v);
            // No profile is inserted here; the one with the lowest id in the newly opened database
            // is taken, and one has to exist.
            const auto profile = c.selectOne<tavlo::db::Profile>(QStringLiteral("ORDER BY id"));
            return std::pair<qint64, qint64>(video, profile->id);
        }));
        videoId = ids.first;
        profileId = ids.second;
        // Closed before the child starts, so the seeding connection is gone by the time the
        // program opens the same file.
        return db.close();
    }
    /// Stores settings (key, value) in the program's database before it starts.
    bool setSettings(const QList<std::pair<QString, QString>>& settings) {
        AppDatabase db(data.filePath(QStringLiteral("tavlo/stelvan.sqlite")));
        for (const auto& [key, value] : settings)
            tavlo::db::await(db.setSetting(key, value));
        return db.close();
    }
    void start(const QString& mode, const QStringList& more = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The database and folder paths in this struct start with tavlo/ under `data`, matching
        // where the program looks below XDG_DATA_HOME.
        env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("TAVLO_TEST_CAMERA"), QStringLiteral("テストカメラ:front"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.setReadChannel(QProcess::StandardOutput);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] {
            // One signal may bring several lines or part of one. "a\nb\nc" adds a and b, while c
            // stays buffered until its newline arrives.
            while (process.canReadLine())
                lines << QString::fromUtf8(process.readLine()).trimmed();
        });
        QObject::connect(&process, &QProcess::readyReadStandardError, &process, [this] {
            const QByteArray bytes = process.readAllStandardError();
            errors += QString::fromUtf8(bytes);
            std::fputs(bytes.constData(), stderr);
        });
        process.start(QStringLiteral(TAVLO_CAMERA_PROBE),
                      QStringList{mode, QString::number(videoId), QString::number(profileId)} + more);
    }
    /// The value of the first line starting with `key`, waiting up to `ms`.
    std::optional<QString> line(const QString& key, int ms) {
        QElapsedTimer t;
        t.start();
        for (;;) {
            // The key must be the whole line or be followed by a space: "saved" finds "saved 3"
            // and returns "3", but passes over "savedAs 3". A line with the key alone gives an
            // empty string, not nullopt. The search restarts at the oldest line, so a repeated key
            // keeps returning its first value.
            for (const QString& l : std::as_const(lines))
                if (l == key || l.startsWith(key + QLatin1Char(' '))) return l.mid(key.size()).trimmed();
            // Tested after the search, so a line already collected is found even when `ms` is 0 or
            // the process has ended.
            if (t.elapsed() >= ms || process.state() == QProcess::NotRunning) return std::nullopt;
            // qWait runs the event loop that delivers the output; a plain sleep would leave
            // `lines` unchanged.
            QTest::qWait(20);
        }
    }
    void closeWindow() {
        const QString ids = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                            QStringLiteral("--name"), QStringLiteral("^Tavlo$")});
        // xdotool prints one window id per line and the first is used. value(0) gives an empty
        // string when no window matched.
        const QString id = ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0);
        // -i makes wmctrl read the argument as a window id instead of a title. -c asks the window
        // to close, so the program can still do its closing work; this call doesn't wait for that
        // to end.
        run(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), id});
    }
    QString recordings() const { return data.filePath(QStringLiteral("tavlo/recordings")); }
    QString captures() const { return data.filePath(QStringLiteral("tavlo/captures")); }
    /// Reads the program's database (after it has ended, or beside it).
    template <class F> auto query(F f) {
        AppDatabase db(data.filePath(QStringLiteral("tavlo/stelvan.sqlite")));
        // `f` must return a value, and one that owns its data, because the connection is closed
        // before the caller sees it.
        auto out = tavlo::db::await(db.run(f));
        db.close();
        return out;
    }
    // Bare file names in name order; empty when the folder doesn't exist.
    QStringList takeFiles() const { return QDir(recordings()).entryList(QDir::Files, QDir::Name); }
    QList<Row> rows() {
        AppDatabase db(data.filePath(QStringLiteral("tavlo/stelvan.sqlite")));
        return tavlo::db::await(db.run([](SqlConnection& c) {
            const auto r = c.query(
                QStringLiteral("SELECT video_id, video_start_ms, duration_ms, file_path FROM recording_chunks ORDER BY id"));
            QList<Row> out;
            for (int i = 0; i < r.rowCount(); ++i)
                out.append({r.at(i, 0).toLongLong(), r.at(i, 1).toLongLong(), r.at(i, 2).toLongLong(), r.at(i, 3).toString()});
            return out;
        }));
    }
    ~Program() {
        // This body runs before the members are destroyed, so the child has ended before its
        // temporary folders are removed.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
};

} // namespace probetest
