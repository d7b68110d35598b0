#pragma once

// The detection side: an energy segmenter that cuts the frame stream into
// utterances, DTW against the templates, and the decision rules.

#include "files.h"
#include "mfcc.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <vector>

namespace kws {

/// Cuts utterances out of the frame stream by their level over an adaptive
/// noise floor. The frames of the open utterance are kept in `frames()`.
class Segmenter {
public:
    enum class Event { none, opened, closed, dropped };

    explicit Segmenter(const SegmenterSettings& settings) : s_(settings) {}

    Event push(Frame&& frame);
    /// Ends the input: an open utterance closes (or is dropped when too short).
    Event finish();
    void reset();

    bool open() const { return state_ == State::speech; }
    const std::vector<Frame>& frames() const { return frames_; }
    /// The frames of the utterance that just closed: [0, closedLength()).
    std::size_t closedLength() const { return closedLength_; }
    /// The frames of the open utterance up to its last loud one and the
    /// quiet tail an utterance keeps when it closes (at most all of them).
    std::size_t spokenLength() const {
        if (lastLoud_ == std::size_t(-1)) return 0;
        return std::min(frames_.size(), lastLoud_ + 1 + std::size_t(s_.tailFrames));
    }
    /// Drops the first `count` frames of the open utterance.
    void dropFront(std::size_t count);
    float floorDb() const { return floor_; }

private:
    enum class State { idle, speech, overlong };
    Event close();

    SegmenterSettings s_;
    State state_ = State::idle;
    bool floorSet_ = false;
    float floor_ = 0.0f;
    int loudRun_ = 0;
    int quietRun_ = 0;
    std::size_t lastLoud_ = 0; // index in frames_ of the last loud frame
    std::deque<Frame> preroll_;
    std::vector<Frame> frames_;
    std::size_t closedLength_ = 0;
};

/// DTW of a template (rows) against an utterance (columns), both ends
/// anchored: the mean frame distance along the best path, or a negative value
/// when the lengths are too far apart.
float dtwDistance(const float* a, int rows, const float* b, int columns, int dim, float maxLengthRatio);

/// DTW with the template anchored at both ends and the utterance free at its
/// end: for every column j, the mean distance of the best path that ends with
/// the template's last frame on column j (written to `out`, size columns).
void dtwOpenEnd(const float* a, int rows, const float* b, int columns, int dim, std::vector<float>& out);

/// The score from 0 to 1 of a distance for a template of that calibration:
/// 1 at distance 0, 0.75 at the calibration distance, falling the faster
/// beyond it the steeper.
float scoreOf(float distance, float calibration, float steepness);
/// The distance over the calibration that gives a score (the inverse of scoreOf).
float calibratedDistance(float score, float steepness);

class Detector {
public:
    /// At most this many threads compare an utterance with the templates.
    static constexpr std::size_t kScoringThreads = 4;

    Detector(const ModelSettings& model, TemplateSet templates);

    void setThreshold(float threshold) { threshold_ = threshold; }
    float threshold() const { return threshold_; }
    void reset();
    /// Feeds samples; fired ids are queued and handed out one per call.
    int push(const std::int16_t* samples, std::size_t count);

    /// The best score per keyword id and of the fillers for an utterance's
    /// feature matrix (for the tool and the tests).
    struct Scores {
        float byId[kKeywordCount] = {};
        float filler = 0.0f;
    };
    Scores score(const std::vector<float>& features, int frames) const;
    /// The id that an utterance's scores decide on, or -1.
    int decide(const Scores& scores, bool allowWake) const;

private:
    void onFrame(Frame&& frame);
    void searchWake();
    void decideUtterance();

    ModelSettings model_;
    TemplateSet templates_;
    float threshold_ = 0.75f;
    FeatureExtractor extractor_;
    Segmenter segmenter_;
    bool wakeFired_ = false; // in the open utterance
    int rejectedWakeEnd_ = -1;
    std::deque<int> fired_;
    std::vector<float> openEnd_;
    std::vector<float> bestEnd_;
};

/// The feature matrix of the speech in `samples`: from the start of its first
/// utterance to the end of its last, as kws_embed gives it. Empty without speech.
std::vector<float> embedSamples(const ModelSettings& model, const std::int16_t* samples, std::size_t count, int& frames);

} // namespace kws
