#pragma once

// PlayerPageController: the decisions of the player page. The page's QML
// sets the inputs (services, videoId, playlistId, the window and the sizes it
// lays out in), calls open() once it is shown and dispose() when it goes, and
// binds its layers to the properties below.
//
// It takes the page's PlayerController from the provider and starts the
// session, reads the auto-hide and wake settings, builds the WakeAttention,
// keeps the display awake while playing, tracks whether the window is
// maximised, holds the three panel flags, runs the auto-hide, carries out
// spoken commands and leaves the player for the library.
//
// The layout values are recomputed whenever one of their inputs changes and
// notify (all through layoutChanged) only when one of them really changed:
// the running position alone changes nothing here.

#include "auto_hide.h"
#include "player_page_rules.h"
#include "player_page_services.h"

#include "features/player/controller/player_controller.h"

#include "features/settings/providers/settings_enums.h"
#include "features/voice/voice_types.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QVariant>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <memory>
#include <optional>

namespace tavlo::voice {
class WakeAttention;
}
namespace tavlo::practice {
class PracticeTimerController;
}

namespace tavlo::player {

class PlayerPageController : public QObject {
    Q_OBJECT
    QML_ELEMENT

    // Inputs.
    Q_PROPERTY(tavlo::player::PlayerPageServices* services READ services WRITE setServices NOTIFY servicesChanged FINAL)
    Q_PROPERTY(qint64 videoId READ videoId WRITE setVideoId NOTIFY videoIdChanged FINAL)
    /// A number, or null/undefined for a single video.
    Q_PROPERTY(QVariant playlistId READ playlistIdValue WRITE setPlaylistId NOTIFY playlistIdChanged FINAL)
    Q_PROPERTY(QWindow* window READ window WRITE setWindow NOTIFY windowChanged FINAL)
    Q_PROPERTY(double pageWidth READ pageWidth WRITE setPageWidth NOTIFY pageWidthChanged FINAL)
    Q_PROPERTY(double videoAreaWidth READ videoAreaWidth WRITE setVideoAreaWidth NOTIFY videoAreaSizeChanged FINAL)
    Q_PROPERTY(double videoAreaHeight READ videoAreaHeight WRITE setVideoAreaHeight NOTIFY videoAreaSizeChanged FINAL)
    /// The page is visible in a shown window (set by the page). Playback,
    /// sound included, starts only with the first frame of the window that
    /// shows the page: until then the item opens paused.
    Q_PROPERTY(bool pageOnScreen READ onScreen WRITE setOnScreen NOTIFY onScreenChanged FINAL)
    /// That frame has been shown (playback is no longer held).
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged FINAL)
    /// The top bar's and the full controls bar's heights, and the column's
    /// that holds them with the video area: the overlay camera box keeps
    /// clear of the top bar and keeps its size while they show and hide.
    Q_PROPERTY(double topBarHeight READ topBarHeight WRITE setTopBarHeight NOTIFY videoAreaSizeChanged FINAL)
    Q_PROPERTY(double fullControlsHeight READ fullControlsHeight WRITE setFullControlsHeight NOTIFY videoAreaSizeChanged FINAL)
    Q_PROPERTY(double columnHeight READ columnHeight WRITE setColumnHeight NOTIFY videoAreaSizeChanged FINAL)

    // The page's state.
    Q_PROPERTY(tavlo::player::PlayerController* player READ player NOTIFY playerChanged FINAL)
    Q_PROPERTY(bool isMaximized READ isMaximized NOTIFY isMaximizedChanged FINAL)
    Q_PROPERTY(bool showSidePanel READ showSidePanel NOTIFY panelsChanged FINAL)
    Q_PROPERTY(bool showNotes READ showNotes NOTIFY panelsChanged FINAL)
    Q_PROPERTY(bool showCamera READ showCamera NOTIFY panelsChanged FINAL)
    Q_PROPERTY(bool controlsVisible READ controlsVisible NOTIFY controlsVisibleChanged FINAL)
    Q_PROPERTY(bool pointerOnControls READ pointerOnControls NOTIFY pointerOnControlsChanged FINAL)
    Q_PROPERTY(tavlo::settings::AutoHideMode autoHideMode READ autoHideMode NOTIFY autoHideChanged FINAL)
    Q_PROPERTY(int autoHideSeconds READ autoHideSeconds NOTIFY autoHideChanged FINAL)
    Q_PROPERTY(bool wakeAttentionReady READ wakeAttentionReady NOTIFY wakeAttentionReadyChanged FINAL)

