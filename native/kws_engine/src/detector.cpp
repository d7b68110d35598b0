#include "detector.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <thread>

namespace kws {

// --- Segmenter -------------------------------------------------------------

void Segmenter::reset() {
    state_ = State::idle;
    slid_ = false;
    floorSet_ = false;
    loudRun_ = quietRun_ = 0;
    lastLoud_ = 0;
    preroll_.clear();
    frames_.clear();
    closedLength_ = 0;
}

Segmenter::Event Segmenter::push(Frame&& frame) {
    const float level = frame.levelDb;
    if (!floorSet_) {
        floor_ = level;
        floorSet_ = true;
    }
    const bool loud = level > floor_ + s_.startDb;
    const bool quiet = level < floor_ + s_.endDb;
    auto followFloor = [&] { floor_ += (level < floor_ ? s_.floorFall : s_.floorRise) * (level - floor_); };

    switch (state_) {
    case State::idle:
        followFloor();
        loudRun_ = loud ? loudRun_ + 1 : 0;
        preroll_.push_back(std::move(frame));
        while (preroll_.size() > std::size_t(s_.prerollFrames + s_.startFrames))
            preroll_.pop_front();
        if (loudRun_ < s_.startFrames) return Event::none;
        state_ = State::speech;
        slid_ = false;
        frames_.assign(std::make_move_iterator(preroll_.begin()), std::make_move_iterator(preroll_.end()));
        preroll_.clear();
        lastLoud_ = frames_.size() - 1;
        loudRun_ = quietRun_ = 0;
        return Event::opened;
    case State::speech:
        frames_.push_back(std::move(frame));
        if (quiet) {
            ++quietRun_;
        } else {
            quietRun_ = 0;
            lastLoud_ = frames_.size() - 1;
        }
        // While it slides, the floor follows the long sound, so that speech
        // louder than it closes and opens utterances of its own again.
        if (slid_) followFloor();
        if (quietRun_ >= s_.endFrames) return close();
        if (frames_.size() > std::size_t(s_.maxFrames + s_.endFrames)) {
            slid_ = true;
            dropFront(frames_.size() - std::size_t(s_.maxFrames));
        }
        return Event::none;
    }
    return Event::none;
}

Segmenter::Event Segmenter::close() {
    state_ = State::idle;
    quietRun_ = loudRun_ = 0;
    const std::size_t loudEnd = lastLoud_ == std::size_t(-1) ? 0 : lastLoud_ + 1;
    closedLength_ = std::min(frames_.size(), loudEnd + std::size_t(s_.tailFrames));
    const bool slid = slid_;
    slid_ = false;
    if (slid || loudEnd == 0 || closedLength_ < std::size_t(s_.minFrames) || closedLength_ > std::size_t(s_.maxFrames)) {
        frames_.clear();
        closedLength_ = 0;
        return Event::dropped;
    }
    return Event::closed;
}

Segmenter::Event Segmenter::finish() {
    if (state_ == State::speech) return close();
    return Event::none;
}

void Segmenter::dropFront(std::size_t count) {
    count = std::min(count, frames_.size());
    frames_.erase(frames_.begin(), frames_.begin() + std::ptrdiff_t(count));
    lastLoud_ = lastLoud_ == std::size_t(-1) || lastLoud_ < count ? std::size_t(-1) : lastLoud_ - count;
}

// --- DTW -------------------------------------------------------------------

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

inline float frameDistance(const float* x, const float* y, int dim) {
    // Eight partial sums, so that the compiler keeps them in vector
    // registers: the sum of squares is most of the recogniser's time.
    float part[8] = {};
    int d = 0;
    for (; d + 8 <= dim; d += 8)
        for (int k = 0; k < 8; ++k) {
            const float diff = x[d + k] - y[d + k];
            part[k] += diff * diff;
        }
    for (; d < dim; ++d) {
        const float diff = x[d] - y[d];
        part[0] += diff * diff;
    }
    const float sum = ((part[0] + part[4]) + (part[1] + part[5])) + ((part[2] + part[6]) + (part[3] + part[7]));
    return std::sqrt(sum);
}

} // namespace

