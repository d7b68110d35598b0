// MetronomeSound: the stored names, the engine's ids and the labels, and how a
// stored text is read back.

#include "features/player/metronome/metronome_sound.h"

#include <QTest>

using tavlo::MetronomeSound;

// Pins the fixed table that ties each metronome sound to its name, number and label, and the
// fallback for a stored text that matches no name. QtTest runs each test once per row of the
// function with the same name plus _data, and the rows share no state. Names are checked from
// value to text and back, so changing one spelling fails here, where otherwise settings saved
// under the old name would read back as mechanical.
class TestMetronomeSound : public QObject {
    Q_OBJECT

private slots:
    void valuesCarryNameCodeAndLabel_data();
    void valuesCarryNameCodeAndLabel();
    void fromDb_data();
    void fromDb();
};

// The codes are literals, not derived from the enum, so reordering the sounds makes rows fail.
void TestMetronomeSound::valuesCarryNameCodeAndLabel_data() {
    QTest::addColumn<MetronomeSound>("sound");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("label");
    QTest::newRow("mechanical") << MetronomeSound::mechanical << "mechanical" << 0 << QString::fromUtf8("カチッ (機械式)");
    QTest::newRow("electronic") << MetronomeSound::electronic << "electronic" << 1 << QString::fromUtf8("ピッ (電子音)");
    QTest::newRow("woodBlock") << MetronomeSound::woodBlock << "woodBlock" << 2 << QString::fromUtf8("ポク (木魚)");
    QTest::newRow("kidsBell") << MetronomeSound::kidsBell << "kidsBell" << 3 << QString::fromUtf8("チーン (すず)");
    QTest::newRow("kidsBoing") << MetronomeSound::kidsBoing << "kidsBoing" << 4 << QString::fromUtf8("ポヨン (おもしろ)");
}

void TestMetronomeSound::valuesCarryNameCodeAndLabel() {
    QFETCH(MetronomeSound, sound);
    QFETCH(QString, name);
    QFETCH(int, code);
    QFETCH(QString, label);
    QCOMPARE(tavlo::metronomeSoundName(sound), name);
    QCOMPARE(int(tavlo::metronomeSoundCode(sound)), code);
    QCOMPARE(tavlo::metronomeSoundLabel(sound), label);
    // Declaration order is the engine's id order; a stored name reads back.
    QCOMPARE(tavlo::allMetronomeSounds[std::size_t(code)], sound);
    QCOMPARE(tavlo::metronomeSoundFromDb(name), sound);
}

void TestMetronomeSound::fromDb_data() {
    QTest::addColumn<std::optional<QString>>("stored");
    QTest::addColumn<MetronomeSound>("sound");
    QTest::newRow("woodBlock") << std::optional<QString>("woodBlock") << MetronomeSound::woodBlock;
    QTest::newRow("kidsBoing") << std::optional<QString>("kidsBoing") << MetronomeSound::kidsBoing;
    // Matching is exact, with no case folding, trimming or number parsing: "3" gives mechanical
    // even though 3 is the code of kidsBell.
    QTest::newRow("other case: WoodBlock") << std::optional<QString>("WoodBlock") << MetronomeSound::mechanical;
    QTest::newRow("surrounding space") << std::optional<QString>(" kidsBell") << MetronomeSound::mechanical;
    QTest::newRow("an engine id") << std::optional<QString>("3") << MetronomeSound::mechanical;
    QTest::newRow("empty text") << std::optional<QString>("") << MetronomeSound::mechanical;
    // An optional without a value is a different input from the empty text above, and both must
    // end at mechanical.
    QTest::newRow("nothing stored") << std::optional<QString>() << MetronomeSound::mechanical;
}

void TestMetronomeSound::fromDb() {
    QFETCH(std::optional<QString>, stored);
    QFETCH(MetronomeSound, sound);
    QCOMPARE(tavlo::metronomeSoundFromDb(stored), sound);
}

QTEST_GUILESS_MAIN(TestMetronomeSound)
#include "tst_metronome_sound.moc"