    // Derived layout values.
    Q_PROPERTY(QString title READ title NOTIFY layoutChanged FINAL)
    Q_PROPERTY(bool videoLoaded READ videoLoaded NOTIFY layoutChanged FINAL)
    Q_PROPERTY(bool isFavorite READ isFavorite NOTIFY layoutChanged FINAL)
    Q_PROPERTY(bool hasQueue READ hasQueue NOTIFY layoutChanged FINAL)
    Q_PROPERTY(bool isYoutube READ isYoutube NOTIFY layoutChanged FINAL)
    Q_PROPERTY(QString youtubeId READ youtubeId NOTIFY layoutChanged FINAL)
    Q_PROPERTY(bool contentActive READ contentActive NOTIFY layoutChanged FINAL)
    Q_PROPERTY(bool forcedChrome READ forcedChrome NOTIFY layoutChanged FINAL)
    Q_PROPERTY(bool chromeVisible READ chromeVisible NOTIFY layoutChanged FINAL)
    Q_PROPERTY(tavlo::player::controlsbar::ControlsBar controlsBar READ controlsBar NOTIFY layoutChanged FINAL)
    /// controlsBar as the flags the controls region binds to.
    Q_PROPERTY(bool fullBarShown READ fullBarShown NOTIFY layoutChanged FINAL)
    Q_PROPERTY(bool minimalBarShown READ minimalBarShown NOTIFY layoutChanged FINAL)
    Q_PROPERTY(bool topBarInRow READ topBarInRow NOTIFY layoutChanged FINAL)
    Q_PROPERTY(bool topBarFloating READ topBarFloating NOTIFY layoutChanged FINAL)
    Q_PROPERTY(bool narrow READ narrow NOTIFY layoutChanged FINAL)
    Q_PROPERTY(bool sidePanelDocked READ sidePanelDocked NOTIFY layoutChanged FINAL)
    Q_PROPERTY(bool sidePanelOverlay READ sidePanelOverlay NOTIFY layoutChanged FINAL)
    Q_PROPERTY(bool notesPanelShown READ notesPanelShown NOTIFY layoutChanged FINAL)
    Q_PROPERTY(bool showTapHint READ showTapHint NOTIFY layoutChanged FINAL)
    Q_PROPERTY(bool overlayLayout READ overlayLayout NOTIFY layoutChanged FINAL)
    Q_PROPERTY(double aspect READ aspect NOTIFY layoutChanged FINAL)
    Q_PROPERTY(QRectF cameraBox READ cameraBox NOTIFY layoutChanged FINAL)
    /// Left inset of the picture layer (side by side with the camera: half the area).
    Q_PROPERTY(double pictureLeftInset READ pictureLeftInset NOTIFY layoutChanged FINAL)
    /// Horizontal shift of the picture (overlay layout with the camera open).
    Q_PROPERTY(double pictureShiftX READ pictureShiftX NOTIFY layoutChanged FINAL)
    /// Top offset of the practice time badge and of the camera layout toggle.
    Q_PROPERTY(double practiceBadgeTop READ practiceBadgeTop NOTIFY layoutChanged FINAL)
    Q_PROPERTY(double layoutToggleTop READ layoutToggleTop NOTIFY layoutChanged FINAL)
    /// The camera layout toggle names the layout a tap switches to.
    Q_PROPERTY(QString layoutToggleText READ layoutToggleText NOTIFY layoutChanged FINAL)
    /// Its icon's name: columns (to side by side) or picture-in-picture (to overlay).
    Q_PROPERTY(QString layoutToggleIcon READ layoutToggleIcon NOTIFY layoutChanged FINAL)
    Q_PROPERTY(bool dropTargetEnabled READ dropTargetEnabled NOTIFY playlistIdChanged FINAL)
    Q_PROPERTY(QString backDestination READ backDestination NOTIFY layoutChanged FINAL)
    /// The ruby mode handed to the controls bar (a RubyMode number): kanji
    /// only in the adult display mode, else the chosen mode.
    Q_PROPERTY(int controlsRubyMode READ controlsRubyMode NOTIFY layoutChanged FINAL)

public:
    explicit PlayerPageController(QObject* parent = nullptr);
    ~PlayerPageController() override;

    PlayerPageServices* services() const { return services_; }
    void setServices(PlayerPageServices* services);
    qint64 videoId() const { return videoId_; }
    void setVideoId(qint64 id);
    std::optional<qint64> playlistId() const { return playlistId_; }
    QVariant playlistIdValue() const;
    void setPlaylistId(const QVariant& id);
    QWindow* window() const { return window_; }
    void setWindow(QWindow* window);
    double pageWidth() const { return pageWidth_; }
    void setPageWidth(double width);
    double videoAreaWidth() const { return areaW_; }
    void setVideoAreaWidth(double width);
    double videoAreaHeight() const { return areaH_; }
    double topBarHeight() const { return chrome_.topBarHeight; }
    void setTopBarHeight(double height);
    double fullControlsHeight() const { return chrome_.fullControlsHeight; }
    void setFullControlsHeight(double height);
    double columnHeight() const { return chrome_.columnHeight; }
    void setColumnHeight(double height);
    void setVideoAreaHeight(double height);
    bool onScreen() const { return onScreen_; }
    void setOnScreen(bool on);
    bool shown() const { return shown_; }

