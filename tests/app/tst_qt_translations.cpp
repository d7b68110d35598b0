// Qt's own dialog texts speak Japanese.

#include "app/qt_translations.h"

#include <QCoreApplication>
#include <QTest>

class TestQtTranslations : public QObject {
    Q_OBJECT
private slots:
    void dialogTextsAreJapanese() {
        QVERIFY(tavlo::installQtTranslations(*QCoreApplication::instance()) >= 1);
        // The standard buttons' and the file dialog's own words.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("キャンセル"));
        QVERIFY(QCoreApplication::translate("QPlatformTheme", "Open") != QStringLiteral("Open"));
    }
};

QTEST_GUILESS_MAIN(TestQtTranslations)
#include "tst_qt_translations.moc"
