// The questions behind the library's dialogs: the rename, delete and create
// answers (value, refusal, dismissal), a question asked while another is
// open, and the file picker seam with its filter.

#include "features/library/widgets/delete_confirm_dialog_controller.h"
#include "features/library/widgets/media_file_picker_bridge.h"
#include "features/library/widgets/playlist_create_dialog_controller.h"
#include "features/library/widgets/rename_dialog_controller.h"

#include "core/media/media_kinds.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

using namespace tavlo::library;

// The controllers are driven directly, without any QML. Each question returns a future, and the
// tests read it straight after the answer without running the event loop, so an answer has to
// finish its future before the call returns.
class TestLibraryDialogs : public QObject {
    Q_OBJECT
private slots:
    void renameAnswers_data();
    void renameAnswers();
    void deleteAnswers_data();
    void deleteAnswers();
    void aNewQuestionDismissesTheOpenOne();
    void createAnswers();
    void filePicker();
    void filePickerOpensInTheVideosFolder();
};

// Each row has to end with a submit or cancel that closes the dialog, because renameAnswers()
// expects a finished future after the last one.
void TestLibraryDialogs::renameAnswers_data() {
    QTest::addColumn<QStringList>("submits"); // tried in order; "<cancel>" cancels
    QTest::addColumn<QVariant>("answer");     // null: none
    QTest::newRow("trimmed name") << QStringList{"  new  "} << QVariant(QStringLiteral("new"));
    // "   " and "\n" both trim to nothing, so each is refused and the question stays open; "x" is
    // then the answer.
    QTest::newRow("blank keeps it open, then a name") << QStringList{"   ", "\n", "x"} << QVariant(QStringLiteral("x"));
    // Only the ends are trimmed: " a\nb " loses its outer spaces and keeps the break.
    QTest::newRow("line break inside stays") << QStringList{" a\nb "} << QVariant(QStringLiteral("a\nb"));
    QTest::newRow("cancelled") << QStringList{"<cancel>"} << QVariant();
    QTest::newRow("blank, then cancelled") << QStringList{" ", "<cancel>"} << QVariant();
}

void TestLibraryDialogs::renameAnswers() {
    QFETCH(QStringList, submits);
    QFETCH(QVariant, answer);
    RenameDialogController dialog;
    // Connected before ask(), so that the opening is counted as well.
    QSignalSpy open(&dialog, &RenameDialogController::openChanged);
    auto future = dialog.ask(QStringLiteral("old"));
    QVERIFY(dialog.isOpen());
    QCOMPARE(dialog.initialName(), QStringLiteral("old"));
    for (const QString& s : submits) {
        if (s == QStringLiteral("<cancel>"))
            dialog.cancel();
        else
            dialog.submit(s);
    }
    QVERIFY(future.isFinished());
    QVERIFY(!dialog.isOpen());
    // One change for opening and one for closing. A refused blank must not add any, so the count
    // is 2 even for the row with three submits.
    QCOMPARE(open.count(), 2);
    const std::optional<QString> got = future.result();
    // An invalid QVariant in the table stands for an empty optional; a name gives a valid one.
    QCOMPARE(got.has_value(), answer.isValid());
    if (got) QCOMPARE(*got, answer.toString());
    // Nothing is open any more: further answers are ignored.
    QVERIFY(!dialog.submit(QStringLiteral("late")));
}

void TestLibraryDialogs::deleteAnswers_data() {
    QTest::addColumn<bool>("permanent");
    QTest::addColumn<int>("action"); // 1 confirm, 0 cancel, -1 dismiss
    QTest::newRow("permanent, confirmed") << true << 1;
    QTest::newRow("permanent, cancelled") << true << 0;
    QTest::newRow("from the list, confirmed") << false << 1;
    QTest::newRow("from the list, dismissed") << false << -1;
}

