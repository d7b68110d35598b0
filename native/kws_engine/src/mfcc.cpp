/*
 * Turns a stream of 16-bit samples into frames of log mel energies, cepstra and a level, and a run
 * of such frames into normalised features. The constructor works out the window, mel filters, DCT
 * rows and FFT tables once, so that a frame costs little more than table lookups and sums. push
 * buffers samples and hands every full frame to analyse, which windows it, runs fft and applies
 * the filters and the DCT. The buffered samples and the background estimate carry over between
 * calls until reset. utteranceFeatures keeps no state and works on frames already collected.
 */
#include "mfcc.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kws {

namespace {

float hzToMel(float hz) {
    return 1127.0f * std::log(1.0f + hz / 700.0f);
}
float melToHz(float mel) {
    return 700.0f * (std::exp(mel / 1127.0f) - 1.0f);
}

} // namespace

// fftSize must be a power of two, since fft halves its way down, and at least frameLength, since
// analyse writes a whole frame into spectrum_.
FeatureExtractor::FeatureExtractor(const FeatureSettings& settings) : s_(settings) {
    const int n = s_.frameLength;
    const int nfft = s_.fftSize;
    const float pi = std::numbers::pi_v<float>;
    window_.resize(std::size_t(n));
    for (int i = 0; i < n; ++i)
        window_[std::size_t(i)] = 0.54f - 0.46f * std::cos(2.0f * pi * float(i) / float(n - 1));

    const int bins = nfft / 2 + 1;
    const float lowMel = hzToMel(s_.lowHz);
    const float highMel = hzToMel(s_.highHz);
    // Neighbouring bands share edges: band b rises from edge b to its peak at edge b + 1 and falls
    // to zero at edge b + 2, hence two edges more than bands.
    std::vector<float> edges(std::size_t(s_.melBands + 2));
    for (std::size_t i = 0; i < edges.size(); ++i)
        edges[i] = melToHz(lowMel + (highMel - lowMel) * float(i) / float(s_.melBands + 1));
    filters_.resize(std::size_t(s_.melBands));
    speechBandFirst_ = s_.melBands;
    for (int b = 0; b < s_.melBands; ++b) {
        const float centre = edges[std::size_t(b) + 1];
        // Bands centred between 250 and 4000 Hz count towards the level in analyse; speechBandEnd_
        // is one past the last of them.
        if (centre >= 250.0f && centre <= 4000.0f) {
            speechBandFirst_ = std::min(speechBandFirst_, b);
            speechBandEnd_ = b + 1;
        }
    }
    for (int b = 0; b < s_.melBands; ++b) {
        const float lo = edges[std::size_t(b)], mid = edges[std::size_t(b) + 1], hi = edges[std::size_t(b) + 2];
        for (int k = 0; k < bins; ++k) {
            const float hz = float(k) * float(s_.sampleRate) / float(nfft);
            float w = 0.0f;
            if (hz > lo && hz <= mid)
                w = (hz - lo) / (mid - lo);
            else if (hz > mid && hz < hi)
                w = (hi - hz) / (hi - mid);
            // Only bins with weight are stored, so analyse skips the rest. A band too narrow to
            // contain a bin stays empty and gives a log energy of 0.
            if (w > 0.0f) filters_[std::size_t(b)].emplace_back(k, w);
        }
    }

    dct_.resize(std::size_t(s_.cepstra * s_.melBands));
    for (int c = 0; c < s_.cepstra; ++c) {
        // The lifter gain is folded into the DCT rows. With a lifter of 22, row 0 keeps gain 1 and
        // row 11 gets 1 + 11 x sin(pi / 2) = 12.
        const float lift = s_.lifter > 0.0f ? 1.0f + s_.lifter / 2.0f * std::sin(pi * float(c) / s_.lifter) : 1.0f;
        for (int b = 0; b < s_.melBands; ++b)
            dct_[std::size_t(c * s_.melBands + b)] =
                lift * std::sqrt(2.0f / float(s_.melBands)) * std::cos(pi * float(c) * (float(b) + 0.5f) / float(s_.melBands));
    }

    twiddles_.resize(std::size_t(nfft / 2));
    for (int k = 0; k < nfft / 2; ++k)
        twiddles_[std::size_t(k)] = std::polar(1.0f, -2.0f * pi * float(k) / float(nfft));
    bitReverse_.resize(std::size_t(nfft));
    int bits = 0;
    while ((1 << bits) < nfft)
        ++bits;
    for (int i = 0; i < nfft; ++i) {
        int r = 0;
        // Mirrors the low bits of i: for an FFT of 8, index 3 (011) maps to 6 (110).
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b)) r |= 1 << (bits - 1 - b);
        bitReverse_[std::size_t(i)] = r;
    }
    spectrum_.resize(std::size_t(nfft));
    mel_.resize(std::size_t(s_.melBands));
}

