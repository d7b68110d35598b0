#pragma once

// PlaylistCreateDialogController: the question behind PlaylistCreateDialog.
// ask() opens the dialog afresh (empty name, the first palette colour) and
// answers the result, or none for "やめる" or a dismissal. "保存" (submit)
// trims the name and closes only when something is left.

#include "pending_answer.h"

#include <QColor>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavlo::library {

/// What the create dialog gives back.
struct PlaylistCreateResult {
    QString name;     // trimmed, never empty
    qint64 color = 0; // 32-bit ARGB
    bool operator==(const PlaylistCreateResult&) const = default;
};

/// The playlist colours, in the order the dialog offers them.
const QList<qint64>& playlistPalette();

/// Black at 87 % opacity on a colour whose relative luminance is above 0.5,
/// white otherwise.
QColor tileForegroundFor(qint64 argb);
/// The relative luminance of an sRGB colour (0 to 1).
double relativeLuminance(qint64 argb);

class PlaylistCreateDialogController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged FINAL)
    /// The palette as colours.
    Q_PROPERTY(QVariantList palette READ palette CONSTANT FINAL)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectedIndexChanged FINAL)

public:
    explicit PlaylistCreateDialogController(QObject* parent = nullptr);
    ~PlaylistCreateDialogController() override;

    bool isOpen() const { return answer_.pending(); }
    QVariantList palette() const;
    int selectedIndex() const { return selectedIndex_; }
    qint64 selectedColor() const { return playlistPalette().at(selectedIndex_); }

    QFuture<std::optional<PlaylistCreateResult>> ask();

    Q_INVOKABLE void selectColor(int index);
    /// "保存": answers (trimmed name, selected colour) and closes, unless the
    /// trimmed name is empty (then false, and the dialog stays).
    Q_INVOKABLE bool submit(const QString& name);
    /// "やめる", or closed another way.
    Q_INVOKABLE void cancel();

signals:
    void openChanged();
    void selectedIndexChanged();

private:
    void finish(std::optional<PlaylistCreateResult> value);

    PendingAnswer<PlaylistCreateResult> answer_;
    int selectedIndex_ = 0;
};

} // namespace tavlo::library
