/*
 * Turns the model settings and the templates, which are either keyword templates or a classifier
 * network, into bytes and back, and moves such bytes to and from disk. Each format has the same
 * envelope: 8 bytes of magic, a 4-byte version, the body, and a CRC-32 of all that precedes it. A
 * reader checks the envelope, then the body, and assigns its output only once everything has
 * passed, so a failure leaves the caller's object unchanged and a reason in `error`. One list of
 * settings drives reading, writing, counting and the hash that ties a templates file to its model.
 */
#include "files.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kws {

namespace {

constexpr char kModelMagic[8] = {'T', 'V', 'K', 'W', 'S', 'M', 'D', 'L'};
// Shared by keyword templates and classifier networks; the version that follows tells them apart.
constexpr char kTemplatesMagic[8] = {'T', 'V', 'K', 'W', 'S', 'T', 'P', 'L'};

class Writer {
public:
    void bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    }
    template <class T> void value(T v) {
        std::uint8_t b[sizeof(T)];
        std::memcpy(b, &v, sizeof(T)); // the engine is built for little-endian machines only
        bytes(b, sizeof(T));
    }
    // Has to be the last write: the sum covers the bytes gathered so far and is appended behind
    // them, where checkEnvelope looks for it in the final four bytes.
    void crc() { value<std::uint32_t>(crc32(out.data(), out.size())); }
    std::vector<std::uint8_t> out;
};

// Walks over bytes it does not own, so the buffer must outlive it. Values are copied out with
// memcpy because fields behind a phrase of odd length are not aligned.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
    bool bytes(void* dst, std::size_t n) {
        // Compares with what is left before anything moves, so a read that is too long changes
        // neither the destination nor the position.
        if (std::size_t(end_ - p_) < n) return false;
        std::memcpy(dst, p_, n);
        p_ += n;
        return true;
    }
    template <class T> bool value(T& v) { return bytes(&v, sizeof(T)); }
    std::size_t left() const { return std::size_t(end_ - p_); }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

// The settings in file order: every field as a 4-byte value.
template <class Fn> void forEachSetting(ModelSettings& m, Fn&& fn) {
    FeatureSettings& f = m.features;
    SegmenterSettings& s = m.segmenter;
    ScoringSettings& c = m.scoring;
    // The order here is the file layout, and the setting count cannot reveal two fields that
    // changed places. The 14 feature fields and then the 10 segmenter fields must stay in front,
    // because featureSettingsHash takes its share by position.
    fn(f.sampleRate), fn(f.frameLength), fn(f.frameShift), fn(f.fftSize), fn(f.melBands), fn(f.cepstra), fn(f.deltaWindow),
        fn(f.preEmphasis), fn(f.lowHz), fn(f.highHz), fn(f.lifter), fn(f.subtraction), fn(f.subtractionFloor),
        fn(f.backgroundRise);
    fn(s.startDb), fn(s.endDb), fn(s.startFrames), fn(s.endFrames), fn(s.prerollFrames), fn(s.tailFrames), fn(s.minFrames),
        fn(s.maxFrames), fn(s.floorRise), fn(s.floorFall);
    fn(c.runnerUpMargin), fn(c.fillerMargin), fn(c.wakeMaxFrames), fn(c.wakeSettleFrames), fn(c.wakeSearchEvery),
        fn(c.maxLengthRatio), fn(c.steepness), fn(c.commandWindowFrames);
    ClassifierSettings& k = m.classifier;
    fn(k.lookEvery), fn(k.wakeLooks), fn(k.commandLooks), fn(k.holdFrames), fn(k.releaseShare);
}

// Counts by walking the list itself (14 + 10 + 8 + 5 = 37), so the number in the file follows any
// field added to or taken from it.
std::uint32_t settingCount() {
    ModelSettings m;
    std::uint32_t n = 0;
    forEachSetting(m, [&](auto&) { ++n; });
    return n;
}