namespace {

// The accumulated cost of the best path to every cell of the last row, with
// row i limited to the columns band(i) gives. Steps: one frame on either side
// (weight 1) or on both (weight 2), so every path from (0, 0) to (i, j) weighs
// i + j + 2 and a cost divided by that is a mean frame distance.
//
// Every path to the last row crosses each row and its cost only grows on the
// way: once a whole row costs more than `abandonAbove`, so does every cell of
// the last one, and the costs are not worked out further (all infinite).
template <class Band>
std::vector<float> lastRowCosts(const float* a, int rows, const float* b, int columns, int dim, Band&& band,
                                float abandonAbove = kInfinity) {
    std::vector<float> previous(std::size_t(columns), kInfinity), current(std::size_t(columns), kInfinity);
    for (int i = 0; i < rows; ++i) {
        const auto [from, to] = band(i);
        std::fill(current.begin(), current.end(), kInfinity);
        const float* x = a + std::size_t(i) * std::size_t(dim);
        float rowLeast = kInfinity;
        for (int j = from; j <= to; ++j) {
            const float d = frameDistance(x, b + std::size_t(j) * std::size_t(dim), dim);
            float best = i == 0 && j == 0 ? 2.0f * d : kInfinity;
            if (i > 0) best = std::min(best, previous[std::size_t(j)] + d);
            if (j > 0) best = std::min(best, current[std::size_t(j) - 1] + d);
            if (i > 0 && j > 0) best = std::min(best, previous[std::size_t(j) - 1] + 2.0f * d);
            current[std::size_t(j)] = best;
            rowLeast = std::min(rowLeast, best);
        }
        std::swap(previous, current);
        if (rowLeast > abandonAbove) {
            std::fill(previous.begin(), previous.end(), kInfinity);
            break;
        }
    }
    return previous;
}

} // namespace

// Made twice, the loader taking the AVX2 one where the processor has it: the
// eight partial sums then fit one register.
__attribute__((target_clones("avx2", "default")))
float dtwDistance(const float* a, int rows, const float* b, int columns, int dim, float maxLengthRatio, float above) {
    if (rows < 1 || columns < 1) return -1.0f;
    const float longer = float(std::max(rows, columns)), shorter = float(std::min(rows, columns));
    if (longer > maxLengthRatio * shorter) return -1.0f;
    const int halfWidth = std::max(4, int(std::ceil(0.3f * longer)));
    // A little over the bound, so that rounding never drops a distance that
    // would have come out just under it.
    const float abandonAbove = std::isfinite(above) ? above * float(rows + columns) * 1.001f : kInfinity;
    const std::vector<float> last = lastRowCosts(
        a, rows, b, columns, dim,
        [&](int i) {
            const int centre = rows == 1 ? 0 : int(std::lround(double(i) * (columns - 1) / (rows - 1)));
            return std::pair{std::max(0, centre - halfWidth), std::min(columns - 1, centre + halfWidth)};
        },
        abandonAbove);
    const float total = last[std::size_t(columns) - 1];
    if (!std::isfinite(total)) return -1.0f;
    return total / float(rows + columns);
}

void dtwOpenEnd(const float* a, int rows, const float* b, int columns, int dim, std::vector<float>& out) {
    out.assign(std::size_t(std::max(columns, 0)), kInfinity);
    if (rows < 1 || columns < 1) return;
    // A path cannot reach row i before column i / 2 nor leave it later than 2 i + 2 columns in.
    const std::vector<float> last = lastRowCosts(a, rows, b, columns, dim, [&](int i) {
        return std::pair{i / 2, std::min(columns - 1, 2 * i + 2)};
    });
    for (int j = 0; j < columns; ++j)
        out[std::size_t(j)] = last[std::size_t(j)] / float(rows + j + 1);
}

