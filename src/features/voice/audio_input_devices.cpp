/*
 * Turns Qt's audio inputs into id and label pairs in Qt's order, skipping a device without an id
 * and showing the id where the description is blank.
 */
#include "audio_input_devices.h"

#include <QAudioDevice>
#include <QMediaDevices>

namespace tavlo::voice {

QList<AudioDeviceInfo> listAudioInputDevices() {
    QList<AudioDeviceInfo> devices;
    for (const QAudioDevice& device : QMediaDevices::audioInputs()) {
        const QString id = QString::fromUtf8(device.id());
        if (id.isEmpty()) continue;
        const QString label = device.description().simplified();
        devices.append(AudioDeviceInfo(id, label.isEmpty() ? id : label));
    }
    return devices;
}

} // namespace tavlo::voice