void TestLibraryDialogs::deleteAnswers() {
    QFETCH(bool, permanent);
    QFETCH(int, action);
    DeleteConfirmDialogController dialog;
    auto future = showDeleteConfirmDialog(&dialog, QStringLiteral("title"), permanent);
    QVERIFY(dialog.isOpen());
    QCOMPARE(dialog.title(), QStringLiteral("title"));
    QCOMPARE(dialog.permanent(), permanent);
    // The exact texts are pinned, so a change of wording has to be made here too. The permanent
    // form warns that the video also goes from the family's devices and the cloud; the other says
    // it stays in the uncategorized playlist.
    QCOMPARE(dialog.heading(), permanent ? QStringLiteral("けすよ？") : QStringLiteral("このリストから はずす？"));
    QCOMPARE(dialog.notice(), permanent ? QStringLiteral("家族の端末からも消えます。\nクラウドからも完全に削除されます。")
                                        : QStringLiteral("動画は「未分類」に残ります。\nこのプレイリストから外れるだけです。"));
    QCOMPARE(dialog.confirmText(), permanent ? QStringLiteral("けす") : QStringLiteral("はずす"));
    if (action < 0)
        dialog.dismiss();
    else
        dialog.answer(action == 1);
    dialog.dismiss(); // the closing dialog's own dismissal changes nothing
    QVERIFY(future.isFinished());
    const std::optional<bool> got = future.result();
    // Dismissing gives an empty optional while cancelling gives false, so a caller can tell the
    // two apart.
    if (action < 0)
        QVERIFY(!got.has_value());
    else
        QCOMPARE(got, std::optional<bool>(action == 1));

    // The default form is the permanent one.
    auto byDefault = showDeleteConfirmDialog(&dialog, QStringLiteral("t"));
    QVERIFY(dialog.permanent());
    dialog.dismiss();
    QVERIFY(byDefault.isFinished());
}

void TestLibraryDialogs::aNewQuestionDismissesTheOpenOne() {
    DeleteConfirmDialogController dialog;
    auto first = dialog.ask(QStringLiteral("one"), true);
    // The second ask() finishes the first future with no answer, then takes over the title. The
    // dialog stays open throughout for the new question.
    auto second = dialog.ask(QStringLiteral("two"), false);
    QVERIFY(first.isFinished());
    QVERIFY(!first.result().has_value());
    QVERIFY(dialog.isOpen());
    QCOMPARE(dialog.title(), QStringLiteral("two"));
    // This reaches the second question only; the first already has its result.
    dialog.answer(true);
    QCOMPARE(second.result(), std::optional<bool>(true));

    // A controller that goes away answers none.
    auto rename = std::make_unique<RenameDialogController>();
    auto pending = rename->ask(QStringLiteral("x"));
    // Destroying the controller must finish the waiting future, or code waiting on it would never
    // continue.
    rename.reset();
    QVERIFY(pending.isFinished());
    QVERIFY(!pending.result().has_value());
}

void TestLibraryDialogs::createAnswers() {
    PlaylistCreateDialogController dialog;
    QCOMPARE(dialog.palette().size(), 8);
    // The palette holds QColor values while selectedColor() is a plain number with alpha in the
    // top byte; fromRgba() keeps that alpha for the comparison.
    QCOMPARE(dialog.palette().first().value<QColor>(), QColor::fromRgba(0xFFFF6B6B));
    auto future = dialog.ask();
    QCOMPARE(dialog.selectedColor(), 0xFFFF6B6B);
    dialog.selectColor(7);
    // With eight colours the valid indexes are 0 to 7. After this call the selection is still 7,
    // whose colour is checked next.
    dialog.selectColor(8); // out of the palette: ignored
    QCOMPARE(dialog.selectedColor(), 0xFF8FD9A8);
    QVERIFY(!dialog.submit(QStringLiteral("  ")));
    QVERIFY(dialog.isOpen());
    QVERIFY(dialog.submit(QStringLiteral(" Jazz ")));
    // result() waits on an unfinished future, so this line also depends on submit() having
    // answered already. The name comes back trimmed, with the colour picked before the refused
    // blank.
    QCOMPARE(future.result(), std::optional(PlaylistCreateResult{QStringLiteral("Jazz"), 0xFF8FD9A8}));

    auto cancelled = dialog.ask();
    // The previous question ended on index 7; a new ask() goes back to the first colour.
    QCOMPARE(dialog.selectedIndex(), 0); // afresh
    dialog.cancel();
    QVERIFY(!cancelled.result().has_value());
}

