#pragma once

// Detection with a keyword classifier (a templates file of version 2): it
// looks at a sliding window of the newest log-mel frames every few frames,
// whatever sound lies under the words, and the mean of its posteriors over
// the newest looks decides which keyword fires.

#include "mfcc.h"
#include "network.h"

#include <deque>
#include <vector>

namespace kws {

class ClassifierDetector {
public:
    ClassifierDetector(const ModelSettings& model, Network network);

    void setThreshold(float threshold) { threshold_ = threshold; }
    void reset();
    /// Feeds samples; fired ids are queued and handed out one per call.
    int push(const std::int16_t* samples, std::size_t count);
    /// The posteriors of the newest look (classes values).
    const std::vector<float>& posteriors() const { return posteriors_; }

private:
    void onFrame(const Frame& frame);
    void look();

    ClassifierSettings settings_;
    Classifier classifier_;
    float threshold_ = 0.75f;
    FeatureExtractor extractor_;
    int bands_ = 0, window_ = 0;
    std::vector<float> ring_; // window x bands, the newest frame at head_ - 1
    std::size_t head_ = 0;
    std::size_t frameCount_ = 0; // since reset
    std::vector<float> input_;
    std::vector<float> posteriors_;
    std::deque<std::vector<float>> recent_; // the posteriors of the newest looks
    std::deque<int> fired_;
    // The wake word and the commands are decided apart: the wake word from
    // its own mean posterior, a command from the best command's.
    struct Track {
        bool armed = true;
        std::size_t firedAt = 0;
    };
    Track wake_, command_;
};

} // namespace kws
