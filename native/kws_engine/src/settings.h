#pragma once

// The settings a model file carries: how audio becomes feature frames, how
// the segmenter cuts utterances, how templates are scored and how a
// classifier's posteriors are decided.

#include <cstdint>
#include <vector>

namespace kws {

struct FeatureSettings {
    std::int32_t sampleRate = 16000;
    std::int32_t frameLength = 400; // 25 ms
    std::int32_t frameShift = 160;  // 10 ms
    std::int32_t fftSize = 512;
    std::int32_t melBands = 26;
    std::int32_t cepstra = 13; // c0 .. c12; deltas double the dimension
    std::int32_t deltaWindow = 2;
    float preEmphasis = 0.97f;
    float lowHz = 80.0f;
    float highHz = 7600.0f;
    float lifter = 22.0f;
    // The background (noise, music) is followed per mel band by a floor that
    // falls quickly and rises slowly; `subtraction` times the floor is taken
    // from the band's power, which keeps at least `subtractionFloor` of it.
    // The level that cuts utterances is then that of the speech bands over
    // the background. 0 turns this off; the model is made with it off, as
    // taking the floor away cost more in noise than it gained over music.
    float subtraction = 0.0f;
    float subtractionFloor = 0.05f;
    float backgroundRise = 0.004f; // per frame, in the log domain

    int dimension() const { return 2 * cepstra; }
    bool operator==(const FeatureSettings&) const = default;
};

struct SegmenterSettings {
    float startDb = 8.0f;         // above the noise floor to open an utterance
    float endDb = 5.0f;           // below this above the floor counts as quiet
    std::int32_t startFrames = 3; // loud frames in a row that open one
    std::int32_t endFrames = 18;  // quiet frames in a row that close one
    std::int32_t prerollFrames = 6;
    std::int32_t tailFrames = 3;
    std::int32_t minFrames = 12;  // shorter utterances are dropped
    std::int32_t maxFrames = 300; // longer ones (music, talk) are dropped
    float floorRise = 0.003f;     // how fast the floor follows louder frames
    float floorFall = 0.2f;       // and quieter ones
    bool operator==(const SegmenterSettings&) const = default;
};

struct ScoringSettings {
    // Margins over the best other keyword and over the best filler, as the
    // share by which their calibrated distance must exceed the winner's (the
    // score saturates near 1, where a difference of scores says little).
    float runnerUpMargin = 0.05f;
    float fillerMargin = 0.05f;
    std::int32_t wakeMaxFrames = 110;  // the wake word must end this soon after the start
    std::int32_t wakeSettleFrames = 8; // frames without a better end before the wake word fires
    std::int32_t wakeSearchEvery = 3;  // frames between two searches for the wake word
    float maxLengthRatio = 2.2f;       // template and utterance lengths this far apart never match
    float steepness = 6.0f;            // how fast the score falls beyond a template's calibration
    // After a wake word, how many frames the command may take to be said
    // and ended; when the background (music) keeps its utterance from
    // closing, the command is searched for anywhere in that window.
    std::int32_t commandWindowFrames = 230;
    bool operator==(const ScoringSettings&) const = default;
};

// How a classifier's posteriors (a templates file of version 2) become fired
// keywords. The classifier looks at the newest frames every `lookEvery`
// frames. A keyword fires once its mean posterior over the newest
// `wakeLooks` (the wake word) or `commandLooks` (the best command) looks
// reaches the threshold: a command that a longer phrase begins with loses
// its posterior when the phrase goes on, before its mean gets there. After
// firing, the wake word or a command fires again only after `holdFrames`
// frames and once its mean fell below `releaseShare` of the threshold.
struct ClassifierSettings {
    std::int32_t lookEvery = 3;
    std::int32_t wakeLooks = 2;
    std::int32_t commandLooks = 3;
    std::int32_t holdFrames = 50;
    float releaseShare = 0.5f;
    bool operator==(const ClassifierSettings&) const = default;
};

struct ModelSettings {
    FeatureSettings features;
    SegmenterSettings segmenter;
    ScoringSettings scoring;
    ClassifierSettings classifier;
    bool operator==(const ModelSettings&) const = default;
};

/// Settings that templates depend on; a templates file carries their hash.
std::uint64_t featureSettingsHash(const FeatureSettings& f, const SegmenterSettings& s);

/// Whether the values can be used (sizes in range, bands below Nyquist...).
bool validSettings(const ModelSettings& m, const char** why);

} // namespace kws
