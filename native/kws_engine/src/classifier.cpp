/*
 * Turns audio into log-mel frames, keeps the newest window of them in a ring and runs the network
 * over it every lookEvery frames. The posteriors of recent looks are averaged, and two tracks, one
 * for the wake word and one for the commands, turn the means into ids. The ids queue in fired_, so
 * when one chunk fires two, the second comes out of a later push().
 */
#include "classifier.h"

#include <algorithm>

namespace kws {

namespace {

/// The model's front end with the classifier's bands.
FeatureSettings withBands(FeatureSettings f, int bands) {
    f.melBands = bands;
    f.cepstra = std::min(f.cepstra, bands);
    return f;
}

} // namespace

// extractor_ reads the band count from classifier_, so classifier_ must stay declared before it in
// the class.
ClassifierDetector::ClassifierDetector(const ModelSettings& model, Network network)
    : settings_(model.classifier), classifier_(std::move(network)),
      extractor_(withBands(model.features, classifier_.network().bands)) {
    bands_ = classifier_.network().bands;
    window_ = classifier_.network().window;
    ring_.assign(std::size_t(window_) * std::size_t(bands_), 0.0f);
    input_.resize(ring_.size());
    posteriors_.assign(std::size_t(classifier_.network().classes), 0.0f);
}

// The threshold survives. The ring needs no clearing, as the first frame after a zero count
// overwrites all of it.
void ClassifierDetector::reset() {
    extractor_.reset();
    head_ = 0;
    frameCount_ = 0;
    fired_.clear();
    std::fill(posteriors_.begin(), posteriors_.end(), 0.0f);
    recent_.clear();
    wake_ = Track{};
    command_ = Track{};
}

int ClassifierDetector::push(const std::int16_t* samples, std::size_t count) {
    extractor_.push(samples, count, [this](Frame&& frame) { onFrame(frame); });
    if (fired_.empty()) return -1;
    const int id = fired_.front();
    fired_.pop_front();
    return id;
}

void ClassifierDetector::onFrame(const Frame& frame) {
    const std::size_t bands = std::size_t(bands_);
    if (frameCount_ == 0) {
        // Before a whole window has been heard, its older part is the first frame.
        for (std::size_t i = 0; i < std::size_t(window_); ++i)
            std::copy(frame.logMel.begin(), frame.logMel.end(), ring_.begin() + std::ptrdiff_t(i * bands));
        head_ = 0;
    } else {
        std::copy(frame.logMel.begin(), frame.logMel.end(), ring_.begin() + std::ptrdiff_t(head_ * bands));
        // head_ now points at the oldest frame. With a window of 4, the second frame lands in slot
        // 0 and the order 1, 2, 3, 0 reads it last.
        head_ = (head_ + 1) % std::size_t(window_);
    }
    ++frameCount_;
    if (frameCount_ % std::size_t(settings_.lookEvery) == 0) look();
}

void ClassifierDetector::look() {
    const std::size_t bands = std::size_t(bands_), frames = std::size_t(window_);
    // The window, oldest frame first, with every band's mean over it taken
    // away: the colour of the microphone and of a steady background.
    std::vector<double> mean(bands, 0.0);
    for (std::size_t i = 0; i < frames; ++i) {
        const float* src = ring_.data() + ((head_ + i) % frames) * bands;
        std::copy(src, src + bands, input_.begin() + std::ptrdiff_t(i * bands));
        for (std::size_t b = 0; b < bands; ++b)
            mean[b] += src[b];
    }
    for (std::size_t b = 0; b < bands; ++b)
        mean[b] /= double(frames);
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t b = 0; b < bands; ++b)
            input_[i * bands + b] -= float(mean[b]);
    classifier_.run(input_.data(), posteriors_.data());
    recent_.push_back(posteriors_);
    const ClassifierSettings& c = settings_;
    while (recent_.size() > std::size_t(std::max(c.wakeLooks, c.commandLooks)))
        recent_.pop_front();
    // The mean posterior of a class over its newest looks.
    auto meanOf = [&](int id, int looks) {
        const std::size_t n = std::min(recent_.size(), std::size_t(looks));
        float sum = 0.0f;
        for (std::size_t k = recent_.size() - n; k < recent_.size(); ++k)
            sum += recent_[k][std::size_t(id)];
        // Divides by the full number of looks even when fewer exist, so missing ones count as
        // zero: a first look of 0.9 over 3 looks gives 0.3.
        return sum / float(looks);
    };
    const float release = threshold_ * c.releaseShare;
    auto decide = [&](Track& track, int id, float p) {
        // A track that fired stays shut until holdFrames have passed and its mean has sunk below
        // the release level, so one long word does not fire repeatedly. With a threshold of 0.75
        // and a share of 0.8 that level is 0.6.
        if (!track.armed && frameCount_ - track.firedAt >= std::size_t(c.holdFrames) && p < release) track.armed = true;
        if (!track.armed || p < threshold_) return;
        fired_.push_back(id);
        track.armed = false;
        track.firedAt = frameCount_;
    };
    // Decided first, so the wake word is queued ahead of a command that fires on the same look.
    decide(wake_, kWakeId, meanOf(kWakeId, c.wakeLooks));
    int best = 0;
    float bestMean = 0.0f;
    for (int id = 0; id < kWakeId; ++id)
        if (const float m = meanOf(id, c.commandLooks); m > bestMean) best = id, bestMean = m;
    // All commands share this track, so after one fires a different one must also wait for the
    // best mean to fall.
    decide(command_, best, bestMean);
}

} // namespace kws