bool checkEnvelope(const std::vector<std::uint8_t>& bytes, const char (&magic)[8], const char* what, std::string& error,
                   std::uint32_t expectedVersion = kFormatVersion) {
    // The shortest envelope is 16 bytes: magic, version and checksum with an empty body. Callers
    // rely on this bound when they subtract 16 from the size to get the body's length.
    if (bytes.size() < sizeof(magic) + 8 || std::memcmp(bytes.data(), magic, sizeof(magic)) != 0) {
        error = std::string("not a ") + what + " (bad magic)";
        return false;
    }
    std::uint32_t version = 0;
    std::memcpy(&version, bytes.data() + sizeof(magic), 4);
    // Tested before the checksum, so that a file of another format version is reported as such and
    // not as damaged.
    if (version != expectedVersion) {
        error = std::string(what) + " of unsupported version " + std::to_string(version) + " (expected " +
                std::to_string(expectedVersion) + ")";
        return false;
    }
    std::uint32_t stored = 0;
    std::memcpy(&stored, bytes.data() + bytes.size() - 4, 4);
    if (crc32(bytes.data(), bytes.size() - 4) != stored) {
        error = std::string(what) + " is damaged (checksum mismatch)";
        return false;
    }
    return true;
}

} // namespace

// The common reflected CRC-32, as used by zip and PNG: the ASCII digits 123456789 give 0xCBF43926.
// The table is built on the first call and reused afterwards.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            // Each entry is what eight single-bit steps make of one byte value, which lets the
            // loop below take a whole byte per lookup.
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Identifies the settings that a templates file depends on. Scoring and classifier settings are
// left out, so they can be tuned without making existing templates unusable, while a change to a
// feature or segmenter value makes the readers refuse them.
std::uint64_t featureSettingsHash(const FeatureSettings& f, const SegmenterSettings& s) {
    ModelSettings m;
    m.features = f;
    m.segmenter = s;
    std::uint64_t h = 1469598103934665603ull; // FNV-1a
    int index = 0;
    // The 14 feature and 10 segmenter fields that open the list in forEachSetting. A field added
    // to either group has to raise this number, or the last segmenter field drops out of the hash.
    const int featureAndSegmenterFields = 24;
    forEachSetting(m, [&](auto& v) {
        if (index++ >= featureAndSegmenterFields) return;
        std::uint8_t b[4];
        // Hashes the raw bytes of the value, so floats must match bit for bit: 0.0 and -0.0
        // compare equal but hash differently.
        std::memcpy(b, &v, 4);
        for (std::uint8_t x : b)
            h = (h ^ x) * 1099511628211ull;
    });
    return h;
}

