#pragma once

// For window tests on the program (not for benchmarks, which link no
// QtTest): an item waited for by name, and a click on one once a frame has
// laid it out where it shows.

#include "next_frame.h"
#include "program_window.h"

#include <QTest>

namespace tavlo::testing {

/// The first shown item named `name` once there is one (null after `ms`).
inline QQuickItem* waitForItem(const ProgramWindow& program, const QString& name, int ms) {
    QQuickItem* found = nullptr;
    if (!QTest::qWaitFor([&] { return (found = program.item(name)) != nullptr; }, ms)) return nullptr;
    return found;
}

/// A left click on the middle of `target`.
inline void clickItem(const ProgramWindow& program, QQuickItem* target) {
    if (!target) return;
    waitForNextFrame(program.window);
    const QPoint centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    QTest::mouseClick(program.window, Qt::LeftButton, {}, centre);
}

} // namespace tavlo::testing
