import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavlo.Theme
import Tavlo.Auth

// The account card: who is signed in, the way to an account when nobody is,
// and the notice of an unverified address with "再送".
SettingsCard {
    id: card

    required property AuthSessionNotifier session
    // Pushes the sign-in page.
    signal signInRequested()
    signal resendRequested()

    readonly property bool signedIn: card.session && card.session.signedIn
    readonly property bool unverified: card.signedIn && card.session.email !== "" && !card.session.emailVerified

    padding: 16

    ColumnLayout {
        spacing: 12
        RowLayout {
            spacing: 12
            Rectangle {
                width: 44
                height: 44
                radius: 22
                color: card.signedIn ? "#BBDEFB" : "#EEEEEE"
                MaterialIcon {
                    anchors.centerIn: parent
                    name: card.signedIn ? "account_circle" : "person_outline"
                    size: 28
                    color: card.signedIn ? "#1976D2" : "#757575"
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    objectName: "accountCardTitle"
                    Layout.fillWidth: true
                    text: card.signedIn ? card.session.displayLabel : "アカウント未登録"
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 16
                    font.bold: true
                }
                Text {
                    objectName: "accountCardSubtitle"
                    text: card.signedIn ? "すべての端末で同期されています" : "この端末だけで使っています"
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: "#757575"
                }
            }
        }
        Button {
            objectName: "accountCardSignIn"
            visible: !card.signedIn
            Layout.fillWidth: true
            highlighted: true
            icon.source: ""
            font.pixelSize: 16
            font.bold: true
            text: "無料でアカウントを作る / ログイン"
            onClicked: card.signInRequested()
        }
        Text {
            visible: !card.signedIn
            Layout.fillWidth: true
            text: "アカウントを作ると、家族の端末でも同じ動画・設定が使えます"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: "#757575"
        }
        Rectangle {
            objectName: "accountCardUnverified"
            visible: card.unverified
            Layout.fillWidth: true
            implicitHeight: noticeRow.implicitHeight + 24
            radius: 10
            color: "#FFF3E0"
            border.color: "#FF9800"
            RowLayout {
                id: noticeRow
                anchors.fill: parent
                anchors.margins: 12
                spacing: 8
                MaterialIcon {
                    name: "mark_email_unread"
                    size: 22
                    color: "#EF6C00"
                }
                Text {
                    Layout.fillWidth: true
                    text: "メールアドレスが未確認です"
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                }
                Button {
                    objectName: "accountCardResend"
                    flat: true
                    text: "再送"
                    onClicked: card.resendRequested()
                }
            }
        }
    }
}
