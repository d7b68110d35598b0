import QtQuick
import Tavlo.App
import Tavlo.Library.Youtube

// Shows the top page of the router's stack, built from its name and
// parameters; each page gets the services it needs as its required
// properties.
Item {
    id: host

    required property Router router
    required property var services

    readonly property var topPage: host.router.pages.length > 0 ? host.router.pages[host.router.pages.length - 1] : null

    function pageSource(name) {
        switch (name) {
        case "ProfileSelectorPage":
            return "qrc:/qt/qml/Tavlo/Profiles/ProfileSelectorPage.qml";
        case "LibraryPage":
            return "qrc:/qt/qml/Tavlo/Library/pages/LibraryPage.qml";
        case "FavoritesPage":
            return "qrc:/qt/qml/Tavlo/Library/pages/FavoritesPage.qml";
        case "PlaylistDetailPage":
            return "qrc:/qt/qml/Tavlo/Library/pages/PlaylistDetailPage.qml";
        case "PlayerPage":
            return "qrc:/qt/qml/Tavlo/Player/Page/PlayerPage.qml";
        default:
            return "qrc:/qt/qml/Tavlo/App/PendingPage.qml";
        }
    }

    function pageProperties(page) {
        const s = host.services;
        switch (page.page) {
        case "ProfileSelectorPage":
            return { controller: s.profileSelector, profiles: s.profiles };
        case "LibraryPage":
            return { repository: s.library, router: host.router, editLock: s.editLock, kiosk: s.kiosk,
                     activeProfile: s.activeProfile, activeProfileData: s.activeProfileData, profiles: s.profiles,
                     profileVideoCounts: s.profileVideoCounts, profileActions: s.profileActions };
        case "FavoritesPage":
            return { repository: s.library, router: host.router, editLock: s.editLock, kiosk: s.kiosk };
        case "PlaylistDetailPage":
            return { playlistId: page.params.playlistId, repository: s.library, router: host.router, editLock: s.editLock,
                     kiosk: s.kiosk, activeProfile: s.activeProfile, filePicker: s.filePicker,
                     youtubeAddDialog: youtubeAddDialog };
        case "PlayerPage":
            return { services: s.playerPage, videoId: page.params.videoId, playlistId: page.params.playlistId,
                     editLock: s.editLock, kiosk: s.kiosk, library: s.library };
        default:
            return { pageName: page.page };
        }
    }

    function showTop() {
        if (!host.topPage) {
            loader.source = "";
            return;
        }
        loader.setSource(host.pageSource(host.topPage.page), host.pageProperties(host.topPage));
    }

    onTopPageChanged: host.showTop()
    Component.onCompleted: host.showTop()

    // The playlist page's dialog for adding a YouTube link.
    Component {
        id: youtubeAddDialog
        YoutubeAddDialog {
            intake: host.services.youtubeIntake
        }
    }

    Loader {
        id: loader
        anchors.fill: parent
    }
}
