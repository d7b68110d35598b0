// AnimationAsset: one Lottie animation file of the program, tested in the
// background before anything tries to play it.
//
// A relative path such as "assets/animations/congrats.json" names a file packed
// into the program's resources (":/assets/animations/congrats.json"); an
// absolute path or a file: URL names a file on disk. Setting the path starts
// the file test without waiting for it: the bytes are read on a worker thread
// and `state` turns from Unknown to Loaded or Missing on the UI thread (only
// while this object still lives); a file that cannot be read is logged. A file whose bytes load may still be one the
// player cannot show: the player then calls reportPlaybackFailure(), after
// which the file counts as not playable until the path changes.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace tavlo::animated {

// The resource or file path that `path` names (see above); empty for an empty path.
QString animationFilePath(const QString& path);
// The URL a player loads `path` from ("qrc:/assets/...", "file:///...").
QUrl animationFileUrl(const QString& path);

class AnimationAsset : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged FINAL)
    Q_PROPERTY(tavlo::animated::AnimationAsset::State state READ state NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool loaded READ loaded NOTIFY stateChanged FINAL)
    // Loaded and not refused by the player.
    Q_PROPERTY(bool playable READ playable NOTIFY playableChanged FINAL)
    Q_PROPERTY(bool playbackFailed READ playbackFailed NOTIFY playableChanged FINAL)
    // Where the player loads the file from; empty until the file has loaded.
    Q_PROPERTY(QUrl source READ source NOTIFY stateChanged FINAL)
    // The animation's own frame size ("w" and "h" of the file), 0 when unknown.
    Q_PROPERTY(int frameWidth READ frameWidth NOTIFY stateChanged FINAL)
    Q_PROPERTY(int frameHeight READ frameHeight NOTIFY stateChanged FINAL)

public:
    enum class State { Unknown, Loaded, Missing };
    Q_ENUM(State)

    explicit AnimationAsset(QObject* parent = nullptr);

    QString path() const { return path_; }
    void setPath(const QString& path);

    State state() const { return state_; }
    bool loaded() const { return state_ == State::Loaded; }
    bool playable() const { return loaded() && !playbackFailed_; }
    bool playbackFailed() const { return playbackFailed_; }
    QUrl source() const { return loaded() ? animationFileUrl(path_) : QUrl(); }
    int frameWidth() const { return frameWidth_; }
    int frameHeight() const { return frameHeight_; }

    // The player could not show the loaded file. Answers why, as far as the
    // file tells (its JSON error, or that the player refused it).
    Q_INVOKABLE QString reportPlaybackFailure();

    // Starts a Qt Lottie player that has just loaded this file, repeating.
    // Qt Lottie 6.4 started at its first frame may never get past the frames
    // its render thread drew ahead before the start: starting one frame in
    // lets the thread drop what it drew and go on.
    Q_INVOKABLE static void startPlayback(QObject* player);

signals:
    void pathChanged();
    void stateChanged();
    void playableChanged();

private:
    struct Probe {
        bool ok = false;
        int width = 0;
        int height = 0;
        QString jsonError;
        QString readError; // why the bytes could not be read
    };
    static Probe probe(const QString& filePath);
    void startFileTest();
    void finishFileTest(quint64 generation, const Probe& result);

    QString path_;
    State state_ = State::Unknown;
    bool playbackFailed_ = false;
    int frameWidth_ = 0;
    int frameHeight_ = 0;
    QString jsonError_;
    quint64 generation_ = 0;
};

} // namespace tavlo::animated
