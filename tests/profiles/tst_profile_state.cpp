// The profile state that the rest of the program reads: the profile list, the
// active profile's row and the playlist-entry counts, over real SQLite files.

#include "profiles_fixture.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QSignalSpy>

using namespace profilestest;

// Lets the optional id travel through addColumn and QFETCH as the "active" and "expected" columns
// of the derive table.
Q_DECLARE_METATYPE(std::optional<qint64>)

class TestProfileState : public QObject {
    Q_OBJECT
private slots:
    void listFollowsTableInSortOrder();
    void listReportsAFailedQuery();
    void activeProfileDataRule_data();
    void activeProfileDataRule();
    void activeProfileDataFollowsBothSources();
    void videoCounts();
};

namespace {
// Reads through data() in row order, as a view would, so one comparison checks both the contents
// and the sorting.
QStringList names(const ProfileListModel& m) {
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r)
        out << m.data(m.index(r), ProfileListModel::NameRole).toString();
    return out;
}

// Value-initialised apart from id and name, because the derive rule is judged by ids alone.
db::Profile profile(qint64 id, const QString& name) {
    db::Profile p{};
    p.id = id;
    p.name = name;
    return p;
}
} // namespace

void TestProfileState::listFollowsTableInSortOrder() {
    Graph g;
    // Checks the model's own consistency at each change signal; with Fatal, a wrong insert, move
    // or remove notice aborts the run even where the final names would match.
    QAbstractItemModelTester tester(&g.profiles, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The query's answer has not been delivered yet, so the model must say "loading, no value",
    // which is different from an empty table.
    QVERIFY(g.profiles.loading());
    QVERIFY(!g.profiles.hasValue());
    QCOMPARE(g.profiles.rowCount(), 0);
    QVERIFY(g.settle());
    QVERIFY(!g.profiles.loading());
    QCOMPARE(g.profiles.error(), QString());
    QCOMPARE(names(g.profiles), QStringList{QStringLiteral("みんな")}); // the seed profile

    const QModelIndex seed = g.profiles.index(0);
    QCOMPARE(g.profiles.data(seed, ProfileListModel::EmojiRole).toString(), QStringLiteral("🎵"));
    QCOMPARE(g.profiles.data(seed, ProfileListModel::ColorRole).value<QColor>(), QColor(0x6c, 0x63, 0xff));

    // Colour bits: alpha 24-31, red 16-23, green 8-15, blue 0-7.
    g.addProfile(QStringLiteral("late"), 5, 0x80FF6B9D);
    // -1 sorts ahead of the seed and 5 after it. The write reaches the model asynchronously, hence
    // the retrying comparison.
    g.addProfile(QStringLiteral("early"), -1);
    QTRY_COMPARE(names(g.profiles), (QStringList{"early", "みんな", "late"}));
    const QColor late = g.profiles.data(g.profiles.index(2), ProfileListModel::ColorRole).value<QColor>();
    // QColor takes alpha last: 0x80FF6B9D splits into alpha 80, red FF, green 6B and blue 9D.
    QCOMPARE(late, QColor(0xFF, 0x6B, 0x9D, 0x80));

    // Equal sort orders keep the order of creation.
    const qint64 second = g.addProfile(QStringLiteral("second"), 0);
    QTRY_COMPARE(names(g.profiles), (QStringList{"early", "みんな", "second", "late"}));

    // Created after the inserts, so that only the rename below is counted.
    QSignalSpy changed(&g.profiles, &QAbstractItemModel::dataChanged);
    db::await(g.db.run([second](db::SqlConnection& c) {
        db::ProfilesCompanion rename;
        rename.name = QStringLiteral("renamed");
        c.update(rename, QStringLiteral("id = ?"), {second});
    }));
    QTRY_COMPARE(names(g.profiles), (QStringList{"early", "みんな", "renamed", "late"}));
    // The rename has to arrive as a single dataChanged for row 2. A model reset would give the
    // same names but leave this count at 0.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex().row(), 2);

    g.removeProfileRows(QStringLiteral("name = ?"), {QStringLiteral("みんな")});
    QTRY_COMPARE(names(g.profiles), (QStringList{"early", "renamed", "late"}));
    QCOMPARE(g.profiles.count(), 3);
    // rowOf takes a profile id and gives its present row: removing the seed at row 1 moved this
    // profile from row 2 to row 1.
    QCOMPARE(g.profiles.rowOf(second), 1);
}

void TestProfileState::listReportsAFailedQuery() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("broken.sqlite"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // 4096 bytes of 'x' lack the header that an SQLite file begins with, so the failure comes from
    // reading the file, not from a missing path.
    f.write(QByteArray(4096, 'x'));
    f.close();

    db::AppDatabase database(path);
    ProfileListModel model(&database);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy errorChanged(&model, &ProfileListModel::errorChanged);
    QTRY_VERIFY(!model.loading());
    QVERIFY(!model.error().isEmpty());
    QCOMPARE(errorChanged.count(), 1);
    // A failed read leaves the list without a value, so a caller can tell it from a table that was
    // read and found empty.
    QVERIFY(!model.hasValue());
    QCOMPARE(model.rowCount(), 0);
}

void TestProfileState::activeProfileDataRule_data() {
    QTest::addColumn<std::optional<qint64>>("active");
    QTest::addColumn<bool>("listHasValue");
    QTest::addColumn<QList<qint64>>("listIds");
    QTest::addColumn<std::optional<qint64>>("expected");

    // The rows below use 7, which is in this list, and 8, which is not. Falling back to a
    // neighbouring id would give 7 or 9; the rule asks for the first, 4.
    const QList<qint64> three{4, 7, 9};
    QTest::newRow("no active profile") << std::optional<qint64>() << true << three << std::optional<qint64>();
    QTest::newRow("list not read yet") << std::optional<qint64>(7) << false << QList<qint64>() << std::optional<qint64>();
    QTest::newRow("active id in the list") << std::optional<qint64>(7) << true << three << std::optional<qint64>(7);
    QTest::newRow("vanished id: the first profile") << std::optional<qint64>(8) << true << three << std::optional<qint64>(4);
    QTest::newRow("empty list") << std::optional<qint64>(8) << true << QList<qint64>() << std::optional<qint64>();
}

void TestProfileState::activeProfileDataRule() {
    QFETCH(std::optional<qint64>, active);
    QFETCH(bool, listHasValue);
    QFETCH(QList<qint64>, listIds);
    QFETCH(std::optional<qint64>, expected);

    std::optional<QList<db::Profile>> list;
    if (listHasValue) {
        // An engaged but empty list means "read, no rows"; leaving the optional unset means "not
        // read yet". The derive rule receives the two as different inputs.
        list.emplace();
        for (qint64 id : listIds)
            list->append(profile(id, QString::number(id)));
    }
    const auto result = ActiveProfileData::derive(active, list);
    // Presence is compared first, and a failed QCOMPARE returns, so the result is only
    // dereferenced below when it holds a profile.
    QCOMPARE(result.has_value(), expected.has_value());
    if (expected) QCOMPARE(result->id, *expected);
}

void TestProfileState::activeProfileDataFollowsBothSources() {
    Graph g;
    ActiveProfileData data(&g.active, &g.profiles);
    QSignalSpy changed(&data, &ActiveProfileData::profileChanged);

    g.active.setId(1);
    QVERIFY(!data.hasProfile()); // the list has not answered yet
    QVERIFY(g.settle());
    QVERIFY(data.hasProfile());
    QCOMPARE(data.name(), QStringLiteral("みんな"));
    // Setting the id before the list had a value changed nothing visible; the one signal comes
    // from the list's arrival.
    QCOMPARE(changed.count(), 1);

    const qint64 other = g.addProfile(QStringLiteral("Aki"), 3);
    QTRY_COMPARE(g.profiles.count(), 2);
    QCOMPARE(changed.count(), 1); // the active row did not change

    g.active.setId(other);
    // No retry here: with the list already loaded, a new id must take effect before setId returns.
    QCOMPARE(data.profileId(), other);
    QCOMPARE(data.name(), QStringLiteral("Aki"));

    // A sync removes the active row: the first profile stands in.
    g.removeProfileRows(QStringLiteral("id = ?"), {other});
    QTRY_COMPARE(data.profileId(), qint64(1));
    // The fallback changes only what is shown. The chosen id stays stored, so by the derive rule
    // that profile would be active again if its row came back.
    QCOMPARE(g.active.id(), std::optional<qint64>(other));

    g.removeProfileRows();
    QTRY_VERIFY(!data.hasProfile());
    // -1 is the id reported when there is no profile at all.
    QCOMPARE(data.profileId(), qint64(-1));
}

void TestProfileState::videoCounts() {
    Graph g;
    QVERIFY(g.settle());
    const qint64 seed = 1;
    QCOMPARE(g.counts.countFor(seed), 0); // its uncategorized playlist is empty
    // A profile with an empty playlist has an entry of 0, while one without playlists has no
    // entry. countFor gives 0 for both, so contains is needed to tell them apart.
    QVERIFY(g.counts.counts()->contains(seed));

    const qint64 aki = g.addProfile(QStringLiteral("Aki"));
    const qint64 bare = g.addProfile(QStringLiteral("no playlists"));
    const qint64 uncategorized = g.addPlaylist(aki, QStringLiteral("未分類"));
    const qint64 first = g.addPlaylist(aki, QStringLiteral("first"));
    const qint64 second = g.addPlaylist(aki, QStringLiteral("second"));
    const qint64 v1 = g.addVideo();
    const qint64 v2 = g.addVideo();
    g.addEntry(first, v1);
    g.addEntry(second, v1); // the same video twice
    g.addEntry(uncategorized, v2);
    // One entry in each of three playlists makes 3. Entries are counted, not distinct videos,
    // which would make 2.
    QTRY_COMPARE(g.counts.countFor(aki), 3);
    QCOMPARE(g.counts.countFor(seed), 0);
    QVERIFY(!g.counts.counts()->contains(bare)); // no playlists: no entry
    QCOMPARE(g.counts.countFor(bare), 0);

    QSignalSpy changed(&g.counts, &ProfileVideoCounts::countsChanged);
    // Takes v1 out of one playlist only; its entry in "first" still counts, leaving 2.
    g.removeEntry(second, v1);
    QTRY_COMPARE(g.counts.countFor(aki), 2);
    QCOMPARE(changed.count(), 1);

    // Deleting the playlists (here: with the profile) takes their entries out of the count.
    db::await(g.db.deleteProfile(aki));
    QTRY_VERIFY(!g.counts.counts()->contains(aki));
}

QTEST_GUILESS_MAIN(TestProfileState)
#include "tst_profile_state.moc"
