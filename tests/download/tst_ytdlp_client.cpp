// The yt-dlp client against a stand-in program that checks how it is
// called (user configuration ignored, "--" before the link) and records the
// arguments: details, the muxed streams, the stream's bytes, its failures
// and its deadline; and the client that stands in when yt-dlp is missing.

#include "features/download/youtube_client.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace tavlo::download;

namespace {

template <class T> bool finishes(const QFuture<T>& f, int ms = 30000) {
    return QTest::qWaitFor([&] { return f.isFinished(); }, ms);
}

template <class T> QString errorOf(QFuture<T> f) {
    try {
        if constexpr (std::is_void_v<T>)
            f.waitForFinished();
        else
            f.result();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

const QByteArray expectedStream = [] {
    QByteArray b;
    for (int r = 0; r < 4096; ++r)
        for (int i = 0; i < 256; ++i)
            b.append(char(i));
    return b;
}();

} // namespace

class TestYtDlpClient : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString logPath;

    QList<QStringList> calls() {
        QList<QStringList> list;
        QFile f(logPath);
        if (!f.open(QIODevice::ReadOnly)) return list;
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.isEmpty()) continue;
            QStringList args;
            for (const QJsonValue& v : QJsonDocument::fromJson(line).array())
                args.append(v.toString());
            list.append(args);
        }
        return list;
    }

