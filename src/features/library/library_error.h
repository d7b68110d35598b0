#pragma once

#include <QException>
#include <QString>

namespace tavlo::library {

/// A failure of a library operation outside the database (files, the
/// playback engine). Derives from QException so that it crosses
/// a worker thread unchanged.
class LibraryError : public QException {
public:
    explicit LibraryError(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}
    QString message() const { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }
    void raise() const override { throw *this; }
    LibraryError* clone() const override { return new LibraryError(*this); }

private:
    QString message_;
    QByteArray utf8_;
};

} // namespace tavlo::library