void TestLibraryDialogs::filePicker() {
    QTemporaryDir dir;
    // Held by pointer so that the test can destroy the bridge while `picker`, a separate function
    // object, lives on.
    auto bridge = std::make_unique<MediaFilePickerBridge>();
    MediaFilePicker picker = bridge->picker();

    auto chosen = picker(tavlo::media::kMediaPickerExtensions());
    QVERIFY(bridge->isOpen());
    QCOMPARE(bridge->nameFilters(), QStringList{tavlo::media::mediaPickerNameFilter(QStringLiteral("動画・音声ファイル"))});
    // Name filters can be case-sensitive, so each letter is written as a pair: "clip.MOV" matches
    // as well as "clip.mov". A digit has no pair, which is why mp3 becomes [mM][pP]3 further down.
    QVERIFY(bridge->nameFilters().first().contains(QStringLiteral("*.[mM][oO][vV]")));
    // Of the two URLs only the local file is kept, and it is returned as a plain path rather than
    // a URL.
    bridge->accept(
        {QUrl::fromLocalFile(dir.filePath(QStringLiteral("a.mp4"))), QUrl(QStringLiteral("https://example.com/x.mp4"))});
    QCOMPARE(chosen.result(), std::optional<QStringList>(QStringList{dir.filePath(QStringLiteral("a.mp4"))}));

    auto cancelled = picker({QStringLiteral("mp3")});
    QCOMPARE(bridge->nameFilters(), QStringList{QStringLiteral("動画・音声ファイル（mp3） (*.[mM][pP]3)")});
    bridge->reject();
    QVERIFY(!cancelled.result().has_value());

    // Gone with a pick waiting, or gone before the pick: none.
    auto waiting = picker({QStringLiteral("mp4")});
    bridge.reset();
    QVERIFY(waiting.isFinished());
    QVERIFY(!waiting.result().has_value());
    // The function has outlived its bridge here, so it must notice that and return a finished,
    // empty answer.
    auto late = picker({QStringLiteral("mp4")});
    QVERIFY(late.isFinished());
    QVERIFY(!late.result().has_value());
}

// Works on the real lookup: it writes user-dirs.dirs in the configuration folder and makes a
// folder under home, both located by the environment the test runs in, and removes them again.
void TestLibraryDialogs::filePickerOpensInTheVideosFolder() {
    // The user's folders as the desktop names them (XDG user dirs).
    const QString home = QDir::homePath();
    const QString videos = home + QStringLiteral("/踊りの動画");
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // Opening a file for writing does not create its parent folders; mkpath() also succeeds when
    // the folder already exists.
    QVERIFY(QDir().mkpath(config));
    QFile dirs(config + QStringLiteral("/user-dirs.dirs"));
    QVERIFY(dirs.open(QIODevice::WriteOnly));
    // The escaped bytes are the UTF-8 form of the folder name in `videos`, so the two must change
    // together. $HOME is expanded when the file is read.
    dirs.write("XDG_VIDEOS_DIR=\"$HOME/\xe8\xb8\x8a\xe3\x82\x8a\xe3\x81\xae\xe5\x8b\x95\xe7\x94\xbb\"\n");
    // Closing flushes the buffered line to disk before the lookup reads the file.
    dirs.close();
    QVERIFY(QDir().mkpath(videos));
    QCOMPARE(MediaFilePickerBridge::startFolder(), QUrl::fromLocalFile(videos));
    // A videos folder that is not there: home.
    QVERIFY(QDir(videos).removeRecursively());
    // The configuration still names the deleted folder, so home can only come from a check that
    // the folder exists.
    QCOMPARE(MediaFilePickerBridge::startFolder(), QUrl::fromLocalFile(home));
    dirs.remove();
}

QTEST_MAIN(TestLibraryDialogs)
#include "tst_library_dialogs.moc"
