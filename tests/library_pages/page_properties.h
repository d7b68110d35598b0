/*
 * Builds the maps of initial properties that tests hand to the library, playlist and favorites
 * pages, all drawn from one shared Graph. The maps carry pointers into that Graph and own nothing,
 * so it must outlive each page created from them. Keys have to match the QML property names
 * exactly, and the sets differ by page.
 */
#pragma once

// The required properties each library page is created with.

#include "pages_fixture.h"

namespace pagestest {

inline QVariantMap libraryPageProperties(Graph& g) {
    // The router is cast to QObject* so that the variant holds that type and not a pointer to its
    // own class.
    return {{QStringLiteral("repository"), QVariant::fromValue(&g.repo)},
            {QStringLiteral("router"), QVariant::fromValue(static_cast<QObject*>(&g.router))},
            {QStringLiteral("editLock"), QVariant::fromValue(&g.lock)},
            {QStringLiteral("kiosk"), QVariant::fromValue(&g.kiosk)},
            {QStringLiteral("activeProfile"), QVariant::fromValue(&g.active)},
            {QStringLiteral("activeProfileData"), QVariant::fromValue(&g.activeData)},
            {QStringLiteral("profiles"), QVariant::fromValue(&g.profiles)},
            {QStringLiteral("profileVideoCounts"), QVariant::fromValue(&g.counts)},
            {QStringLiteral("profileActions"), QVariant::fromValue(&g.actions)}};
}

// Besides the shared objects this page needs the id of the list it shows, passed by value, and a
// file picker.
inline QVariantMap playlistPageProperties(Graph& g, qint64 playlistId) {
    return {{QStringLiteral("playlistId"), playlistId},
            {QStringLiteral("repository"), QVariant::fromValue(&g.repo)},
            {QStringLiteral("router"), QVariant::fromValue(static_cast<QObject*>(&g.router))},
            {QStringLiteral("editLock"), QVariant::fromValue(&g.lock)},
            {QStringLiteral("kiosk"), QVariant::fromValue(&g.kiosk)},
            {QStringLiteral("activeProfile"), QVariant::fromValue(&g.active)},
            {QStringLiteral("filePicker"), QVariant::fromValue(&g.picker)}};
}

inline QVariantMap favoritesPageProperties(Graph& g) {
    return {{QStringLiteral("repository"), QVariant::fromValue(&g.repo)},
            {QStringLiteral("router"), QVariant::fromValue(static_cast<QObject*>(&g.router))},
            {QStringLiteral("editLock"), QVariant::fromValue(&g.lock)},
            {QStringLiteral("kiosk"), QVariant::fromValue(&g.kiosk)}};
}

} // namespace pagestest