// Stops at the first rule broken and points `why`, when given, at a string literal that needs no
// freeing. Float ranges are written as negated conditions, so a NaN fails them instead of slipping
// through.
bool validSettings(const ModelSettings& m, const char** why) {
    const FeatureSettings& f = m.features;
    const SegmenterSettings& s = m.segmenter;
    const ScoringSettings& c = m.scoring;
    auto fail = [&](const char* text) {
        if (why) *why = text;
        return false;
    };
    if (f.sampleRate != 16000) return fail("sample rate must be 16000");
    // A power of two shares no bit with the number below it: 512 & 511 is 0, while 400 & 399 is
    // 384.
    if (f.fftSize < 64 || f.fftSize > 4096 || (f.fftSize & (f.fftSize - 1)) != 0) return fail("FFT size must be a power of two");
    if (f.frameLength < 16 || f.frameLength > f.fftSize) return fail("frame length out of range");
    if (f.frameShift < 1 || f.frameShift > f.frameLength) return fail("frame shift out of range");
    if (f.melBands < 4 || f.melBands > 128) return fail("mel band count out of range");
    // Relies on the band count having been checked just before, since there cannot be more cepstra
    // than mel bands.
    if (f.cepstra < 2 || f.cepstra > f.melBands) return fail("cepstrum count out of range");
    if (f.deltaWindow < 1 || f.deltaWindow > 10) return fail("delta window out of range");
    if (!(f.preEmphasis >= 0.0f && f.preEmphasis < 1.0f)) return fail("pre-emphasis out of range");
    // The upper edge may not pass half the sample rate, which is 8000 Hz at the one rate accepted
    // above.
    if (!(f.lowHz >= 0.0f && f.lowHz < f.highHz && f.highHz <= f.sampleRate / 2.0f)) return fail("band edges out of range");
    if (!(f.lifter >= 0.0f && f.lifter < 1000.0f)) return fail("lifter out of range");
    if (!(f.subtraction >= 0.0f && f.subtraction <= 10.0f && f.subtractionFloor > 0.0f && f.subtractionFloor <= 1.0f &&
          f.backgroundRise > 0.0f && f.backgroundRise <= 1.0f))
        return fail("background subtraction out of range");
    if (!(s.startDb > 0.0f && s.endDb > 0.0f && s.startDb < 60.0f && s.endDb < 60.0f))
        return fail("segmenter levels out of range");
    // The longest utterance is bounded by the longest template a file may hold, and the tail kept
    // after speech may not exceed the quiet run that ends an utterance.
    if (s.startFrames < 1 || s.endFrames < 1 || s.prerollFrames < 0 || s.tailFrames < 0 || s.minFrames < 1 ||
        s.maxFrames < s.minFrames || s.maxFrames > int(kMaxTemplateFrames) || s.startFrames > 100 || s.endFrames > 200 ||
        s.prerollFrames > 100 || s.tailFrames > s.endFrames)
        return fail("segmenter frame counts out of range");
    if (!(s.floorRise > 0.0f && s.floorRise <= 1.0f && s.floorFall > 0.0f && s.floorFall <= 1.0f))
        return fail("floor rates out of range");
    if (!(c.runnerUpMargin >= 0.0f && c.runnerUpMargin < 1.0f && c.fillerMargin >= 0.0f && c.fillerMargin < 1.0f))
        return fail("margins out of range");
    // A wake word must fit in the longest utterance, so this limit is tied to the segmenter's and
    // not to a fixed number.
    if (c.wakeMaxFrames < 1 || c.wakeMaxFrames > s.maxFrames || c.wakeSettleFrames < 1 || c.wakeSettleFrames > 100 ||
        c.wakeSearchEvery < 1 || c.wakeSearchEvery > 50)
        return fail("wake search settings out of range");
    if (!(c.maxLengthRatio >= 1.0f && c.maxLengthRatio < 10.0f)) return fail("length ratio out of range");
    if (!(c.steepness >= 0.5f && c.steepness <= 20.0f)) return fail("score steepness out of range");
    if (c.commandWindowFrames < s.minFrames || c.commandWindowFrames > s.maxFrames) return fail("command window out of range");
    const ClassifierSettings& k = m.classifier;
    if (k.lookEvery < 1 || k.lookEvery > 50 || k.wakeLooks < 1 || k.wakeLooks > 50 || k.commandLooks < 1 || k.commandLooks > 50 ||
        k.holdFrames < 0 || k.holdFrames > 1000)
        return fail("classifier frame counts out of range");
    if (!(k.releaseShare > 0.0f && k.releaseShare <= 1.0f)) return fail("classifier release share out of range");
    return true;
}

// Writes the settings as given, without validating them; readModel refuses a file whose values
// break the rules. The copy is there because forEachSetting takes its settings by mutable
// reference.
std::vector<std::uint8_t> writeModel(const ModelSettings& settings) {
    Writer w;
    w.bytes(kModelMagic, sizeof(kModelMagic));
    w.value<std::uint32_t>(kFormatVersion);
    w.value<std::uint32_t>(settingCount());
    ModelSettings copy = settings;
    forEachSetting(copy, [&](auto& v) { w.value(v); });
    w.crc();
    return w.out;
}

bool readModel(const std::vector<std::uint8_t>& bytes, ModelSettings& out, std::string& error) {
    if (!checkEnvelope(bytes, kModelMagic, "model file", error)) return false;
    // Skips 8 bytes of magic and 4 of version, and leaves the 4 checksum bytes off the end, hence
    // 16 in all.
    Reader r(bytes.data() + 12, bytes.size() - 16);
    std::uint32_t count = 0;
    // The count must match this build's list and the body must hold exactly that many 4-byte
    // values: 37 settings make 148 bytes, in a file of 168. This is why the reads below need no
    // check of their own.
    if (!r.value(count) || count != settingCount() || r.left() != count * 4u) {
        error = "model file has the wrong number of settings";
        return false;
    }
    ModelSettings m;
    forEachSetting(m, [&](auto& v) { r.value(v); });
    const char* why = nullptr;
    if (!validSettings(m, &why)) {
        error = std::string("model file settings invalid: ") + why;
        return false;
    }
    out = m;
    return true;
}

