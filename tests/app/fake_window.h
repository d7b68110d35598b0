/*
 * Answers the window interface from plain public flags, so a test can set up a window state or
 * read back what the program did to it. The calls that matter to start-up and reveal also append a
 * text to one list, which keeps their order across different methods. Size, title and bounds calls
 * have no effect and leave no trace.
 */
#pragma once

// A desktop window that records what it is asked to do.

#include "core/platform/desktop_window.h"

#include <QStringList>

class FakeWindow : public tavlo::platform::DesktopWindow {
    Q_OBJECT
public:
    QStringList calls;
    bool fullScreen = false;
    bool maximized = false;
    bool visible = false;
    bool preventClose = false;
    bool neverMaximizes = false; // a window manager that never reports it
    int maximizedChecks = 0;

    QFuture<void> setFullScreen(bool on) override {
        // The flag is formatted as a number, so switching on logs "fullScreen:1" and switching off
        // "fullScreen:0".
        calls << QStringLiteral("fullScreen:%1").arg(on);
        fullScreen = on;
        return QtFuture::makeReadyFuture();
    }
    bool isFullScreen() const override { return fullScreen; }
    void setPreventClose(bool on) override {
        preventClose = on;
        calls << QStringLiteral("preventClose");
    }
    bool isMaximized() const override {
        // The interface makes this query const, so the cast is needed to count how often it is
        // asked.
        ++const_cast<FakeWindow*>(this)->maximizedChecks;
        // With neverMaximizes set this stays false even after maximize() has set the flag.
        return maximized && !neverMaximizes;
    }
    void maximize() override {
        calls << QStringLiteral("maximize");
        maximized = true;
    }
    // Unlike maximize(), this leaves no entry in calls.
    void unmaximize() override { maximized = false; }
    bool minimized = false;
    bool isMinimized() const override { return minimized; }
    void restore() override {
        calls << QStringLiteral("restore");
        minimized = false;
    }
    void setSize(QSize) override {}
    void setMinimumSize(QSize) override {}
    void setTitle(const QString&) override {}
    void setBounds(const QRect&) override {}
    bool isVisible() const override { return visible; }
    void show() override {
        calls << QStringLiteral("show");
        visible = true;
    }
    void hide() override {
        calls << QStringLiteral("hide");
        visible = false;
    }
    void focus() override { calls << QStringLiteral("focus"); }
    tavlo::platform::DisplayArea primaryDisplay() const override { return {QPoint(0, 0), QSize(1600, 1000), QSize(1600, 1000)}; }
};