void dtwSubsequence(const float* a, int rows, const float* b, int columns, int dim, std::vector<float>& out,
                    std::vector<int>& start) {
    out.assign(std::size_t(std::max(columns, 0)), kInfinity);
    start.assign(std::size_t(std::max(columns, 0)), 0);
    if (rows < 1 || columns < 1) return;
    const std::size_t n = std::size_t(columns);
    std::vector<float> previous(n, kInfinity), current(n);
    std::vector<int> previousStart(n, 0), currentStart(n);
    for (int i = 0; i < rows; ++i) {
        const float* x = a + std::size_t(i) * std::size_t(dim);
        for (std::size_t j = 0; j < n; ++j) {
            const float d = frameDistance(x, b + j * std::size_t(dim), dim);
            // The path may begin on any column with the template's first frame.
            float best = i == 0 ? 2.0f * d : kInfinity;
            int from = int(j);
            if (i > 0 && previous[j] + d < best) best = previous[j] + d, from = previousStart[j];
            if (j > 0 && current[j - 1] + d < best) best = current[j - 1] + d, from = currentStart[j - 1];
            if (i > 0 && j > 0 && previous[j - 1] + 2.0f * d < best) best = previous[j - 1] + 2.0f * d, from = previousStart[j - 1];
            current[j] = best;
            currentStart[j] = from;
        }
        std::swap(previous, current);
        std::swap(previousStart, currentStart);
    }
    for (std::size_t j = 0; j < n; ++j) {
        const int span = int(j) - previousStart[j] + 1;
        if (2 * span < rows || span > 2 * rows) continue;
        out[j] = previous[j] / float(rows + span);
        start[j] = previousStart[j];
    }
}

float calibratedDistance(float score, float steepness) {
    if (!(score > 0.0f)) return std::numeric_limits<float>::infinity();
    if (score >= 1.0f) return 0.0f;
    return std::pow(std::log(score) / std::log(0.75f), 1.0f / steepness);
}

float scoreOf(float distance, float calibration, float steepness) {
    if (!(distance >= 0.0f) || !(calibration > 0.0f)) return 0.0f;
    return std::pow(0.75f, std::pow(distance / calibration, steepness));
}

// --- Detector --------------------------------------------------------------

namespace {

/// Every pair of frames averaged into one (a last odd frame stays alone).
std::vector<float> halveRate(const float* values, int frames, int dim, int& halved) {
    halved = (frames + 1) / 2;
    std::vector<float> out(std::size_t(halved) * std::size_t(dim));
    for (int i = 0; i < halved; ++i)
        for (int d = 0; d < dim; ++d) {
            const float a = values[std::size_t(2 * i) * std::size_t(dim) + std::size_t(d)];
            const float b = 2 * i + 1 < frames ? values[std::size_t(2 * i + 1) * std::size_t(dim) + std::size_t(d)] : a;
            out[std::size_t(i) * std::size_t(dim) + std::size_t(d)] = 0.5f * (a + b);
        }
    return out;
}

} // namespace

Detector::Detector(const ModelSettings& model, TemplateSet templates)
    : model_(model), templates_(std::move(templates)), extractor_(model.features), segmenter_(model.segmenter) {
    for (const Template& tpl : templates_.templates) {
        if (tpl.id == kWakeId) longestWake_ = std::max(longestWake_, tpl.frames);
        if (tpl.id < 0 || tpl.id == kWakeId) continue;
        Template half;
        half.id = tpl.id;
        half.calibration = tpl.calibration;
        half.values = halveRate(tpl.values.data(), tpl.frames, templates_.dimension, half.frames);
        halfRate_.push_back(std::move(half));
    }
}

void Detector::reset() {
    extractor_.reset();
    segmenter_.reset();
    wakeFired_ = false;
    rejectedWakeEnd_ = std::size_t(-1);
    fired_.clear();
    history_.clear();
    frameCount_ = 0;
    commandPending_ = false;
}

int Detector::push(const std::int16_t* samples, std::size_t count) {
    extractor_.push(samples, count, [this](Frame&& frame) { onFrame(std::move(frame)); });
    if (fired_.empty()) return -1;
    const int id = fired_.front();
    fired_.pop_front();
    return id;
}

