// The keyword engine's C interface: the module exports its eight functions
// and nothing else, loads the committed model and templates files, refuses
// malformed and mismatched files with a clear error, can be initialised
// again, and writes feature matrices through kws_embed.

#include "detector.h"
#include "files.h"
#include "kws_engine.h"

#include "features/voice/native_kws_backend.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstring>
#include <functional>

namespace {

using Bytes = std::vector<std::uint8_t>;

// KWS_ASSETS_DIR comes from the build as a string literal, so each path is joined at compile time
// by setting two literals side by side; it must not end in a slash-less variable or any other
// run-time value.
const QString modelPath = QStringLiteral(KWS_ASSETS_DIR "/kws_ja.onnx");
const QString templatesPath = QStringLiteral(KWS_ASSETS_DIR "/templates_ja.bin");

// A file that cannot be opened gives an empty vector, the same as an empty file. refusedModelFiles
// therefore checks for emptiness before it mutates the bytes.
Bytes readBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray data = f.readAll();
    return Bytes(data.begin(), data.end());
}

// The engine gives a null pointer when the last call succeeded. The visible text makes that case
// readable in the output of a failed check.
QString error() {
    const char* text = kws_last_error();
    return text ? QString::fromUtf8(text) : QStringLiteral("(null)");
}

/// Recomputes the trailing checksum so that a mutation reaches the checks behind it.
void resealed(Bytes& b) {
    // The checksum covers everything before the last four bytes, which hold it. The buffer must
    // have at least four bytes, or the unsigned size minus 4 wraps around; the rows that clear the
    // file do not call this.
    const std::uint32_t crc = kws::crc32(b.data(), b.size() - 4);
    std::memcpy(b.data() + b.size() - 4, &crc, 4);
}

// Overwrites a field in place and leaves the size as it is. The explicit type at the call sets how
// many bytes change: a uint16_t writes two, an int32_t four. memcpy is used because offsets need
// not be aligned for T. There is no bounds check, so the offset plus the field's size must lie
// inside the buffer.
template <class T> void put(Bytes& b, std::size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof(T));
}

// Builds the smallest useful template set: one phrase of 20 frames. refusedTemplateFiles_data
// works out byte offsets from this content, so another phrase or a second template changes what
// its rows hit.
kws::TemplateSet smallSet(const kws::ModelSettings& model) {
    kws::TemplateSet set;
    set.dimension = model.features.dimension();
    // The loader compares this hash with the loaded model's settings, so it has to be computed
    // from the same features and segmenter; otherwise the file is refused for other feature
    // settings before its templates matter.
    set.settingsHash = kws::featureSettingsHash(model.features, model.segmenter);
    kws::Template t;
    t.id = 5;
    t.phrase = "ここから";
    t.calibration = 3.0f;
    t.frames = 20;
    // The matrix is flat, with one run of dimension values for each frame. The sine gives finite
    // values that differ from one another.
    for (int i = 0; i < t.frames * set.dimension; ++i)
        t.values.push_back(std::sin(float(i)));
    set.templates.push_back(t);
    return set;
}

/// A classifier of a few weights: a 3 x 3 convolution over 16 frames, the
/// mean over the bands and a dense layer to the classes.
kws::Network smallNetwork(const kws::ModelSettings& model) {
    // The layer sizes have to chain, and refusedClassifierFiles_data finds its fields by counting
    // through this exact network. A change to the phrase, the layers or their order has to be
    // followed in those offsets.
    kws::Network n;
    n.settingsHash = kws::featureSettingsHash(model.features, model.segmenter);
    n.bands = model.features.melBands;
    n.window = 16;
    n.phrases.push_back({5, "ここから", 4});
    kws::Layer conv;
    conv.kind = kws::Layer::conv;
    // One input channel, two output channels and 3 x 3 kernels need 1 * 2 * 9 = 18 weights, and
    // one bias for each output. Padding of 1 keeps the frame count: 16 + 2 - 3 + 1 = 16.
    conv.in = 1, conv.out = 2, conv.kernelRows = conv.kernelColumns = 3, conv.padRows = conv.padColumns = 1, conv.relu = true;
    for (int i = 0; i < 18; ++i)
        conv.weights.push_back(std::sin(float(i)));
    conv.bias = {0.1f, -0.1f};
    kws::Layer mean;
    mean.kind = kws::Layer::mean;
    kws::Layer dense;
    dense.kind = kws::Layer::dense;
    // The mean removes the bands, so two channels of 16 frames are left: 32 inputs. The
    // convolution's padding is what keeps this at 16 frames.
    dense.in = 2 * 16, dense.out = kws::kClassCount;
    for (int i = 0; i < dense.in * dense.out; ++i)
        dense.weights.push_back(std::cos(float(i)));
    dense.bias.assign(std::size_t(dense.out), 0.0f);
    n.layers = {conv, mean, dense};
    return n;
}

