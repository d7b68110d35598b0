#include "mpv_engine.h"

#include "mpv_core.h"

#include <QBuffer>
#include <QDebug>
#include <QImage>
#include <QPointer>

#include <clocale>
#include <cmath>

namespace tavlo::player {

namespace {

enum Observed : quint64 {
    TimePos = 1,
    Duration,
    Pause,
    IdleActive,
    EofReached,
    DWidth,
    DHeight,
    Speed,
    Volume,
    AbLoopA,
    AbLoopB,
    ContainerFps
};

// Options every player starts with: nothing of the user's mpv set-up (config
// files, scripts, key bindings, on-screen controller) takes part.
const QList<QPair<QByteArray, QByteArray>>& baseOptions() {
    static const QList<QPair<QByteArray, QByteArray>> options = {
        {"config", "no"},
        {"load-scripts", "no"},
        {"ytdl", "no"},
        {"osc", "no"},
        {"load-stats-overlay", "no"},
        {"load-osd-console", "no"},
        {"load-auto-profiles", "no"},
        {"input-default-bindings", "no"},
        {"input-vo-keyboard", "no"},
        {"terminal", "no"},
        {"idle", "yes"},
        // Stay on the last frame at the end so that the end is observable
        // (eof-reached) and the controller decides what follows.
        {"keep-open", "yes"},
        // Seeks land on the exact position, not the previous key frame.
        {"hr-seek", "yes"},
        // The time-stretch filter keeps the pitch. Its default lower limit
        // (0.25) mutes slower speeds; practice goes down to 0.2.
        {"af", "scaletempo2=min-speed=0.1:max-speed=8"},
        {"audio-client-name", "Tavlo"},
    };
    return options;
}

qint64 toMs(double seconds) {
    return std::isfinite(seconds) ? std::llround(seconds * 1000.0) : 0;
}

QByteArray secondsText(qint64 ms) {
    return QByteArray::number(double(ms) / 1000.0, 'f', 3);
}

} // namespace

MpvEngine::MpvEngine(QObject* parent) : MpvEngine(Options{}, parent) {}

MpvEngine::MpvEngine(const Options& options, QObject* parent) : PlaybackEngine(parent), options_(options) {
    QString error;
    const MpvApi* api = MpvLibrary::load(&error);
    if (!api) {
        reportError(error);
        return;
    }
    // mpv refuses to start under a numeric locale other than "C"; the
    // application object sets the locale from the environment.
    std::setlocale(LC_NUMERIC, "C");

    mpv_handle* handle = api->mpv_create();
    if (!handle) {
        const QString message = QStringLiteral("the mpv player could not be created");
        qWarning().noquote() << "[Mpv]" << message;
        reportError(message);
        return;
    }
    QList<QPair<QByteArray, QByteArray>> all = baseOptions();
    all.append(qMakePair(QByteArray("vo"), QByteArray(options_.videoOutput ? "libmpv" : "null")));
    if (!options_.audioOutput) all.append(qMakePair(QByteArray("ao"), QByteArray("null")));
    all.append(options_.extraOptions);
    for (const auto& [name, value] : all) {
        const int rc = api->mpv_set_option_string(handle, name.constData(), value.constData());
        if (rc < 0) qWarning().noquote() << "[Mpv] option" << name + '=' + value << "not taken:" << api->errorText(rc);
    }
    const int rc = api->mpv_initialize(handle);
    if (rc < 0) {
        const QString message = QStringLiteral("the mpv player could not be started: %1").arg(api->errorText(rc));
        qWarning().noquote() << "[Mpv]" << message;
        api->mpv_terminate_destroy(handle);
        reportError(message);
        return;
    }

    core_ = std::make_shared<MpvCore>(api, handle, options_.videoOutput);
    core_->setEngine(this);
    api->mpv_request_log_messages(handle, "warn");
    api->mpv_observe_property(handle, TimePos, "time-pos", MPV_FORMAT_DOUBLE);
    api->mpv_observe_property(handle, Duration, "duration", MPV_FORMAT_DOUBLE);
    api->mpv_observe_property(handle, Pause, "pause", MPV_FORMAT_FLAG);
    api->mpv_observe_property(handle, IdleActive, "idle-active", MPV_FORMAT_FLAG);
    api->mpv_observe_property(handle, EofReached, "eof-reached", MPV_FORMAT_FLAG);
    api->mpv_observe_property(handle, DWidth, "dwidth", MPV_FORMAT_INT64);
    api->mpv_observe_property(handle, DHeight, "dheight", MPV_FORMAT_INT64);
    api->mpv_observe_property(handle, Speed, "speed", MPV_FORMAT_DOUBLE);
    api->mpv_observe_property(handle, Volume, "volume", MPV_FORMAT_DOUBLE);
    api->mpv_observe_property(handle, AbLoopA, "ab-loop-a", MPV_FORMAT_DOUBLE);
    api->mpv_observe_property(handle, AbLoopB, "ab-loop-b", MPV_FORMAT_DOUBLE);
    api->mpv_observe_property(handle, ContainerFps, "container-fps", MPV_FORMAT_DOUBLE);
    api->mpv_set_wakeup_callback(handle, &MpvCore::wakeupCallback, core_.get());
    // Events queued before the callback was set would otherwise wait for the
    // next wakeup.
    MpvCore::wakeupCallback(core_.get());
}

MpvEngine::~MpvEngine() {
    for (auto& shot : screenshots_) {
        shot.promise->addResult(QByteArray());
        shot.promise->finish();
    }
    screenshots_.clear();
    if (!core_) return;
    core_->setEngine(nullptr);
    const char* args[] = {"stop", nullptr};
    core_->api().mpv_command_async(core_->handle(), 0, args);
    // The handle goes with the last owner: here, or in the video item's
    // renderer once it has freed its render context.
    core_.reset();
}

bool MpvEngine::loadLibrary(QString* error) {
    return MpvLibrary::load(error) != nullptr;
}

// --- commands ------------------------------------------------------------

void MpvEngine::open(const QString& pathOrUrl, qint64 startMs, bool play) {
    if (!core_) return;
    startMs = std::max<qint64>(0, startMs);
    deferredSeek_.reset();
    seeksInFlight_ = 0;
    reportSource(pathOrUrl);
    reportCompleted(false);
    reportSeeking(false);
    reportPosition(startMs);
    reportDuration(0);
    setPaused(!play);
    const PendingOpen request{pathOrUrl, startMs};
    if (options_.videoOutput && !renderContext_) {
        if (load_ == Load::Loading || load_ == Load::Loaded) {
            command(Request::Command, {"stop"}, QStringLiteral("stop"));
        }
        qInfo().noquote() << "[Mpv] waiting for the video surface before opening" << pathOrUrl;
        waiting_ = request;
        load_ = Load::WaitingForVideo;
        updatePlaying();
        return;
    }
    waiting_.reset();
    sendLoad(request);
}

void MpvEngine::sendLoad(const PendingOpen& open) {
    const QByteArray url = open.source.toUtf8();
    const QByteArray options = open.startMs > 0 ? "start=" + secondsText(open.startMs) : QByteArray();

    // loadfile with named arguments: the positional order differs between
    // mpv versions.
    QList<QByteArray> keys = {"name", "url", "flags"};
    QList<QByteArray> values = {"loadfile", url, "replace"};
    if (!options.isEmpty()) {
        keys << "options";
        values << options;
    }
    QList<char*> keyPointers;
    QList<mpv_node> nodes;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        keyPointers << keys[i].data();
        mpv_node node{};
        node.format = MPV_FORMAT_STRING;
        node.u.string = values[i].data();
        nodes << node;
    }
    mpv_node_list list{};
    list.num = int(keys.size());
    list.keys = keyPointers.data();
    list.values = nodes.data();
    mpv_node root{};
    root.format = MPV_FORMAT_NODE_MAP;
    root.u.list = &list;

