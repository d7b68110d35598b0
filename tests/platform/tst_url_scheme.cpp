#include "core/platform/url_scheme.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace tavlo::platform;

class TestUrlScheme : public QObject {
    Q_OBJECT
private slots:
    void windowsCommands() {
        const auto cmds = windowsSchemeCommands("C:/Program Files/Tavlo/tavlo.exe");
        QCOMPARE(cmds.size(), 3);
        QCOMPARE(cmds[0],
                 (QStringList{"add", "HKCU\\Software\\Classes\\tavlo", "/ve", "/t", "REG_SZ", "/d", "URL:Tavlo Protocol", "/f"}));
        // Windows takes a class for a link scheme by the presence of a value with this name.
        QCOMPARE(cmds[1],
                 (QStringList{"add", "HKCU\\Software\\Classes\\tavlo", "/v", "URL Protocol", "/t", "REG_SZ", "/d", "", "/f"}));
        // The forward slashes of the path become backslashes, and program and link are quoted
        // separately: the path holds a blank, and the link must arrive as one argument.
        QCOMPARE(cmds[2], (QStringList{"add", "HKCU\\Software\\Classes\\tavlo\\shell\\open\\command", "/ve", "/t", "REG_SZ", "/d",
                                       "\"C:\\Program Files\\Tavlo\\tavlo.exe\" \"%1\"", "/f"}));
    }

    void windowsStopsAtFirstFailure() {
        QList<QStringList> ran;
        int calls = 0;
        QString error;
        // The runner records each command before it decides the result, so the failing second one
        // is in the list too. Two entries out of three commands therefore mean that the third was
        // never tried, and the runner's own message must come back through the caller's error.
        const bool ok = registerWindowsScheme(
            "C:/x.exe",
            [&](const QString& program, const QStringList& args, QString* err) -> bool {
                if (program != QLatin1String("reg")) return false;
                ran << args;
                if (++calls == 2) {
                    *err = "not found";
                    return false;
                }
                return true;
            },
            &error);
        QVERIFY(!ok);
        QCOMPARE(ran.size(), 2);
        QCOMPARE(error, QString("not found"));
    }

