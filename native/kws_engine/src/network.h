#pragma once

// The keyword classifier of a templates file, run on the CPU in plain loops:
// convolutions (grouped, strided, zero-padded, with an optional ReLU), a
// mean over the bands and dense layers, then a softmax over the classes.

#include "files.h"

#include <vector>

namespace kws {

class Classifier {
public:
    explicit Classifier(Network network);

    const Network& network() const { return n_; }
    /// The posterior of every class for one window (window x bands values,
    /// frame by frame); `posteriors` holds network().classes values.
    void run(const float* window, float* posteriors);

private:
    Network n_;
    std::vector<float> a_, b_, patches_;
};

} // namespace kws
