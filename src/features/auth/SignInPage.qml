pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavlo.Theme
import Tavlo.Auth

// The sign-in page (/sign-in): create an account or log in by e-mail, ask
// for a password-reset mail, or sign in through a provider in the system
// browser. No app bar and no way back: signing in leaves it. From 900 wide
// the brand panel stands beside the card, below that above it.
Page {
    id: page

    required property AuthSessionNotifier session
    required property QtObject router
    required property UrlOpener urlOpener

    readonly property SignInController controller: signIn
    readonly property bool wide: page.width >= 900
    readonly property bool verifyNoticeOpen: verifyNotice.opened
    readonly property bool resetSentOpen: resetSent.opened

    background: Rectangle {
        color: ChildFriendlyTheme.pageBackground
    }

    SignInController {
        id: signIn
        session: page.session
        router: page.router
        urlOpener: page.urlOpener
        onVerifyNoticeRequested: address => {
            verifyNotice.address = address;
            verifyNotice.open();
        }
        onResetSentRequested: resetSent.open()
    }

    Component.onCompleted: signIn.loadProviders()

    // Side by side: the brand panel and the card share the width 5 to 4.
    Row {
        objectName: "wideLayout"
        anchors.fill: parent
        visible: page.wide

        BrandPanel {
            objectName: "brandPanelWide"
            compact: false
            width: parent.width * 5 / 9
            height: parent.height
        }
        Flickable {
            id: wideScroll
            width: parent.width * 4 / 9
            height: parent.height
            contentWidth: width
            contentHeight: Math.max(height, wideHost.implicitHeight + 48)
            clip: true
            ScrollBar.vertical: ScrollBar {}

            Item {
                id: wideHost
                width: wideScroll.width
                height: wideScroll.contentHeight
                implicitHeight: card.implicitHeight
            }
        }
    }

    // One column: the compact brand panel above the card.
    Flickable {
        id: narrowScroll
        objectName: "narrowLayout"
        anchors.fill: parent
        visible: !page.wide
        contentWidth: width
        contentHeight: narrowColumn.implicitHeight + 24
        clip: true
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: narrowColumn
            width: narrowScroll.width
            spacing: 16

            BrandPanel {
                objectName: "brandPanelCompact"
                compact: true
                width: parent.width
            }
            Item {
                id: narrowHost
                width: parent.width
                height: card.implicitHeight
            }
        }
    }

    // The card, one for both layouts, so its typed texts stay.
    Rectangle {
        id: card
        objectName: "signInCard"
        parent: page.wide ? wideHost : narrowHost
        anchors.centerIn: parent
        width: Math.min(440, parent.width - 32)
        implicitHeight: cardColumn.implicitHeight + 48
        height: implicitHeight
        radius: 20
        color: "white"
        border.width: 1
        border.color: "#EEEEEE"

        ColumnLayout {
            id: cardColumn
            anchors.fill: parent
            anchors.margins: 24
            spacing: 12

            Text {
                objectName: "cardHeading"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: signIn.registering ? "はじめよう！" : "おかえりなさい！"
                textFormat: Text.PlainText
                font.pixelSize: 26
                font.bold: true
                color: ChildFriendlyTheme.textColor
            }
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: signIn.registering ? "無料アカウントで練習をスタート" : "アカウントでログイン"
                textFormat: Text.PlainText
                font.pixelSize: 15
                color: "#616161"
            }
            // Why this run has no session although one may be stored.
            Text {
                objectName: "sessionNotice"
                visible: text.length > 0
                Layout.fillWidth: true
                text: signIn.session ? signIn.session.sessionNotice : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: "#8D6E00"
            }

            Repeater {
                model: signIn.providers
                delegate: ProviderButton {
                    required property var modelData
                    objectName: "providerButton_" + modelData.id
                    Layout.fillWidth: true
                    providerId: modelData.id
                    label: modelData.label
                    enabled: !signIn.busy
                    onClicked: signIn.startOAuth(providerId)
                }
            }
            RowLayout {
                objectName: "providerDivider"
                visible: signIn.providers.length > 0
                Layout.fillWidth: true
                spacing: 8
                Rectangle { Layout.fillWidth: true; height: 1; color: "#E0E0E0" }
                Text {
                    text: "またはメールで"
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: "#757575"
                }
                Rectangle { Layout.fillWidth: true; height: 1; color: "#E0E0E0" }
            }

            // The fields' names stay shown above them while the user types.
            Text {
                objectName: "emailLabel"
                Layout.fillWidth: true
                text: "メールアドレス"
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.bold: true
                color: "#424242"
            }
            TextField {
                id: emailField
                objectName: "emailField"
                Layout.fillWidth: true
                placeholderText: "メールアドレス"
                leftPadding: 40
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                onAccepted: passwordField.forceActiveFocus()
                MaterialIcon {
                    anchors.left: parent.left
                    anchors.leftMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    name: "mail_outline"
                    size: 22
                    color: "#757575"
                }
            }
            Text {
                objectName: "emailError"
                visible: text.length > 0
                Layout.fillWidth: true
                text: signIn.emailError
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: "#B3261E"
            }

            Text {
                objectName: "passwordLabel"
                Layout.fillWidth: true
                text: "パスワード"
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.bold: true
                color: "#424242"
            }
            TextField {
                id: passwordField
                objectName: "passwordField"
                property bool showPassword: false
                Layout.fillWidth: true
                placeholderText: "パスワード"
                leftPadding: 40
                rightPadding: 44
                echoMode: showPassword ? TextInput.Normal : TextInput.Password
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                // At most 128 user-perceived characters: longer input is cut.
                onTextChanged: {
                    const clipped = signIn.clipPassword(text);
                    if (clipped !== text)
                        text = clipped;
                }
                onAccepted: {
                    if (!signIn.busy)
                        signIn.submit(emailField.text, passwordField.text);
                }
                MaterialIcon {
                    anchors.left: parent.left
                    anchors.leftMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    name: "lock_outline"
                    size: 22
                    color: "#757575"
                }
                ToolButton {
                    objectName: "showPasswordButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: 40
                    height: 40
                    contentItem: MaterialIcon {
                        name: passwordField.showPassword ? "visibility_off" : "visibility"
                        size: 22
                        color: "#757575"
                    }
                    onClicked: passwordField.showPassword = !passwordField.showPassword
                }
            }
            Text {
                objectName: "passwordHelp"
                visible: signIn.registering && signIn.passwordError.length === 0
                Layout.fillWidth: true
                text: "8文字以上・英字と数字を混ぜる"
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: "#757575"
            }
            Text {
                objectName: "passwordError"
                visible: text.length > 0
                Layout.fillWidth: true
                text: signIn.passwordError
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: "#B3261E"
            }

            Rectangle {
                objectName: "errorBox"
                visible: signIn.errorText.length > 0
                Layout.fillWidth: true
                implicitHeight: errorRow.implicitHeight + 16
                radius: 10
                color: "#FDECEA"
                RowLayout {
                    id: errorRow
                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 8
                    MaterialIcon {
                        name: "error_outline"
                        size: 20
                        color: "#B3261E"
                    }
                    Text {
                        objectName: "errorText"
                        Layout.fillWidth: true
                        text: signIn.errorText
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 13
                        color: "#B3261E"
                    }
                }
            }

            ThemeButton {
                objectName: "submitButton"
                highlighted: true
                Layout.fillWidth: true
                enabled: !signIn.busy
                text: signIn.busy ? "" : (signIn.registering ? "無料でアカウントを作る" : "ログイン")
                onClicked: signIn.submit(emailField.text, passwordField.text)
                BusyIndicator {
                    objectName: "submitProgress"
                    anchors.centerIn: parent
                    width: 28
                    height: 28
                    visible: signIn.busy
                    running: visible
                }
            }

            Button {
                objectName: "forgotButton"
                visible: !signIn.registering
                Layout.alignment: Qt.AlignHCenter
                flat: true
                enabled: !signIn.busy
                text: "パスワードを忘れた"
                onClicked: signIn.forgotPassword(emailField.text)
            }

            Button {
                objectName: "modeSwitchButton"
                Layout.alignment: Qt.AlignHCenter
                flat: true
                enabled: !signIn.busy
                text: signIn.registering ? "すでにアカウントをお持ちの方はこちら" : "はじめての方はこちら（無料）"
                onClicked: signIn.switchMode()
            }

            // Joining the account of another device by the QR code it shows.
            Button {
                id: joinButton
                objectName: "joinByQrButton"
                Layout.fillWidth: true
                flat: true
                enabled: !signIn.busy
                text: "既存端末の QR を読み取る"
                onClicked: signIn.joinByQr()
                contentItem: RowLayout {
                    spacing: 8
                    Item { Layout.fillWidth: true }
                    MaterialIcon {
                        name: "qr_code_scanner"
                        size: 20
                        color: joinButton.enabled ? ChildFriendlyTheme.primary : "#9E9E9E"
                    }
                    Text {
                        text: joinButton.text
                        textFormat: Text.PlainText
                        font: joinButton.font
                        color: joinButton.enabled ? ChildFriendlyTheme.primary : "#9E9E9E"
                    }
                    Item { Layout.fillWidth: true }
                }
            }

            Flow {
                Layout.alignment: Qt.AlignHCenter
                spacing: 8
                TrustChip { icon: "money_off"; text: "無料" }
                TrustChip { icon: "timer"; text: "1分で完了" }
                TrustChip { icon: "lock"; text: "データは安全" }
            }

            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "これまでこの端末で使っていた動画や記録は、\nそのまま引き継がれます"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: "#757575"
            }
        }
    }

    // "確認メールを送りました": after a registration, before the library.
    Dialog {
        id: verifyNotice
        objectName: "verifyNotice"
        property string address
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(460, page.width - 48)
        modal: true
        closePolicy: Popup.NoAutoClose
        header: RowLayout {
            spacing: 10
            MaterialIcon {
                Layout.leftMargin: 24
                Layout.topMargin: 20
                name: "mail"
                size: 28
                color: ChildFriendlyTheme.primary
            }
            Text {
                Layout.topMargin: 20
                Layout.fillWidth: true
                text: "確認メールを送りました"
                textFormat: Text.PlainText
                font.pixelSize: 20
                font.bold: true
                color: ChildFriendlyTheme.textColor
            }
        }
        contentItem: Text {
            objectName: "verifyNoticeText"
            text: verifyNotice.address + " 宛に確認メールを送信しました。\n\nメール内のリンクを開くと登録が完了します。\nいますぐ確認しなくても、アプリはこのまま使えます。"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 15
            color: ChildFriendlyTheme.textColor
        }
        footer: Item {
            implicitHeight: verifyNoticeButton.implicitHeight + 16
            Button {
                id: verifyNoticeButton
                objectName: "verifyNoticeStart"
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                text: "はじめる"
                flat: true
                onClicked: verifyNotice.close()
            }
        }
        onClosed: signIn.verifyNoticeClosed()
    }

    // "メールを送信しました": after a reset request, whatever the answer.
    Dialog {
        id: resetSent
        objectName: "resetSentDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(460, page.width - 48)
        modal: true
        header: RowLayout {
            spacing: 10
            MaterialIcon {
                Layout.leftMargin: 24
                Layout.topMargin: 20
                name: "outgoing_mail"
                size: 28
                color: ChildFriendlyTheme.primary
            }
            Text {
                Layout.topMargin: 20
                Layout.fillWidth: true
                text: "メールを送信しました"
                textFormat: Text.PlainText
                font.pixelSize: 20
                font.bold: true
                color: ChildFriendlyTheme.textColor
            }
        }
        contentItem: Text {
            text: "登録されているメールアドレスであれば、パスワード再設定のリンクを送信しました。"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 15
            color: ChildFriendlyTheme.textColor
        }
        footer: Item {
            implicitHeight: resetSentButton.implicitHeight + 16
            Button {
                id: resetSentButton
                objectName: "resetSentOk"
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                text: "OK"
                flat: true
                onClicked: resetSent.close()
            }
        }
    }
}
