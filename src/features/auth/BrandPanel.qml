pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Qt.labs.lottieqt 1.0
import Tavlo.Theme
import Tavlo.Animated

// The sign-in page's brand panel: the dancing animation (or "💃🕺" when the
// file cannot be played), the name, the tagline and the benefits, in a
// compact form above the card or a wide form beside it.
Item {
    id: brand

    property bool compact: false

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight + 48

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: "#FFE3D6" }
            GradientStop { position: 1; color: "#FFF8E7" }
        }
    }

    AnimationAsset {
        id: asset
        path: "assets/animations/playing.json"
    }

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 520)
        spacing: brand.compact ? 8 : 14

        Item {
            objectName: "brandAnimationBox"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: brand.compact ? 100 : 180
            Layout.preferredHeight: brand.compact ? 100 : 180

            Repeater {
                model: asset.playable ? 1 : 0
                delegate: LottieAnimation {
                    id: player
                    objectName: "brandAnimation"
                    anchors.centerIn: parent
                    width: asset.frameWidth > 0 ? asset.frameWidth : parent.width
                    height: asset.frameHeight > 0 ? asset.frameHeight : parent.height
                    scale: Math.min(parent.width / width, parent.height / height)
                    source: asset.source
                    loops: LottieAnimation.Infinite
                    autoPlay: false
                    quality: LottieAnimation.HighQuality
                    onStatusChanged: {
                        if (status === LottieAnimation.Ready)
                            asset.startPlayback(player);
                        else if (status === LottieAnimation.Error)
                            asset.reportPlaybackFailure();
                    }
                }
            }
            Text {
                objectName: "brandFallback"
                anchors.centerIn: parent
                visible: asset.state === AnimationAsset.Missing || asset.playbackFailed
                text: "💃🕺"
                textFormat: Text.PlainText
                font.family: "Noto Color Emoji"
                font.pointSize: 64
            }
        }

        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "Tavlo"
            textFormat: Text.PlainText
            font.pixelSize: brand.compact ? 36 : 52
            font.bold: true
            color: ChildFriendlyTheme.primary
        }

        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "お手本を 何度でも見て、まねして、上達する。\nダンス練習のためのプレイヤー"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: brand.compact ? 15 : 18
            color: ChildFriendlyTheme.textColor
        }

        Text {
            objectName: "brandCompactLine"
            visible: brand.compact
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "📱 どの端末でも　⏱️ 記録がたまる　👨👩👧 家族で共有"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 14
            color: ChildFriendlyTheme.textColor
        }

        ColumnLayout {
            objectName: "brandBenefits"
            visible: !brand.compact
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 12
            spacing: 12
            BenefitRow { emoji: "📱"; text: "お手本動画を どの端末でも" }
            BenefitRow { emoji: "⏱️"; text: "練習の記録が 自動でたまる" }
            BenefitRow { emoji: "👨👩👧"; text: "家族みんなで いっしょに使える" }
            BenefitRow { emoji: "🎤"; text: "声で操作・録画で見比べ" }
        }
    }
}