void Detector::onFrame(Frame&& frame) {
    ++frameCount_;
    if (commandPending_) {
        history_.push_back(frame);
        while (history_.size() > std::size_t(model_.scoring.commandWindowFrames))
            history_.pop_front();
    }
    switch (segmenter_.push(std::move(frame))) {
    case Segmenter::Event::opened:
        wakeFired_ = false;
        break;
    case Segmenter::Event::closed:
        decideUtterance();
        wakeFired_ = false;
        break;
    case Segmenter::Event::dropped:
        wakeFired_ = false;
        break;
    case Segmenter::Event::none:
        break;
    }
    if (segmenter_.open() && (!wakeFired_ || segmenter_.sliding())) searchWake();
    if (commandPending_ && frameCount_ - commandFrom_ >= std::size_t(model_.scoring.commandWindowFrames))
        searchCommandWindow();
}

template <class Use>
bool Detector::bestSpan(const std::vector<Template>& templates, const std::vector<float>& features, int columns, Use&& use,
                        int spokenEnd, int& first, int& last, float& best, int rate) {
    const ScoringSettings& c = model_.scoring;
    const int dim = templates_.dimension;
    bestEnd_.assign(std::size_t(columns), 0.0f);
    bestStart_.assign(std::size_t(columns), 0);
    bool any = false;
    for (const Template& tpl : templates) {
        if (!use(tpl)) continue;
        any = true;
        dtwSubsequence(tpl.values.data(), tpl.frames, features.data(), columns, dim, openEnd_, openStart_);
        for (int j = 0; j < columns; ++j) {
            const float score = scoreOf(openEnd_[std::size_t(j)], tpl.calibration, c.steepness);
            if (score > bestEnd_[std::size_t(j)]) {
                bestEnd_[std::size_t(j)] = score;
                bestStart_[std::size_t(j)] = openStart_[std::size_t(j)];
            }
        }
    }
    if (!any) return false;
    last = -1;
    best = 0.0f;
    for (int j = 0; j < std::min(spokenEnd, columns); ++j)
        if (bestEnd_[std::size_t(j)] > best && rate * (j - bestStart_[std::size_t(j)] + 1) >= model_.segmenter.minFrames) {
            best = bestEnd_[std::size_t(j)];
            last = j;
        }
    if (last < 0 || best < threshold_) return false;
    first = bestStart_[std::size_t(last)];
    return true;
}