// Stores each template as one signed byte per value with a scale of its own, so a file takes about
// a quarter of the space of floats. Reading it back gives values that are close to the originals
// but not equal.
std::vector<std::uint8_t> writeTemplates(const TemplateSet& set) {
    Writer w;
    w.bytes(kTemplatesMagic, sizeof(kTemplatesMagic));
    w.value<std::uint32_t>(kFormatVersion);
    w.value<std::uint64_t>(set.settingsHash);
    w.value<std::uint32_t>(std::uint32_t(set.dimension));
    w.value<std::uint32_t>(std::uint32_t(set.templates.size()));
    for (const Template& t : set.templates) {
        w.value<std::int32_t>(t.id);
        const std::size_t phraseBytes = std::min(t.phrase.size(), kMaxPhraseBytes);
        w.value<std::uint16_t>(std::uint16_t(phraseBytes));
        w.bytes(t.phrase.data(), phraseBytes);
        w.value<float>(t.calibration);
        // The scale is the largest magnitude in the template. Starting from a small positive
        // number keeps the division below defined when all values are zero, and meets the reader's
        // demand for a scale above 0.
        float scale = 1e-6f;
        for (float v : t.values)
            scale = std::max(scale, std::fabs(v));
        w.value<float>(scale);
        w.value<std::uint16_t>(std::uint16_t(t.frames));
        // With a scale of 8, a value of 2 becomes 0.25 * 127 = 31.75, stored as 32 and read back
        // as about 2.016. The rounding error is at most half a step, scale / 254.
        for (float v : t.values)
            w.value<std::int8_t>(std::int8_t(std::lround(std::clamp(v / scale, -1.0f, 1.0f) * 127.0f)));
    }
    w.crc();
    return w.out;
}

bool readTemplates(const std::vector<std::uint8_t>& bytes, const TemplateExpectation& expected, TemplateSet& out,
                   std::string& error) {
    if (!checkEnvelope(bytes, kTemplatesMagic, "templates file", error)) return false;
    Reader r(bytes.data() + 12, bytes.size() - 16);
    TemplateSet set;
    std::uint32_t dimension = 0, count = 0;
    if (!r.value(set.settingsHash) || !r.value(dimension) || !r.value(count)) {
        error = "templates file is truncated";
        return false;
    }
    // Compared before the templates themselves are parsed: features computed with other settings
    // can have the same dimension and still not be comparable, so the dimension check alone would
    // not catch them.
    if (set.settingsHash != expected.settingsHash) {
        error = "templates were made with other feature settings than the model's";
        return false;
    }
    if (int(dimension) != expected.dimension) {
        error = "template dimension " + std::to_string(dimension) + " does not match the model's " +
                std::to_string(expected.dimension);
        return false;
    }
    // A file without templates is an error and not an empty set. The upper limit also bounds the
    // reserve below.
    if (count < 1 || count > kMaxTemplates) {
        error = "templates file has an invalid template count " + std::to_string(count);
        return false;
    }
    set.dimension = int(dimension);
    set.templates.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        Template t;
        std::int32_t id = 0;
        std::uint16_t phraseBytes = 0, frames = 0;
        float scale = 0;
        const std::string where = "template " + std::to_string(i) + ": ";
        if (!r.value(id) || !r.value(phraseBytes)) {
            error = where + "truncated";
            return false;
        }
        if (id < kFillerId || id >= kKeywordCount) {
            error = where + "keyword id " + std::to_string(id) + " out of range";
            return false;
        }
        if (phraseBytes > kMaxPhraseBytes || r.left() < phraseBytes) {
            error = where + "phrase too long or truncated";
            return false;
        }
        t.phrase.resize(phraseBytes);
        r.bytes(t.phrase.data(), phraseBytes);
        if (!r.value(t.calibration) || !r.value(scale) || !r.value(frames)) {
            error = where + "truncated";
            return false;
        }
        // The negated form refuses NaN as well as zero, negative and huge values.
        if (!(t.calibration > 0.0f && t.calibration < 1e6f) || !(scale > 0.0f && scale < 1e6f)) {
            error = where + "calibration or scale out of range";
            return false;
        }
        if (frames < 1 || frames > kMaxTemplateFrames) {
            error = where + "frame count out of range";
            return false;
        }
        const std::size_t n = std::size_t(frames) * dimension;
        // One byte is stored per value, so `n` is also the byte count. Checking it before the
        // resize keeps a wrong frame count from allocating for data that is not there, and lets
        // the loop below ignore read results.
        if (r.left() < n) {
            error = where + "frames truncated";
            return false;
        }
        t.id = id;
        t.frames = frames;
        t.values.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            std::int8_t q = 0;
            r.value(q);
            t.values[k] = float(q) / 127.0f * scale;
        }
        set.templates.push_back(std::move(t));
    }
    // Leftover bytes mean that the counts and the data disagree, even though the checksum matched.
    if (r.left() != 0) {
        error = "templates file has trailing bytes";
        return false;
    }
    out = std::move(set);
    return true;
}