private slots:
    void init() {
        logPath = dir.filePath(QStringLiteral("calls.jsonl"));
        QFile::remove(logPath);
        qputenv("FAKE_YTDLP_LOG", logPath.toUtf8());
        qputenv("FAKE_YTDLP_MODE", "ok");
    }

    // Details, the muxed streams only, and the chosen stream's bytes.
    void detailsManifestAndStream() {
        YtDlpClient client(QStringLiteral(TAVLO_FAKE_YTDLP));
        const QString link = QStringLiteral("https://www.youtube.com/watch?v=jNQXAC9IVRw");
        auto details = client.videoDetails(link);
        QVERIFY(finishes(details));
        QCOMPARE(errorOf(details), QString());
        QCOMPARE(details.result().id, QStringLiteral("jNQXAC9IVRw"));
        QCOMPARE(details.result().title, QStringLiteral("Me at the zoo"));
        QCOMPARE(details.result().durationMs, qint64(19200));

        auto manifest = client.streamManifest(QStringLiteral("jNQXAC9IVRw"));
        QVERIFY(finishes(manifest));
        const auto muxed = manifest.result().muxed;
        QCOMPARE(muxed.size(), 2); // the audio-only and video-only formats are left out
        QCOMPARE(muxed.at(0).streamId, QStringLiteral("18"));
        QCOMPARE(muxed.at(1).container, QStringLiteral("webm"));
        QCOMPARE(muxed.at(1).width, 640);
        QCOMPARE(muxed.at(1).frameRate, 30.0);
        QCOMPARE(muxed.at(1).sizeBytes, qint64(expectedStream.size()));

        QByteArray received;
        int chunks = 0;
        auto stream = client.streamContent(muxed.at(1), [&](const QByteArray& chunk) {
            received += chunk;
            ++chunks;
            return true;
        });
        QVERIFY(finishes(stream));
        QCOMPARE(errorOf(stream), QString());
        QVERIFY(received == expectedStream);
        QVERIFY(chunks >= 1);

        const auto all = calls();
        QCOMPARE(all.size(), 2); // the manifest came from the details' answer
        for (const QStringList& args : all) {
            QVERIFY(args.contains(QStringLiteral("--ignore-config")));
            QCOMPARE(args.at(args.size() - 2), QStringLiteral("--"));
            QCOMPARE(args.last(), link);
        }
        QCOMPARE(all.at(1).at(all.at(1).indexOf(QStringLiteral("-f")) + 1), QStringLiteral("43"));
    }

    // A link that looks like an option stays a link: it comes after "--".
    void optionLikeLinkStaysALink() {
        YtDlpClient client(QStringLiteral(TAVLO_FAKE_YTDLP));
        const QString link = QStringLiteral("--exec=touch pwned");
        auto details = client.videoDetails(link);
        QVERIFY(finishes(details));
        QCOMPARE(calls().size(), 1);
        QCOMPARE(calls().first().last(), link);
        QCOMPARE(calls().first().at(calls().first().size() - 2), QStringLiteral("--"));
        QVERIFY(!QFile::exists(QStringLiteral("pwned")));
    }

    // yt-dlp's failure: its last error line is the error's text.
    void failureCarriesItsLine() {
        qputenv("FAKE_YTDLP_MODE", "fail");
        YtDlpClient client(QStringLiteral(TAVLO_FAKE_YTDLP));
        auto details = client.videoDetails(QStringLiteral("https://youtu.be/jNQXAC9IVRw"));
        QVERIFY(finishes(details));
        QCOMPARE(errorOf(details), QStringLiteral("yt-dlp failed (1): ERROR: [youtube] jNQXAC9IVRw: Video unavailable"));
    }

    // A stream that breaks off fails after its first bytes; a sink that
    // refuses stops it.
    void brokenAndRefusedStreams() {
        YtDlpClient client(QStringLiteral(TAVLO_FAKE_YTDLP));
        auto details = client.videoDetails(QStringLiteral("https://youtu.be/jNQXAC9IVRw"));
        QVERIFY(finishes(details));
        const MuxedStreamInfo stream{QStringLiteral("18"), QStringLiteral("mp4"), 0, 320, 240, 25};
        qputenv("FAKE_YTDLP_MODE", "partial");
        qint64 got = 0;
        auto partial = client.streamContent(stream, [&](const QByteArray& c) {
            got += c.size();
            return true;
        });
        QVERIFY(finishes(partial));
        QCOMPARE(errorOf(partial), QStringLiteral("yt-dlp failed (1): ERROR: connection reset"));
        QVERIFY(got > 0 && got <= expectedStream.size() / 2);

        qputenv("FAKE_YTDLP_MODE", "ok");
        auto refused = client.streamContent(stream, [](const QByteArray&) { return false; });
        QVERIFY(finishes(refused));
        QCOMPARE(errorOf(refused), QStringLiteral("the download was stopped"));
    }

    // Each call has a deadline: a yt-dlp that never answers is stopped.
    void deadline() {
        qputenv("FAKE_YTDLP_MODE", "hang");
        YtDlpClient client(QStringLiteral(TAVLO_FAKE_YTDLP), YtDlpClient::Deadlines{1500, 1500});
        QElapsedTimer t;
        t.start();
        auto details = client.videoDetails(QStringLiteral("https://youtu.be/jNQXAC9IVRw"));
        QVERIFY(finishes(details));
        QCOMPARE(errorOf(details), QStringLiteral("yt-dlp took too long"));
        QVERIFY(t.elapsed() < 20000);
    }

    // No yt-dlp: every call fails at once.
    void missingProgram() {
        auto client = makeYoutubeClient(QStringLiteral("/nonexistent/yt-dlp"));
        auto details = client->videoDetails(QStringLiteral("https://youtu.be/jNQXAC9IVRw"));
        QVERIFY(details.isFinished());
        QCOMPARE(errorOf(details), QStringLiteral("yt-dlp is not installed"));
        auto manifest = client->streamManifest(QStringLiteral("jNQXAC9IVRw"));
        QVERIFY(manifest.isFinished());
        QVERIFY(!errorOf(manifest).isEmpty());
        QVERIFY(dynamic_cast<YtDlpClient*>(makeYoutubeClient(QStringLiteral(TAVLO_FAKE_YTDLP)).get()));
    }
};

QTEST_GUILESS_MAIN(TestYtDlpClient)
#include "tst_ytdlp_client.moc"
