#include "core/theme/child_friendly_theme.h"

namespace tavlo::theme {

QStringList uiFontFamilies() {
    return {QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Color Emoji")};
}

QFont uiFont(int pixelSize, int weight) {
    QFont font;
    const QStringList families = uiFontFamilies();
    // The first family also goes in as the plain family: some of Qt's code
    // paths read only that one.
    font.setFamily(families.first());
    font.setFamilies(families);
    font.setPixelSize(pixelSize);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

} // namespace tavlo::theme
