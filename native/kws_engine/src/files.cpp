#include "files.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kws {

namespace {

constexpr char kModelMagic[8] = {'T', 'V', 'K', 'W', 'S', 'M', 'D', 'L'};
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
    void crc() { value<std::uint32_t>(crc32(out.data(), out.size())); }
    std::vector<std::uint8_t> out;
};

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
    bool bytes(void* dst, std::size_t n) {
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
    fn(f.sampleRate), fn(f.frameLength), fn(f.frameShift), fn(f.fftSize), fn(f.melBands), fn(f.cepstra), fn(f.deltaWindow),
        fn(f.preEmphasis), fn(f.lowHz), fn(f.highHz), fn(f.lifter), fn(f.subtraction), fn(f.subtractionFloor),
        fn(f.backgroundRise);
    fn(s.startDb), fn(s.endDb), fn(s.startFrames), fn(s.endFrames), fn(s.prerollFrames), fn(s.tailFrames), fn(s.minFrames),
        fn(s.maxFrames), fn(s.floorRise), fn(s.floorFall);
    fn(c.runnerUpMargin), fn(c.fillerMargin), fn(c.wakeMaxFrames), fn(c.wakeSettleFrames), fn(c.wakeSearchEvery),
        fn(c.maxLengthRatio), fn(c.steepness), fn(c.commandWindowFrames);
}

std::uint32_t settingCount() {
    ModelSettings m;
    std::uint32_t n = 0;
    forEachSetting(m, [&](auto&) { ++n; });
    return n;
}

