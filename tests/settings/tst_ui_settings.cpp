// UiSettings: each mirrored setting starts at its built-in value, follows its
// setter, and announces only real changes.

#include "features/settings/providers/ui_settings.h"

#include <QSignalSpy>
#include <QtTest>

#include <functional>

using namespace tavlo;
using namespace tavlo::settings;

namespace {

// One table row: the property's meta-object name, its expected values as QVariant so that bools
// and enums compare the same way, and both setter calls wrapped to one signature, since the typed
// setters differ.
struct Case {
    const char* property;
    QVariant initial;
    QVariant changed;
    std::function<void(UiSettings&)> setChanged;
    std::function<void(UiSettings&)> setInitial;
};

// The static list is built on the first call and then shared, so an index handed out by the data
// function names the same row in the test.
const QList<Case>& cases() {
    static const QList<Case> all{
        {"rubyMode", QVariant::fromValue(RubyMode::kanjiWithRuby), QVariant::fromValue(RubyMode::english),
         [](UiSettings& s) { s.setRubyMode(RubyMode::english); }, [](UiSettings& s) { s.setRubyMode(RubyMode::kanjiWithRuby); }},
        {"isAdultMode", false, true, [](UiSettings& s) { s.setAdultMode(true); }, [](UiSettings& s) { s.setAdultMode(false); }},
        {"kioskMode", false, true, [](UiSettings& s) { s.setKioskMode(true); }, [](UiSettings& s) { s.setKioskMode(false); }},
        {"animationsEnabled", true, false, [](UiSettings& s) { s.setAnimationsEnabled(false); },
         [](UiSettings& s) { s.setAnimationsEnabled(true); }},
        {"metronomeVisualMode", QVariant::fromValue(MetronomeVisualMode::digital),
         QVariant::fromValue(MetronomeVisualMode::hidden),
         [](UiSettings& s) { s.setMetronomeVisualMode(MetronomeVisualMode::hidden); },
         [](UiSettings& s) { s.setMetronomeVisualMode(MetronomeVisualMode::digital); }},
        {"voiceFeedbackOverlayEnabled", true, false, [](UiSettings& s) { s.setVoiceFeedbackOverlayEnabled(false); },
         [](UiSettings& s) { s.setVoiceFeedbackOverlayEnabled(true); }},
        {"voiceCommandTipsEnabled", true, false, [](UiSettings& s) { s.setVoiceCommandTipsEnabled(false); },
         [](UiSettings& s) { s.setVoiceCommandTipsEnabled(true); }},
        {"pipPlaybackMirror", true, false, [](UiSettings& s) { s.setPipPlaybackMirror(false); },
         [](UiSettings& s) { s.setPipPlaybackMirror(true); }},
        {"metronomeSound", QVariant::fromValue(MetronomeSound::mechanical), QVariant::fromValue(MetronomeSound::kidsBoing),
         [](UiSettings& s) { s.setMetronomeSound(MetronomeSound::kidsBoing); },
         [](UiSettings& s) { s.setMetronomeSound(MetronomeSound::mechanical); }},
        {"pipLayoutMode", QVariant::fromValue(PipLayoutMode::sideBySide), QVariant::fromValue(PipLayoutMode::overlay),
         [](UiSettings& s) { s.setPipLayoutMode(PipLayoutMode::overlay); },
         [](UiSettings& s) { s.setPipLayoutMode(PipLayoutMode::sideBySide); }},
    };
    return all;
}

} // namespace

class TestUiSettings : public QObject {
    Q_OBJECT
private slots:
    // Passes just the index as test data, so Case need not be a type QTest can store. The row name
    // is the property name, so a failure names its setting.
    void followsSetterAndSignalsRealChanges_data() {
        QTest::addColumn<int>("index");
        for (int i = 0; i < cases().size(); ++i)
            QTest::newRow(cases().at(i).property) << i;
    }
    void followsSetterAndSignalsRealChanges() {
        QFETCH(int, index);
        // The reference stays valid because the list is static.
        const Case& c = cases().at(index);
        // A fresh object for each row, so the first read sees the built-in value and not what an
        // earlier row left.
        UiSettings settings;
        // A misspelt name gives index -1 and an invalid property, which the next check reports
        // before anything is read from it.
        const QMetaProperty property = settings.metaObject()->property(settings.metaObject()->indexOfProperty(c.property));
        QVERIFY(property.isValid());
        QVERIFY(property.hasNotifySignal());
        // Spies through the meta-method because the notify signal differs from row to row.
        QSignalSpy spy(&settings, property.notifySignal());

        QCOMPARE(property.read(&settings), c.initial);
        c.setInitial(settings); // the same value again: no signal
        QCOMPARE(spy.count(), 0);

        // The signal count goes 0, 1, 1, 2 over the whole test: the built-in value again, the
        // change, the same change again, the way back.
        c.setChanged(settings);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(property.read(&settings), c.changed);
        c.setChanged(settings);
        QCOMPARE(spy.count(), 1);

        // Returning to the built-in value is a real change too, so it must signal, unlike the same
        // call made before the change.
        c.setInitial(settings);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(property.read(&settings), c.initial);
    }
};

// No window or item is created here, so a core application is enough.
QTEST_GUILESS_MAIN(TestUiSettings)
#include "tst_ui_settings.moc"