    PlayerController* player() const { return player_; }
    bool isMaximized() const { return maximized_; }
    bool showSidePanel() const { return showSidePanel_; }
    bool showNotes() const { return showNotes_; }
    bool showCamera() const { return showCamera_; }
    bool controlsVisible() const { return autoHide_.controlsVisible(); }
    bool pointerOnControls() const { return autoHide_.pointerOnControls(); }
    AutoHideMode autoHideMode() const { return autoHide_.mode(); }
    int autoHideSeconds() const { return autoHide_.seconds(); }
    bool wakeAttentionReady() const { return wakeAttention_ != nullptr; }
    voice::WakeAttention* wakeAttention() const { return wakeAttention_.get(); }
    bool isOpened() const { return opened_; }
    bool isDisposed() const { return disposed_; }

    QString title() const { return d_.title; }
    bool videoLoaded() const { return d_.videoLoaded; }
    bool isFavorite() const { return d_.isFavorite; }
    bool hasQueue() const { return d_.hasQueue; }
    bool isYoutube() const { return d_.isYoutube; }
    QString youtubeId() const { return d_.youtubeId; }
    bool contentActive() const { return d_.contentActive; }
    bool forcedChrome() const { return d_.forcedChrome; }
    bool chromeVisible() const { return d_.chromeVisible; }
    ControlsBar controlsBar() const { return d_.controlsBar; }
    bool fullBarShown() const { return d_.controlsBar == ControlsBar::full; }
    bool minimalBarShown() const { return d_.controlsBar == ControlsBar::minimal; }
    bool topBarInRow() const { return d_.topBarInRow; }
    bool topBarFloating() const { return d_.topBarFloating; }
    bool narrow() const { return d_.narrow; }
    bool sidePanelDocked() const { return d_.sidePanelDocked; }
    bool sidePanelOverlay() const { return d_.sidePanelOverlay; }
    bool notesPanelShown() const { return d_.notesPanelShown; }
    bool showTapHint() const { return d_.showTapHint; }
    bool overlayLayout() const { return d_.overlayLayout; }
    double aspect() const { return d_.aspect; }
    QRectF cameraBox() const { return d_.cameraBox; }
    double pictureLeftInset() const { return d_.pictureLeftInset; }
    double pictureShiftX() const { return d_.pictureShiftX; }
    double practiceBadgeTop() const { return d_.practiceBadgeTop; }
    double layoutToggleTop() const { return d_.layoutToggleTop; }
    QString layoutToggleText() const { return d_.layoutToggleText; }
    QString layoutToggleIcon() const { return d_.layoutToggleIcon; }
    bool dropTargetEnabled() const { return playlistId_.has_value(); }
    QString backDestination() const { return d_.backDestination; }
    int controlsRubyMode() const { return d_.controlsRubyMode; }

