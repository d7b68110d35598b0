/*
 * Feeds canned results and failures to download code through futures, so tests need neither
 * network nor process. A test fills one shared script and passes the factory to the code under
 * test. Each client made from it reads that script and writes back what happened, so the test can
 * check it after the client is gone. Details and manifest futures are finished on return, while
 * stream chunks need a running event loop.
 */
#pragma once

// A YouTube client that answers from a script: the details, the manifest,
// the chunks of the stream, and where it fails. It records whether it was
// closed and which stream was asked for.

#include "features/download/youtube_client.h"

#include <QPromise>
#include <QTimer>

#include <memory>

namespace dltest {

using namespace tavlo::download;

struct Script {
    VideoDetails details{QStringLiteral("jNQXAC9IVRw"), QStringLiteral("Me at the zoo"), 19000};
    QList<MuxedStreamInfo> muxed{{QStringLiteral("18"), QStringLiteral("mp4"), 0, 640, 360, 30}};
    QList<QByteArray> chunks{QByteArray("abc"), QByteArray("defg")};
    QString failDetails;
    QString failManifest;
    /// The stream fails after this many chunks (-1: never).
    int failAtChunk = -1;

    // What happened.
    bool closed = false;
    QString streamAsked;
};

template <class T> QFuture<T> failedFuture(const QString& reason) {
    QPromise<T> p;
    p.start();
    p.setException(std::make_exception_ptr(YoutubeClientError(reason)));
    p.finish();
    return p.future();
}

template <class T> QFuture<T> readyFuture(T value) {
    QPromise<T> p;
    p.start();
    p.addResult(std::move(value));
    p.finish();
    return p.future();
}

class ScriptedClient final : public YoutubeClient {
public:
    explicit ScriptedClient(std::shared_ptr<Script> s) : s_(std::move(s)) {}
    QFuture<VideoDetails> videoDetails(const QString&) override {
        if (!s_->failDetails.isEmpty()) return failedFuture<VideoDetails>(s_->failDetails);
        return readyFuture(s_->details);
    }
    QFuture<StreamManifest> streamManifest(const QString&) override {
        if (!s_->failManifest.isEmpty()) return failedFuture<StreamManifest>(s_->failManifest);
        return readyFuture(StreamManifest{s_->muxed});
    }
    QFuture<void> streamContent(const MuxedStreamInfo& stream, std::function<bool(const QByteArray&)> sink) override {
        s_->streamAsked = stream.streamId;
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        // Chunks arrive one per turn of the event loop, as from a process.
        auto step = std::make_shared<std::function<void(int)>>();
        // Held weakly because the function is stored in the object it refers to; a strong capture
        // would be a cycle that never frees itself.
        std::weak_ptr<std::function<void(int)>> weakStep = step;
        *step = [s = s_, promise, sink, weakStep](int i) {
            // The test comes before the sink call: with three chunks and failAtChunk 2, the sink
            // gets chunks 0 and 1, then the future fails. A value of 0 fails before any data.
            if (i == s->failAtChunk || i == s->chunks.size()) {
                if (i == s->failAtChunk)
                    promise->setException(std::make_exception_ptr(YoutubeClientError(QStringLiteral("connection reset"))));
                promise->finish();
                return;
            }
            if (!sink(s->chunks.at(i))) {
                promise->setException(std::make_exception_ptr(YoutubeClientError(QStringLiteral("stopped"))));
                promise->finish();
                return;
            }
            // The pending timer owns the step function, so the chain goes on even if the client is
            // destroyed between chunks.
            if (auto next = weakStep.lock()) QTimer::singleShot(0, [next, i] { (*next)(i + 1); });
        };
        steps_.push_back(step);
        QTimer::singleShot(0, [step] { (*step)(0); });
        return promise->future();
    }
    void close() override { s_->closed = true; }

private:
    std::shared_ptr<Script> s_;
    std::vector<std::shared_ptr<std::function<void(int)>>> steps_;
};

inline YoutubeClientFactory scripted(const std::shared_ptr<Script>& s) {
    return [s] { return std::make_unique<ScriptedClient>(s); };
}

} // namespace dltest

// Must stand at global scope. The stream choice test passes lists of this type through a test data
// column.
Q_DECLARE_METATYPE(tavlo::download::MuxedStreamInfo)