    ++loadGeneration_;
    awaitingLoadReply_ = true;
    seeksNotBegun_ = open.startMs > 0 ? 1 : 0; // a start position is reached by a seek of mpv's own
    wrapping_ = false;
    expectedEntry_ = -1;
    const quint64 id = track(Request::Load, open.source);
    const int rc = core_->api().mpv_command_node_async(core_->handle(), id, &root);
    load_ = Load::Loading;
    updatePlaying();
    if (rc < 0) {
        requests_.remove(id);
        load_ = Load::Idle;
        awaitingLoadReply_ = false;
        const QString message = QStringLiteral("cannot open %1: %2").arg(open.source, core_->api().errorText(rc));
        qWarning().noquote() << "[Mpv]" << message;
        reportError(message);
    }
}

void MpvEngine::play() {
    if (!core_) return;
    setPaused(false);
}

void MpvEngine::pause() {
    if (!core_) return;
    setPaused(true);
}

void MpvEngine::setPaused(bool paused) {
    // Reported at once: a play right after a pause (or the other way round)
    // must see the first one, not wait for mpv to report it.
    paused_ = paused;
    int flag = paused ? 1 : 0;
    const quint64 id = track(Request::Pause, QStringLiteral("pause=%1").arg(flag));
    if (core_->api().mpv_set_property_async(core_->handle(), id, "pause", MPV_FORMAT_FLAG, &flag) < 0) {
        requests_.remove(id);
    } else {
        ++pauseSetsInFlight_;
    }
    updatePlaying();
}

