#pragma once

// The recogniser's state: an immutable value, replaced as a whole through
// copyWith. QML reads it through the properties below (fields that can be
// none read as null there).

#include "voice_types.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <optional>

namespace tavlo::voice {

class VoiceState {
    Q_GADGET
    Q_PROPERTY(bool available READ available CONSTANT FINAL)
    Q_PROPERTY(bool listening READ listening CONSTANT FINAL)
    Q_PROPERTY(bool enabled READ enabled CONSTANT FINAL)
    Q_PROPERTY(QString wakeWord READ wakeWord CONSTANT FINAL)
    Q_PROPERTY(bool requireWake READ requireWake CONSTANT FINAL)
    Q_PROPERTY(QVariant lastError READ lastErrorValue CONSTANT FINAL)
    Q_PROPERTY(tavlo::voice::ModelStatus modelStatus READ modelStatus CONSTANT FINAL)
    Q_PROPERTY(double soundLevel READ soundLevel CONSTANT FINAL)
    Q_PROPERTY(bool receivingAudio READ receivingAudio CONSTANT FINAL)
    Q_PROPERTY(QVariant lastRawText READ lastRawTextValue CONSTANT FINAL)
    Q_PROPERTY(QVariant lastMatchedCommand READ lastMatchedCommandValue CONSTANT FINAL)
    Q_PROPERTY(QVariantList inputDevices READ inputDevicesValue CONSTANT FINAL)
    Q_PROPERTY(QVariant selectedDeviceId READ selectedDeviceIdValue CONSTANT FINAL)
public:
    /// The input level of silence and of no input at all.
    static constexpr double silentLevel = -2.0;

    /// What copyWith changes. A field left empty keeps its value. The fields
    /// that can be none take a nested optional: `.lastRawText = std::optional<QString>{}`
    /// sets none. `clearError` drops lastError (it wins over `lastError`).
    struct Changes {
        std::optional<bool> available{};
        std::optional<bool> listening{};
        std::optional<bool> enabled{};
        std::optional<QString> wakeWord{};
        std::optional<bool> requireWake{};
        std::optional<QString> lastError{};
        bool clearError = false;
        std::optional<ModelStatus> modelStatus{};
        std::optional<double> soundLevel{};
        std::optional<bool> receivingAudio{};
        std::optional<std::optional<QString>> lastRawText{};
        std::optional<std::optional<VoiceCommand>> lastMatchedCommand{};
        std::optional<QList<AudioDeviceInfo>> inputDevices{};
        std::optional<std::optional<QString>> selectedDeviceId{};
    };

    VoiceState() = default;
    [[nodiscard]] VoiceState copyWith(const Changes& changes) const;

    /// Keyword spotting initialised and usable.
    bool available() const { return available_; }
    /// The capture runs.
    bool listening() const { return listening_; }
    /// The user turned voice control on.
    bool enabled() const { return enabled_; }
    /// The wake word shown to the user.
    const QString& wakeWord() const { return wakeWord_; }
    /// Commands need the wake word first.
    bool requireWake() const { return requireWake_; }
    const std::optional<QString>& lastError() const { return lastError_; }
    ModelStatus modelStatus() const { return modelStatus_; }
    /// Input level of the last chunk, -2 ... 10.
    double soundLevel() const { return soundLevel_; }
    /// A chunk has arrived since listening last started.
    bool receivingAudio() const { return receivingAudio_; }
    /// What the last result was: a command's name, with " (要ウェイク)" when
    /// it was refused for want of the wake word, or "(wake)".
    const std::optional<QString>& lastRawText() const { return lastRawText_; }
    /// The command of the last accepted result.
    const std::optional<VoiceCommand>& lastMatchedCommand() const { return lastMatchedCommand_; }
    const QList<AudioDeviceInfo>& inputDevices() const { return inputDevices_; }
    /// The chosen microphone; none = the default device.
    const std::optional<QString>& selectedDeviceId() const { return selectedDeviceId_; }

    bool operator==(const VoiceState&) const = default;

private:
    QVariant lastErrorValue() const;
    QVariant lastRawTextValue() const;
    QVariant lastMatchedCommandValue() const;
    QVariantList inputDevicesValue() const;
    QVariant selectedDeviceIdValue() const;

    bool available_ = false;
    bool listening_ = false;
    bool enabled_ = false;
    QString wakeWord_ = QStringLiteral("タブロ");
    bool requireWake_ = true;
    std::optional<QString> lastError_;
    ModelStatus modelStatus_ = ModelStatus::notNeeded;
    double soundLevel_ = silentLevel;
    bool receivingAudio_ = false;
    std::optional<QString> lastRawText_;
    std::optional<VoiceCommand> lastMatchedCommand_;
    QList<AudioDeviceInfo> inputDevices_;
    std::optional<QString> selectedDeviceId_;
};

} // namespace tavlo::voice

Q_DECLARE_METATYPE(tavlo::voice::VoiceState)
