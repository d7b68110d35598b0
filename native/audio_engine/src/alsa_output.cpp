#include "alsa_output.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace audio_engine {
namespace {

std::string alsaError(const char* what, int code) {
    return std::string(what) + ": " + snd_strerror(code);
}

} // namespace

AlsaOutput::~AlsaOutput() {
    close();
}

bool AlsaOutput::open(std::string& error) {
    close();
    // Non-blocking, so that neither opening a busy device nor a stalled
    // server holds up the caller or the engine's thread.
    int rc = snd_pcm_open(&pcm_, kDeviceName, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (rc < 0) {
        pcm_ = nullptr;
        error = alsaError("cannot open the sound output \"default\"", rc);
        return false;
    }
    rc = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, kChannels, kPreferredRate,
                            1 /* allow resampling */, kLatencyMicroseconds);
    if (rc < 0) {
        error = alsaError("the sound output refused 16-bit stereo", rc);
        close();
        return false;
    }

    snd_pcm_hw_params_t* hw = nullptr;
    unsigned rate = 0;
    snd_pcm_uframes_t buffer = 0;
    snd_pcm_uframes_t period = 0;
    rc = snd_pcm_hw_params_malloc(&hw);
    if (rc >= 0) rc = snd_pcm_hw_params_current(pcm_, hw);
    if (rc >= 0) rc = snd_pcm_hw_params_get_rate(hw, &rate, nullptr);
    if (hw) snd_pcm_hw_params_free(hw);
    if (rc >= 0) rc = snd_pcm_get_params(pcm_, &buffer, &period);
    if (rc < 0 || rate == 0 || period == 0) {
        error = alsaError("cannot read the sound output's settings", rc < 0 ? rc : -EINVAL);
        close();
        return false;
    }
    rate_ = rate;
    period_ = period;
    bufferFrames_ = buffer;
    interleaved_.assign(period_ * kChannels, 0);
    paceStart_ = std::chrono::steady_clock::now();
    pacedFrames_ = 0;
    return true;
}

std::int16_t AlsaOutput::toPcm16(float sample) {
    const float clipped = std::clamp(sample, -1.0f, 1.0f);
    return static_cast<std::int16_t>(std::lrint(clipped * 32767.0f));
}

bool AlsaOutput::write(const float* samples, std::size_t frames, const std::atomic<bool>& stop, std::string& error) {
    while (frames > 0) {
        const std::size_t chunk = std::min(frames, period_);
        for (std::size_t i = 0; i < chunk; ++i) {
            const std::int16_t v = toPcm16(samples[i]);
            for (unsigned c = 0; c < kChannels; ++c)
                interleaved_[i * kChannels + c] = v;
        }
        std::size_t done = 0;
        while (done < chunk) {
            if (stop.load(std::memory_order_relaxed)) return false;
            const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, interleaved_.data() + done * kChannels, chunk - done);
            if (n == -EAGAIN) {
                // The device is full: it is the clock. Wait for room, a
                // little at a time so that a stop is seen promptly.
                snd_pcm_wait(pcm_, 50);
                paceStart_ = std::chrono::steady_clock::now();
                pacedFrames_ = 0;
                continue;
            }
            if (n < 0) {
                // An underrun (-EPIPE) or a suspended device (-ESTRPIPE) is
                // recovered from; anything else ends the output.
                const int rc = snd_pcm_recover(pcm_, static_cast<int>(n), 1);
                if (rc < 0) {
                    error = alsaError("the sound output failed", rc);
                    return false;
                }
                continue;
            }
            done += static_cast<std::size_t>(n);
        }
        holdToRealTime(chunk);
        samples += chunk;
        frames -= chunk;
    }
    return true;
}

void AlsaOutput::holdToRealTime(std::size_t frames) {
    pacedFrames_ += static_cast<std::int64_t>(frames);
    // A device that paces itself always makes us wait within one buffer, so
    // this limit (one buffer ahead of real time) never holds it back.
    const auto ahead =
        std::chrono::duration<double>(static_cast<double>(pacedFrames_ - static_cast<std::int64_t>(bufferFrames_)) / rate_);
    const auto due = paceStart_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(ahead);
    if (due > std::chrono::steady_clock::now()) std::this_thread::sleep_until(due);
}

void AlsaOutput::suspend() {
    if (pcm_) snd_pcm_drop(pcm_);
}

void AlsaOutput::resume() {
    if (!pcm_) return;
    snd_pcm_prepare(pcm_);
    paceStart_ = std::chrono::steady_clock::now();
    pacedFrames_ = 0;
}

void AlsaOutput::close() {
    if (!pcm_) return;
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
}

} // namespace audio_engine