// An empty background_ also tells analyse that the next frame is the first, so its levels seed the
// estimate.
void FeatureExtractor::reset() {
    pending_.clear();
    background_.clear();
}

// In-place radix-2 transform. a must have fftSize elements, the size both tables were built for.
void FeatureExtractor::fft(std::vector<std::complex<float>>& a) const {
    const std::size_t n = a.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = std::size_t(bitReverse_[i]);
        // Swapping only when i < j exchanges each pair once; a second swap would undo the first.
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        // The twiddles are stored for the full length, so shorter stages step through them: at len
        // 2 only entry 0 is used.
        const std::size_t step = n / len;
        for (std::size_t i = 0; i < n; i += len)
            for (std::size_t k = 0; k < len / 2; ++k) {
                const std::complex<float> t = twiddles_[k * step] * a[i + k + len / 2];
                a[i + k + len / 2] = a[i + k] - t;
                a[i + k] += t;
            }
    }
}

// Reads frameLength samples from x. It updates background_ and reuses spectrum_ and mel_, so
// frames must come in stream order and one at a time.
Frame FeatureExtractor::analyse(const float* x) {
    const int n = s_.frameLength;
    Frame frame;
    double energy = 0.0;
    double mean = 0.0;
    for (int i = 0; i < n; ++i)
        mean += x[i];
    mean /= n;
    for (int i = 0; i < n; ++i)
        energy += (x[i] - mean) * (x[i] - mean);
    // The 1 added to the mean power makes digital silence 0 dB instead of minus infinity.
    frame.levelDb = float(10.0 * std::log10(energy / n + 1.0));

    // Clears what the last transform left, so the part beyond the frame is zero padding.
    std::fill(spectrum_.begin(), spectrum_.end(), std::complex<float>{});
    float previous = float(x[0] - mean);
    for (int i = 0; i < n; ++i) {
        const float v = float(x[i] - mean);
        spectrum_[std::size_t(i)] = (v - s_.preEmphasis * previous) * window_[std::size_t(i)];
        previous = v;
    }
    fft(spectrum_);
    const bool subtract = s_.subtraction > 0.0f;
    // Must be read before the resize below, which makes background_ non-empty.
    const bool first = background_.empty();
    if (subtract && first) background_.resize(std::size_t(s_.melBands));
    double speech = 0.0;
    for (int b = 0; b < s_.melBands; ++b) {
        float sum = 0.0f;
        for (const auto& [k, w] : filters_[std::size_t(b)])
            sum += w * std::norm(spectrum_[std::size_t(k)]);
        if (subtract) {
            // The background is tracked per band as a log energy. It drops a fifth of the way to a
            // quieter level but rises at backgroundRise: a floor of 10 meeting a level of 5
            // becomes 9.
            float& floor = background_[std::size_t(b)];
            const float level = std::log(sum + 1.0f);
            if (first)
                floor = level;
            else
                floor += (level < floor ? 0.2f : s_.backgroundRise) * (level - floor);
            // A share of the band's energy is always kept. With sum 100, background 95,
            // subtraction 1 and subtractionFloor 0.1, the result is max(5, 10) = 10.
            sum = std::max(sum - s_.subtraction * std::exp(floor), s_.subtractionFloor * sum);
            if (b >= speechBandFirst_ && b < speechBandEnd_) speech += sum;
        }
        mel_[std::size_t(b)] = std::log(sum + 1.0f);
    }
    // The level over the background in the speech bands, on the scale of the
    // frame's own level (the mean power of a sample).
    if (subtract && speechBandEnd_ > speechBandFirst_)
        frame.levelDb = float(10.0 * std::log10(speech / double(s_.fftSize) / double(n) + 1.0));
    frame.logMel = mel_;
    frame.cepstrum.assign(std::size_t(s_.cepstra), 0.0f);
    for (int c = 0; c < s_.cepstra; ++c) {
        float sum = 0.0f;
        for (int b = 0; b < s_.melBands; ++b)
            sum += dct_[std::size_t(c * s_.melBands + b)] * mel_[std::size_t(b)];
        frame.cepstrum[std::size_t(c)] = sum;
    }
    return frame;
}

