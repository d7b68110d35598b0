/*
 * Checks how paths are sorted into video, audio or neither by their extension, and how the file
 * picker's filter text is built. One test pins the size, order and spelling of the extension
 * lists. A table of paths then drives a single test through extOf and the three predicates, and
 * the last test applies the generated globs to real files in a temporary folder. The tests share
 * no state, so each can run alone.
 */
#include "core/media/media_kinds.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace tavlo::media;

class TestMediaKinds : public QObject {
    Q_OBJECT

private slots:
    void lists();
    // Qt Test pairs this with classify() by the _data suffix and runs classify() once for each
    // row.
    void classify_data();
    void classify();
    void pickerGlobMatchesEveryCase();
};

void TestMediaKinds::lists() {
    // The counts are pinned, so adding an extension means changing one of these, the total of 25
    // and perhaps the positions below.
    QCOMPARE(kVideoExtensions().size(), 12);
    QCOMPARE(kAudioExtensions().size(), 13);
    QCOMPARE(kMediaExtensions(), kVideoExtensions() + kAudioExtensions());
    // Picker entries carry no dot. Videos fill positions 0 to 11 and audio 12 to 24, so the checks
    // at 11 and 12 pin the seam between the two groups.
    QCOMPARE(kMediaPickerExtensions().size(), 25);
    QCOMPARE(kMediaPickerExtensions().first(), QStringLiteral("mp4"));
    QCOMPARE(kMediaPickerExtensions().at(11), QStringLiteral("3gp"));
    QCOMPARE(kMediaPickerExtensions().at(12), QStringLiteral("mp3"));
    QCOMPARE(kMediaPickerExtensions().last(), QStringLiteral("weba"));
    // extOf returns a lower-case extension with its dot, so an entry spelled in another way could
    // never equal its result.
    for (const QString& ext : kMediaExtensions()) {
        QVERIFY2(ext.startsWith(QLatin1Char('.')) && ext == ext.toLower(), qPrintable(ext));
    }
}

// There is no video column: classify() derives it from the other two flags. A row with media false
// therefore needs audio false too.
void TestMediaKinds::classify_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<bool>("media");
    QTest::addColumn<bool>("audio");

    QTest::newRow("plain video") << "/videos/lesson.mp4"
                                 << ".mp4" << true << false;
    QTest::newRow("plain audio") << "/music/song.flac"
                                 << ".flac" << true << true;
    QTest::newRow("upper-case video") << "/v/CLIP.MP4"
                                      << ".mp4" << true << false;
    QTest::newRow("mixed-case video") << "Clip.Mp4"
                                      << ".mp4" << true << false;
    QTest::newRow("mixed-case audio") << "song.Mp3"
                                      << ".mp3" << true << true;
    QTest::newRow("upper-case opus is audio") << "voice.OPUS"
                                              << ".opus" << true << true;
    QTest::newRow("upper-case ts is video") << "clip.TS"
                                            << ".ts" << true << false;
    // The last dot decides: "a.mp4.txt" gives ".txt", whatever stands before it.
    QTest::newRow("double extension, media inside") << "a.mp4.txt"
                                                    << ".txt" << false << false;
    QTest::newRow("double extension, media last") << "b.tar.mp3"
                                                  << ".mp3" << true << true;
    QTest::newRow("partial download") << "/media/movie.mp4.part"
                                      << ".part" << false << false;
    // A dot that opens the file name starts no extension. ".hidden.mkv" below has a second dot,
    // and that one counts.
    QTest::newRow("leading dot only") << "/music/.mp3"
                                      << "" << false << false;
    QTest::newRow("leading dot video") << ".mp4"
                                       << "" << false << false;
    QTest::newRow("hidden file with extension") << "/v/.hidden.mkv"
                                                << ".mkv" << true << false;
    QTest::newRow("no extension") << "/videos/lesson"
                                  << "" << false << false;
    // The search for a dot has to stop at the last separator, or this path would yield
    // ".mp4/lesson".
    QTest::newRow("dot in folder only") << "/videos.mp4/lesson"
                                        << "" << false << false;
    // The backslash separates folders too, on whatever system the test runs.
    QTest::newRow("windows path, dot in folder only") << "C:\\clips.mp4\\lesson"
                                                      << "" << false << false;
    QTest::newRow("windows path") << "C:\\Users\\a\\Dance.WAV"
                                  << ".wav" << true << true;
    // A closing dot yields "." and not an empty string; neither is a media extension.
    QTest::newRow("trailing dot") << "movie."
                                  << "." << false << false;
    QTest::newRow("empty") << ""
                           << "" << false << false;
    QTest::newRow("audio name of a video list entry") << "x.mka"
                                                      << ".mka" << true << true;
    // The whole extension must match; comparing only the beginning would take ".mp44" for ".mp4".
    QTest::newRow("near miss") << "x.mp44"
                               << ".mp44" << false << false;
}