namespace {

/// Whether the layers chain from the input (one channel of window x bands)
/// to one logit per class; `why` says where they do not.
bool chains(const Network& n, std::string& why) {
    // Follows the shape of the data through the layers: channels x rows x columns up to the mean,
    // channels x rows after it. Each layer is held against the shape its predecessor left.
    int channels = 1, rows = n.window, columns = n.bands;
    bool flat = false; // after the mean over the bands: channels x rows
    for (std::size_t k = 0; k < n.layers.size(); ++k) {
        const Layer& l = n.layers[k];
        const std::string where = "layer " + std::to_string(k) + ": ";
        switch (l.kind) {
        case Layer::conv: {
            if (flat || l.in != channels || l.out < 1 || l.out > 4096 || l.groups < 1 || l.in % l.groups != 0 ||
                l.out % l.groups != 0 || l.kernelRows < 1 || l.kernelColumns < 1 || l.kernelRows > 15 ||
                l.kernelColumns > 15 || l.strideRows < 1 || l.strideColumns < 1 || l.strideRows > 8 ||
                l.strideColumns > 8 || l.padRows < 0 || l.padColumns < 0 || l.padRows >= l.kernelRows ||
                l.padColumns >= l.kernelColumns) {
                why = where + "convolution does not fit its input";
                return false;
            }
            // For example, 10 rows with padding 1, a kernel of 3 and a stride of 2 give (10 + 2 -
            // 3) / 2 + 1 = 5 rows, as the division rounds 4.5 down.
            rows = (rows + 2 * l.padRows - l.kernelRows) / l.strideRows + 1;
            columns = (columns + 2 * l.padColumns - l.kernelColumns) / l.strideColumns + 1;
            if (rows < 1 || columns < 1) {
                why = where + "convolution leaves nothing";
                return false;
            }
            channels = l.out;
            break;
        }
        case Layer::mean:
            if (flat) {
                why = where + "mean over the bands twice";
                return false;
            }
            // From here on convolutions are refused. The rows remain, so the first dense layer has
            // to take channels x rows inputs.
            flat = true;
            columns = 1;
            break;
        case Layer::dense:
            // With 64 channels and 5 rows the first dense layer needs 320 inputs. It leaves one
            // row, so a following dense layer needs just the outputs of the one before.
            if (!flat || l.in != channels * rows || l.out < 1 || l.out > 4096) {
                why = where + "dense layer does not fit its input";
                return false;
            }
            channels = l.out;
            rows = 1;
            break;
        default:
            why = where + "unknown kind " + std::to_string(std::uint32_t(l.kind));
            return false;
        }
    }
    if (!flat || rows != 1 || channels != n.classes || n.layers.empty() || n.layers.back().kind != Layer::dense) {
        why = "the last layer does not give one logit per class";
        return false;
    }
    return true;
}

// Each output channel of a convolution sees only the input channels of its group. A 3 x 3 kernel
// with 64 channels in and out has 36864 weights in one group, but 576 in 64 groups. The caller
// makes sure that `groups` is not zero.
std::size_t weightCount(const Layer& l) {
    if (l.kind == Layer::conv)
        return std::size_t(l.out) * std::size_t(l.in / l.groups) * std::size_t(l.kernelRows) * std::size_t(l.kernelColumns);
    if (l.kind == Layer::dense) return std::size_t(l.out) * std::size_t(l.in);
    return 0;
}

} // namespace

