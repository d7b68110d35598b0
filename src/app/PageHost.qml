pragma ComponentBehavior: Bound
import QtQuick
import Tavlo.App
import Tavlo.Profiles

// Shows the top page of the router's stack, built from its name and
// parameters.
Item {
    id: host

    required property Router router
    required property var services

    readonly property var topPage: host.router.pages.length > 0 ? host.router.pages[host.router.pages.length - 1] : null

    Loader {
        id: loader
        anchors.fill: parent
        sourceComponent: {
            if (!host.topPage)
                return emptyPage;
            switch (host.topPage.page) {
            case "ProfileSelectorPage":
                return profilesPage;
            default:
                return pendingPage;
            }
        }
    }

    Component {
        id: emptyPage
        Item {}
    }

    Component {
        id: profilesPage
        ProfileSelectorPage {
            controller: host.services.profileSelector
            profiles: host.services.profiles
        }
    }

    Component {
        id: pendingPage
        PendingPage {
            pageName: host.topPage ? host.topPage.page : ""
        }
    }
}
