#pragma once

// YoutubeBridge: the player controller's way into the embedded YouTube page.
// The YouTube view implements it over its web view's script calls (seek in
// seconds, rate, volume 0 to 100, play, pause) and announces itself to the
// controller with onYoutubeReady once its page has said it is ready; it
// withdraws with detachYoutubeBridge when it goes away. Every command
// completes when the page has run it and never fails: a page that is not
// loaded simply ignores it.
//
// The controller keeps a guarded pointer: a bridge object that is destroyed
// without detaching is forgotten.

#include <QFuture>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tavlo::player {

class YoutubeBridge : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(YoutubeBridge)
    QML_UNCREATABLE("A YouTube bridge is made by the YouTube view.")

public:
    using QObject::QObject;
    ~YoutubeBridge() override = default;

    virtual QFuture<void> seek(qint64 positionMs) = 0;
    virtual QFuture<void> play() = 0;
    virtual QFuture<void> pause() = 0;
    virtual QFuture<void> setRate(double rate) = 0;
    /// 0 to 100.
    virtual QFuture<void> setVolume(double volume) = 0;
};

/// The rate of the eight that the page accepts (0.25, 0.5, ... 2.0) nearest to
/// `rate`; a rate half-way between two gives the lower one, anything below
/// 0.25 (and a rate that is not a number) 0.25, anything above 2.0 gives 2.0.
double snapToYoutubeRate(double rate);

} // namespace tavlo::player