void Detector::searchWake() {
    const ScoringSettings& c = model_.scoring;
    const int t = int(segmenter_.frames().size());
    if (t < model_.segmenter.minFrames || t % c.wakeSearchEvery != 0) return;
    // The wake word ends where the speech does: over the quiet after it the
    // open end would drift on with the silence the templates end with and
    // never settle.
    int from = 0, first = 0, last = -1;
    float best = 0.0f;
    if (!segmenter_.sliding()) {
        // A young utterance begins with the wake word when it holds one.
        if (t > c.wakeMaxFrames + c.wakeSettleFrames) return;
        const std::vector<float> features = utteranceFeatures(segmenter_.frames(), 0, std::size_t(t), model_.features);
        bestEnd_.assign(std::size_t(t), 0.0f);
        for (const Template& tpl : templates_.templates) {
            if (tpl.id != kWakeId) continue;
            dtwOpenEnd(tpl.values.data(), tpl.frames, features.data(), t, templates_.dimension, openEnd_);
            for (int j = 0; j < t; ++j)
                bestEnd_[std::size_t(j)] =
                    std::max(bestEnd_[std::size_t(j)], scoreOf(openEnd_[std::size_t(j)], tpl.calibration, c.steepness));
        }
        const int spoken = int(segmenter_.spokenLength());
        for (int j = model_.segmenter.minFrames - 1; j < spoken; ++j)
            if (bestEnd_[std::size_t(j)] > best) {
                best = bestEnd_[std::size_t(j)];
                last = j;
            }
        if (last < 0 || best < threshold_) return;
    } else {
        // Over a long sound (music) the utterance opened long before the
        // wake word: it is looked for in the newest frames, wherever it
        // begins. A span of the subsequence search is at most twice its template.
        from = std::max(0, t - std::min(c.wakeMaxFrames, 2 * longestWake_ + 2) - c.wakeSettleFrames);
        const std::vector<float> features =
            utteranceFeatures(segmenter_.frames(), std::size_t(from), std::size_t(t), model_.features);
        if (!bestSpan(templates_.templates, features, t - from, [](const Template& tpl) { return tpl.id == kWakeId; },
                      int(segmenter_.spokenLength()) - from, first, last, best, 1))
            return;
    }
    const std::size_t end = frameCount_ - std::size_t(t) + std::size_t(from + last); // counted since reset
    if (t - 1 - (from + last) < c.wakeSettleFrames || end == rejectedWakeEnd_) return;
    // The search only proposes where the wake word lies; the span must win
    // against every template like a whole utterance.
    const std::size_t begin = std::size_t(from + first), length = std::size_t(last - first + 1);
    const std::vector<float> span = utteranceFeatures(segmenter_.frames(), begin, begin + length, model_.features);
    if (decide(score(span, int(length)), true) != kWakeId) {
        rejectedWakeEnd_ = end;
        return;
    }
    fired_.push_back(kWakeId);
    wakeFired_ = true;
    segmenter_.dropFront(std::size_t(from + last) + 1);
    // The command that follows is decided when its utterance closes, or
    // searched for in the window after the wake word when it does not.
    commandPending_ = true;
    commandFrom_ = end + 1;
    history_.assign(segmenter_.frames().begin(), segmenter_.frames().end());
}

void Detector::decideUtterance() {
    const std::size_t length = segmenter_.closedLength();
    const std::vector<float> features = utteranceFeatures(segmenter_.frames(), 0, length, model_.features);
    const Scores scores = score(features, int(length));
    const int id = decide(scores, !wakeFired_);
    if (id >= 0) fired_.push_back(id);
    if (id >= 0 && id != kWakeId) commandPending_ = false;
}

void Detector::searchCommandWindow() {
    commandPending_ = false;
    const int columns = int(history_.size());
    if (columns < model_.segmenter.minFrames) return;
    const std::vector<Frame> frames(history_.begin(), history_.end());
    history_.clear();
    const std::vector<float> features = utteranceFeatures(frames, 0, frames.size(), model_.features);
    int halved = 0;
    const std::vector<float> half = halveRate(features.data(), columns, templates_.dimension, halved);
    int first = 0, last = 0;
    float best = 0.0f;
    // The half-rate search proposes the span; its ends are widened by a frame
    // of the full rate on each side and the span decided as an utterance.
    if (!bestSpan(halfRate_, half, halved, [](const Template& tpl) { return tpl.id != kWakeId; }, halved, first, last, best, 2))
        return;
    first = std::max(0, 2 * first - 1);
    last = std::min(columns - 1, 2 * last + 2);
    const std::size_t length = std::size_t(last - first + 1);
    const std::vector<float> span = utteranceFeatures(frames, std::size_t(first), std::size_t(first) + length, model_.features);
    const int id = decide(score(span, int(length)), false);
    if (id < 0) return;
    fired_.push_back(id);
    // The utterance that holds the command is not decided again when it closes.
    if (segmenter_.open()) segmenter_.dropFront(segmenter_.frames().size());
}