// Field order and widths mirror readNetwork and have to change together with it. Weights are
// stored as full floats, unlike template values, and a mean layer consists of its kind alone.
std::vector<std::uint8_t> writeNetwork(const Network& n) {
    Writer w;
    w.bytes(kTemplatesMagic, sizeof(kTemplatesMagic));
    w.value<std::uint32_t>(kNetworkVersion);
    w.value<std::uint64_t>(n.settingsHash);
    w.value<std::uint32_t>(std::uint32_t(n.bands));
    w.value<std::uint32_t>(std::uint32_t(n.window));
    w.value<std::uint32_t>(std::uint32_t(n.classes));
    w.value<std::uint32_t>(std::uint32_t(n.phrases.size()));
    for (const TaughtPhrase& p : n.phrases) {
        w.value<std::int32_t>(p.id);
        const std::size_t bytes = std::min(p.reading.size(), kMaxPhraseBytes);
        w.value<std::uint16_t>(std::uint16_t(bytes));
        w.bytes(p.reading.data(), bytes);
        w.value<std::uint32_t>(std::uint32_t(p.examples));
    }
    w.value<std::uint32_t>(std::uint32_t(n.layers.size()));
    for (const Layer& l : n.layers) {
        w.value<std::uint32_t>(l.kind);
        if (l.kind == Layer::conv)
            for (int v : {l.in, l.out, l.kernelRows, l.kernelColumns, l.strideRows, l.strideColumns, l.padRows, l.padColumns,
                          l.groups, int(l.relu)})
                w.value<std::uint32_t>(std::uint32_t(v));
        if (l.kind == Layer::dense)
            for (int v : {l.in, l.out, int(l.relu)})
                w.value<std::uint32_t>(std::uint32_t(v));
        for (float v : l.weights)
            w.value<float>(v);
        for (float v : l.bias)
            w.value<float>(v);
    }
    w.crc();
    return w.out;
}

// Looks only at the magic and the version, so that a caller can pick the reader; the checksum and
// the rest are left to that reader. Gives 0 when the bytes are too few or begin with another
// magic.
std::uint32_t templatesVersion(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t version = 0;
    if (bytes.size() >= 12 && std::memcmp(bytes.data(), kTemplatesMagic, sizeof(kTemplatesMagic)) == 0)
        std::memcpy(&version, bytes.data() + 8, 4);
    return version;
}