/// Speech-like audio: quiet, a voiced sound whose pitch and loudness move, quiet.
std::vector<std::int16_t> voicedBurst(double seconds) {
    // The audio is 16 kHz mono, so the lead-in of 4800 zeros lasts 0.3 s and the 8000 zeros added
    // at the end last 0.5 s. A burst of 0.6 s gives 4800 + 9600 + 8000 = 22400 samples.
    std::vector<std::int16_t> out(4800, 0);
    const int n = int(seconds * 16000);
    double phase = 0;
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / 16000;
        // The pitch swings between 80 and 200 Hz twice a second. The phase is summed step by step,
        // so that a change of frequency bends the wave without a jump, which would click.
        phase += 2 * M_PI * (140 + 60 * std::sin(2 * M_PI * 2 * t)) / 16000;
        double v = 0;
        for (int h = 1; h <= 12; ++h)
            v += std::sin(h * phase) / h;
        // The loudness factor stays between 0.2 and 1.0. Twelve harmonics weighted 1/h add up to
        // at most about 3.1, so a sample stays below 6000 * 3.11 = 18660 and fits 16 bits.
        out.push_back(std::int16_t(6000 * v * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t))));
    }
    out.resize(out.size() + 8000, 0);
    return out;
}

} // namespace

// The engine's state belongs to the process and not to this object, so the tests share it: a test
// loads a model first, then templates, then pushes audio, and cleanup clears it all. The temporary
// directory lasts for the whole run.
class TestKwsEngineFiles : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // Opening for writing truncates, so data rows can reuse one name. The QFile closes when the
    // function returns, which puts the bytes on disk before the engine opens the path.
    QString write(const QString& name, const Bytes& bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return {};
        f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
        return path;
    }

