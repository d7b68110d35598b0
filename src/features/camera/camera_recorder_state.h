#pragma once

// CameraStatus and CameraRecorderState: the camera recorder's state, one
// immutable value replaced whole on every change. QML sees the status as
// CameraStatus.uninitialized ... CameraStatus.error and the state's fields
// as properties of the recorder's `state`.

#include "camera_capture.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <variant>

namespace tavlo::camera::camerastatus {
Q_NAMESPACE
QML_NAMED_ELEMENT(CameraStatus)

enum class CameraStatus { uninitialized, initializing, ready, recording, error };
Q_ENUM_NS(CameraStatus)

} // namespace tavlo::camera::camerastatus

namespace tavlo::camera {

using camerastatus::CameraStatus;

/// "CameraStatus." followed by the value's name, as log lines show it.
QString cameraStatusText(CameraStatus status);

/// Marks a field of copyWith as not given (distinct from "given as none").
struct NotGiven {};
inline constexpr NotGiven notGiven{};

class CameraRecorderState {
    Q_GADGET
    Q_PROPERTY(tavlo::camera::camerastatus::CameraStatus status READ status CONSTANT FINAL)
    Q_PROPERTY(QVariant errorMessage READ errorMessageValue CONSTANT FINAL)
    Q_PROPERTY(QVariant lastRecordingPath READ lastRecordingPathValue CONSTANT FINAL)
    /// Maps of name (text) and lensDirection ("front", "back" or "external").
    Q_PROPERTY(QVariantList cameras READ camerasValue CONSTANT FINAL)
    Q_PROPERTY(int selectedCameraIndex READ selectedCameraIndex CONSTANT FINAL)
    Q_PROPERTY(QVariant countdownRemaining READ countdownRemainingValue CONSTANT FINAL)
    Q_PROPERTY(bool countdownRunning READ isCountdownRunning CONSTANT FINAL)

public:
    /// What copyWith changes. A field left empty keeps its value, except
    /// errorMessage, which then becomes none (every change that reports no
    /// failure clears the message). countdownRemaining keeps its value only
    /// while it holds notGiven; a given none clears it.
    struct Changes {
        std::optional<CameraStatus> status;
        std::optional<QString> errorMessage;
        std::optional<QString> lastRecordingPath;
        std::optional<QList<CameraDescription>> cameras;
        std::optional<int> selectedCameraIndex;
        std::variant<NotGiven, std::optional<int>> countdownRemaining = notGiven;
    };

    CameraRecorderState() = default;
    [[nodiscard]] CameraRecorderState copyWith(const Changes& changes) const;

    CameraStatus status() const { return status_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    const std::optional<QString>& lastRecordingPath() const { return lastRecordingPath_; }
    const QList<CameraDescription>& cameras() const { return cameras_; }
    int selectedCameraIndex() const { return selectedCameraIndex_; }
    std::optional<int> countdownRemaining() const { return countdownRemaining_; }
    /// A countdown runs while countdownRemaining is present and at least 1.
    bool isCountdownRunning() const { return countdownRemaining_ && *countdownRemaining_ >= 1; }

    bool operator==(const CameraRecorderState&) const = default;

private:
    QVariant errorMessageValue() const;
    QVariant lastRecordingPathValue() const;
    QVariantList camerasValue() const;
    QVariant countdownRemainingValue() const;

    CameraStatus status_ = CameraStatus::uninitialized;
    std::optional<QString> errorMessage_;
    std::optional<QString> lastRecordingPath_;
    QList<CameraDescription> cameras_;
    int selectedCameraIndex_ = 0;
    std::optional<int> countdownRemaining_;
};

} // namespace tavlo::camera

Q_DECLARE_METATYPE(tavlo::camera::CameraRecorderState)
