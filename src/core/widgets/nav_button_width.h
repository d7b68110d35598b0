// The width of the pages' navigation buttons, growing with the window.
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tavlo {

// minimum up to a window 600 logical pixels wide, maximum from 1100 on, and
// linear in between.
qreal navButtonWidth(qreal windowWidth, qreal minimum, qreal maximum);

class WidgetMetrics : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit WidgetMetrics(QObject* parent = nullptr) : QObject(parent) {}

    // Back buttons use 76 and 150; the buttons that open the playlist list 56 and 110.
    Q_INVOKABLE qreal navButtonWidth(qreal windowWidth, qreal minimum, qreal maximum) const {
        return tavlo::navButtonWidth(windowWidth, minimum, maximum);
    }
};

} // namespace tavlo