void MpvEngine::seek(qint64 ms) {
    if (!core_) return;
    ms = std::max<qint64>(0, ms);
    switch (load_) {
    case Load::Idle:
        return;
    case Load::WaitingForVideo:
        waiting_->startMs = ms;
        reportPosition(ms);
        return;
    case Load::Loading:
        deferredSeek_ = ms;
        reportPosition(ms);
        return;
    case Load::Loaded:
        sendSeek(ms);
        return;
    }
}

void MpvEngine::sendSeek(qint64 ms) {
    ++seekSerial_;
    ++seeksInFlight_;
    ++seeksNotBegun_;
    reportSeeking(true);
    reportPosition(ms);
    command(Request::Seek, {"seek", secondsText(ms), "absolute+exact"}, QStringLiteral("seek to %1 ms").arg(ms));
}

void MpvEngine::setSpeed(double speed) {
    if (!core_ || !std::isfinite(speed) || speed <= 0) return;
    setDouble("speed", speed);
}

void MpvEngine::setVolume(double volume) {
    if (!core_ || !std::isfinite(volume)) return;
    setDouble("volume", std::clamp(volume, 0.0, 100.0));
}

void MpvEngine::stop() {
    if (!core_) return;
    waiting_.reset();
    deferredSeek_.reset();
    if (load_ == Load::Loading || load_ == Load::Loaded) command(Request::Command, {"stop"}, QStringLiteral("stop"));
    load_ = Load::Idle;
    seeksInFlight_ = 0;
    reportSeeking(false);
    updatePlaying();
}

void MpvEngine::setNamedProperty(const QString& name, const QString& value) {
    if (!core_) return;
    const QByteArray key = name.toUtf8();
    QByteArray text = value.toUtf8();
    char* data = text.data();
    const quint64 id = track(Request::Property, name + QLatin1Char('=') + value);
    const int rc = core_->api().mpv_set_property_async(core_->handle(), id, key.constData(), MPV_FORMAT_STRING, &data);
    if (rc < 0) {
        requests_.remove(id);
        qWarning().noquote() << "[Mpv] property" << name << "not set:" << core_->api().errorText(rc);
    }
}

void MpvEngine::setAbLoop(std::optional<qint64> aMs, std::optional<qint64> bMs) {
    if (!core_) return;
    const bool set = aMs && bMs;
    if (!set && !loopSet_) return;
    loopSet_ = set;
    // B first when the range moves: an A set behind the old B cannot make
    // a wrap to a point past the new B, and the reverse.
    setText("ab-loop-b", set ? secondsText(std::max<qint64>(0, *bMs)) : QByteArray("no"));
    setText("ab-loop-a", set ? secondsText(std::max<qint64>(0, *aMs)) : QByteArray("no"));
}