    // Two layers of escaping add up here: the Exec quoting puts a backslash before a quote,
    // dollar, backtick or backslash, and the desktop file's string format then doubles each
    // backslash. So a dollar gets two backslashes before it, and a single backslash ends up as
    // four.
    void execArgument_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "/opt/tavlo/bin/tavlo"
                               << "\"/opt/tavlo/bin/tavlo\"";
        QTest::newRow("blank") << "/home/a b/tavlo"
                               << "\"/home/a b/tavlo\"";
        QTest::newRow("quote") << "/x/a\"b"
                               << "\"/x/a\\\\\"b\"";
        QTest::newRow("dollar and backtick") << "/x/$HOME`id`"
                                             << "\"/x/\\\\$HOME\\\\`id\\\\`\"";
        QTest::newRow("backslash") << "/x/a\\b"
                                   << "\"/x/a\\\\\\\\b\"";
        // A percent sign starts a field code in Exec, so a literal one is doubled.
        QTest::newRow("percent") << "/x/100%"
                                 << "\"/x/100%%\"";
        // A line break would end the Exec line and start another key, so the result is empty
        // instead of a quoted path.
        QTest::newRow("line break refused") << "/x/a\nb"
                                            << "";
    }
    void execArgument() {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(desktopExecArgument(path), expected);
    }

    void mimeApps_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        const QString ours = "x-scheme-handler/tavlo=tavlo-url-handler.desktop";
        QTest::newRow("empty") << ""
                               << "[Default Applications]\n" + ours + "\n";
        QTest::newRow("other section kept") << "[Added Associations]\ntext/plain=a.desktop\n"
                                            << "[Added Associations]\ntext/plain=a.desktop\n\n[Default Applications]\n" + ours +
                                                   "\n";
        // The new line goes directly below the section header, not at the end of the text, where
        // it would land in the section that follows.
        QTest::newRow("added to existing section") << "[Default Applications]\ntext/html=b.desktop\n[Other]\nx=y\n"
                                                   << "[Default Applications]\n" + ours + "\ntext/html=b.desktop\n[Other]\nx=y\n";
        // The old line for the scheme goes away; a second one beside it would leave two defaults
        // for one key.
        QTest::newRow("replaces old handler") << "[Default Applications]\nx-scheme-handler/tavlo=old.desktop\n"
                                              << "[Default Applications]\n" + ours + "\n";
    }
    void mimeApps() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QCOMPARE(withSchemeDefault(before, "tavlo-url-handler.desktop"), after);
    }

    void linuxRegistrationWritesBothFiles() {
        QTemporaryDir data, config;
        QFile mime(config.filePath("mimeapps.list"));
        QVERIFY(mime.open(QIODevice::WriteOnly));
        mime.write("[Default Applications]\ntext/html=firefox.desktop\n");
        // Closing flushes the text to disk, where the registration reads it.
        mime.close();
        QString error;
        QVERIFY2(registerLinuxScheme("/opt/my apps/tavlo", data.path(), config.path(), &error), qPrintable(error));
        QFile entry(data.filePath("applications/tavlo-url-handler.desktop"));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(entry.readAll());
        // The field code stands outside the quotes, as the format does not allow it inside a
        // quoted argument.
        QVERIFY(text.contains("Exec=\"/opt/my apps/tavlo\" %u\n"));
        QVERIFY(text.contains("MimeType=x-scheme-handler/tavlo;\n"));
        QVERIFY(mime.open(QIODevice::ReadOnly));
        const QString list = QString::fromUtf8(mime.readAll());
        QVERIFY(list.contains("text/html=firefox.desktop"));
        QVERIFY(list.contains("x-scheme-handler/tavlo=tavlo-url-handler.desktop"));
        // Written again at every start, the same files result.
        QVERIFY(registerLinuxScheme("/opt/my apps/tavlo", data.path(), config.path(), &error));
        // Opening a QFile that is still open fails, and the reopened file must be read from its
        // start.
        mime.close();
        QVERIFY(mime.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(mime.readAll()), list);
    }

    void xdgMimeFindsTheHandler() {
        // The desktop's own lookup, in private data and config folders.
        const QString xdgMime = QStandardPaths::findExecutable("xdg-mime");
        if (xdgMime.isEmpty()) QSKIP("xdg-mime (xdg-utils) not installed");
        QTemporaryDir data, config;
        QFile mime(config.filePath("mimeapps.list"));
        QVERIFY(mime.open(QIODevice::WriteOnly));
        // Another handler is already the default, so the lookup succeeds only if the registration
        // replaces it.
        mime.write("[Default Applications]\nx-scheme-handler/tavlo=other.desktop\ntext/html=firefox.desktop\n");
        mime.close();
        QString error;
        QVERIFY2(registerLinuxScheme("/opt/my apps/tavlo", data.path(), config.path(), &error), qPrintable(error));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", data.path());
        env.insert("XDG_CONFIG_HOME", config.path());
        // The system-wide folders are replaced as well, so that entries installed on the machine
        // cannot influence the answer.
        env.insert("XDG_DATA_DIRS", data.path());
        env.insert("XDG_CONFIG_DIRS", config.path());
        // With a desktop named, xdg-mime may ask that desktop's own tools or lists; without one it
        // uses its generic lookup in the folders set above.
        env.remove("XDG_CURRENT_DESKTOP");
        env.remove("DESKTOP_SESSION");
        p.setProcessEnvironment(env);
        p.start(xdgMime, {"query", "default", "x-scheme-handler/tavlo"});
        QVERIFY(p.waitForFinished(15000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), QString("tavlo-url-handler.desktop"));
    }

    void desktopFileValidates() {
        // desktop-file-validate is the format's own checker, where installed.
        const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
        if (validator.isEmpty()) QSKIP("desktop-file-validate not installed");
        QTemporaryDir dir;
        // The validator expects the .desktop extension on the file it is given.
        QFile f(dir.filePath("tavlo-url-handler.desktop"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The path combines blanks, quotes and a dollar, so the escaping is judged by the real
        // parser and not only by the table above.
        f.write(desktopEntry("/opt/a \"b\" $c/tavlo").toUtf8());
        f.close();
        QProcess p;
        p.start(validator, {f.fileName()});
        QVERIFY(p.waitForFinished());
        QCOMPARE(p.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestUrlScheme)
#include "tst_url_scheme.moc"