bool checkEnvelope(const std::vector<std::uint8_t>& bytes, const char (&magic)[8], const char* what, std::string& error) {
    if (bytes.size() < sizeof(magic) + 8 || std::memcmp(bytes.data(), magic, sizeof(magic)) != 0) {
        error = std::string("not a ") + what + " (bad magic)";
        return false;
    }
    std::uint32_t version = 0;
    std::memcpy(&version, bytes.data() + sizeof(magic), 4);
    if (version != kFormatVersion) {
        error = std::string(what) + " of unsupported version " + std::to_string(version) + " (expected " +
                std::to_string(kFormatVersion) + ")";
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

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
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

std::uint64_t featureSettingsHash(const FeatureSettings& f, const SegmenterSettings& s) {
    ModelSettings m;
    m.features = f;
    m.segmenter = s;
    std::uint64_t h = 1469598103934665603ull; // FNV-1a
    int index = 0;
    const int featureAndSegmenterFields = 24;
    forEachSetting(m, [&](auto& v) {
        if (index++ >= featureAndSegmenterFields) return;
        std::uint8_t b[4];
        std::memcpy(b, &v, 4);
        for (std::uint8_t x : b)
            h = (h ^ x) * 1099511628211ull;
    });
    return h;
}

bool validSettings(const ModelSettings& m, const char** why) {
    const FeatureSettings& f = m.features;
    const SegmenterSettings& s = m.segmenter;
    const ScoringSettings& c = m.scoring;
    auto fail = [&](const char* text) {
        if (why) *why = text;
        return false;
    };
    if (f.sampleRate != 16000) return fail("sample rate must be 16000");
    if (f.fftSize < 64 || f.fftSize > 4096 || (f.fftSize & (f.fftSize - 1)) != 0) return fail("FFT size must be a power of two");
    if (f.frameLength < 16 || f.frameLength > f.fftSize) return fail("frame length out of range");
    if (f.frameShift < 1 || f.frameShift > f.frameLength) return fail("frame shift out of range");
    if (f.melBands < 4 || f.melBands > 128) return fail("mel band count out of range");
    if (f.cepstra < 2 || f.cepstra > f.melBands) return fail("cepstrum count out of range");
    if (f.deltaWindow < 1 || f.deltaWindow > 10) return fail("delta window out of range");
    if (!(f.preEmphasis >= 0.0f && f.preEmphasis < 1.0f)) return fail("pre-emphasis out of range");
    if (!(f.lowHz >= 0.0f && f.lowHz < f.highHz && f.highHz <= f.sampleRate / 2.0f)) return fail("band edges out of range");
    if (!(f.lifter >= 0.0f && f.lifter < 1000.0f)) return fail("lifter out of range");
    if (!(f.subtraction >= 0.0f && f.subtraction <= 10.0f && f.subtractionFloor > 0.0f && f.subtractionFloor <= 1.0f &&
          f.backgroundRise > 0.0f && f.backgroundRise <= 1.0f))
        return fail("background subtraction out of range");
    if (!(s.startDb > 0.0f && s.endDb > 0.0f && s.startDb < 60.0f && s.endDb < 60.0f))
        return fail("segmenter levels out of range");
    if (s.startFrames < 1 || s.endFrames < 1 || s.prerollFrames < 0 || s.tailFrames < 0 || s.minFrames < 1 ||
        s.maxFrames < s.minFrames || s.maxFrames > int(kMaxTemplateFrames) || s.startFrames > 100 || s.endFrames > 200 ||
        s.prerollFrames > 100 || s.tailFrames > s.endFrames)
        return fail("segmenter frame counts out of range");
    if (!(s.floorRise > 0.0f && s.floorRise <= 1.0f && s.floorFall > 0.0f && s.floorFall <= 1.0f))
        return fail("floor rates out of range");
    if (!(c.runnerUpMargin >= 0.0f && c.runnerUpMargin < 1.0f && c.fillerMargin >= 0.0f && c.fillerMargin < 1.0f))
        return fail("margins out of range");
    if (c.wakeMaxFrames < 1 || c.wakeMaxFrames > s.maxFrames || c.wakeSettleFrames < 1 || c.wakeSettleFrames > 100 ||
        c.wakeSearchEvery < 1 || c.wakeSearchEvery > 50)
        return fail("wake search settings out of range");
    if (!(c.maxLengthRatio >= 1.0f && c.maxLengthRatio < 10.0f)) return fail("length ratio out of range");
    if (!(c.steepness >= 0.5f && c.steepness <= 20.0f)) return fail("score steepness out of range");
    if (c.commandWindowFrames < s.minFrames || c.commandWindowFrames > s.maxFrames) return fail("command window out of range");
    return true;
}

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
    Reader r(bytes.data() + 12, bytes.size() - 16);
    std::uint32_t count = 0;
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
        float scale = 1e-6f;
        for (float v : t.values)
            scale = std::max(scale, std::fabs(v));
        w.value<float>(scale);
        w.value<std::uint16_t>(std::uint16_t(t.frames));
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
    if (set.settingsHash != expected.settingsHash) {
        error = "templates were made with other feature settings than the model's";
        return false;
    }
    if (int(dimension) != expected.dimension) {
        error = "template dimension " + std::to_string(dimension) + " does not match the model's " +
                std::to_string(expected.dimension);
        return false;
    }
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
        if (!(t.calibration > 0.0f && t.calibration < 1e6f) || !(scale > 0.0f && scale < 1e6f)) {
            error = where + "calibration or scale out of range";
            return false;
        }
        if (frames < 1 || frames > kMaxTemplateFrames) {
            error = where + "frame count out of range";
            return false;
        }
        const std::size_t n = std::size_t(frames) * dimension;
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
    if (r.left() != 0) {
        error = "templates file has trailing bytes";
        return false;
    }
    out = std::move(set);
    return true;
}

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
        if (bytes.size() + n > kMaxFileBytes) {
            std::fclose(f);
            error = std::string(path) + " is too large";
            return false;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        error = std::string("cannot read ") + path;
        return false;
    }
    out = std::move(bytes);
    return true;
}

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
    const std::string temp = path + ".part";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        error = "cannot create " + temp + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        error = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace kws
