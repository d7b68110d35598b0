// The application's child-friendly look: a warm orange scheme on a cream page,
// large text and large controls.
//
// Qt Quick Controls' Material style is Material 2, so the light Material 3
// scheme generated from the seed colour is kept here as constants (the tones
// of the seed's palettes), and the styled controls of this module give the
// metrics the Material style lacks.
#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace tavlo::theme {

// Colours (0xAARRGGBB).
inline constexpr QRgb kSeedColor = 0xFFFF7B54;
inline constexpr QRgb kPrimary = 0xFFA63C15;            // seed palette, tone 40
inline constexpr QRgb kOnPrimary = 0xFFFFFFFF;          // tone 100
inline constexpr QRgb kPrimaryContainer = 0xFFFFDBD0;   // tone 90
inline constexpr QRgb kOnPrimaryContainer = 0xFF3A0B00; // tone 10
inline constexpr QRgb kSecondary = 0xFF77574C;          // secondary palette, tone 40
inline constexpr QRgb kSecondaryContainer = 0xFFFFDBD0; // tone 90
inline constexpr QRgb kSurface = 0xFFFFFFFF;            // white, as the theme asks
inline constexpr QRgb kOnSurface = 0xFF201A18;          // neutral palette, tone 10
inline constexpr QRgb kOnSurfaceVariant = 0xFF53433E;   // neutral variant, tone 30
inline constexpr QRgb kOutline = 0xFF85736D;            // neutral variant, tone 50
inline constexpr QRgb kError = 0xFFBA1A1A;
inline constexpr QRgb kPageBackground = 0xFFFFF8E7;
inline constexpr QRgb kTextColor = 0xFF2E2E2E;

// The font families of all UI text: Japanese first, colour emoji next.
QStringList uiFontFamilies();
// A UI font of `pixelSize` logical pixels and `weight` (100 to 900).
QFont uiFont(int pixelSize, int weight = 400);

class ChildFriendlyTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QColor seedColor READ seedColor CONSTANT FINAL)
    Q_PROPERTY(QColor primary READ primary CONSTANT FINAL)
    Q_PROPERTY(QColor onPrimary READ onPrimary CONSTANT FINAL)
    Q_PROPERTY(QColor primaryContainer READ primaryContainer CONSTANT FINAL)
    Q_PROPERTY(QColor onPrimaryContainer READ onPrimaryContainer CONSTANT FINAL)
    Q_PROPERTY(QColor secondary READ secondary CONSTANT FINAL)
    Q_PROPERTY(QColor secondaryContainer READ secondaryContainer CONSTANT FINAL)
    Q_PROPERTY(QColor surface READ surface CONSTANT FINAL)
    Q_PROPERTY(QColor onSurface READ onSurface CONSTANT FINAL)
    Q_PROPERTY(QColor onSurfaceVariant READ onSurfaceVariant CONSTANT FINAL)
    Q_PROPERTY(QColor outline READ outline CONSTANT FINAL)
    Q_PROPERTY(QColor error READ error CONSTANT FINAL)
    Q_PROPERTY(QColor pageBackground READ pageBackground CONSTANT FINAL)
    Q_PROPERTY(QColor textColor READ textColor CONSTANT FINAL)

    // Text styles; all but labelLarge in textColor.
    Q_PROPERTY(QFont titleLarge READ titleLarge CONSTANT FINAL)   // 24, weight 700
    Q_PROPERTY(QFont titleMedium READ titleMedium CONSTANT FINAL) // 20, weight 600
    Q_PROPERTY(QFont bodyLarge READ bodyLarge CONSTANT FINAL)     // 18
    Q_PROPERTY(QFont bodyMedium READ bodyMedium CONSTANT FINAL)   // 16, the default text
    Q_PROPERTY(QFont labelLarge READ labelLarge CONSTANT FINAL)   // 18, weight 600
    Q_PROPERTY(QStringList fontFamilies READ fontFamilies CONSTANT FINAL)

    // Raised buttons.
    Q_PROPERTY(int buttonMinimumWidth READ buttonMinimumWidth CONSTANT FINAL)
    Q_PROPERTY(int buttonMinimumHeight READ buttonMinimumHeight CONSTANT FINAL)
    Q_PROPERTY(int buttonHorizontalPadding READ buttonHorizontalPadding CONSTANT FINAL)
    Q_PROPERTY(int buttonVerticalPadding READ buttonVerticalPadding CONSTANT FINAL)
    Q_PROPERTY(int buttonRadius READ buttonRadius CONSTANT FINAL)
    Q_PROPERTY(QFont buttonFont READ buttonFont CONSTANT FINAL) // 18, weight 700

    // Icon buttons.
    Q_PROPERTY(int iconButtonMinimumSize READ iconButtonMinimumSize CONSTANT FINAL)
    Q_PROPERTY(int iconButtonIconSize READ iconButtonIconSize CONSTANT FINAL)
    Q_PROPERTY(int iconButtonRadius READ iconButtonRadius CONSTANT FINAL)

    // Sliders.
    Q_PROPERTY(int sliderTrackHeight READ sliderTrackHeight CONSTANT FINAL)
    Q_PROPERTY(int sliderThumbRadius READ sliderThumbRadius CONSTANT FINAL)
    Q_PROPERTY(int sliderThumbElevation READ sliderThumbElevation CONSTANT FINAL)
    Q_PROPERTY(int sliderThumbPressedElevation READ sliderThumbPressedElevation CONSTANT FINAL)
    Q_PROPERTY(int sliderHaloRadius READ sliderHaloRadius CONSTANT FINAL)

    // Cards.
    Q_PROPERTY(int cardElevation READ cardElevation CONSTANT FINAL)
    Q_PROPERTY(int cardRadius READ cardRadius CONSTANT FINAL)

    // Theme changes animate over this many milliseconds.
    Q_PROPERTY(int themeAnimationDuration READ themeAnimationDuration CONSTANT FINAL)

