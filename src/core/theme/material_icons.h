// Icons of the Material Icons font, by their names ("add_circle", "lock_open").
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavlo::theme {

// The font family that draws the icons.
QString materialIconFamily();

// The code point of the icon; 0 when the font has no icon of that name. The
// font has one style only, so the style suffixes "_rounded", "_outlined",
// "_sharp" and "_two_tone" are dropped ("lock_rounded" is "lock").
char32_t materialIconCodepoint(const QString& name);

// The icon's character as a text, or the empty text for an unknown name.
QString materialIconGlyph(const QString& name);

class MaterialIcons : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString family READ family CONSTANT FINAL)

public:
    explicit MaterialIcons(QObject* parent = nullptr) : QObject(parent) {}

    QString family() const { return materialIconFamily(); }
    Q_INVOKABLE QString glyph(const QString& name) const;
    Q_INVOKABLE bool has(const QString& name) const { return materialIconCodepoint(name) != 0; }
};

} // namespace tavlo::theme
