/*
 * Checks how a share token is taken out of free text: a join link, a web link with an /s/ part, or
 * a bare code. extract_data() supplies one text per row with the token expected from it, and
 * extract() runs once for each row. No service or database is involved, since the extraction is a
 * static function.
 */
#include "features/teacher/share_intake_repository.h"

#include <QTest>

using tavlo::ShareIntakeRepository;

class TestShareToken : public QObject {
    Q_OBJECT
private slots:
    void extract_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("token"); // empty: none
        QTest::newRow("join link") << "tavlo://join/Ab_9-x"
                                   << "Ab_9-x";
        QTest::newRow("join link with query") << "tavlo://join/tok123?x=1"
                                              << "tok123";
        // The length limits of a bare code do not bind a link: "ab" is taken here, and 41
        // characters are taken further down.
        QTest::newRow("join link, short token still taken") << "tavlo://join/ab"
                                                            << "ab";
        QTest::newRow("join link padded") << "  tavlo://join/tok123\n"
                                          << "tok123";
        QTest::newRow("web link") << "https://example.test/s/Share-01/extra"
                                  << "Share-01";
        QTest::newRow("first /s/ wins") << "https://x.test/s/one/s/two"
                                        << "one";
        // After join/ comes "?", which cannot be part of a token, so the join form yields nothing
        // and the search goes on to /s/, finding "zz".
        QTest::newRow("join without token falls to /s/") << "tavlo://join/?u=/s/zz"
                                                         << "zz";
        QTest::newRow("web link, token of 1") << "https://x.test/s/a?ref=1"
                                              << "a";
        QTest::newRow("join link, token of 41") << "tavlo://join/" + QString(41, 'b') << QString(41, 'b');
        // The prefix has to match in case. The whole text is then tried as a bare code and fails,
        // since ":" and "/" are not allowed in one.
        QTest::newRow("join link in capitals is no bare code") << "Tavlo://join/abcdef"
                                                               << "";
        // Bare codes are accepted from 6 to 40 characters. The rows at 5 and 41 pin both ends.
        QTest::newRow("bare code 6") << "abc123"
                                     << "abc123";
        QTest::newRow("bare code 40") << QString(40, 'a') << QString(40, 'a');
        QTest::newRow("bare code 41") << QString(41, 'a') << "";
        QTest::newRow("bare code 5") << "abcde"
                                     << "";
        QTest::newRow("bare code with blank inside") << "abc 123"
                                                     << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("blanks") << "   "
                                << "";
        QTest::newRow("case-sensitive prefix") << "TAVLO://JOIN/ab"
                                               << "";
        QTest::newRow("no token after /s/") << "https://x.test/s/?"
                                            << "";
        QTest::newRow("other tavlo link") << "tavlo://open/thing"
                                          << "";
    }
    void extract() {
        QFETCH(QString, text);
        QFETCH(QString, token);
        const auto got = ShareIntakeRepository::extractToken(text);
        // No token means an empty optional. A returned but empty string would fail here, and the
        // message shows what was found.
        if (token.isEmpty())
            QVERIFY2(!got, qPrintable(got.value_or(QString())));
        else
            QCOMPARE(got.value_or(QString()), token);
    }
};

QTEST_GUILESS_MAIN(TestShareToken)
#include "tst_share_token.moc"
