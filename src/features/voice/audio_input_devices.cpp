#include "audio_input_devices.h"

#include <alsa/asoundlib.h>

#include <stdexcept>
#include <string>

namespace tavlo::voice {

namespace {
/// One hint field as text (the hint's own copy is freed here).
QString hintText(const void* hint, const char* field) {
    char* value = snd_device_name_get_hint(hint, field);
    if (!value) return {};
    QString text = QString::fromUtf8(value);
    free(value); // NOLINT(cppcoreguidelines-no-malloc): allocated by ALSA
    return text;
}
} // namespace

QList<AudioDeviceInfo> listAudioInputDevices() {
    void** hints = nullptr;
    const int rc = snd_device_name_hint(-1, "pcm", &hints);
    if (rc < 0) throw std::runtime_error(std::string("snd_device_name_hint: ") + snd_strerror(rc));
    QList<AudioDeviceInfo> devices;
    for (void** hint = hints; *hint; ++hint) {
        const QString name = hintText(*hint, "NAME");
        const QString io = hintText(*hint, "IOID"); // none = both directions
        if (name.isEmpty() || (!io.isEmpty() && io != QLatin1String("Input"))) continue;
        QString label = hintText(*hint, "DESC").simplified();
        if (label.isEmpty()) label = name;
        devices.append(AudioDeviceInfo(name, label));
    }
    snd_device_name_free_hint(hints);
    return devices;
}

} // namespace tavlo::voice