    /// Takes the controller, starts the session and, after the settings
    /// reads, configures the auto-hide and builds the wake attention.
    /// `opened()` is emitted when that is done. Runs once.
    Q_INVOKABLE void open();
    Q_INVOKABLE void toggleSidePanel();
    Q_INVOKABLE void toggleNotesPanel();
    Q_INVOKABLE void toggleCameraPanel();
    Q_INVOKABLE void closeSidePanel();
    Q_INVOKABLE void closeNotesPanel();
    Q_INVOKABLE void closeCameraPanel();
    /// The camera layout toggle: the other layout at once, then stored
    /// (recording_pip_layout).
    Q_INVOKABLE void toggleLayoutMode();
    /// Pointer entering or moving over the main column, or pressing in it.
    Q_INVOKABLE void userActivity();
    /// The pointer is over the main column at `scenePosition`: activity when
    /// it moved (the scene repeats hover reports for a resting pointer).
    Q_INVOKABLE void pointerMoved(QPointF scenePosition);
    Q_INVOKABLE void pointerEnteredControls();
    Q_INVOKABLE void pointerLeftControls();
    /// A tap on the picture: play or pause, then activity.
    /// A menu, dialog, tip or drag of the controls is open (held) or gone:
    /// while held nothing hides, and a tap on the picture that closes such
    /// a menu (pressed while it was open, or just after) is the menu's.
    Q_INVOKABLE void setControlsHeld(bool held);
    Q_INVOKABLE void tapPicture();
    Q_INVOKABLE void toggleFavorite();
    /// The voice button: announces voiceHelpRequested for the voice help dialog.
    Q_INVOKABLE void requestVoiceHelp();
    /// The back button: stops playback and goes to the back destination.
    Q_INVOKABLE void goBack();
    /// A wake word from the recogniser.
    Q_INVOKABLE void handleWake();
    /// A spoken command: the wake attention restores first, then the command
    /// is carried out.
    Q_INVOKABLE void handleCommand(tavlo::voice::VoiceCommand command);
    /// Leaves the player and releases everything; the page is not used afterwards.
    Q_INVOKABLE void dispose();

signals:
    void onScreenChanged();
    void shownChanged();
    void servicesChanged();
    void videoIdChanged();
    void playlistIdChanged();
    void windowChanged();
    void pageWidthChanged();
    void videoAreaSizeChanged();
    void playerChanged();
    void isMaximizedChanged();
    void panelsChanged();
    void controlsVisibleChanged();
    void pointerOnControlsChanged();
    void autoHideChanged();
    void wakeAttentionReadyChanged();
    void layoutChanged();
    /// The opening sequence has ended (settings read, wake attention built).
    void opened();
    /// The user asked for the voice help dialog.
    void voiceHelpRequested();
    /// A spoken command has been carried out (after the wake attention's restore).
    void commandExecuted(tavlo::voice::VoiceCommand command);

private:
    /// Sets one of the video area's lengths; a change refreshes the page.
    void setAreaLength(double& field, double value);
    struct Derived {
        QString title;
        bool videoLoaded = false;
        bool isFavorite = false;
        bool hasQueue = false;
        bool isYoutube = false;
        QString youtubeId;
        bool contentActive = true;
        bool forcedChrome = false;
        bool chromeVisible = true;
        ControlsBar controlsBar = ControlsBar::full;
        bool topBarInRow = true;
        bool topBarFloating = false;
        bool narrow = false;
        bool sidePanelDocked = false;
        bool sidePanelOverlay = false;
        bool notesPanelShown = false;
        bool showTapHint = false;
        bool overlayLayout = false;
        double aspect = 16.0 / 9.0;
        QRectF cameraBox;
        double pictureLeftInset = 0;
        double pictureShiftX = 0;
        double practiceBadgeTop = 12;
        double layoutToggleTop = 16;
        QString layoutToggleText;
        QString layoutToggleIcon;
        QString backDestination;
        int controlsRubyMode = 0;
        bool operator==(const Derived&) const = default;
    };

    void refresh();
    /// Holds playback until the window has shown a frame with the page on
    /// screen (watched on the render thread).
    void watchFirstFrame();
    void stopWatchingFrames();
    void pageShown();
    void setShown();
    void readSettingsAndBuildAttention();
    void executeCommand(voice::VoiceCommand command);
    void setMaximized(bool maximized);
    void setPanels(bool side, bool notes, bool camera);
    void onPlayingChanged();
    void leavePlayer();
    void connectServices();
    practice::PracticeTimerController* practiceTimer() const;

    QPointer<PlayerPageServices> services_;
    qint64 videoId_ = 0;
    std::optional<qint64> playlistId_;
    QPointer<QWindow> window_;
    QMetaObject::Connection windowConnection_;
    double pageWidth_ = 0;
    double areaW_ = 0;
    double areaH_ = 0;
    bool onScreen_ = true;
    bool shown_ = false;
    // Told to the render thread: the page is on screen; a frame with it
    // synchronised; its swap reported.
    struct FrameWatch {
        std::atomic<bool> onScreen{false};
        std::atomic<bool> synced{false};
        std::atomic<bool> swapped{false};
    };
    std::shared_ptr<FrameWatch> frameWatch_;
    QList<QMetaObject::Connection> frameConnections_;
    PageChrome chrome_;

    QPointer<PlayerController> player_;
    QList<QMetaObject::Connection> serviceConnections_;
    bool maximized_ = false;
    bool showSidePanel_ = true;
    bool showNotes_ = false;
    bool showCamera_ = false;
    std::unique_ptr<TimerSource> ownTimers_;
    AutoHide autoHide_;
    std::unique_ptr<voice::WakeAttention> wakeAttention_;
    bool opened_ = false;
    bool openStarted_ = false;
    bool disposed_ = false;
    bool wakeLockHeld_ = false;
    Derived d_;
    std::optional<QPointF> lastPointer_;
    QElapsedTimer sinceHeld_; // since the last menu of the controls went
    static constexpr int menuTapGraceMs = 400;
};

} // namespace tavlo::player
