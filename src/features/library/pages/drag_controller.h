#pragma once

// DragController: the state of a video-row drag on the playlist page. Rows
// read it (their drag picture), the page follows it (the side pane opens
// when a drag begins with the pane closed, and closes again when it ends).

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tavlo::library {

class DragController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("DragController belongs to its page")
    /// A video row is being dragged.
    Q_PROPERTY(bool dragging READ dragging NOTIFY changed FINAL)
    /// During that drag the pointer is over the side pane.
    Q_PROPERTY(bool inLeftPane READ inLeftPane NOTIFY changed FINAL)

public:
    explicit DragController(QObject* parent = nullptr) : QObject(parent) {}

    bool dragging() const { return dragging_; }
    bool inLeftPane() const { return inLeftPane_; }

    /// Ending a drag also leaves the pane; one notification per real change.
    Q_INVOKABLE void setDragging(bool value) {
        if (dragging_ == value) return;
        dragging_ = value;
        if (!value) inLeftPane_ = false;
        emit changed();
    }
    Q_INVOKABLE void setInLeftPane(bool value) {
        if (inLeftPane_ == value) return;
        inLeftPane_ = value;
        emit changed();
    }

signals:
    void changed();

private:
    bool dragging_ = false;
    bool inLeftPane_ = false;
};

} // namespace tavlo::library
