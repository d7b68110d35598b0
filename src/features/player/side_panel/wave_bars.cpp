/*
 * Works out the level-meter bars as plain rectangles and colours in waveBars() and draws them in
 * WaveBarsPainter. The setters store a changed value and ask for a repaint; paint() then computes
 * the bars afresh from the item's current size.
 */
#include "wave_bars.h"

#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace tavlo::player {

namespace {
constexpr std::array<QRgb, 8> barColors{0xFFFF6B6B, 0xFFFFB347, 0xFFFFD93D, 0xFF6FCFAA,
                                        0xFF6BBFF0, 0xFFB084EE, 0xFFFF9FC3, 0xFF8FD9A8};
} // namespace

QList<WaveBar> waveBars(double w, double h, double t, double amplitude) {
    QList<WaveBar> bars;
    bars.reserve(WaveBarsPainter::barCount);
    // Bars start 1.7 widths apart, so the eleventh starts at 17 e and ends at 18 e, exactly the
    // box's width.
    const double e = w / 18.0;
    const double phase = 2.0 * std::numbers::pi * t;
    for (int i = 0; i < WaveBarsPainter::barCount; ++i) {
        // The weights 0.6 and 0.4 keep the sum within -1 to 1, which is then mapped to 0 to 1.
        const double level = (0.6 * std::sin(0.55 * i + phase) + 0.4 * std::sin(0.9 * i + 1.7 * phase)) * 0.5 + 0.5;
        const double f = std::clamp(level, 0.0, 1.0);
        // With h 100 and f 1 the bar is 100 high at amplitude 1.0 and 27.84 at 0.18; the 12% floor
        // is not scaled.
        const double barH = 0.12 * h + f * (h - 0.12 * h) * amplitude;
        bars.append({QRectF(i * 1.7 * e, h / 2 - barH / 2, e, barH), e / 2, QColor::fromRgba(barColors[i % 8])});
    }
    return bars;
}

WaveBarsPainter::WaveBarsPainter(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void WaveBarsPainter::setT(double t) {
    if (t_ == t) return;
    t_ = t;
    emit tChanged();
    update();
}

void WaveBarsPainter::setAmplitude(double amplitude) {
    if (amplitude_ == amplitude) return;
    amplitude_ = amplitude;
    emit amplitudeChanged();
    update();
}

void WaveBarsPainter::paint(QPainter* painter) {
    ++paints_;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    for (const WaveBar& bar : waveBars(width(), height(), t_, amplitude_)) {
        painter->setBrush(bar.color);
        painter->drawRoundedRect(bar.rect, bar.radius, bar.radius);
    }
}

} // namespace tavlo::player
