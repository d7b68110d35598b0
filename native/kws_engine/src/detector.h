#pragma once

// The detection side: an energy segmenter that cuts the frame stream into
// utterances, DTW against the templates, and the decision rules. A sound
// longer than any utterance (lesson music) keeps an utterance open; it then
// slides, the wake word is searched for in its newest frames wherever it
// begins, and the command after a wake word in the window that follows it.

#include "files.h"
#include "mfcc.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <limits>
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
    /// Whether the open utterance has outgrown the longest one and slides.
    bool sliding() const { return slid_; }

private:
    enum class State { idle, speech };
    Event close();

    SegmenterSettings s_;
    State state_ = State::idle;
    bool floorSet_ = false;
    float floor_ = 0.0f;
    int loudRun_ = 0;
    int quietRun_ = 0;
    std::size_t lastLoud_ = 0; // index in frames_ of the last loud frame
    // A sound longer than an utterance (music, a stream of talk) keeps the
    // utterance open and its oldest frames are let go; such an utterance is
    // searched for the wake word as it slides, never decided as a whole.
    bool slid_ = false;
    std::deque<Frame> preroll_;
    std::vector<Frame> frames_;
    std::size_t closedLength_ = 0;
};

/// DTW of a template (rows) against an utterance (columns), both ends
/// anchored: the mean frame distance along the best path, or a negative value
/// when the lengths are too far apart. Given `above`, a distance that cannot
/// come under it may be given up on early: negative as well.
float dtwDistance(const float* a, int rows, const float* b, int columns, int dim, float maxLengthRatio,
                  float above = std::numeric_limits<float>::infinity());

/// DTW with the template anchored at both ends and the utterance free at its
/// end: for every column j, the mean distance of the best path that ends with
/// the template's last frame on column j (written to `out`, size columns).
void dtwOpenEnd(const float* a, int rows, const float* b, int columns, int dim, std::vector<float>& out);

/// DTW with the template anchored at both of its ends and free at both ends
/// of the utterance (a subsequence search): for every column j, the mean
/// distance of the best path whose template's last frame falls on column j
/// (infinite when that path spans less than half or more than twice the
/// template's length), and in `start` the column where that path begins.
void dtwSubsequence(const float* a, int rows, const float* b, int columns, int dim, std::vector<float>& out,
                    std::vector<int>& start);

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
    void searchCommandWindow();
    /// The best span of the features whose templates pass `use` (frames
    /// `rate` times the length of full-rate ones): its first and last
    /// column, or false when none scores the threshold.
    template <class Use>
    bool bestSpan(const std::vector<Template>& templates, const std::vector<float>& features, int columns, Use&& use,
                  int spokenEnd, int& first, int& last, float& best, int rate);

    ModelSettings model_;
    TemplateSet templates_;
    // The command templates at half the frame rate (pairs of frames
    // averaged), for the search of a whole command window at a quarter of
    // the cost; a span found there is decided at the full rate.
    std::vector<Template> halfRate_;
    int longestWake_ = 0; // frames of the longest wake word template
    float threshold_ = 0.75f;
    FeatureExtractor extractor_;
    Segmenter segmenter_;
    bool wakeFired_ = false; // in the open utterance
    std::size_t rejectedWakeEnd_ = std::size_t(-1); // counted in frames since reset
    std::deque<int> fired_;
    std::vector<float> openEnd_;
    std::vector<int> openStart_;
    std::vector<float> bestEnd_;
    std::vector<int> bestStart_;
    // Every frame of the last command window, across utterances, for the
    // search after a wake word; frameCount_ counts all frames since reset.
    std::deque<Frame> history_;
    std::size_t frameCount_ = 0;
    bool commandPending_ = false;
    std::size_t commandFrom_ = 0; // the first frame after the wake word
};

/// The feature matrix of the speech in `samples`: from the start of its first
/// utterance to the end of its last, as kws_embed gives it. Empty without speech.
std::vector<float> embedSamples(const ModelSettings& model, const std::int16_t* samples, std::size_t count, int& frames);

} // namespace kws
