import QtQuick
import QtQuick.Controls
import Tavlo.App
import Tavlo.Library.Youtube
import Tavlo.Auth
import Tavlo.Sync

// Shows the top page of the router's stack, built from its name and
// parameters; each page gets the services it needs as its required
// properties. The pages below the top stay built, hidden.
Item {
    id: host

    required property Router router
    required property var services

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
        case "SignInPage":
            return "qrc:/qt/qml/Tavlo/Auth/SignInPage.qml";
        case "ShareReceiverPage":
            return "qrc:/qt/qml/Tavlo/Teacher/ShareReceiverPage.qml";
        case "DevicesPage":
            return "qrc:/qt/qml/Tavlo/Auth/DevicesPage.qml";
        case "SettingsPage":
            return "qrc:/qt/qml/Tavlo/Settings/Pages/SettingsPage.qml";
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
                     profileVideoCounts: s.profileVideoCounts, profileActions: s.profileActions,
                     accountBadge: accountBadge, syncIndicator: fullSyncIndicator };
        case "FavoritesPage":
            return { repository: s.library, router: host.router, editLock: s.editLock, kiosk: s.kiosk,
                     videoSyncButton: videoSyncButton };
        case "PlaylistDetailPage":
            return { playlistId: page.params.playlistId, repository: s.library, router: host.router, editLock: s.editLock,
                     kiosk: s.kiosk, activeProfile: s.activeProfile, filePicker: s.filePicker,
                     youtubeAddDialog: youtubeAddDialog, accountBadge: accountBadge,
                     syncIndicator: compactSyncIndicator, videoSyncButton: videoSyncButton };
        case "SignInPage":
            return { session: s.session, router: host.router, urlOpener: s.urlOpener };
        case "ShareReceiverPage":
            return { controller: s.makeShareReceiver(page.params.token) };
        case "DevicesPage":
            return { controller: s.makeDevices() };
        case "SettingsPage":
            return { controller: s.settingsPage, editLock: s.editLock, kiosk: s.kiosk, accountBadge: accountBadge };
        case "PlayerPage":
            return { services: s.playerPage, videoId: page.params.videoId, playlistId: page.params.playlistId,
                     editLock: s.editLock, kiosk: s.kiosk, library: s.library };
        default:
            return { router: host.router };
        }
    }

    // The pages of the router's stack, bottom first, each kept alive while
    // it stays in the stack: going back shows the page below as it was.
    property var livePages: []

    function pageKey(page) {
        return page.page + " " + JSON.stringify(page.params);
    }

    function syncStack() {
        const wanted = host.router.pages;
        const kept = [];
        let i = 0;
        while (i < wanted.length && i < host.livePages.length && host.livePages[i].key === host.pageKey(wanted[i])) {
            kept.push(host.livePages[i]);
            ++i;
        }
        for (let j = host.livePages.length - 1; j >= i; --j)
            host.livePages[j].item.destroy();
        for (; i < wanted.length; ++i) {
            const component = Qt.createComponent(host.pageSource(wanted[i].page));
            const props = host.pageProperties(wanted[i]);
            props.visible = false;
            const item = component.status === Component.Ready ? component.createObject(stack, props) : null;
            if (!item) {
                console.warn("[PageHost] cannot build " + wanted[i].page + ": " + component.errorString());
                continue;
            }
            item.anchors.fill = stack;
            host.wireSyncSide(wanted[i].page, item);
            kept.push({ key: host.pageKey(wanted[i]), item: item });
        }
        for (let k = 0; k < kept.length; ++k)
            kept[k].item.visible = k === kept.length - 1;
        host.livePages = kept;
    }

    // The library pages' places of the sync side: a tick asked for when the
    // library or a playlist page opens, the status dialog of a local video
    // without a file that was tapped.
    function wireSyncSide(name, item) {
        if (name === "LibraryPage" || name === "PlaylistDetailPage")
            item.opened.connect(() => syncOnOpen.pageOpened(item));
        if (name === "PlaylistDetailPage" || name === "FavoritesPage")
            item.syncStatusRequested.connect((video, syncState) => syncStatusModal.showForColumn(video, syncState));
    }

    SyncOnOpen {
        id: syncOnOpen
        engine: App.syncEngine
    }

    Component {
        id: fullSyncIndicator
        SyncIndicator {
            objectName: "syncIndicator"
            engine: App.syncEngine
            compact: false
        }
    }
    Component {
        id: compactSyncIndicator
        SyncIndicator {
            objectName: "syncIndicator"
            engine: App.syncEngine
            compact: true
        }
    }
    Component {
        id: videoSyncButton
        VideoSyncButton {
            objectName: "videoSyncButton"
            provider: App.videoSyncStates
            onStatusRequested: (video, state) => syncStatusModal.show(video, state)
        }
    }

    Connections {
        target: host.router
        function onLocationChanged() {
            host.syncStack();
        }
    }
    Component.onCompleted: host.syncStack()

    // The playlist page's dialog for adding a YouTube link.
    Component {
        id: youtubeAddDialog
        YoutubeAddDialog {
            intake: App.youtubeIntake
        }
    }

    // The account badge at the right end of the library and playlist app bars.
    Component {
        id: accountBadge
        AccountBadge {
            session: App.session
            editLock: App.editLock
            router: App.router
        }
    }

    Item {
        id: stack
        anchors.fill: parent
    }

    VideoSyncStatusModal {
        id: syncStatusModal
        objectName: "videoSyncStatusModal"
        parent: Overlay.overlay
    }
}