private slots:
    // QtTest runs this after each test function and after each data row, so a model or threshold
    // from one does not reach the next. It also runs when no model was ever loaded, as after
    // thresholdOutOfRange.
    void cleanup() { kws_shutdown(); }

    void moduleExportsExactlyTheEightFunctions() {
        const QString module = QStringLiteral(KWS_ENGINE_PATH);
        QCOMPARE(QFileInfo(module).fileName(), QStringLiteral("kws_engine.so"));
        // The module has to lie beside the test's own executable.
        QCOMPARE(QFileInfo(module).absolutePath(), QCoreApplication::applicationDirPath());
        QProcess nm;
        // -D reads the dynamic symbol table, which is what a loader can look up, and
        // --defined-only leaves out the symbols the module imports. The nm program must be on the
        // path.
        nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), module});
        QVERIFY(nm.waitForFinished(30000));
        QStringList exported;
        for (const QByteArray& line : nm.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> cells = line.simplified().split(' ');
            // A defined symbol's line has three cells: address, type letter, name. The capital
            // letters stand for exported code (T), initialised data (D), zeroed data (B) and weak
            // symbols (W), so a leaked C++ template instance would show up as well.
            if (cells.size() == 3 && (cells[1] == "T" || cells[1] == "D" || cells[1] == "B" || cells[1] == "W"))
                exported << QString::fromLatin1(cells[2]);
        }
        exported.sort();
        QCOMPARE(exported, (QStringList{"kws_embed", "kws_init", "kws_last_error", "kws_load_templates", "kws_push", "kws_reset",
                                        "kws_set_threshold", "kws_shutdown"}));
    }

    void committedFilesLoad() {
        QCOMPARE(kws_init(modelPath.toUtf8().constData()), 0);
        QVERIFY(kws_last_error() == nullptr);
        QCOMPARE(kws_load_templates(templatesPath.toUtf8().constData()), 0);
        QVERIFY(kws_last_error() == nullptr);
        QCOMPARE(kws_set_threshold(0.75f), 0);
        const std::vector<std::int16_t> quiet(16000, 0);
        // One second of zeros must fire nothing. A push also gives -1 when it cannot run, which is
        // why the loads are checked first.
        QCOMPARE(kws_push(quiet.data(), std::int32_t(quiet.size())), -1);
    }

    void backendInitialisesWithTheCommittedFiles() {
        // The program's own binding, with a stand-in capture module beside it.
        QTemporaryDir exe, support;
        using tavlo::voice::captureModuleFileName;
        using tavlo::voice::engineModuleFileName;
        // The modules are copied under the names that the binding itself asks for, so the test
        // does not depend on how a platform spells them.
        QVERIFY(QFile::copy(QStringLiteral(FAKE_CAPTURE_PATH "/wasapi_capture.so"), exe.filePath(captureModuleFileName())));
        QVERIFY(QFile::copy(QStringLiteral(KWS_ENGINE_PATH), exe.filePath(engineModuleFileName())));
        tavlo::voice::NativeKwsBackend backend({exe.path(), support.path(), QStringLiteral(KWS_ASSETS_DIR)});
        QVERIFY2(backend.initialize(), qPrintable(backend.initLog()));
        QVERIFY2(backend.initLog().endsWith(QStringLiteral("SUCCESS (threshold=0.75)\n")), qPrintable(backend.initLog()));
        // The files came from the assets, byte for byte.
        QCOMPARE(readBytes(QDir(support.path()).filePath(QStringLiteral("kws/templates_ja.bin"))), readBytes(templatesPath));
        // The backend lets go of its modules and files here, before the temporary directories that
        // hold them are removed at the end of the scope.
        backend.dispose();
    }

    // Each row is a mutation of the committed model file and a part of the error text it must
    // cause. The rows that are not resealed show the order of the checks: a wrong magic is
    // reported even though the checksum no longer matches either.
    void refusedModelFiles_data() {
        QTest::addColumn<std::function<void(Bytes&)>>("mutate");
        QTest::addColumn<QString>("message");
        using M = std::function<void(Bytes&)>;
        // The lambda is wrapped in M because a row's value must have exactly the column's type; a
        // bare lambda has a type of its own. QtTest turns the plain literal into a QString.
        QTest::newRow("empty") << M([](Bytes& b) { b.clear(); }) << "bad magic";
        QTest::newRow("templates file as model") << M([](Bytes& b) { b = readBytes(templatesPath); }) << "bad magic";
        QTest::newRow("other magic") << M([](Bytes& b) { b[0] = 'X'; }) << "bad magic";
        QTest::newRow("other version") << M([](Bytes& b) { put<std::uint32_t>(b, 8, 2), resealed(b); }) << "version 2";
        QTest::newRow("damaged") << M([](Bytes& b) { b[20] ^= 0x40; }) << "checksum";
        // Removes the eight bytes before the checksum, which is two four-byte settings, while the
        // count at offset 12 stays as it was.
        QTest::newRow("settings cut short") << M([](Bytes& b) { b.erase(b.end() - 12, b.end() - 4), resealed(b); })
                                            << "number of settings";
        // 0x40000000 settings of four bytes make 2^32 bytes, which is 0 in 32-bit arithmetic. A
        // size check that wrapped around would accept this count.
        QTest::newRow("count beyond the file")
            << M([](Bytes& b) { put<std::uint32_t>(b, 12, 0x40000000u), resealed(b); }) << "number of settings";
        // The settings begin at offset 16, four bytes each, so this is the fourth one, and the
        // next row changes the second.
        QTest::newRow("FFT size not a power of two")
            << M([](Bytes& b) { put<std::int32_t>(b, 16 + 12, 500), resealed(b); }) << "power of two";
        QTest::newRow("frame longer than the FFT")
            << M([](Bytes& b) { put<std::int32_t>(b, 16 + 4, 4000), resealed(b); }) << "frame length";
    }

    void refusedModelFiles() {
        QFETCH(std::function<void(Bytes&)>, mutate);
        QFETCH(QString, message);
        Bytes bytes = readBytes(modelPath);
        // The mutations index into the bytes and erase from the end, so an unread file has to stop
        // the test here.
        QVERIFY(!bytes.empty());
        mutate(bytes);
        const QString path = write(QStringLiteral("model.onnx"), bytes);
        QCOMPARE(kws_init(path.toUtf8().constData()), -1);
        QVERIFY2(error().contains(message), qPrintable(error()));
        // Nothing is left loaded: templates need a model.
        QCOMPARE(kws_load_templates(templatesPath.toUtf8().constData()), -1);
        QVERIFY2(error().contains(QStringLiteral("no model")), qPrintable(error()));
    }

    // The first rows damage the committed file, where only the header's places are known. The
    // others replace it with the small set, whose layout is known to the byte. The lambdas hold
    // their own copy of that set, since they run after this function has returned.
    void refusedTemplateFiles_data() {
        QTest::addColumn<std::function<void(Bytes&)>>("mutate");
        QTest::addColumn<QString>("message");
        using M = std::function<void(Bytes&)>;
        kws::ModelSettings model;
        const Bytes small = kws::writeTemplates(smallSet(model));
        // Offsets in a file of one template: header 28 bytes, then id, phrase length, phrase ...
        const std::size_t first = 28;
        // The four kana take 12 bytes in UTF-8, so the frame count is at 28 + 4 + 2 + 12 + 4 + 4 =
        // 54. The calibration is eight bytes before it, at 46.
        const std::size_t frames = first + 4 + 2 + std::strlen("ここから") + 4 + 4;
        QTest::newRow("empty") << M([](Bytes& b) { b.clear(); }) << "bad magic";
        QTest::newRow("model file as templates") << M([](Bytes& b) { b = readBytes(modelPath); }) << "bad magic";
        QTest::newRow("other version") << M([](Bytes& b) { put<std::uint32_t>(b, 8, 7), resealed(b); }) << "version 7";
        QTest::newRow("damaged") << M([](Bytes& b) { b[b.size() / 2] ^= 0x01; }) << "checksum";
        QTest::newRow("last byte cut") << M([](Bytes& b) { b.pop_back(); }) << "checksum";
        // The settings hash starts at offset 12. With the checksum renewed, one changed bit there
        // is enough for a refusal.
        QTest::newRow("other feature settings") << M([](Bytes& b) { b[12] ^= 0x01, resealed(b); }) << "other feature settings";
        QTest::newRow("other dimension") << M([small](Bytes& b) { b = small, put<std::uint32_t>(b, 20, 13), resealed(b); })
                                         << "dimension 13";
        QTest::newRow("count beyond the limit")
            << M([small](Bytes& b) { b = small, put<std::uint32_t>(b, 24, 5000000u), resealed(b); }) << "template count";
        // A count of 3 is within the limit, so the refusal has to come from reading: the file ends
        // after its one template.
        QTest::newRow("count beyond the file")
            << M([small](Bytes& b) { b = small, put<std::uint32_t>(b, 24, 3), resealed(b); }) << "truncated";
        QTest::newRow("keyword id 24") << M([small, first](Bytes& b) { b = small, put<std::int32_t>(b, first, 24), resealed(b); })
                                       << "id 24 out of range";
        QTest::newRow("phrase beyond the file")
            << M([small, first](Bytes& b) { b = small, put<std::uint16_t>(b, first + 4, 0xFFFF), resealed(b); }) << "phrase";
        QTest::newRow("no frames") << M([small, frames](Bytes& b) { b = small, put<std::uint16_t>(b, frames, 0), resealed(b); })
                                   << "frame count";
        // The count says 900 frames where the file holds the values of 20.
        QTest::newRow("frames beyond the file")
            << M([small, frames](Bytes& b) { b = small, put<std::uint16_t>(b, frames, 900), resealed(b); }) << "truncated";
        // The three bytes go in before the checksum, so the checksum stays last and is valid, and
        // only the leftover bytes are wrong.
        QTest::newRow("trailing bytes") << M([small](Bytes& b) { b = small, b.insert(b.end() - 4, 3, 0), resealed(b); })
                                        << "trailing";
        QTest::newRow("calibration not a number")
            << M([small, frames](Bytes& b) { b = small, put<float>(b, frames - 8, NAN), resealed(b); }) << "calibration";
    }

    void refusedTemplateFiles() {
        QFETCH(std::function<void(Bytes&)>, mutate);
        QFETCH(QString, message);
        // Templates are checked against a loaded model, so without this each row would fail with
        // the message about the missing model.
        QCOMPARE(kws_init(modelPath.toUtf8().constData()), 0);
        Bytes bytes = readBytes(templatesPath);
        mutate(bytes);
        const QString path = write(QStringLiteral("templates.bin"), bytes);
        QCOMPARE(kws_load_templates(path.toUtf8().constData()), -1);
        QVERIFY2(error().contains(message), qPrintable(error()));
        // The text stays until the next call.
        QVERIFY2(error().contains(message), qPrintable(error()));
        const std::vector<std::int16_t> audio = voicedBurst(0.6);
        // Silence would give -1 with templates loaded too, so voiced audio is pushed to show that
        // the refused file left nothing that fires.
        QCOMPARE(kws_push(audio.data(), std::int32_t(audio.size())), -1);
    }

    // Same columns as refusedTemplateFiles_data, since both tests run through the same body. Each
    // row starts with b = small, which discards the committed file's bytes.
    void refusedClassifierFiles_data() {
        QTest::addColumn<std::function<void(Bytes&)>>("mutate");
        QTest::addColumn<QString>("message");
        using M = std::function<void(Bytes&)>;
        kws::ModelSettings model;
        const Bytes small = kws::writeNetwork(smallNetwork(model));
        // Offsets in the small file: the header's fields, its one phrase
        // (id, reading length, the 12 bytes of ここから, examples), the layer
        // count, then the convolution's kind and ten fields, its 18 weights
        // and 2 biases, the mean's kind and the dense layer.
        const std::size_t bands = 20, window = 24, classes = 28, phrases = 32, phraseId = 36, readingLength = 40;
        // The reading's length takes two bytes, so the phrase ends at 36 + 4 + 2 + 12 + 4 = 58,
        // where the layer count is, and the first layer starts at 62. Its kind and ten fields put
        // the weights at 62 + 44 = 106.
        const std::size_t layers = 58, convRowPadding = 62 + 4 * 7, convWeights = 62 + 4 * 11;
        // 18 weights and 2 biases of four bytes follow the convolution's fields: 106 + 80 = 186.
        const std::size_t meanKind = convWeights + 4 * 20;
        QTest::newRow("damaged") << M([=](Bytes& b) { b = small, b[b.size() / 2] ^= 0x01; }) << "checksum";
        QTest::newRow("last byte cut") << M([=](Bytes& b) { b = small, b.pop_back(); }) << "checksum";
        QTest::newRow("other feature settings") << M([=](Bytes& b) { b = small, b[12] ^= 0x01, resealed(b); })
                                                << "other feature settings";
        QTest::newRow("bands out of range") << M([=](Bytes& b) { b = small, put<std::uint32_t>(b, bands, 300), resealed(b); })
                                            << "300 bands";
        QTest::newRow("window beyond the limit")
            << M([=](Bytes& b) { b = small, put<std::uint32_t>(b, window, 5000000u), resealed(b); }) << "window";
        QTest::newRow("other classes") << M([=](Bytes& b) { b = small, put<std::uint32_t>(b, classes, 3), resealed(b); })
                                       << "3 classes";
        QTest::newRow("phrases beyond the limit")
            << M([=](Bytes& b) { b = small, put<std::uint32_t>(b, phrases, 20000), resealed(b); }) << "phrase count";
        QTest::newRow("keyword id 24") << M([=](Bytes& b) { b = small, put<std::int32_t>(b, phraseId, 24), resealed(b); })
                                       << "id 24 out of range";
        QTest::newRow("reading beyond the file")
            << M([=](Bytes& b) { b = small, put<std::uint16_t>(b, readingLength, 0xFFFF), resealed(b); }) << "reading";
        QTest::newRow("no layers") << M([=](Bytes& b) { b = small, put<std::uint32_t>(b, layers, 0), resealed(b); })
                                   << "layer count";
        // Without row padding the 16 frames shrink to 14, so the dense layer would get 2 * 14 = 28
        // values where it declares 32.
        QTest::newRow("layers that do not chain")
            << M([=](Bytes& b) { b = small, put<std::uint32_t>(b, convRowPadding, 0), resealed(b); }) << "does not fit";
        QTest::newRow("unknown layer") << M([=](Bytes& b) { b = small, put<std::uint32_t>(b, meanKind, 9), resealed(b); })
                                       << "unknown kind 9";
        QTest::newRow("weight not a number")
            << M([=](Bytes& b) { b = small, put<float>(b, convWeights, NAN), resealed(b); }) << "not finite";
        // The eight bytes cut away are the last two biases of the dense layer, which ends the
        // file.
        QTest::newRow("weights beyond the file")
            << M([=](Bytes& b) { b = small, b.erase(b.end() - 12, b.end() - 4), resealed(b); }) << "truncated";
        QTest::newRow("trailing bytes") << M([=](Bytes& b) { b = small, b.insert(b.end() - 4, 3, 0), resealed(b); })
                                        << "trailing";
    }

    // The call works because QFETCH reads the current row of whichever test is running, so the
    // shared body sees the classifier rows. The column names and types must stay the same in both
    // data functions.
    void refusedClassifierFiles() {
        // A templates file of version 2 holds a classifier; each of these
        // differs from a well-formed one in one field.
        refusedTemplateFiles();
    }

    void wellFormedSmallClassifierRuns() {
        QCOMPARE(kws_init(modelPath.toUtf8().constData()), 0);
        const QString path = write(QStringLiteral("small2.bin"), kws::writeNetwork(smallNetwork(kws::ModelSettings{})));
        QCOMPARE(kws_load_templates(path.toUtf8().constData()), 0);
        QVERIFY(kws_last_error() == nullptr);
        // A classifier whose every look gives the same class fires it once
        // (a hold and a release before it fires again): the last dense
        // layer's bias alone decides.
        kws::Network n = smallNetwork(kws::ModelSettings{});
        // With zero weights the dense layer gives its biases whatever the audio: 10 for kWakeId
        // and 0 for the other classes. The bias is indexed by keyword id.
        std::fill(n.layers.back().weights.begin(), n.layers.back().weights.end(), 0.0f);
        n.layers.back().bias[std::size_t(kws::kWakeId)] = 10.0f;
        const QString sure = write(QStringLiteral("wake.bin"), kws::writeNetwork(n));
        QCOMPARE(kws_load_templates(sure.toUtf8().constData()), 0);
        QCOMPARE(kws_set_threshold(0.75f), 0);
        const std::vector<std::int16_t> audio = voicedBurst(2.0);
        // A push returns at most one id, so the audio goes in blocks of 160 samples, 10 ms each,
        // to count how often the keyword fires. The 2 s burst has 44800 samples, which makes 280
        // pushes; the min covers a shorter last block.
        const auto fired = [&] {
            std::vector<int> ids;
            for (std::size_t at = 0; at < audio.size(); at += 160)
                if (const int id = kws_push(audio.data() + at, std::int32_t(std::min<std::size_t>(160, audio.size() - at)));
                    id >= 0)
                    ids.push_back(id);
            return ids;
        };
        QCOMPARE(fired(), std::vector<int>{kws::kWakeId});
        // After a reset it is armed again.
        QCOMPARE(kws_reset(), 0);
        QCOMPARE(fired(), std::vector<int>{kws::kWakeId});
    }

    void wellFormedSmallSetLoads() {
        // The crafted files above differ from this one in one field each.
        QCOMPARE(kws_init(modelPath.toUtf8().constData()), 0);
        // This also shows that default ModelSettings hash to the same value as the committed
        // model's settings. If those part ways, the rows built on the small files meet the
        // settings check instead of the one they are meant for.
        const QString path = write(QStringLiteral("small.bin"), kws::writeTemplates(smallSet(kws::ModelSettings{})));
        QCOMPARE(kws_load_templates(path.toUtf8().constData()), 0);
    }

    void missingAndNullPaths() {
        QCOMPARE(kws_init(dir.filePath(QStringLiteral("absent.onnx")).toUtf8().constData()), -1);
        QVERIFY2(error().contains(QStringLiteral("cannot open")), qPrintable(error()));
        QCOMPARE(kws_init(nullptr), -1);
        QVERIFY2(error().contains(QStringLiteral("no path")), qPrintable(error()));
        // The model has to be loaded before the null templates path is tried, so that a missing
        // model is not the reason for the refusal.
        QCOMPARE(kws_init(modelPath.toUtf8().constData()), 0);
        QCOMPARE(kws_load_templates(nullptr), -1);
        QCOMPARE(kws_push(nullptr, 0), -1);
    }

    void initAgainDropsTheTemplatesAndKeepsWorking() {
        QCOMPARE(kws_init(modelPath.toUtf8().constData()), 0);
        QCOMPARE(kws_load_templates(templatesPath.toUtf8().constData()), 0);
        QCOMPARE(kws_init(modelPath.toUtf8().constData()), 0);
        const std::vector<std::int16_t> quiet(1600, 0);
        // -1 alone could mean that nothing was heard; the error text is what shows that the second
        // init dropped the templates.
        QCOMPARE(kws_push(quiet.data(), std::int32_t(quiet.size())), -1);
        QVERIFY2(error().contains(QStringLiteral("no templates")), qPrintable(error()));
        QCOMPARE(kws_load_templates(templatesPath.toUtf8().constData()), 0);
        QVERIFY(kws_last_error() == nullptr);
        QCOMPARE(kws_set_threshold(0.75f), 0);
    }

    // The valid range excludes 0 and includes 1, and setting it needs no model. NAN has its own
    // check because it compares false with everything, so a test for "too low or too high" would
    // let it through.
    void thresholdOutOfRange() {
        QCOMPARE(kws_set_threshold(0.0f), -1);
        QCOMPARE(kws_set_threshold(1.5f), -1);
        QCOMPARE(kws_set_threshold(NAN), -1);
        QCOMPARE(kws_set_threshold(1.0f), 0);
    }

    void embedWritesTheNormalisedFeatureMatrix() {
        QCOMPARE(kws_embed(nullptr, 0, nullptr, 0), -1); // no model yet
        QCOMPARE(kws_init(modelPath.toUtf8().constData()), 0);
        const int dim = kws::FeatureSettings{}.dimension();
        const std::vector<std::int16_t> audio = voicedBurst(0.6);
        // A null buffer with capacity 0 asks only for the number of frames, so that the caller can
        // size its buffer.
        const int frames = kws_embed(audio.data(), std::int32_t(audio.size()), nullptr, 0);
        // About the 0.6 s burst: 60 frames, give or take the segmenter's margins.
        QVERIFY2(frames >= 55 && frames <= 75, qPrintable(QString::number(frames)));
        // The capacity is counted in floats and not in frames. The five extra floats are too few
        // for another frame and hold a marker value that must survive the call.
        std::vector<float> matrix(std::size_t(frames * dim) + 5, 1234.0f);
        QCOMPARE(kws_embed(audio.data(), std::int32_t(audio.size()), matrix.data(), std::int32_t(matrix.size())), frames);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(matrix[std::size_t(frames * dim + i)], 1234.0f);
        // The matrix is stored frame by frame, so value d of frame t is at t * dim + d. Each
        // dimension must have mean 0 and variance 1 over the frames; the tolerances leave room for
        // float rounding.
        for (int d = 0; d < dim; ++d) {
            double mean = 0, square = 0;
            for (int t = 0; t < frames; ++t)
                mean += matrix[std::size_t(t * dim + d)];
            mean /= frames;
            for (int t = 0; t < frames; ++t)
                square += std::pow(matrix[std::size_t(t * dim + d)] - mean, 2);
            QVERIFY(std::fabs(mean) < 1e-3);
            QVERIFY(std::fabs(square / frames - 1.0) < 1e-2);
        }
        // A buffer too small for all frames takes whole frames only.
        std::vector<float> small(std::size_t(dim * 2 + 3), 1234.0f);
        // The return value is still the full number of frames, although only two fit, so a caller
        // can tell that its buffer was too small.
        QCOMPARE(kws_embed(audio.data(), std::int32_t(audio.size()), small.data(), std::int32_t(small.size())), frames);
        QCOMPARE(std::vector<float>(small.begin(), small.begin() + dim * 2),
                 std::vector<float>(matrix.begin(), matrix.begin() + dim * 2));
        // The first float after the two whole frames keeps its marker, so no part of a third frame
        // was written.
        QCOMPARE(small[std::size_t(dim * 2)], 1234.0f);
        const std::vector<std::int16_t> quiet(16000, 0);
        // Silence is a valid input with 0 frames. The negative sample count and the null buffer
        // with a capacity of 10 below are errors and give -1.
        QCOMPARE(kws_embed(quiet.data(), std::int32_t(quiet.size()), nullptr, 0), 0);
        QCOMPARE(kws_embed(audio.data(), -1, nullptr, 0), -1);
        QCOMPARE(kws_embed(audio.data(), std::int32_t(audio.size()), nullptr, 10), -1);
    }
};

// The guiless main creates a QCoreApplication, which applicationDirPath needs. The moc file is
// included because the Q_OBJECT class is declared in this source and not in a header.
QTEST_GUILESS_MAIN(TestKwsEngineFiles)
#include "tst_kws_engine_files.moc"
