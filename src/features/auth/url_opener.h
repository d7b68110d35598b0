#pragma once

// Opens an address in the system browser. The program's opener hands it to
// the desktop; a test puts one of its own in its place and records what it
// was given.

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace tavlo::auth {

class UrlOpener : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the composition root")
public:
    using QObject::QObject;
    /// False when the address could not be opened.
    virtual bool open(const QUrl& url) = 0;
};

/// The desktop's own browser (QDesktopServices, xdg-open here).
class SystemUrlOpener : public UrlOpener {
    Q_OBJECT
public:
    using UrlOpener::UrlOpener;
    bool open(const QUrl& url) override;
};

} // namespace tavlo::auth
