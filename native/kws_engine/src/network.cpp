/*
 * Runs a feed-forward network over one window of features and turns its last layer into class
 * probabilities. The window enters as a single channel of frames by bands; each layer reads one
 * buffer and writes the other, and the two then trade places. The constructor and run() derive
 * shapes through the same function, so buffers sized once fit each layer. These buffers belong to
 * the object, so one Classifier must not run on two threads at a time.
 */
#include "network.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kws {

namespace {

// Values lie channel by channel, then row by row: element (c, y, x) is at (c * rows + y) * columns
// + x.
struct Shape {
    int channels, rows, columns;
    std::size_t size() const { return std::size_t(channels) * std::size_t(rows) * std::size_t(columns); }
};

// Integer division drops a last, incomplete stride: 40 rows with padding 1, kernel 3 and stride 2
// give (40 + 2 - 3) / 2 + 1 = 20.
Shape outputShape(const Layer& l, Shape s) {
    switch (l.kind) {
    case Layer::conv:
        return {l.out, (s.rows + 2 * l.padRows - l.kernelRows) / l.strideRows + 1,
                (s.columns + 2 * l.padColumns - l.kernelColumns) / l.strideColumns + 1};
    case Layer::mean: return {s.channels, s.rows, 1};
    case Layer::dense: return {l.out, 1, 1};
    }
    return s;
}

// Per group, the input patches are laid out as rows (one per input channel
// and kernel cell, zero where the kernel overhangs the input) over the output
// cells, so that every output channel is a sum of whole rows.
void convolve(const Layer& l, const float* in, Shape s, float* out, Shape o, std::vector<float>& patches) {
    const int inPerGroup = l.in / l.groups, outPerGroup = l.out / l.groups;
    const std::size_t plane = std::size_t(s.rows) * std::size_t(s.columns);
    const std::size_t outPlane = std::size_t(o.rows) * std::size_t(o.columns);
    const std::size_t cells = std::size_t(l.kernelRows) * std::size_t(l.kernelColumns);
    // Without padding, a 1x1 kernel at stride 1 would make the patch rows a copy of the input
    // planes, so the input is read directly.
    const bool pointwise = cells == 1 && l.strideRows == 1 && l.strideColumns == 1;
    // Each cell is rewritten for every group, so contents left from an earlier layer do not
    // matter.
    if (!pointwise) patches.resize(std::size_t(inPerGroup) * cells * outPlane);
    for (int group = 0; group < l.groups; ++group) {
        const float* source = in + std::size_t(group) * std::size_t(inPerGroup) * plane;
        if (!pointwise) {
            float* row = patches.data();
            for (int k = 0; k < inPerGroup; ++k)
                for (int ky = 0; ky < l.kernelRows; ++ky)
                    for (int kx = 0; kx < l.kernelColumns; ++kx, row += outPlane) {
                        const float* src = source + std::size_t(k) * plane;
                        for (int oy = 0; oy < o.rows; ++oy) {
                            // With padding 1, output row 0 and kernel row 0 give iy = -1, which
                            // lies outside the input and becomes zeros.
                            const int iy = oy * l.strideRows + ky - l.padRows;
                            float* target = row + std::size_t(oy) * std::size_t(o.columns);
                            if (iy < 0 || iy >= s.rows) {
                                std::fill(target, target + o.columns, 0.0f);
                                continue;
                            }
                            const float* line = src + std::size_t(iy) * std::size_t(s.columns);
                            for (int ox = 0; ox < o.columns; ++ox) {
                                const int ix = ox * l.strideColumns + kx - l.padColumns;
                                target[ox] = ix >= 0 && ix < s.columns ? line[ix] : 0.0f;
                            }
                        }
                    }
            source = patches.data();
        }
        const std::size_t rows = std::size_t(inPerGroup) * cells;
        for (int j = 0; j < outPerGroup; ++j) {
            const int oc = group * outPerGroup + j;
            float* dst = out + std::size_t(oc) * outPlane;
            std::fill(dst, dst + outPlane, l.bias[std::size_t(oc)]);
            // Weights are stored per output channel, in the same channel, kernel row, kernel
            // column order as the patch rows.
            const float* w = l.weights.data() + std::size_t(oc) * rows;
            for (std::size_t r = 0; r < rows; ++r) {
                const float weight = w[r];
                const float* src = source + r * outPlane;
                for (std::size_t p = 0; p < outPlane; ++p)
                    dst[p] += weight * src[p];
            }
            if (l.relu)
                for (std::size_t p = 0; p < outPlane; ++p)
                    dst[p] = std::max(dst[p], 0.0f);
        }
    }
}

} // namespace

Classifier::Classifier(Network network) : n_(std::move(network)) {
    Shape s{1, n_.window, n_.bands};
    std::size_t largest = s.size();
    for (const Layer& l : n_.layers) {
        s = outputShape(l, s);
        largest = std::max(largest, s.size());
    }
    a_.resize(largest);
    b_.resize(largest);
}

void Classifier::run(const float* window, float* posteriors) {
    Shape s{1, n_.window, n_.bands};
    std::copy(window, window + s.size(), a_.begin());
    float* in = a_.data();
    float* out = b_.data();
    for (const Layer& l : n_.layers) {
        const Shape o = outputShape(l, s);
        switch (l.kind) {
        case Layer::conv: convolve(l, in, s, out, o, patches_); break;
        case Layer::mean:
            for (int c = 0; c < s.channels; ++c)
                for (int y = 0; y < s.rows; ++y) {
                    const float* row = in + (std::size_t(c) * std::size_t(s.rows) + std::size_t(y)) * std::size_t(s.columns);
                    float sum = 0.0f;
                    for (int x = 0; x < s.columns; ++x)
                        sum += row[x];
                    out[std::size_t(c) * std::size_t(s.rows) + std::size_t(y)] = sum / float(s.columns);
                }
            break;
        // The input is read flat, so l.in must equal the size of the previous shape.
        case Layer::dense:
            for (int j = 0; j < l.out; ++j) {
                const float* w = l.weights.data() + std::size_t(j) * std::size_t(l.in);
                float sum = l.bias[std::size_t(j)];
                for (int i = 0; i < l.in; ++i)
                    sum += w[i] * in[i];
                out[j] = l.relu ? std::max(sum, 0.0f) : sum;
            }
            break;
        }
        std::swap(in, out);
        s = o;
    }
    // `in` holds the logits.
    const int classes = n_.classes;
    // Subtracting the largest logit leaves exponents of at most 0, so exp() cannot overflow and
    // the total is at least 1. Logits 1000 and 999 become 1 and 0.368, hence 0.731 and 0.269.
    const float top = *std::max_element(in, in + classes);
    float total = 0.0f;
    for (int c = 0; c < classes; ++c)
        total += posteriors[c] = std::exp(in[c] - top);
    for (int c = 0; c < classes; ++c)
        posteriors[c] /= total;
}

} // namespace kws
