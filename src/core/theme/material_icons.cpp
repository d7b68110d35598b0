/*
 * Maps icon names to code points through a table compiled into the program, and from there to text
 * for QML. Unknown names come out as 0 or an empty text, and only the QML call logs them.
 */
#include "core/theme/material_icons.h"

#include <QDebug>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace tavlo::theme {

namespace {

struct IconEntry {
    const char* name;
    char32_t codepoint;
};

constexpr IconEntry kIcons[] = {
#include "core/theme/material_icon_codepoints.inc"
};

// The binary search needs the table sorted by name in strcmp byte order; an entry out of place may
// not be found.
char32_t lookup(const QByteArray& name) {
    const auto* end = std::end(kIcons);
    const auto* it = std::lower_bound(std::begin(kIcons), end, name, [](const IconEntry& e, const QByteArray& n) {
        return std::strcmp(e.name, n.constData()) < 0;
    });
    return it != end && name == it->name ? it->codepoint : 0;
}

} // namespace

QString materialIconFamily() {
    return QStringLiteral("Material Icons");
}

char32_t materialIconCodepoint(const QString& name) {
    QByteArray key = name.toLatin1();
    // The full name is tried first, so a table entry that itself ends in a style suffix keeps its
    // own code point.
    if (const char32_t cp = lookup(key)) return cp;
    for (const char* suffix : {"_rounded", "_outlined", "_sharp", "_two_tone"}) {
        if (key.endsWith(suffix)) {
            key.chop(static_cast<qsizetype>(std::strlen(suffix)));
            return lookup(key);
        }
    }
    return 0;
}

QString materialIconGlyph(const QString& name) {
    const char32_t cp = materialIconCodepoint(name);
    if (cp == 0) return {};
    return QString::fromUcs4(&cp, 1);
}

QString MaterialIcons::glyph(const QString& name) const {
    const QString text = materialIconGlyph(name);
    if (text.isEmpty() && !name.isEmpty()) qWarning().noquote() << "[Theme] unknown icon name:" << name;
    return text;
}

} // namespace tavlo::theme