// Parses in two stages: each layer is first checked for what is needed to read it, then `chains`
// checks that the layers fit together. Both must pass before `out` is replaced.
bool readNetwork(const std::vector<std::uint8_t>& bytes, std::uint64_t settingsHash, Network& out, std::string& error) {
    if (!checkEnvelope(bytes, kTemplatesMagic, "templates file", error, kNetworkVersion)) return false;
    Reader r(bytes.data() + 12, bytes.size() - 16);
    Network n;
    std::uint32_t bands = 0, window = 0, classes = 0, phrases = 0, layers = 0;
    if (!r.value(n.settingsHash) || !r.value(bands) || !r.value(window) || !r.value(classes) || !r.value(phrases)) {
        error = "templates file is truncated";
        return false;
    }
    if (n.settingsHash != settingsHash) {
        error = "templates were made with other feature settings than the model's";
        return false;
    }
    if (bands < 4 || bands > 128) {
        error = "classifier of " + std::to_string(bands) + " bands out of range";
        return false;
    }
    if (window < 8 || window > kMaxWindowFrames) {
        error = "classifier window of " + std::to_string(window) + " frames out of range";
        return false;
    }
    if (int(classes) != kClassCount) {
        error = "classifier of " + std::to_string(classes) + " classes (expected " + std::to_string(kClassCount) + ")";
        return false;
    }
    if (phrases > kMaxPhrases) {
        error = "templates file has an invalid phrase count " + std::to_string(phrases);
        return false;
    }
    n.bands = int(bands);
    n.window = int(window);
    n.classes = int(classes);
    for (std::uint32_t i = 0; i < phrases; ++i) {
        TaughtPhrase p;
        std::int32_t id = 0;
        std::uint16_t length = 0;
        std::uint32_t examples = 0;
        const std::string where = "phrase " + std::to_string(i) + ": ";
        if (!r.value(id) || !r.value(length)) {
            error = where + "truncated";
            return false;
        }
        if (id < kFillerId || id >= kKeywordCount) {
            error = where + "keyword id " + std::to_string(id) + " out of range";
            return false;
        }
        if (length > kMaxPhraseBytes || r.left() < length) {
            error = where + "reading too long or truncated";
            return false;
        }
        p.id = id;
        p.reading.resize(length);
        r.bytes(p.reading.data(), length);
        if (!r.value(examples)) {
            error = where + "truncated";
            return false;
        }
        // Capped at 2^30 so that a large unsigned count does not turn negative as an int.
        p.examples = int(std::min<std::uint32_t>(examples, 1u << 30));
        n.phrases.push_back(std::move(p));
    }
    if (!r.value(layers) || layers < 1 || layers > kMaxLayers) {
        error = "templates file has an invalid layer count " + std::to_string(layers);
        return false;
    }
    for (std::uint32_t i = 0; i < layers; ++i) {
        Layer l;
        std::uint32_t kind = 0;
        const std::string where = "layer " + std::to_string(i) + ": ";
        if (!r.value(kind)) {
            error = where + "truncated";
            return false;
        }
        l.kind = Layer::Kind(kind);
        std::uint32_t v[10] = {};
        // The number of header fields that follow the kind: ten for a convolution, three for a
        // dense layer, none for the mean. They are read in the order writeNetwork puts them.
        const int fields = kind == Layer::conv ? 10 : kind == Layer::dense ? 3 : 0;
        if (kind != Layer::conv && kind != Layer::mean && kind != Layer::dense) {
            error = where + "unknown kind " + std::to_string(kind);
            return false;
        }
        for (int f = 0; f < fields; ++f)
            if (!r.value(v[f]) || v[f] > 65536u) {
                error = where + "truncated or out of range";
                return false;
            }
        if (kind == Layer::conv) {
            l.in = int(v[0]), l.out = int(v[1]), l.kernelRows = int(v[2]), l.kernelColumns = int(v[3]);
            l.strideRows = int(v[4]), l.strideColumns = int(v[5]), l.padRows = int(v[6]), l.padColumns = int(v[7]);
            l.groups = int(v[8]), l.relu = v[9] != 0;
        } else if (kind == Layer::dense) {
            l.in = int(v[0]), l.out = int(v[1]), l.relu = v[2] != 0;
        }
        // `chains` tests this as well, but it runs after the weights are read, and weightCount
        // divides by `groups` before that.
        if (l.kind == Layer::conv && (l.groups < 1 || l.in % l.groups != 0)) {
            error = where + "convolution does not fit its input";
            return false;
        }
        const std::size_t weights = weightCount(l), biases = l.kind == Layer::mean ? 0 : std::size_t(l.out);
        // Weights and biases take 4 bytes each, so the bytes left are turned into a number of
        // values. With this settled before the resizes, the reads below cannot run short.
        if (r.left() / 4 < weights + biases) {
            error = where + "weights truncated";
            return false;
        }
        l.weights.resize(weights);
        l.bias.resize(biases);
        for (float& w : l.weights)
            r.value(w);
        for (float& b : l.bias)
            r.value(b);
        // A single NaN or infinity could spread through the sums of later layers into the logits,
        // so such a file is refused here. A mean layer has no values and passes.
        const auto finite = [](float x) { return std::isfinite(x); };
        if (!std::all_of(l.weights.begin(), l.weights.end(), finite) || !std::all_of(l.bias.begin(), l.bias.end(), finite)) {
            error = where + "weights not finite";
            return false;
        }
        n.layers.push_back(std::move(l));
    }
    if (r.left() != 0) {
        error = "templates file has trailing bytes";
        return false;
    }
    if (!chains(n, error)) return false;
    out = std::move(n);
    return true;
}

// Collects the file in a local buffer and hands it over at the end, so `out` keeps its content on
// failure. An empty file is read successfully and left for the format readers to refuse.
bool readFile(const char* path, std::vector<std::uint8_t>& out, std::string& error) {
    if (!path || !*path) {
        error = "no path given";
        return false;
    }
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        error = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) {
        // The limit is tested on the bytes actually read, before they are added, so memory stays
        // bounded without asking for the file's size first.
        if (bytes.size() + n > kMaxFileBytes) {
            std::fclose(f);
            error = std::string(path) + " is too large";
            return false;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    // fread returns 0 both at the end of the file and on an error, so only ferror tells a complete
    // file from a broken read. It has to be asked before the stream is closed.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        error = std::string("cannot read ") + path;
        return false;
    }
    out = std::move(bytes);
    return true;
}

// Writes to a neighbouring `.part` file and renames it once complete, so a write that fails midway
// leaves a file already at `path` as it was.
bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
    const std::string temp = path + ".part";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        error = "cannot create " + temp + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the stream is closed even after a short write, and because
    // buffered data may fail to reach the disk only at that point. The rename is tried only when
    // both the write and the close succeeded.
    if (std::fclose(f) != 0 || !ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        error = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace kws
