#pragma once

// The player page in a real window over a fresh database, for the page's
// window tests: a test class derives from it, seeds `db_` and opens the page.

#include "player_page_rig.h"
#include "player_test_support.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

class PageWindowRig {
protected:
    playertest::TempDatabase db_;
    std::unique_ptr<tavlo::pagerig::PageServices> rig_;
    QQmlEngine qml_;
    QQuickWindow window_;
    std::unique_ptr<QQuickItem> page_;
    tavlo::player::PlayerPageController* pc_ = nullptr;

    tavlo::settings::UiSettings& ui() const { return rig_->ui; }
    QQuickItem* item(const char* name) const { return page_->findChild<QQuickItem*>(QString::fromLatin1(name)); }

    /// Builds the services over `db_` and shows the page for `videoId` in
    /// `playlistId`; fails the running test if any of it cannot be had.
    void openPage(qint64 videoId, qint64 playlistId) {
        QString error;
        QVERIFY2(tavlo::player::MpvEngine::loadLibrary(&error), qPrintable(error));
        rig_ = std::make_unique<tavlo::pagerig::PageServices>(db_.get());
        playertest::wait(rig_->editLock.loaded());
        page_ = tavlo::pagerig::loadPage(qml_, window_, *rig_, videoId, playlistId, &error);
        QVERIFY2(page_, qPrintable(error));
        window_.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window_));
        pc_ = page_->property("pageController").value<tavlo::player::PlayerPageController*>();
        QVERIFY(pc_);
    }

    /// The page and its players go while the window is still there.
    void closePage() {
        page_.reset();
        if (rig_) rig_->provider.reset();
    }
};
