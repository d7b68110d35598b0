// The exported C interface. One engine per process, called from one thread.

#include "kws_engine.h"

#include "classifier.h"
#include "detector.h"
#include "files.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace {

// At most one of `detector` and `classifier` is set, since loading drops both before it builds
// either. The threshold is kept here as well: it can be set before any templates are loaded, and
// it outlives a reload, kws_init and kws_shutdown.
struct State {
    std::optional<kws::ModelSettings> model;
    std::unique_ptr<kws::Detector> detector;
    std::unique_ptr<kws::ClassifierDetector> classifier; // when the templates file holds one
    float threshold = 0.75f;
    std::string error;
    bool hasError = false;
};

State& state() {
    static State s;
    return s;
}

// Drops only the flag and leaves the text in place. The exported calls other than kws_last_error
// begin with this, so an error reported later belongs to the latest of them.
void clearError() {
    state().hasError = false;
}

int32_t fail(std::string text) {
    State& s = state();
    s.error = std::move(text);
    s.hasError = true;
    return -1;
}

// Runs the body of an exported call and turns an exception into a stored message and -1, because
// an exception must not unwind into a C caller.
template <class F> int32_t guarded(F&& f) noexcept {
    try {
        return f();
    } catch (const std::exception& e) {
        return fail(std::string("internal error: ") + e.what());
    } catch (...) {
        return fail("internal error");
    }
}

} // namespace

extern "C" {

// The old model and what was built from it go first, so a failed call leaves the engine without a
// model. Templates have to be loaded again after every kws_init.
int32_t kws_init(const char* model_path) {
    return guarded([&]() -> int32_t {
        clearError();
        State& s = state();
        s.detector.reset();
        s.classifier.reset();
        s.model.reset();
        std::vector<std::uint8_t> bytes;
        std::string error;
        if (!kws::readFile(model_path, bytes, error)) return fail("kws_init: " + error);
        kws::ModelSettings model;
        if (!kws::readModel(bytes, model, error)) return fail("kws_init: " + error);
        s.model = model;
        return 0;
    });
}

int32_t kws_load_templates(const char* templates_path) {
    return guarded([&]() -> int32_t {
        clearError();
        State& s = state();
        s.detector.reset();
        s.classifier.reset();
        if (!s.model) return fail("kws_load_templates: no model loaded (kws_init first)");
        std::vector<std::uint8_t> bytes;
        std::string error;
        if (!kws::readFile(templates_path, bytes, error)) return fail("kws_load_templates: " + error);
        // Both kinds of templates file begin with the same magic, so the version decides which
        // reader gets the bytes. Bytes without that magic count as version 0 and fail in the
        // envelope check.
        if (kws::templatesVersion(bytes) == kws::kNetworkVersion) {
            kws::Network network;
            if (!kws::readNetwork(bytes, kws::featureSettingsHash(s.model->features, s.model->segmenter), network, error))
                return fail("kws_load_templates: " + error);
            s.classifier = std::make_unique<kws::ClassifierDetector>(*s.model, std::move(network));
            // The new object has not seen a threshold set before this load, so the stored one is
            // handed over.
            s.classifier->setThreshold(s.threshold);
            return 0;
        }
        kws::TemplateSet set;
        const kws::TemplateExpectation expected{kws::featureSettingsHash(s.model->features, s.model->segmenter),
                                                s.model->features.dimension()};
        if (!kws::readTemplates(bytes, expected, set, error)) return fail("kws_load_templates: " + error);
        s.detector = std::make_unique<kws::Detector>(*s.model, std::move(set));
        s.detector->setThreshold(s.threshold);
        return 0;
    });
}

int32_t kws_set_threshold(float threshold) {
    clearError();
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(threshold > 0.0f && threshold <= 1.0f)) return fail("kws_set_threshold: threshold must be in (0, 1]");
    State& s = state();
    s.threshold = threshold;
    if (s.detector) s.detector->setThreshold(threshold);
    if (s.classifier) s.classifier->setThreshold(threshold);
    return 0;
}

int32_t kws_reset(void) {
    clearError();
    if (state().detector) state().detector->reset();
    if (state().classifier) state().classifier->reset();
    return 0;
}

int32_t kws_push(const int16_t* samples, int32_t count) {
    return guarded([&]() -> int32_t {
        clearError();
        State& s = state();
        if (!s.detector && !s.classifier) {
            fail("kws_push: no templates loaded");
            return -1;
        }
        if (count < 0 || (count > 0 && !samples)) {
            fail("kws_push: bad arguments");
            return -1;
        }
        if (s.classifier) return s.classifier->push(samples, std::size_t(count));
        return s.detector->push(samples, std::size_t(count));
    });
}

// Needs a model but no templates. `capacity` counts floats, and only whole frames are copied: at
// 39 values per frame, a capacity of 100 takes 2 frames (78 floats). The return value is the full
// frame count, so a call with capacity 0 asks for the size needed.
int32_t kws_embed(const int16_t* samples, int32_t count, float* out, int32_t capacity) {
    return guarded([&]() -> int32_t {
        clearError();
        State& s = state();
        if (!s.model) return fail("kws_embed: no model loaded");
        if (count < 0 || capacity < 0 || (count > 0 && !samples) || (capacity > 0 && !out))
            return fail("kws_embed: bad arguments");
        int frames = 0;
        const std::vector<float> features = kws::embedSamples(*s.model, samples, std::size_t(count), frames);
        const std::size_t dim = std::size_t(s.model->features.dimension());
        const std::size_t fit = std::min(std::size_t(frames), std::size_t(capacity) / dim);
        if (fit > 0) std::copy(features.begin(), features.begin() + std::ptrdiff_t(fit * dim), out);
        return frames;
    });
}

int32_t kws_shutdown(void) {
    clearError();
    State& s = state();
    s.detector.reset();
    s.classifier.reset();
    s.model.reset();
    return 0;
}

// The pointer leads into the stored text, which the next failure overwrites; a caller that wants
// to keep the message copies it first.
const char* kws_last_error(void) {
    const State& s = state();
    return s.hasError ? s.error.c_str() : nullptr;
}

} // extern "C"
