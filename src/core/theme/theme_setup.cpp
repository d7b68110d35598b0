/*
 * Selects the Material style in its light theme, checks that the needed fonts are there and sets
 * the default application font. A missing font is logged and reported to the caller but does not
 * stop the setup.
 */
#include "core/theme/theme_setup.h"

#include "core/theme/child_friendly_theme.h"
#include "core/theme/material_icons.h"

#include <QDebug>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQuickStyle>

namespace tavlo::theme {

namespace {

constexpr const char* kIconFontFile = "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";

bool hasFamily(const QString& family) {
    return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

} // namespace

// Falls back to the first Japanese-capable family that is not private to the system, or to an
// empty name, which installFonts reads as no Japanese font.
QString japaneseFontFamily() {
    const QString preferred = uiFontFamilies().first();
    if (hasFamily(preferred)) return preferred;
    for (const QString& family : QFontDatabase::families(QFontDatabase::Japanese)) {
        if (!QFontDatabase::isPrivateFamily(family)) return family;
    }
    return {};
}

FontReport installFonts() {
    FontReport report;
    report.japanese = !japaneseFontFamily().isEmpty();
    report.emoji = hasFamily(uiFontFamilies().at(1));
    report.icons = hasFamily(materialIconFamily());
    if (!report.icons && QFile::exists(QString::fromLatin1(kIconFontFile))) {
        // addApplicationFont returns -1 on failure, and 0 is a valid id.
        report.icons = QFontDatabase::addApplicationFont(QString::fromLatin1(kIconFontFile)) >= 0;
    }
    if (!report.japanese) qWarning().noquote() << "[Theme] no Japanese font installed: Japanese text will not show";
    if (!report.emoji) qWarning().noquote() << "[Theme] no colour emoji font installed";
    if (!report.icons) qWarning().noquote() << "[Theme] the Material icon font is missing: icons will not show";
    QGuiApplication::setFont(ChildFriendlyTheme::bodyMedium());
    return report;
}

FontReport applyApplicationTheme() {
    // The style must be chosen before any QML that imports Qt Quick Controls is loaded; later
    // calls have no effect.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    qputenv("QT_QUICK_CONTROLS_MATERIAL_THEME", "Light");
    return installFonts();
}

} // namespace tavlo::theme
