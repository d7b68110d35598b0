/*
 * Builds each new state by copying the current one and overlaying the given changes, so the old
 * value stays as it was. The status text is looked up in the enum's meta data. The Value getters
 * wrap optional fields for QML, where a missing value becomes an invalid QVariant and reads as
 * undefined.
 */
#include "camera_recorder_state.h"

#include <QMetaEnum>

namespace tavlo::camera {

QString cameraStatusText(CameraStatus status) {
    const QMetaEnum e = QMetaEnum::fromType<CameraStatus>();
    return QStringLiteral("CameraStatus.") + QLatin1String(e.valueToKey(int(status)));
}

CameraRecorderState CameraRecorderState::copyWith(const Changes& c) const {
    CameraRecorderState next = *this;
    if (c.status) next.status_ = *c.status;
    next.errorMessage_ = c.errorMessage;
    // An empty path keeps the old one, so copyWith can replace the last recording's path but not
    // clear it.
    if (c.lastRecordingPath) next.lastRecordingPath_ = c.lastRecordingPath;
    if (c.cameras) next.cameras_ = *c.cameras;
    if (c.selectedCameraIndex) next.selectedCameraIndex_ = *c.selectedCameraIndex;
    // get_if gives null while the variant holds NotGiven, so a countdown at 3 stays at 3; a given
    // nullopt is assigned and clears it.
    if (const auto* given = std::get_if<std::optional<int>>(&c.countdownRemaining)) next.countdownRemaining_ = *given;
    return next;
}

QVariant CameraRecorderState::errorMessageValue() const {
    return errorMessage_ ? QVariant(*errorMessage_) : QVariant();
}

QVariant CameraRecorderState::lastRecordingPathValue() const {
    return lastRecordingPath_ ? QVariant(*lastRecordingPath_) : QVariant();
}

QVariantList CameraRecorderState::camerasValue() const {
    QVariantList out;
    for (const CameraDescription& c : cameras_) {
        const char* lens = c.lensDirection == LensDirection::front  ? "front"
                           : c.lensDirection == LensDirection::back ? "back"
                                                                    : "external";
        out.append(QVariantMap{{QStringLiteral("name"), c.name}, {QStringLiteral("lensDirection"), QLatin1String(lens)}});
    }
    return out;
}

QVariant CameraRecorderState::countdownRemainingValue() const {
    return countdownRemaining_ ? QVariant(*countdownRemaining_) : QVariant();
}

} // namespace tavlo::camera
