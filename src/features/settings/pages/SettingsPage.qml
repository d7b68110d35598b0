import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavlo.Theme
import Tavlo.Labels
import Tavlo.Widgets
import Tavlo.Settings
import Tavlo.Settings.Pages

// The settings screen (/settings): every stored setting on one page, each
// change stored at once by the controller; the account card and the voice,
// camera and download cards. The page keeps no state of its own.
Page {
    id: root

    required property SettingsPageController controller
    required property EditLockNotifier editLock
    required property KioskModeToggle kiosk
    // The account badge at the right end of the app bar.
    property Component accountBadge: null

    readonly property real backWidth: WidgetMetrics.navButtonWidth(root.width, 76, 150)
    readonly property UiSettings ui: root.controller.ui

    // The sections in order; each one's key picks its content below.
    readonly property var sectionKeys: ["account", "sync", "kiosk", "profile", "animations", "metronomeLook",
        "metronomeSound", "childLock", "display", "ruby", "goal", "rest", "stopwatch", "countdown", "camera",
        "mirror", "message", "autoHide", "resume", "voice", "locale", "voiceModel", "download"]

    background: Rectangle {
        color: ChildFriendlyTheme.pageBackground
    }

    // How far beyond the view the list builds its sections. The first frame
    // builds only those in view; after each frame drawn with the page the
    // reach grows by one view, until every section is built and has been
    // drawn once (which caches its glyphs), so that scrolling never waits for
    // a section to be made or its text to be laid out and cached, and no
    // single frame builds them all. From then on only the sections in and
    // near the view are drawn.
    property real builtAhead: 0
    property bool firstFrameSynced: false
    property bool settled: false
    Connections {
        target: root.Window.window
        enabled: !root.settled
        function onAfterSynchronizing() {
            root.firstFrameSynced = true;
        }
        function onFrameSwapped() {
            // A swap before the first synchronisation may be of a frame without the page.
            if (!root.firstFrameSynced)
                return;
            if (root.builtAhead > list.contentHeight)
                root.settled = true;
            else
                root.builtAhead += Math.max(list.height, 200);
        }
    }

    // --- value dialogs ------------------------------------------------------
    property var pendingNumberAction: null
    property var pendingTextAction: null

    function editInt(initial, action, title, unit) {
        root.pendingNumberAction = action;
        numberDialog.title = title;
        numberDialog.unit = unit;
        numberDialog.initialValue = initial;
        numberDialog.open();
    }
    function editMinutes(initial, action) {
        root.editInt(initial, action, "1日の目標時間（分）", "分");
    }
    function editText(initial, action) {
        root.pendingTextAction = action;
        textDialog.initialText = initial;
        textDialog.open();
    }
    function showSnackbar(text) {
        snackbarText.text = text;
        snackbarTimer.restart();
    }

    NumberDialog {
        id: numberDialog
        objectName: "numberDialog"
        parent: Overlay.overlay
        controller: root.controller
        onConfirmed: value => {
            const action = root.pendingNumberAction;
            root.pendingNumberAction = null;
            if (action)
                action(value);
        }
    }
    TextDialog {
        id: textDialog
        objectName: "textDialog"
        parent: Overlay.overlay
        onConfirmed: text => {
            const action = root.pendingTextAction;
            root.pendingTextAction = null;
            if (action)
                action(text);
        }
    }

    Connections {
        target: root.controller
        function onResendFinished(ok) {
            root.showSnackbar(ok ? "確認メールを再送しました" : "送信に失敗しました。時間をおいてお試しください");
        }
    }

    // --- app bar ------------------------------------------------------------
    header: ToolBar {
        implicitHeight: 72
        background: Rectangle {
            color: "white"
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: "#E0E0E0"
            }
        }

        RowLayout {
            anchors.fill: parent
            spacing: 0

            Item {
                Layout.preferredWidth: root.backWidth + 8
                Layout.fillHeight: true
                LabeledIconButton {
                    objectName: "backButton"
                    anchors.verticalCenter: parent.verticalCenter
                    iconName: "arrow_back"
                    iconSize: 24
                    minimumWidth: root.backWidth
                    label: Labels.make("戻る", "もどる", "もどる", "Back")
                    onClicked: root.controller.goToLibrary()
                }
            }
            RubyLabel {
                Layout.alignment: Qt.AlignVCenter
                label: Labels.make("設定", "せってい", "せってい", "Settings")
                fontSize: 22
                font.bold: true
            }
            Text {
                Layout.alignment: Qt.AlignVCenter
                Layout.leftMargin: 12
                text: "v2.3.5"
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: Font.Medium
                color: "#757575"
            }
            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
            }
            EditLockToggleButton {
                Layout.alignment: Qt.AlignVCenter
                editLock: root.editLock
            }
            KioskModeToggleButton {
                Layout.alignment: Qt.AlignVCenter
                kiosk: root.kiosk
            }
            Item {
                Layout.preferredWidth: 8
            }
            Loader {
                Layout.alignment: Qt.AlignVCenter
                active: root.accountBadge !== null
                sourceComponent: root.accountBadge
            }
            Item {
                Layout.preferredWidth: 8
            }
        }
    }

    // --- body -----------------------------------------------------------------
    BusyIndicator {
        objectName: "settingsBusy"
        anchors.centerIn: parent
        visible: !root.controller.ready && root.controller.loadError === ""
        running: visible
    }
    Text {
        objectName: "settingsLoadError"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 32)
        visible: root.controller.loadError !== ""
        text: "エラー: " + root.controller.loadError
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
    }

    ListView {
        id: list
        objectName: "settingsList"
        anchors.fill: parent
        visible: root.controller.ready && root.controller.loadError === ""
        topMargin: 16
        bottomMargin: 48
        clip: true
        cacheBuffer: root.builtAhead
        model: root.sectionKeys
        // qmllint disable unqualified
        delegate: Item {
            id: section
            required property string modelData
            required property int index
            readonly property bool present: section.modelData === "ruby" ? !root.ui.isAdultMode
                                          : section.modelData === "locale" ? root.controller.locales.length > 1
                                          : true
            readonly property real gapAfter: section.modelData === "account" || section.modelData === "sync" ? 8 : 24
            objectName: "section_" + modelData
            width: ListView.view.width
            height: section.present ? column.implicitHeight + (section.index < root.sectionKeys.length - 1 ? gapAfter : 0) : 0
            readonly property bool nearView: section.y + section.height >= list.contentY - 100
                                             && section.y <= list.contentY + list.height + 100
            visible: section.present && (section.nearView || !root.settled)

            ColumnLayout {
                id: column
                x: 16
                width: parent.width - 32
                spacing: 8
                SectionTitle {
                    text: root.sectionTitle(section.modelData)
                }
                Loader {
                    Layout.fillWidth: true
                    active: section.present
                    sourceComponent: root.sectionContent(section.modelData)
                }
            }
        }
    }

    function sectionTitle(key) {
        switch (key) {
        case "account": return "アカウント";
        case "sync": return "同期（マイシェア）";
        case "kiosk": return "キオスクモード（常時ソフト全画面）";
        case "profile": return "起動時のプロファイル";
        case "animations": return "アニメーションモード（楽しい動き）";
        case "metronomeLook": return "メトロノームの見た目";
        case "metronomeSound": return "メトロノームの音";
        case "childLock": return "こどもモード（編集ロック）";
        case "display": return "表示モード（大人向き / 子供向き）";
        case "ruby": return "ひらがなルビ";
        case "goal": return "練習時間の目標（1日）";
        case "rest": return "動画と動画のあいだの「やすみ」";
        case "stopwatch": return "ストップウォッチを止める時間";
        case "countdown": return "録画スタートのカウントダウン";
        case "camera": return "録画用カメラ";
        case "mirror": return "録画したじぶんを どう見せる？";
        case "message": return "はげましのメッセージ";
        case "autoHide": return "コントロールの自動非表示";
        case "resume": return "前回のつづきから再生";
        case "voice": return "音声で操作";
        case "locale": return "音声認識の言語";
        case "voiceModel": return "音声認識（Windows / KWS）";
        case "download": return "YouTube ダウンロード診断";
        }
        return "";
    }

    function sectionContent(key) {
        switch (key) {
        case "account": return accountSection;
        case "sync": return syncSection;
        case "kiosk": return kioskSection;
        case "profile": return profileSection;
        case "animations": return animationsSection;
        case "metronomeLook": return metronomeLookSection;
        case "metronomeSound": return metronomeSoundSection;
        case "childLock": return childLockSection;
        case "display": return displaySection;
        case "ruby": return rubySection;
        case "goal": return goalSection;
        case "rest": return restSection;
        case "stopwatch": return stopwatchSection;
        case "countdown": return countdownSection;
        case "camera": return cameraSection;
        case "mirror": return mirrorSection;
        case "message": return messageSection;
        case "autoHide": return autoHideSection;
        case "resume": return resumeSection;
        case "voice": return voiceSection;
        case "locale": return localeSection;
        case "voiceModel": return voiceModelSection;
        case "download": return downloadSection;
        }
        return null;
    }

    Component {
        id: accountSection
        AccountCard {
            session: root.controller.session
            onSignInRequested: root.controller.openSignIn()
            onResendRequested: root.controller.resendVerificationEmail()
        }
    }
    Component {
        id: syncSection
        SettingsCard {
            SettingSwitchRow {
                objectName: "syncSwitch"
                switchedOn: root.controller.videoFileSync
                title: "動画ファイル同期"
                subtitle: "オンにするとこの端末の動画が自動でクラウドに同期され、他の端末でも見られます。オフでもタイトルや設定などの情報は同期されます"
                iconOn: "cloud_upload"
                iconOnColor: "#1976D2"
                iconOffColor: "#1976D2"
                onToggled: value => root.controller.setVideoFileSync(value)
            }
        }
    }
    Component {
        id: kioskSection
        SettingsCard {
            SettingSwitchRow {
                objectName: "kioskSwitch"
                switchedOn: root.ui.kioskMode
                title: "起動からずっと画面いっぱいで表示する"
                textOn: "ON: 全画面のまま固定。プレーヤーの「全画面解除」ボタンは UI のみ切替"
                textOff: "OFF: 通常のウィンドウ表示"
                iconOn: "fullscreen"
                iconOff: "fullscreen_exit"
                onToggled: value => root.controller.setKioskMode(value)
            }
        }
    }
    Component {
        id: profileSection
        SettingsCard {
            SettingSwitchRow {
                objectName: "profileSwitch"
                switchedOn: root.controller.profileAutoSelect
                title: "前回のプロファイルを自動で選ぶ"
                textOn: "ON: 起動するとすぐにライブラリを開きます"
                textOff: "OFF: 起動のたびに「だれがやる？」を表示します（おすすめ）"
                iconOn: "person"
                iconOff: "group"
                onToggled: value => root.controller.setProfileAutoSelect(value)
            }
        }
    }
    Component {
        id: animationsSection
        SettingsCard {
            SettingSwitchRow {
                objectName: "animationsSwitch"
                switchedOn: root.ui.animationsEnabled
                title: "画面の楽しい動きを表示する"
                textOn: "ON: 動作中の機能やお祝いがアニメで分かりやすく動きます"
                textOff: "OFF: 静止表示でシンプル(動きが苦手なとき)"
                iconOn: "auto_awesome"
                iconOff: "brightness_low"
                iconOnColor: "#FFC107"
                onToggled: value => root.controller.setAnimationsEnabled(value)
            }
        }
    }
    Component {
        id: metronomeLookSection
        SettingsCard {
            ColumnLayout {
                spacing: 0
                Repeater {
                    // The looks in the order of MetronomeVisualMode.
                    model: [
                        { mode: 0, title: "ふりこ (アナログ)", subtitle: "動画の上に振り子のアニメを表示します", icon: "swap_horiz" },
                        { mode: 1, title: "ひかる (デジタル)", subtitle: "拍に合わせて光る丸を表示します", icon: "circle" },
                        { mode: 2, title: "かくす (おとだけ)", subtitle: "画面には何も表示されず、音だけ鳴ります", icon: "volume_up" }
                    ]
                    delegate: SettingRadioRow {
                        required property var modelData
                        required property int index
                        objectName: "metronomeLook" + index
                        Layout.fillWidth: true
                        title: modelData.title
                        subtitle: modelData.subtitle
                        iconName: modelData.icon
                        selected: root.controller.metronomeVisualMode === modelData.mode
                        onChosen: root.controller.setMetronomeVisualMode(modelData.mode)
                    }
                }
            }
        }
    }
    Component {
        id: metronomeSoundSection
        SettingsCard {
            ColumnLayout {
                spacing: 0
                Repeater {
                    model: root.controller.metronomeSounds
                    delegate: SettingRadioRow {
                        id: soundRow
                        required property var modelData
                        objectName: "metronomeSound" + modelData.sound
                        Layout.fillWidth: true
                        title: modelData.label
                        selected: root.controller.metronomeSound === modelData.sound
                        onChosen: root.controller.selectMetronomeSound(modelData.sound)
                        trailing: Component {
                            ToolButton {
                                id: playButton
                                objectName: "metronomePlay" + soundRow.modelData.sound
                                contentItem: MaterialIcon {
                                    name: "play_circle_outline"
                                    size: 28
                                    color: "#1976D2"
                                }
                                ThemeToolTip {
                                    shown: playButton.hovered
                                    text: "ためしに鳴らす"
                                }
                                onClicked: root.controller.previewMetronomeSound(soundRow.modelData.sound)
                            }
                        }
                    }
                }
            }
        }
    }
    Component {
        id: childLockSection
        SettingsCard {
            SettingSwitchRow {
                objectName: "childLockSwitch"
                switchedOn: root.editLock.locked
                title: "まちがって消したり並び替えたりしないように、変更ボタンを隠す"
                textOn: "ON: 削除・名前変更・並び替えボタンが隠れています"
                textOff: "OFF: 編集ボタンが表示されています"
                textOffColor: "#FF9800"
                iconOn: "lock"
                iconOff: "lock_open"
                iconOffColor: "#FF9800"
                onToggled: value => root.controller.setEditLocked(value)
            }
        }
    }
    Component {
        id: displaySection
        SettingsCard {
            ColumnLayout {
                spacing: 0
                SettingRadioRow {
                    objectName: "displayChild"
                    Layout.fillWidth: true
                    title: "子供向き"
                    subtitle: "ひらがなやルビで表示します"
                    selected: !root.ui.isAdultMode
                    onChosen: root.controller.setAdultMode(false)
                }
                SettingRadioRow {
                    objectName: "displayAdult"
                    Layout.fillWidth: true
                    title: "大人向き（漢字のみ）"
                    subtitle: "ルビ・ひらがなを非表示にします"
                    selected: root.ui.isAdultMode
                    onChosen: root.controller.setAdultMode(true)
                }
            }
        }
    }
    Component {
        id: rubySection
        SettingsCard {
            ColumnLayout {
                spacing: 0
                Repeater {
                    model: [
                        { mode: RubyMode.kanjiWithRuby, title: "漢字＋ルビ", subtitle: "例: 再生（さいせい）", key: "kanjiWithRuby" },
                        { mode: RubyMode.hiraganaOnly, title: "ひらがなのみ", subtitle: "例: さいせい", key: "hiraganaOnly" },
                        { mode: RubyMode.english, title: "English", subtitle: "e.g. Play, Pause, Speed", key: "english" }
                    ]
                    delegate: SettingRadioRow {
                        required property var modelData
                        objectName: "ruby_" + modelData.key
                        Layout.fillWidth: true
                        title: modelData.title
                        subtitle: modelData.subtitle
                        selected: root.controller.rubyMode === modelData.mode
                        onChosen: root.controller.setRubyMode(modelData.mode)
                    }
                }
            }
        }
    }
    Component {
        id: goalSection
        SettingsCard {
            ValueRow {
                objectName: "goalRow"
                title: root.controller.dailyGoalText
                onClicked: root.editMinutes(Math.trunc(root.controller.dailyGoalSeconds / 60),
                                            n => root.controller.setDailyGoalMinutes(n))
            }
        }
    }
    Component {
        id: restSection
        SettingsCard {
            ValueRow {
                objectName: "restRow"
                title: root.controller.restSeconds + " 秒"
                onClicked: root.editInt(root.controller.restSeconds, n => root.controller.setRestSeconds(n), "やすみ秒数", "秒")
            }
        }
    }
    Component {
        id: stopwatchSection
        SettingsCard {
            ValueRow {
                objectName: "stopwatchRow"
                title: root.controller.stopwatchPauseMinutes + " 分"
                subtitle: "再生せずに何分たったらストップウォッチを止めるか"
                onClicked: root.editInt(root.controller.stopwatchPauseMinutes, n => root.controller.setStopwatchPauseMinutes(n),
                                        "何分でストップウォッチを止める？", "分")
            }
        }
    }
    Component {
        id: countdownSection
        SettingsCard {
            ValueRow {
                objectName: "countdownRow"
                title: root.controller.recordingCountdownSeconds + " 秒"
                subtitle: "録画ボタンを押してから何秒後に録画を開始するか (0 でカウントダウンなし)"
                onClicked: root.editInt(root.controller.recordingCountdownSeconds,
                                        n => root.controller.setRecordingCountdownSeconds(n), "録画スタートのカウントダウン秒数", "秒")
            }
        }
    }
    Component {
        id: cameraSection
        CameraSelectionCard {
            controller: root.controller
        }
    }
    Component {
        id: mirrorSection
        SettingsCard {
            SettingSwitchRow {
                objectName: "mirrorSwitch"
                switchedOn: root.ui.pipPlaybackMirror
                title: "録画を きょう (鏡) で見る"
                textOn: "ON: 自分が右に動いたら 録画でも右に見える (鏡と同じ向き)"
                textOff: "OFF: 録画されたとおり (左右がそのまま)"
                iconOn: "flip"
                iconOnColor: "#1976D2"
                iconOffColor: "#1976D2"
                onToggled: value => root.controller.setPipPlaybackMirror(value)
            }
        }
    }
    Component {
        id: messageSection
        SettingsCard {
            ValueRow {
                objectName: "messageRow"
                title: root.controller.congratsTitle
                onClicked: root.editText(root.controller.congratsStored, text => root.controller.setCongratsMessage(text))
            }
        }
    }
    Component {
        id: autoHideSection
        SettingsCard {
            ColumnLayout {
                spacing: 0
                Repeater {
                    model: [
                        { value: "off", title: "自動非表示しない", subtitle: "常にコントロールを表示する" },
                        { value: "minimize", title: "再生コントロールだけ残す", subtitle: "一定時間後、再生・速さ・音量だけ表示" },
                        { value: "hide", title: "完全に隠す", subtitle: "一定時間後、全コントロールを非表示にする" }
                    ]
                    delegate: SettingRadioRow {
                        required property var modelData
                        objectName: "autoHide_" + modelData.value
                        Layout.fillWidth: true
                        title: modelData.title
                        subtitle: modelData.subtitle
                        selected: root.controller.autoHideMode === modelData.value
                        onChosen: root.controller.setAutoHideMode(modelData.value)
                    }
                }
                ValueRow {
                    objectName: "autoHideSecondsRow"
                    visible: root.controller.autoHideMode !== "off"
                    Layout.fillWidth: true
                    title: "非表示になるまでの秒数"
                    trailingText: root.controller.autoHideSeconds + " 秒"
                    onClicked: root.editInt(root.controller.autoHideSeconds, n => root.controller.setAutoHideSeconds(n),
                                            "非表示になるまでの秒数", "秒")
                }
            }
        }
    }
    Component {
        id: resumeSection
        SettingsCard {
            SettingSwitchRow {
                objectName: "resumeSwitch"
                switchedOn: root.controller.resumeEnabled
                title: "前回のつづきから始める"
                subtitle: "ライブラリ画面に「前回のつづき」ボタンが表示されます"
                onToggled: value => root.controller.setResumeEnabled(value)
            }
        }
    }
    Component {
        id: voiceSection
        SettingsCard {
            ColumnLayout {
                spacing: 0
                SettingSwitchRow {
                    objectName: "voiceSwitch"
                    Layout.fillWidth: true
                    switchedOn: root.controller.voiceEnabled
                    title: "音声操作を使う"
                    onToggled: value => root.controller.setVoiceEnabled(value)
                }
                RowLayout {
                    Layout.margins: 12
                    spacing: 16
                    MaterialIcon {
                        name: "record_voice_over"
                        size: 24
                        color: "#1976D2"
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            text: "呼びかけことば"
                            textFormat: Text.PlainText
                            font.pixelSize: 16
                        }
                        Text {
                            objectName: "wakeWordText"
                            readonly property string w: root.controller.localeWakeWord
                            Layout.fillWidth: true
                            text: w + " と言ってから命令を続けてね\n例: 「" + w + "、とめて」「" + w + "、もういちど」"
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 13
                            color: "#757575"
                        }
                    }
                }
                SettingSwitchRow {
                    objectName: "wakeRequiredSwitch"
                    Layout.fillWidth: true
                    switchedOn: root.controller.voiceWakeRequired
                    title: "呼びかけを必須にする"
                    subtitle: "OFFにすると呼びかけ無しでも反応します（誤発火が増えます）"
                    onToggled: value => root.controller.setVoiceWakeRequired(value)
                }
                Rectangle {
                    Layout.fillWidth: true
                    height: 1
                    color: "#E0E0E0"
                }
                SettingSwitchRow {
                    objectName: "feedbackOverlaySwitch"
                    Layout.fillWidth: true
                    switchedOn: root.ui.voiceFeedbackOverlayEnabled
                    title: "こえはんのうマーク"
                    subtitle: "動画再生中に左下に表示。音声で操作できたか子供に分かりやすく見せる"
                    iconOn: "face"
                    iconOnColor: "#1976D2"
                    iconOffColor: "#1976D2"
                    onToggled: value => root.controller.setVoiceFeedbackOverlay(value)
                }
                Rectangle {
                    Layout.fillWidth: true
                    height: 1
                    color: "#E0E0E0"
                }
                SettingSwitchRow {
                    objectName: "commandTipsSwitch"
                    Layout.fillWidth: true
                    switchedOn: root.ui.voiceCommandTipsEnabled
                    title: "こえヒント"
                    subtitle: "ボタンを長押し / マウスを乗せると、声でも同じことができることを吹き出しでおしえる"
                    iconOn: "school"
                    iconOnColor: "#1976D2"
                    iconOffColor: "#1976D2"
                    onToggled: value => root.controller.setVoiceCommandTips(value)
                }
            }
        }
    }
    Component {
        id: localeSection
        SettingsCard {
            ColumnLayout {
                spacing: 0
                Repeater {
                    model: root.controller.locales
                    delegate: SettingRadioRow {
                        required property var modelData
                        Layout.fillWidth: true
                        title: modelData.title
                        subtitle: modelData.subtitle
                        selected: root.controller.voiceLocale === modelData.locale
                        onChosen: root.controller.setVoiceLocale(modelData.locale)
                    }
                }
            }
        }
    }
    Component {
        id: voiceModelSection
        VoiceModelSection {
            controller: root.controller
        }
    }
    Component {
        id: downloadSection
        DlDiagnosticSection {
            controller: root.controller
            onSnackbarRequested: text => root.showSnackbar(text)
        }
    }

    // --- snackbar ---------------------------------------------------------------
    Timer {
        id: snackbarTimer
        interval: 4000
    }
    Rectangle {
        objectName: "snackbar"
        visible: snackbarTimer.running
        z: 100
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        width: Math.min(snackbarText.implicitWidth + 48, root.width - 32)
        height: snackbarText.implicitHeight + 28
        radius: 8
        color: "#323232"
        Text {
            id: snackbarText
            objectName: "snackbarText"
            anchors.centerIn: parent
            width: parent.width - 48
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font.pixelSize: 15
            color: "white"
        }
    }
}