public:
    explicit ChildFriendlyTheme(QObject* parent = nullptr) : QObject(parent) {}

    static QColor seedColor() { return QColor::fromRgba(kSeedColor); }
    static QColor primary() { return QColor::fromRgba(kPrimary); }
    static QColor onPrimary() { return QColor::fromRgba(kOnPrimary); }
    static QColor primaryContainer() { return QColor::fromRgba(kPrimaryContainer); }
    static QColor onPrimaryContainer() { return QColor::fromRgba(kOnPrimaryContainer); }
    static QColor secondary() { return QColor::fromRgba(kSecondary); }
    static QColor secondaryContainer() { return QColor::fromRgba(kSecondaryContainer); }
    static QColor surface() { return QColor::fromRgba(kSurface); }
    static QColor onSurface() { return QColor::fromRgba(kOnSurface); }
    static QColor onSurfaceVariant() { return QColor::fromRgba(kOnSurfaceVariant); }
    static QColor outline() { return QColor::fromRgba(kOutline); }
    static QColor error() { return QColor::fromRgba(kError); }
    static QColor pageBackground() { return QColor::fromRgba(kPageBackground); }
    static QColor textColor() { return QColor::fromRgba(kTextColor); }

    static QFont titleLarge() { return uiFont(24, 700); }
    static QFont titleMedium() { return uiFont(20, 600); }
    static QFont bodyLarge() { return uiFont(18); }
    static QFont bodyMedium() { return uiFont(16); }
    static QFont labelLarge() { return uiFont(18, 600); }
    static QStringList fontFamilies() { return uiFontFamilies(); }

    static int buttonMinimumWidth() { return 80; }
    static int buttonMinimumHeight() { return 64; }
    static int buttonHorizontalPadding() { return 24; }
    static int buttonVerticalPadding() { return 16; }
    static int buttonRadius() { return 20; }
    static QFont buttonFont() { return uiFont(18, 700); }

    static int iconButtonMinimumSize() { return 56; }
    static int iconButtonIconSize() { return 32; }
    static int iconButtonRadius() { return 16; }

    static int sliderTrackHeight() { return 12; }
    static int sliderThumbRadius() { return 16; }
    static int sliderThumbElevation() { return 1; }
    static int sliderThumbPressedElevation() { return 6; }
    static int sliderHaloRadius() { return 28; }

    static int cardElevation() { return 2; }
    static int cardRadius() { return 20; }

    static int themeAnimationDuration() { return 200; }
};

} // namespace tavlo::theme
