#pragma once

// MFCC front end: 25 ms Hamming windows every 10 ms, a mel filter bank, the
// cepstrum with liftering; deltas and the per-utterance normalisation are
// applied to a whole utterance at once.

#include "settings.h"

#include <complex>
#include <cstdint>
#include <functional>
#include <vector>

namespace kws {

/// One analysed frame: its log mel energies, its cepstrum (c0 first) and its level in dB.
struct Frame {
    std::vector<float> logMel;
    std::vector<float> cepstrum;
    float levelDb = 0.0f;
};

class FeatureExtractor {
public:
    explicit FeatureExtractor(const FeatureSettings& settings);

    /// Feeds samples; `onFrame` is called for every complete frame, in order.
    void push(const std::int16_t* samples, std::size_t count, const std::function<void(Frame&&)>& onFrame);
    /// Forgets buffered samples and the background.
    void reset();

private:
    Frame analyse(const float* window);
    void fft(std::vector<std::complex<float>>& a) const;

    FeatureSettings s_;
    std::vector<float> window_;
    std::vector<std::vector<std::pair<int, float>>> filters_; // per band: (bin, weight)
    std::vector<float> dct_;                                  // cepstra x bands, liftered
    std::vector<std::complex<float>> twiddles_;
    std::vector<int> bitReverse_;
    std::vector<float> pending_; // samples not yet consumed by a frame
    std::vector<std::complex<float>> spectrum_;
    std::vector<float> mel_;
    std::vector<float> background_; // per band, log power; empty until the first frame
    int speechBandFirst_ = 0, speechBandEnd_ = 0; // bands of 250 to 4000 Hz
};

/// The normalised feature matrix of an utterance (frames x 2*cepstra): the
/// cepstra and their deltas, each dimension brought to zero mean and unit
/// variance over the utterance's frames.
std::vector<float> utteranceFeatures(const std::vector<Frame>& frames, std::size_t begin, std::size_t end,
                                     const FeatureSettings& settings);

} // namespace kws
