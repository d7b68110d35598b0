/*
 * Offers a fixed palette, picks a readable foreground for its colours, and runs the create
 * question from ask() to its one answer. submit() and cancel() both end in finish(), which settles
 * the pending answer and announces the closing. The selection is an index into the palette, turned
 * into a colour only on submit.
 */
#include "playlist_create_dialog_controller.h"

#include "rename_dialog_controller.h"

#include <cmath>

namespace tavlo::library {

const QList<qint64>& playlistPalette() {
    static const QList<qint64> palette{0xFFFF6B6B, 0xFFFFB347, 0xFFFFD93D, 0xFF6FCFAA,
                                       0xFF6BBFF0, 0xFFB084EE, 0xFFFF9FC3, 0xFF8FD9A8};
    return palette;
}

double relativeLuminance(qint64 argb) {
    auto linear = [](int channel) {
        const double c = channel / 255.0;
        // Undoes the sRGB curve: channels up to 10 (10 / 255 is about 0.0392) take the straight
        // part, 11 and above the power.
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const auto rgb = QRgb(quint32(argb & 0xFFFFFFFF));
    return 0.2126 * linear(qRed(rgb)) + 0.7152 * linear(qGreen(rgb)) + 0.0722 * linear(qBlue(rgb));
}

QColor tileForegroundFor(qint64 argb) {
    // For example 0xFFFFD93D has a luminance of about 0.71 and gets black, 0xFFFF6B6B about 0.33
    // and gets white.
    if (relativeLuminance(argb) > 0.5) return QColor::fromRgbF(0, 0, 0, 0.87f);
    return QColor(Qt::white);
}

PlaylistCreateDialogController::PlaylistCreateDialogController(QObject* parent) : QObject(parent) {}

PlaylistCreateDialogController::~PlaylistCreateDialogController() = default;

QVariantList PlaylistCreateDialogController::palette() const {
    QVariantList colors;
    for (qint64 argb : playlistPalette())
        colors << QColor::fromRgba(QRgb(quint32(argb)));
    return colors;
}

QFuture<std::optional<PlaylistCreateResult>> PlaylistCreateDialogController::ask() {
    // Read before start(), after which a question is pending in either case; openChanged is for a
    // real change only.
    const bool wasOpen = isOpen();
    auto future = answer_.start();
    if (selectedIndex_ != 0) {
        selectedIndex_ = 0;
        emit selectedIndexChanged();
    }
    if (!wasOpen) emit openChanged();
    return future;
}

void PlaylistCreateDialogController::selectColor(int index) {
    // The range check keeps selectedColor() from indexing outside the palette.
    if (index < 0 || index >= playlistPalette().size() || index == selectedIndex_) return;
    selectedIndex_ = index;
    emit selectedIndexChanged();
}

bool PlaylistCreateDialogController::submit(const QString& name) {
    const auto trimmed = RenameDialogController::acceptedName(name);
    if (!trimmed || !isOpen()) return false;
    finish(PlaylistCreateResult{*trimmed, selectedColor()});
    return true;
}

void PlaylistCreateDialogController::cancel() {
    finish(std::nullopt);
}

void PlaylistCreateDialogController::finish(std::optional<PlaylistCreateResult> value) {
    if (answer_.finish(std::move(value))) emit openChanged();
}

} // namespace tavlo::library