QFuture<QByteArray> MpvEngine::screenshotJpeg(QSize maxSize) {
    auto promise = std::make_shared<QPromise<QByteArray>>();
    promise->start();
    QFuture<QByteArray> future = promise->future();
    if (!core_ || load_ != Load::Loaded) {
        promise->addResult(QByteArray());
        promise->finish();
        return future;
    }
    QByteArray name("screenshot-raw");
    QByteArray flags("video");
    mpv_node args[2]{};
    args[0].format = MPV_FORMAT_STRING;
    args[0].u.string = name.data();
    args[1].format = MPV_FORMAT_STRING;
    args[1].u.string = flags.data();
    mpv_node_list list{};
    list.num = 2;
    list.values = args;
    mpv_node root{};
    root.format = MPV_FORMAT_NODE_ARRAY;
    root.u.list = &list;
    const quint64 id = track(Request::Screenshot, QStringLiteral("screenshot"));
    if (core_->api().mpv_command_node_async(core_->handle(), id, &root) < 0) {
        requests_.remove(id);
        promise->addResult(QByteArray());
        promise->finish();
        return future;
    }
    screenshots_.insert(id, PendingShot{promise, maxSize});
    return future;
}

namespace {

// screenshot-raw's answer (w, h, stride, format "bgr0" or "bgra", data) as
// JPEG bytes; empty when it is not such an answer.
QByteArray jpegFromRawShot(const mpv_node& result, QSize maxSize) {
    if (result.format != MPV_FORMAT_NODE_MAP || !result.u.list) return {};
    qint64 w = 0, h = 0, stride = 0;
    QByteArray format;
    const mpv_byte_array* data = nullptr;
    for (int i = 0; i < result.u.list->num; ++i) {
        const char* key = result.u.list->keys[i];
        const mpv_node& v = result.u.list->values[i];
        if (v.format == MPV_FORMAT_INT64) {
            if (qstrcmp(key, "w") == 0) w = v.u.int64;
            if (qstrcmp(key, "h") == 0) h = v.u.int64;
            if (qstrcmp(key, "stride") == 0) stride = v.u.int64;
        } else if (v.format == MPV_FORMAT_STRING && qstrcmp(key, "format") == 0) {
            format = v.u.string;
        } else if (v.format == MPV_FORMAT_BYTE_ARRAY && qstrcmp(key, "data") == 0) {
            data = v.u.ba;
        }
    }
    if (w <= 0 || h <= 0 || stride < w * 4 || !data || qint64(data->size) < stride * h) return {};
    if (format != "bgr0" && format != "bgra") return {};
    // Little-endian B, G, R, X bytes are Qt's 0xXXRRGGBB words.
    QImage image = QImage(static_cast<const uchar*>(data->data), int(w), int(h), int(stride), QImage::Format_RGB32).copy();
    if (maxSize.isValid() && (image.width() > maxSize.width() || image.height() > maxSize.height()))
        image = image.scaled(maxSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPG", 85)) return {};
    return bytes;
}

} // namespace

void MpvEngine::setText(const char* name, const QByteArray& value) {
    QByteArray text = value;
    char* data = text.data();
    const quint64 id = track(Request::Property, QString::fromLatin1(name) + QLatin1Char('=') + QString::fromUtf8(value));
    core_->api().mpv_set_property_async(core_->handle(), id, name, MPV_FORMAT_STRING, &data);
}

void MpvEngine::setDouble(const char* name, double value) {
    const quint64 id = track(Request::Property, QString::fromLatin1(name) + QLatin1Char('=') + QString::number(value));
    core_->api().mpv_set_property_async(core_->handle(), id, name, MPV_FORMAT_DOUBLE, &value);
}

void MpvEngine::command(Request kind, const QList<QByteArray>& args, const QString& what) {
    QList<const char*> argv;
    for (const QByteArray& a : args)
        argv << a.constData();
    argv << nullptr;
    const quint64 id = track(kind, what);
    const int rc = core_->api().mpv_command_async(core_->handle(), id, argv.data());
    if (rc < 0) {
        requests_.remove(id);
        if (kind == Request::Seek) seeksNotBegun_ = std::max(0, seeksNotBegun_ - 1);
        if (kind == Request::Seek && --seeksInFlight_ <= 0) {
            seeksInFlight_ = 0;
            reportSeeking(false);
        }
        qWarning().noquote() << "[Mpv]" << what << "failed:" << core_->api().errorText(rc);
    }
}

quint64 MpvEngine::track(Request kind, const QString& what) {
    const quint64 id = nextRequest_++;
    requests_.insert(id, RequestInfo{kind, what, loadGeneration_, seekSerial_});
    return id;
}

// --- reports ---------------------------------------------------------------

void MpvEngine::setRenderContextAttached(bool attached) {
    if (renderContext_ == attached) return;
    renderContext_ = attached;
    qInfo().noquote() << "[Mpv] video surface" << (attached ? "ready" : "gone");
    if (attached && load_ == Load::WaitingForVideo && waiting_) {
        const PendingOpen request = *waiting_;
        waiting_.reset();
        sendLoad(request);
    }
}

void MpvEngine::drainEvents() {
    if (!core_) return;
    // A handler may destroy the engine (a signal's receiver deleting it);
    // keep the handle alive and stop once this engine is gone.
    const std::shared_ptr<MpvCore> core = core_;
    QPointer<MpvEngine> self(this);
    while (self) {
        const mpv_event* event = core->api().mpv_wait_event(core->handle(), 0);
        if (!event || event->event_id == MPV_EVENT_NONE) break;
        handleEvent(*event);
    }
}

void MpvEngine::handleEvent(const mpv_event& event) {
    const MpvApi& api = core_->api();
    switch (event.event_id) {
    case MPV_EVENT_PROPERTY_CHANGE:
        handlePropertyChange(event);
        break;
    case MPV_EVENT_START_FILE: {
        const auto* start = static_cast<const mpv_event_start_file*>(event.data);
        startedEntry_ = start ? start->playlist_entry_id : -1;
        break;
    }
    case MPV_EVENT_FILE_LOADED: {
        if (load_ != Load::Loading || !isCurrentEntry(startedEntry_)) break;
        load_ = Load::Loaded;
        // The pause state wanted for this file, once more: the previous file,
        // held at its end (keep-open), pauses itself again after an unpause
        // that came before the switch, and mpv reports nothing when it ends
        // up where it was.
        setPaused(paused_);
        QPointer<MpvEngine> self(this);
        emit fileLoaded();
        if (self && deferredSeek_) {
            const qint64 ms = *deferredSeek_;
            deferredSeek_.reset();
            if (load_ == Load::Loaded) sendSeek(ms);
        }
        break;
    }
    case MPV_EVENT_SEEK: {
        if (seeksNotBegun_ > 0) {
            // Ours. mpv begins the seeks queued so far as one, yet it may
            // begin an earlier one before a later seek command has reached
            // it: only once every seek command has been answered is this the
            // last one, and reports after it describe its target.
            if (seeksInFlight_ == 0) seeksNotBegun_ = 0;
            wrapping_ = false;
        } else if (loopSet_ && load_ == Load::Loaded) {
            wrapping_ = true;
            emit loopWrapBegan();
        }
        break;
    }
    case MPV_EVENT_PLAYBACK_RESTART: {
        // A restart before mpv began a seek of ours is an earlier one's (the
        // file's start, with a seek asked while it opened): ours follows.
        if (load_ != Load::Loaded || seeksNotBegun_ > 0) break;
        if (wrapping_) {
            // Told once playback runs at A: a pause during the wrap's own
            // seek would hold that seek (and any other) until the unpause.
            wrapping_ = false;
            QPointer<MpvEngine> self(this);
            emit abLoopWrapped();
            if (!self || load_ != Load::Loaded) break;
        }
        // time-pos already moved to the seek target before the frame was
        // decoded; ask where playback really restarted.
        const quint64 id = track(Request::RestartPosition, QStringLiteral("time-pos"));
        if (api.mpv_get_property_async(core_->handle(), id, "time-pos", MPV_FORMAT_DOUBLE) < 0) {
            requests_.remove(id);
            finishRestart(position());
        }
        break;
    }
    case MPV_EVENT_GET_PROPERTY_REPLY: {
        const RequestInfo request = requests_.take(event.reply_userdata);
        if (request.kind == Request::EofCheck) {
            const auto* p = static_cast<const mpv_event_property*>(event.data);
            const bool atEnd = event.error >= 0 && p && p->format == MPV_FORMAT_FLAG && p->data && *static_cast<int*>(p->data);
            if (atEnd && request.generation == loadGeneration_ && load_ == Load::Loaded && paused_) reportCompleted(true);
            break;
        }
        if (request.kind != Request::RestartPosition || request.generation != loadGeneration_ ||
            request.seekSerial != seekSerial_ || load_ != Load::Loaded)
            break; // a newer file or seek has its own restart coming
        const auto* p = static_cast<const mpv_event_property*>(event.data);
        const bool has = event.error >= 0 && p && p->format == MPV_FORMAT_DOUBLE && p->data;
        finishRestart(has ? toMs(*static_cast<double*>(p->data)) : position());
        break;
    }
    case MPV_EVENT_END_FILE: {
        const auto* end = static_cast<const mpv_event_end_file*>(event.data);
        const bool current = end && isCurrentEntry(end->playlist_entry_id);
        if (current && end->reason == MPV_END_FILE_REASON_ERROR && (load_ == Load::Loading || load_ == Load::Loaded)) {
            load_ = Load::Idle;
            deferredSeek_.reset();
            seeksInFlight_ = 0;
            reportSeeking(false);
            updatePlaying();
            const QString message = QStringLiteral("cannot play %1: %2").arg(source(), api.errorText(end->error));
            qWarning().noquote() << "[Mpv]" << message;
            reportError(message);
        }
        break;
    }
    case MPV_EVENT_COMMAND_REPLY:
    case MPV_EVENT_SET_PROPERTY_REPLY: {
        if (const auto shot = screenshots_.constFind(event.reply_userdata); shot != screenshots_.cend()) {
            const PendingShot pending = *shot;
            screenshots_.erase(shot);
            requests_.remove(event.reply_userdata);
            QByteArray bytes;
            if (event.error >= 0 && event.data)
                bytes = jpegFromRawShot(static_cast<const mpv_event_command*>(event.data)->result, pending.maxSize);
            else if (event.error < 0)
                qWarning().noquote() << "[Mpv] screenshot failed:" << api.errorText(event.error);
            pending.promise->addResult(bytes);
            pending.promise->finish();
            break;
        }
        const RequestInfo request = requests_.take(event.reply_userdata);
        const bool currentLoad = request.kind == Request::Load && request.generation == loadGeneration_;
        if (request.kind == Request::Pause && pauseSetsInFlight_ > 0) --pauseSetsInFlight_;
        if ((request.kind == Request::Pause && request.what.endsWith(QLatin1String("=1"))) ||
            (request.kind == Request::Property && request.what == QLatin1String("mute=yes")))
            emit silenced();
        if (request.kind == Request::Seek && event.error < 0 && request.generation == loadGeneration_)
            seeksNotBegun_ = std::max(0, seeksNotBegun_ - 1); // a refused seek never begins
        if (request.kind == Request::Seek && seeksInFlight_ > 0 && --seeksInFlight_ == 0 && event.error < 0) reportSeeking(false);
        if (currentLoad) awaitingLoadReply_ = false;
        if (event.error >= 0) {
            if (currentLoad && event.event_id == MPV_EVENT_COMMAND_REPLY && event.data) {
                // loadfile answers with the playlist entry of the new file.
                const mpv_node& result = static_cast<const mpv_event_command*>(event.data)->result;
                if (result.format == MPV_FORMAT_NODE_MAP) {
                    for (int i = 0; i < result.u.list->num; ++i) {
                        if (qstrcmp(result.u.list->keys[i], "playlist_entry_id") == 0 &&
                            result.u.list->values[i].format == MPV_FORMAT_INT64)
                            expectedEntry_ = result.u.list->values[i].u.int64;
                    }
                }
            }
            break;
        }
        qWarning().noquote() << "[Mpv]" << request.what << "failed:" << api.errorText(event.error);
        if (currentLoad && load_ == Load::Loading) {
            load_ = Load::Idle;
            updatePlaying();
            reportError(QStringLiteral("cannot open %1: %2").arg(request.what, api.errorText(event.error)));
        }
        break;
    }
    case MPV_EVENT_LOG_MESSAGE: {
        const auto* msg = static_cast<const mpv_event_log_message*>(event.data);
        const QString text = QString::fromUtf8(msg->text).trimmed();
        if (msg->log_level <= MPV_LOG_LEVEL_ERROR)
            qWarning().noquote() << "[Mpv]" << msg->prefix << text;
        else
            qInfo().noquote() << "[Mpv]" << msg->prefix << text;
        break;
    }
    default:
        break;
    }
}

void MpvEngine::handlePropertyChange(const mpv_event& event) {
    const auto* p = static_cast<const mpv_event_property*>(event.data);
    const bool has = p->format != MPV_FORMAT_NONE && p->data;
    auto asDouble = [&] { return has && p->format == MPV_FORMAT_DOUBLE ? *static_cast<double*>(p->data) : 0.0; };
    auto asFlag = [&] { return has && p->format == MPV_FORMAT_FLAG && *static_cast<int*>(p->data) != 0; };
    auto asInt = [&] { return has && p->format == MPV_FORMAT_INT64 ? *static_cast<int64_t*>(p->data) : int64_t(0); };
    // Until the file being opened has loaded, position and end reports
    // still describe the previous one.
    const bool current = load_ == Load::Loaded;

    switch (event.reply_userdata) {
    case TimePos:
        // Until mpv has begun a seek of ours, its reports describe where it
        // was before: the position stays on the target.
        if (has && current && seeksNotBegun_ == 0) reportPosition(toMs(asDouble()));
        break;
    case Duration:
        reportDuration(has ? toMs(asDouble()) : 0);
        break;
    case Pause:
        // While a change of ours is on its way this may be the state before it.
        if (pauseSetsInFlight_ > 0) break;
        // A pause of mpv's own while the next file loads is the file being
        // replaced held at its end (keep-open): the next file plays as
        // asked once it has loaded.
        if (load_ == Load::Loading && asFlag() && !paused_) break;
        {
            const bool pausedByMpv = asFlag() && !paused_;
            paused_ = asFlag();
            updatePlaying();
            // mpv pauses by itself at the end (keep-open). Its eof-reached
            // report does not always follow when the end was met right
            // after a seek and a play: ask whether this pause is the end.
            if (pausedByMpv && current && !isCompleted()) {
                const quint64 id = track(Request::EofCheck, QStringLiteral("eof-reached"));
                if (core_->api().mpv_get_property_async(core_->handle(), id, "eof-reached", MPV_FORMAT_FLAG) < 0)
                    requests_.remove(id);
            }
        }
        break;
    case IdleActive:
        idle_ = asFlag();
        updatePlaying();
        break;
    case EofReached:
        if (current || !asFlag()) reportCompleted(asFlag());
        break;
    case DWidth:
        displayWidth_ = int(asInt());
        reportVideoSize(displayWidth_, displayHeight_);
        break;
    case DHeight:
        displayHeight_ = int(asInt());
        reportVideoSize(displayWidth_, displayHeight_);
        break;
    case Speed:
        if (has) reportSpeed(asDouble());
        break;
    case Volume:
        if (has) reportVolume(asDouble());
        break;
    case ContainerFps:
        frameRate_ = has ? asDouble() : 0.0;
        break;
    case AbLoopA:
    case AbLoopB: {
        const std::optional<qint64> value =
            has && p->format == MPV_FORMAT_DOUBLE ? std::optional<qint64>(toMs(asDouble())) : std::nullopt;
        if (event.reply_userdata == AbLoopA)
            reportAbLoop(value, abLoopB());
        else
            reportAbLoop(abLoopA(), value);
        break;
    }
    default:
        break;
    }
}

void MpvEngine::finishRestart(qint64 ms) {
    reportPosition(ms);
    if (seeksInFlight_ == 0) reportSeeking(false);
    emit playbackRestarted(ms);
}

bool MpvEngine::isCurrentEntry(qint64 entry) const {
    if (awaitingLoadReply_) return false;
    return expectedEntry_ < 0 || entry == expectedEntry_;
}

void MpvEngine::updatePlaying() {
    const bool active = load_ == Load::Loading || load_ == Load::Loaded;
    reportPlaying(active && !paused_ && !idle_);
}

} // namespace tavlo::player
