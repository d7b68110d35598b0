import QtQuick
import QtQuick.Controls
import QtWebEngine
import QtWebChannel
import Tavlo.Theme
import Tavlo.Player.Controller
import Tavlo.Player.Youtube

// The player of a YouTube item: the service's embedded page in a web view of
// its own, driven by the player controller through YoutubeEmbedBridge. It
// fills the box its parent gives it (the player page keeps it at 16:9).
//
//   controller  (PlayerController, required) the player page's controller;
//               the view hands it the page's events, and the controller,
//               once the page is ready, sends play, pause, seek, rate and
//               volume back through the bridge.
//   youtubeId   (string, required) the current item's YouTube id; the empty
//               text shows "この動画の YouTube 情報が見つかりません".
//   The web view keeps its data (cookies, storage, cache) in
//   <application support>/webview2_yt; one view is shown at a time.
//   bridge      (read-only) the view's YoutubeEmbedBridge.
Item {
    id: root

    required property PlayerController controller
    required property string youtubeId
    readonly property YoutubeEmbedBridge bridge: viewBridge

    YoutubeEmbedBridge {
        id: viewBridge
        controller: root.controller
        youtubeId: root.youtubeId
        onReloadRequested: url => {
            const view = webLoader.item as WebEngineView
            if (view)
                view.url = url
        }
        onScriptRequested: (source, requestId) => {
            const view = webLoader.item as WebEngineView
            if (!view) {
                viewBridge.scriptFinished(requestId)
                return
            }
            view.runJavaScript(source, WebEngineScript.MainWorld, function () {
                viewBridge.scriptFinished(requestId)
            })
        }
    }

    Component.onDestruction: viewBridge.leave()

    WebEngineProfile {
        id: ownProfile
        storageName: "webview2_yt"
        offTheRecord: false
        persistentStoragePath: viewBridge.storagePath
        cachePath: viewBridge.storagePath + "/cache"
        httpCacheType: WebEngineProfile.DiskHttpCache
        persistentCookiesPolicy: WebEngineProfile.AllowPersistentCookies
    }

    Rectangle {
        anchors.fill: parent
        color: "black"
        visible: viewBridge.face !== YoutubeEmbedBridge.Ready
    }

    // Face 1: no id.
    Text {
        objectName: "youtubeNoId"
        anchors.centerIn: parent
        width: parent.width - 32
        visible: viewBridge.face === YoutubeEmbedBridge.NoId
        text: "この動画の YouTube 情報が見つかりません"
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        font.pixelSize: 16
        color: Qt.rgba(1, 1, 1, 0.7)
    }

    // Face 2: an error.
    Column {
        anchors.centerIn: parent
        width: parent.width - 32
        spacing: 12
        visible: viewBridge.face === YoutubeEmbedBridge.Error
        MaterialIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "ondemand_video"
            size: 64
            color: Qt.rgba(1, 1, 1, 0.3)
        }
        Text {
            objectName: "youtubeError"
            width: parent.width
            text: viewBridge.errorText
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font.pixelSize: 16
            color: Qt.rgba(1, 1, 1, 0.7)
        }
    }

    // Face 3: the page, under a cover until it says it is ready.
    Loader {
        id: webLoader
        anchors.fill: parent
        active: viewBridge.wantsWebView
        sourceComponent: WebEngineView {
            id: webView
            objectName: "youtubeWebView"
            profile: ownProfile // qmllint disable unqualified
            backgroundColor: "transparent"
            settings.javascriptEnabled: true
            settings.playbackRequiresUserGesture: false
            settings.localStorageEnabled: true
            settings.javascriptCanOpenWindows: false
            settings.localContentCanAccessRemoteUrls: false
            webChannel: pageChannel

            WebChannel {
                id: pageChannel
                // qmllint disable unqualified
                Component.onCompleted: pageChannel.registerObject("tavloYtEndpoint", root.bridge.pageEndpoint)
            }

            onUrlChanged: root.bridge.setCurrentUrl(webView.url) // qmllint disable unqualified
            onLoadingChanged: request => {
                if (request.status === WebEngineView.LoadFailedStatus)
                    root.bridge.loadFailed(true, request.errorCode, String(request.errorDomain), request.errorString)
            }
            onNavigationRequested: request => {
                // The engine reports script-made navigations as link clicks, so no
                // navigation of the page counts as the user's: away from the page is dropped.
                const decision = root.bridge.navigationFor(request.url, request.isMainFrame, false)
                if (decision === YoutubeEmbedBridge.Allow) {
                    request.accept()
                    return
                }
                request.reject()
                if (decision === YoutubeEmbedBridge.OpenExternally)
                    Qt.openUrlExternally(request.url)
            }
            onNewWindowRequested: request => {
                // No new windows: a link the user opened goes to the system browser.
                if (root.bridge.navigationFor(request.requestedUrl, true, request.userInitiated) === YoutubeEmbedBridge.OpenExternally)
                    Qt.openUrlExternally(request.requestedUrl)
            }
            Component.onCompleted: {
                // The page's entry to the bridge, in the main frame only, before its own scripts.
                const script = WebEngine.script()
                script.name = "tavloHost"
                script.sourceCode = root.bridge.pageScript
                script.injectionPoint = WebEngineScript.DocumentCreation
                script.worldId = WebEngineScript.MainWorld
                script.runsOnSubFrames = false
                webView.userScripts.insert(script)
                webView.url = root.bridge.pageUrl
                root.bridge.setCurrentUrl(webView.url)
                root.bridge.webViewCreated()
            }
            Component.onDestruction: root.bridge.webViewGone() // qmllint disable unqualified
        }
    }

    // The cover while the page is not ready; pointer input goes through.
    Rectangle {
        anchors.fill: parent
        color: "black"
        visible: viewBridge.face === YoutubeEmbedBridge.Loading
        BusyIndicator {
            objectName: "youtubeSpinner"
            anchors.centerIn: parent
            width: 40
            height: 40
            running: parent.visible
        }
    }
}
