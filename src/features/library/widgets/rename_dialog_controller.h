#pragma once

// RenameDialogController: the question behind RenameDialog. ask() opens the
// dialog with the current name and answers the new name, or none when the
// dialog was cancelled or dismissed. "決定" (submit) trims the text and
// closes only when the result is not empty.

#include "pending_answer.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavlo::library {

class RenameDialogController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    /// The dialog is asking.
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged FINAL)
    /// The name the text field starts with.
    Q_PROPERTY(QString initialName READ initialName NOTIFY initialNameChanged FINAL)

public:
    explicit RenameDialogController(QObject* parent = nullptr);
    ~RenameDialogController() override;

    bool isOpen() const { return answer_.pending(); }
    QString initialName() const { return initialName_; }

    /// Opens the dialog; a question still open is answered with none first.
    QFuture<std::optional<QString>> ask(const QString& currentName);

    /// "決定": answers the trimmed text and closes, unless it is empty (then
    /// nothing happens and false is answered).
    Q_INVOKABLE bool submit(const QString& text);
    /// "やめる", or the dialog closed another way: answers none.
    Q_INVOKABLE void cancel();

    /// The trimmed name, or none when nothing is left.
    static std::optional<QString> acceptedName(const QString& text);

signals:
    void openChanged();
    void initialNameChanged();

private:
    void finish(std::optional<QString> value);

    PendingAnswer<QString> answer_;
    QString initialName_;
};

} // namespace tavlo::library