// Calls onFrame before returning, zero or more times. onFrame must not call push or reset on this
// extractor, as both change pending_ during the loop.
void FeatureExtractor::push(const std::int16_t* samples, std::size_t count, const std::function<void(Frame&&)>& onFrame) {
    const std::size_t n = std::size_t(s_.frameLength);
    const std::size_t shift = std::size_t(s_.frameShift);
    std::size_t used = 0;
    // Complete the frame begun in an earlier call, then run over the new samples in place.
    while (used < count) {
        // Taking at most four frames' worth at a time keeps pending_ small however large count is.
        const std::size_t take = std::min(count - used, n * 4);
        for (std::size_t i = 0; i < take; ++i)
            pending_.push_back(float(samples[used + i]));
        used += take;
        std::size_t start = 0;
        while (pending_.size() - start >= n) {
            onFrame(analyse(pending_.data() + start));
            start += shift;
        }
        // Keeps the overlap for the next frame. With length 400 and shift 160, 1000 samples give
        // frames at 0, 160, 320 and 480, and the 360 samples from 640 on stay.
        pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(start));
    }
}

std::vector<float> utteranceFeatures(const std::vector<Frame>& frames, std::size_t begin, std::size_t end,
                                     const FeatureSettings& settings) {
    const std::size_t c = std::size_t(settings.cepstra);
    const std::size_t dim = 2 * c;
    if (end <= begin) return {};
    const std::size_t t = end - begin;
    std::vector<float> out(t * dim);
    for (std::size_t i = 0; i < t; ++i)
        std::copy(frames[begin + i].cepstrum.begin(), frames[begin + i].cepstrum.end(), out.begin() + std::ptrdiff_t(i * dim));
    const int k = settings.deltaWindow;
    float norm = 0.0f;
    // The scale makes a delta the slope per frame: for a window of 2, norm is 10, and a ramp
    // rising by 1 per frame sums to 1 x 2 + 2 x 4 = 10, giving 1.
    for (int j = 1; j <= k; ++j)
        norm += 2.0f * float(j * j);
    for (std::size_t i = 0; i < t; ++i)
        for (std::size_t d = 0; d < c; ++d) {
            float sum = 0.0f;
            for (int j = 1; j <= k; ++j) {
                // Past either end the first or last frame is repeated, so slopes there come out
                // flatter.
                const std::size_t ahead = std::min(t - 1, i + std::size_t(j));
                const std::size_t behind = i >= std::size_t(j) ? i - std::size_t(j) : 0;
                sum += float(j) * (out[ahead * dim + d] - out[behind * dim + d]);
            }
            out[i * dim + c + d] = sum / norm;
        }
    for (std::size_t d = 0; d < dim; ++d) {
        double mean = 0.0, square = 0.0;
        for (std::size_t i = 0; i < t; ++i)
            mean += out[i * dim + d];
        mean /= double(t);
        for (std::size_t i = 0; i < t; ++i)
            square += (out[i * dim + d] - mean) * (out[i * dim + d] - mean);
        // The lower bound keeps a dimension that never changes, as with a single frame, at 0
        // instead of dividing by zero.
        const double sd = std::max(std::sqrt(square / double(t)), 1e-3);
        for (std::size_t i = 0; i < t; ++i)
            out[i * dim + d] = float((out[i * dim + d] - mean) / sd);
    }
    return out;
}

} // namespace kws