void TestMediaKinds::classify() {
    QFETCH(QString, path);
    QFETCH(QString, ext);
    QFETCH(bool, media);
    QFETCH(bool, audio);
    QCOMPARE(extOf(path), ext);
    QCOMPARE(isMediaPath(path), media);
    QCOMPARE(isAudioPath(path), audio);
    // For "x.mka" this is true && !true, so an audio file is media but not video.
    QCOMPARE(isVideoPath(path), media && !audio);
}

// The dialog's filter goes through Qt's wildcard matching, which is case-sensitive
// on Linux; the globs must offer a file whatever the case of its extension.
void TestMediaKinds::pickerGlobMatchesEveryCase() {
    // Each letter becomes a set of its two cases, while a digit stands as it is.
    QCOMPARE(caseInsensitiveGlob(QStringLiteral("mp4")), QStringLiteral("*.[mM][pP]4"));
    QCOMPARE(caseInsensitiveGlob(QStringLiteral("3gp")), QStringLiteral("*.3[gG][pP]"));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList names{QStringLiteral("CLIP.MP4"),   QStringLiteral("clip.mp4"),  QStringLiteral("Song.Mp3"),
                            QStringLiteral("voice.OPUS"), QStringLiteral("notes.txt"), QStringLiteral("movie.mp4.part"),
                            QStringLiteral("a.mp4.txt")};
    // Empty files are enough, since only their names are matched.
    for (const QString& name : names) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // The globs must cover the whole name, which leaves out "movie.mp4.part" and "a.mp4.txt". Both
    // lists are sorted in the same way, so the order QDir returns does not matter.
    QStringList offered = QDir(dir.path()).entryList(mediaPickerGlobs(), QDir::Files, QDir::Name);
    offered.sort();
    QStringList expected{QStringLiteral("CLIP.MP4"), QStringLiteral("Song.Mp3"), QStringLiteral("clip.mp4"),
                         QStringLiteral("voice.OPUS")};
    expected.sort();
    QCOMPARE(offered, expected);

    // The shown name lists the extensions before the globs; the desktop's
    // dialogs show what stands before the ASCII parenthesis.
    const QString filter = mediaPickerNameFilter(QStringLiteral("動画・音声"));
    QVERIFY(filter.startsWith(QStringLiteral("動画・音声（mp4 mov mkv webm ")));
    QVERIFY(filter.contains(QStringLiteral(" mka weba） (*.[mM][pP]4 *.[mM][oO][vV] ")));
    QVERIFY(filter.endsWith(QStringLiteral(" *.[wW][eE][bB][aA])")));
    // The shown extensions stand in full-width parentheses, which are other characters, so the one
    // ASCII parenthesis opens the globs.
    QCOMPARE(filter.count(QLatin1Char('(')), 1);
    QCOMPARE(nameFilter(QStringLiteral("音声"), {QStringLiteral("mp3"), QStringLiteral("m4a")}),
             QStringLiteral("音声（mp3 m4a） (*.[mM][pP]3 *.[mM]4[aA])"));
}

QTEST_GUILESS_MAIN(TestMediaKinds)
#include "tst_media_kinds.moc"
