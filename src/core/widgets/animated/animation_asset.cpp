#include "animation_asset.h"

#include "core/async/settle_on_thread.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFuture>
#include <QJsonDocument>
#include <QJsonObject>

namespace tavlo::animated {

QString animationFilePath(const QString& path) {
    if (path.isEmpty()) return {};
    if (path.startsWith(QLatin1String("qrc:"))) return path.mid(3); // "qrc:/x" -> ":/x"
    if (path.startsWith(QLatin1String(":/"))) return path;
    if (path.startsWith(QLatin1String("file:"))) return QUrl(path).toLocalFile();
    if (QDir::isAbsolutePath(path)) return path;
    return QStringLiteral(":/") + path;
}

QUrl animationFileUrl(const QString& path) {
    const QString filePath = animationFilePath(path);
    if (filePath.isEmpty()) return {};
    if (filePath.startsWith(QLatin1String(":/"))) return QUrl(QStringLiteral("qrc") + filePath);
    return QUrl::fromLocalFile(filePath);
}

AnimationAsset::AnimationAsset(QObject* parent) : QObject(parent) {}

void AnimationAsset::setPath(const QString& path) {
    if (path == path_ && generation_ != 0) return;
    const bool changed = path != path_;
    path_ = path;
    if (changed) emit pathChanged();
    startFileTest();
}

AnimationAsset::Probe AnimationAsset::probe(const QString& filePath) {
    Probe result;
    if (filePath.isEmpty()) {
        result.readError = QStringLiteral("no file given");
        return result;
    }
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        result.readError = file.errorString();
        return result;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        result.readError = file.errorString();
        return result;
    }
    result.ok = true;
    // The bytes are what the test asks for; the frame size and a JSON error,
    // when there is one, only serve the drawing and the failure text.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        result.jsonError = QStringLiteral("%1 at offset %2").arg(error.errorString()).arg(error.offset);
    } else if (!doc.isObject()) {
        result.jsonError = QStringLiteral("the file holds no JSON object");
    } else {
        const QJsonObject root = doc.object();
        result.width = qMax(0, root.value(QLatin1String("w")).toInt());
        result.height = qMax(0, root.value(QLatin1String("h")).toInt());
    }
    return result;
}

void AnimationAsset::startFileTest() {
    const quint64 generation = ++generation_;
    const bool wasPlayable = playable();
    const bool stateMoved = state_ != State::Unknown || frameWidth_ != 0 || frameHeight_ != 0;
    state_ = State::Unknown;
    playbackFailed_ = false;
    frameWidth_ = 0;
    frameHeight_ = 0;
    jsonError_.clear();
    if (stateMoved) emit stateChanged();
    if (wasPlayable) emit playableChanged();

    // A file read that ends before the continuation is attached runs it right
    // here, inside setPath(): the result is still handed over from the event
    // loop, so that it always arrives after the caller has moved on.
    tavlo::async::runInPool(&AnimationAsset::probe, animationFilePath(path_)).then(this, [this, generation](const Probe& result) {
        QMetaObject::invokeMethod(
            this, [this, generation, result] { finishFileTest(generation, result); }, Qt::QueuedConnection);
    });
}

void AnimationAsset::finishFileTest(quint64 generation, const Probe& result) {
    if (generation != generation_) return; // the path changed meanwhile
    state_ = result.ok ? State::Loaded : State::Missing;
    if (!result.ok)
        qWarning().noquote() << QStringLiteral("[Lottie] animation file not loaded (%1): %2").arg(path_, result.readError);
    frameWidth_ = result.width;
    frameHeight_ = result.height;
    jsonError_ = result.jsonError;
    emit stateChanged();
    if (playable()) emit playableChanged();
}

QString AnimationAsset::reportPlaybackFailure() {
    const QString why = jsonError_.isEmpty() ? QStringLiteral("the player could not read the animation") : jsonError_;
    if (!loaded() || playbackFailed_) return why;
    playbackFailed_ = true;
    emit playableChanged();
    return why;
}

void AnimationAsset::startPlayback(QObject* player) {
    if (player == nullptr) return;
    const int start = player->property("startFrame").toInt();
    const int end = player->property("endFrame").toInt();
    // gotoAndPlay has a marker-name overload too: name the int one.
    QMetaObject::invokeMethod(player, "gotoAndPlay", Q_ARG(int, qMin(start + 1, end)));
}

} // namespace tavlo::animated
