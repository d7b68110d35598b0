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
            return { controller: s.makeDevices(), scanAtStart: page.params.scan === true };
        case "SettingsPage":
            return { controller: s.settingsPage, editLock: s.editLock, kiosk: s.kiosk, accountBadge: accountBadge };
        case "PlayerPage":
            return { services: s.playerPage, videoId: page.params.videoId, playlistId: page.params.playlistId,
                     editLock: s.editLock, kiosk: s.kiosk, library: s.library,
                     videoSyncButton: videoSyncButton };
        default:
            return { router: host.router };
        }
    }

    // The pages of the router's stack, bottom first, each kept alive while
    // it stays in the stack: going back shows the page below as it was.
    property var livePages: []
    // Pages are built a little at a time between frames (their components
    // loaded and their objects incubated asynchronously), so building a page
    // never holds the window still. Until the new top page stands, the page
    // shown before stays on screen; the pages it replaces go then.
    property int generation: 0
    property var retiring: []

    function pageKey(page) {
        return page.page + " " + JSON.stringify(page.params);
    }

    function syncStack() {
        const wanted = host.router.pages;
        const gen = ++host.generation;
        const kept = [];
        let i = 0;
        while (i < wanted.length && i < host.livePages.length && host.livePages[i].key === host.pageKey(wanted[i])) {
            kept.push(host.livePages[i]);
            ++i;
        }
        for (let j = host.livePages.length - 1; j >= i; --j)
            host.retiring.push(host.livePages[j].item);
        host.livePages = kept;
        host.buildFrom(wanted, i, gen);
    }

    // Builds wanted[index] and the pages above it, one after the other; a
    // newer change of the stack (another generation) drops what this one builds.
    function buildFrom(wanted, index, gen) {
        if (!host || gen !== host.generation)
            return;
        if (index >= wanted.length) {
            host.showTop();
            return;
        }
        const entry = wanted[index];
        const component = Qt.createComponent(host.pageSource(entry.page), Component.Asynchronous);
        const skip = function (why) {
            console.warn("[PageHost] cannot build " + entry.page + ": " + why);
            if (host)
                host.buildFrom(wanted, index + 1, gen);
        };
        const place = function (incubator) {
            const item = incubator.object;
            if (!host || gen !== host.generation) { // or the host has gone
                item.destroy();
                return;
            }
            item.anchors.fill = stack;
            host.wireSyncSide(entry.page, item);
            host.livePages = host.livePages.concat([{ key: host.pageKey(entry), item: item }]);
            host.buildFrom(wanted, index + 1, gen);
        };
        const incubate = function () {
            if (!host || gen !== host.generation)
                return;
            if (component.status !== Component.Ready) {
                skip(component.errorString());
                return;
            }
            const props = host.pageProperties(entry);
            props.visible = false;
            // Laid out at its size from the start; anchored once it stands.
            props.width = stack.width;
            props.height = stack.height;
            const incubator = component.incubateObject(stack, props, Qt.Asynchronous);
            if (!incubator) {
                skip(component.errorString());
                return;
            }
            const settled = function () {
                if (incubator.status === Component.Ready)
                    place(incubator);
                else if (incubator.status === Component.Error)
                    skip(component.errorString());
            };
            if (incubator.status === Component.Loading)
                incubator.onStatusChanged = settled;
            else
                settled();
        };
        if (component.status === Component.Loading) {
            const loaded = function () {
                if (component.status === Component.Loading)
                    return;
                component.statusChanged.disconnect(loaded);
                incubate();
            };
            component.statusChanged.connect(loaded);
        } else {
            incubate();
        }
    }

    function showTop() {
        const kept = host.livePages;
        for (let k = 0; k < kept.length; ++k)
            kept[k].item.visible = k === kept.length - 1;
        const gone = host.retiring;
        host.retiring = [];
        for (let r = 0; r < gone.length; ++r)
            gone[r].destroy();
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
        objectName: "pageStack"
        anchors.fill: parent
    }

    VideoSyncStatusModal {
        id: syncStatusModal
        objectName: "videoSyncStatusModal"
        parent: Overlay.overlay
        provider: App.videoSyncStates
    }
}