Detector::Scores Detector::score(const std::vector<float>& features, int frames) const {
    Scores scores;
    const int dim = templates_.dimension;
    if (frames < 1 || features.size() != std::size_t(frames) * std::size_t(dim)) return scores;
    const std::vector<Template>& all = templates_.templates;
    // Every template is compared on its own: the comparisons are shared out
    // among a few threads (template k to thread k % n), each keeping the best
    // scores of its own, and the best of all is taken at the end. The result
    // is the same as one thread's.
    auto scoreEvery = [&](std::size_t first, std::size_t step, Scores& into) {
        for (std::size_t k = first; k < all.size(); k += step) {
            const Template& tpl = all[k];
            float& kept = tpl.id == kFillerId ? into.filler : into.byId[tpl.id];
            // Only the best score of each keyword counts: a template whose
            // distance cannot come under the one that gives it is not
            // compared to the end.
            const float needed =
                kept > 0.0f ? tpl.calibration * calibratedDistance(kept, model_.scoring.steepness) : kInfinity;
            const float d = dtwDistance(tpl.values.data(), tpl.frames, features.data(), frames, dim,
                                        model_.scoring.maxLengthRatio, needed);
            if (d < 0.0f) continue;
            kept = std::max(kept, scoreOf(d, tpl.calibration, model_.scoring.steepness));
        }
    };
    constexpr std::size_t templatesPerThread = 32;
    const std::size_t threads =
        std::clamp<std::size_t>(std::min<std::size_t>(std::thread::hardware_concurrency(), kScoringThreads), 1,
                                std::max<std::size_t>(1, all.size() / templatesPerThread));
    if (threads == 1) {
        scoreEvery(0, 1, scores);
        return scores;
    }
    std::vector<Scores> parts(threads);
    std::vector<std::exception_ptr> failures(threads);
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t)
        helpers.emplace_back([&, t] {
            try {
                scoreEvery(t, threads, parts[t]);
            } catch (...) {
                failures[t] = std::current_exception();
            }
        });
    try {
        scoreEvery(0, threads, parts[0]);
    } catch (...) {
        failures[0] = std::current_exception();
    }
    for (std::thread& h : helpers)
        h.join();
    for (const std::exception_ptr& f : failures)
        if (f) std::rethrow_exception(f);
    for (const Scores& part : parts) {
        scores.filler = std::max(scores.filler, part.filler);
        for (int id = 0; id < kKeywordCount; ++id)
            scores.byId[id] = std::max(scores.byId[id], part.byId[id]);
    }
    return scores;
}

int Detector::decide(const Scores& scores, bool allowWake) const {
    int best = -1;
    for (int id = 0; id < kKeywordCount; ++id)
        if (best < 0 || scores.byId[id] > scores.byId[best]) best = id;
    float runnerUp = 0.0f;
    for (int id = 0; id < kKeywordCount; ++id)
        if (id != best) runnerUp = std::max(runnerUp, scores.byId[id]);
    const float top = scores.byId[best];
    if (top < threshold_) return -1;
    const float steepness = model_.scoring.steepness;
    const float own = calibratedDistance(top, steepness);
    if (calibratedDistance(runnerUp, steepness) < own * (1.0f + model_.scoring.runnerUpMargin)) return -1;
    if (calibratedDistance(scores.filler, steepness) < own * (1.0f + model_.scoring.fillerMargin)) return -1;
    if (best == kWakeId && !allowWake) return -1;
    return best;
}

std::vector<float> embedSamples(const ModelSettings& model, const std::int16_t* samples, std::size_t count, int& frames) {
    FeatureExtractor extractor(model.features);
    Segmenter segmenter(model.segmenter);
    std::vector<Frame> all;
    std::size_t openedAt = 0;
    std::optional<std::size_t> first;
    std::size_t last = 0;
    auto handle = [&](Segmenter::Event event) {
        if (event == Segmenter::Event::opened) openedAt = all.size() - segmenter.frames().size();
        if (event == Segmenter::Event::closed) {
            if (!first) first = openedAt;
            last = openedAt + segmenter.closedLength();
        }
    };
    extractor.push(samples, count, [&](Frame&& frame) {
        all.push_back(frame);
        handle(segmenter.push(std::move(frame)));
    });
    handle(segmenter.finish());
    frames = 0;
    if (!first) return {};
    frames = int(last - *first);
    return utteranceFeatures(all, *first, last, model.features);
}

} // namespace kws
