#pragma once
// The player's questions to the user's settings: the standing answers read from the settings
// store. The user's trusted local paths (the "trustedPaths" object of the player-wide settings,
// one member per path or file URL) make local movies local-trusted beside the trust files; the
// cross-domain answer is remembered when the user asked for it.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CorePlayer;
class PlayerSettingsStore;
class SecurityContext;
struct SettingsPanelRequest;
class SettingsStore;
struct PlatformGlobals;
class SharedObjectList;
struct StorageAsk;

// What the settings panel shows and the user may change, for the root movie's domain.
struct SettingsPanelState {
    // 0 privacy, 1 local storage, 2 microphone, 3 camera, 5 display.
    int32_t panel = 0;
    // The settings domain ("local" for a movie from a local file) and whether it came over https.
    std::string domain;
    bool secure = false;
    // Camera and microphone: the answer for the domain, and whether it is kept for later runs.
    bool allow = false, remember = false;
    // Local storage: the kilobytes the domain may keep (0 none, -2 no limit) and keeps now.
    int32_t kilobytes = 100;
    int32_t usedKilobytes = 0;
    // Microphone: the devices' names, the one chosen (empty: the system's default), the gain
    // (0 to 100) and echo suppression, all player-wide.
    std::vector<std::string> microphones;
    std::string microphone;
    int32_t gain = 50;
    bool echoSuppression = false;
    // Camera: the devices' names and the one chosen (empty: the first fit for use).
    std::vector<std::string> cameras;
    std::string camera;
    // Display: hardware acceleration, which the "safefullscreen" setting turns off.
    bool hardwareAcceleration = true;
    // Peer-assisted networking: whether the domain's groups may use the upload bandwidth, and
    // whether that answer is kept; and the player-wide refusal for every site.
    bool peerToPeerAllow = false, peerToPeerRemember = false, peerToPeerNever = false;
    // Audio output: the machine's output devices (names, and the UIDs that identify them) and
    // the UID of the one the sound plays on (empty: the system's default).
    std::vector<std::string> audioOutputNames, audioOutputIds;
    std::string audioOutput;
    // Opens the help page of a panel, where someone can (none: no help).
    std::function<void(int32_t panel)> openHelp;
};

// What the settings panel needs of the devices: their names, and telling the microphones
// that the gain or echo suppression changed. Each may be none.
struct SettingsDeviceHooks {
    std::function<std::vector<std::string>()> microphoneNames, cameraNames;
    std::function<void()> microphoneSettingsChanged;
    // Around a change of the camera and microphone privacy answer: before it (the
    // microphones that send keep sending meanwhile), and after it (they ask again).
    std::function<void()> privacyChanging, privacyChanged;
    // After the user chose another camera or microphone: the objects made for the default
    // one move to it.
    std::function<void()> defaultCameraChanged, defaultMicrophoneChanged;
    // The output devices (fills the state's names and UIDs and the one chosen), and the user's
    // choice of one (a UID, empty for the system's default).
    std::function<void(SettingsPanelState&)> audioOutputs;
    std::function<void(const std::string& uid)> chooseAudioOutput;
};

// The page the settings help link opens: the settings host, the panel and the language.
std::string SettingsHelpURL(const std::string& settingsHostURL, const std::string& panel, const std::string& language);
// The online settings page (panel 4) in the player's language.
std::string OnlineSettingsURL(const std::string& settingsHostURL, const std::string& language);

// The root movie's settings domain, and whether it came over https (its answers are kept
// apart); false when it has none.
bool RootSettingsDomain(const SecurityContext& root, std::string* domain, bool* secure);

// The name an overlay gives the root movie's site: "local" for a local file, else its host.
std::string OverlayDomainText(const SecurityContext& root);

// The text of overlay 6 or 7 for the site (empty for others).
std::string OverlayText(int32_t overlay, const std::string& domain);

// Where an overlay (600 x 145 at its own scale) goes: on a full screen of width x height pixels
// centred across, in the upper part (twice its size at the centre of a screen too small for
// it); in a view, at the view's content scale (at least 1, less where the view is narrower).
struct OverlayPlacement {
    double scale = 1;
    int32_t x = 0, y = 0;  // pixels from the screen's or view's top left
};
OverlayPlacement PlaceOverlay(int32_t width, int32_t height, bool onFullScreen, double contentScale);

class SettingsDialogManager {
public:
    // Standing decisions.
    enum Decision : int32_t { kNotAsked = 0, kPending = 1, kDenied = 2, kAllowed = 3 };

    // The settings live in the shared-object files below `storageFolder`.
    explicit SettingsDialogManager(const std::string& storageFolder);
    ~SettingsDialogManager();
    SettingsDialogManager(const SettingsDialogManager&) = delete;
    SettingsDialogManager& operator=(const SettingsDialogManager&) = delete;

    SettingsStore& Store() { return *store_; }
    // The player-wide settings as the player's key and value store (the debugger connection's).
    PlayerSettingsStore* GlobalSettings() { return globals_.get(); }
    // 3 (the local-trusted sandbox kind) when the path, or the file a URL names, is a trusted
    // path or lies below one; else 0.
    int32_t IsTrustedPath(const std::string& pathOrURL);
    // The remembered cross-domain answer: kNotAsked, kDenied or kAllowed.
    int32_t GetCrossDomainDecision();

    // The dialogs' queue. A request equivalent to one that waits is refused (and freed):
    // another settings panel or product download while one is current or a download or
    // overlay is, a storage request whose id waits and is not closing, a camera or
    // peer-to-peer request for a settings domain that waits, a message whose id waits.
    // Storage, camera, cross-domain, peer-to-peer and message requests wait their turn;
    // others go in front, the current one put back. False when refused.
    bool QueueDialog(std::unique_ptr<SettingsPanelRequest> request);
    // The request at the front, or null.
    SettingsPanelRequest* CurrentDialog() const { return dialogs_.empty() ? nullptr : dialogs_.front().get(); }
    size_t DialogCount() const { return dialogs_.size(); }
    const SettingsPanelRequest* DialogAt(size_t i) const { return dialogs_[i].get(); }
    // The request leaves the queue and is freed.
    void RemoveDialog(const SettingsPanelRequest* request);
    // Every request is freed (the player goes); what the ended dialogs changed is written.
    void CloseAll();
    // Once a frame: the first dialog that ended or was put back leaves the screen (its
    // domain's settings written; an ended one is freed, one put back waits again), or the first
    // notice likewise; then the request at the front is shown when it waits and someone can
    // show it (a notice; a cross-domain question, or its remembered answer).
    void Service();
    // Camera and microphone: whether a device object of `asker`'s movie is muted while `root`
    // is the player's root movie. One standing answer serves both kinds of device for the
    // player's life; with `mayPrompt` a first question goes to `askPrivacy`, and the device is
    // muted until the answer comes.
    bool IsCameraMicMuted(const SecurityContext* asker, const SecurityContext* root, bool mayPrompt);
    // The user's answer to that question: stored as the asking domain's allow (allowsecure for
    // an https root), and as its always (alwayssecure) when `remember` is set.
    void SetPrivacyDecision(bool allow, bool rememberValue, bool remember);
    int32_t CameraMicDecision() const { return cameraMicDecision_; }
    // Counts the answers: the devices tell their muted status after each, changed or not.
    uint32_t PrivacyAnswers() const { return privacyAnswers_; }
    // Asks the user, with the root movie's settings domain (empty when it has none); the answer
    // comes later through SetPrivacyDecision. None: nobody is asked.
    std::function<void(const std::string& domain)> askPrivacy;
    // A legacy superdomain read by `context` waits on its domain record: answered at once with
    // the remembered answer, else a cross-domain question is queued and asked when it comes to
    // the front.
    void RequestCrossDomainAccess(const std::shared_ptr<SecurityContext>& context, const std::string& accessor,
                                  const std::string& provider);
    // The answer to the question shown at the front: it allows when, behind an optional
    // "always_" (any case), it is exactly "allow"; with that prefix the answer is remembered. No
    // answer refuses. The waiting reads hear it; the next question is asked at the next service.
    void AnswerCrossDomain(const std::string* answer);
    // The settings panel for the root movie (`panel` as SettingsPanelState's, -1 the panel
    // last shown; 4, the online settings page, is the caller's to open, and here shows the
    // panel last shown):
    // `run` shows it and answers true when the user's changes are to be applied (the privacy
    // answer, and the domain's storage limit: lowered below what the domain keeps, its stored
    // objects are deleted). False when another panel is up or nobody can show one.
    bool ShowSettings(const std::shared_ptr<SecurityContext>& root, int32_t panel,
                      const std::function<bool(SettingsPanelState&)>& run);
    // A refused camera and microphone answer is forgotten and the user asked again (when the
    // domain keeps no answer): true when the question is now pending.
    bool AskCameraMicAgain(const SecurityContext* root);
    // Peer-assisted networking: true while a group of `asker`'s movie may not use the machine's
    // upload bandwidth for `root`, the player's root movie. The administrator's
    // RTMFPGroupsDisable and the user's disallowP2PUplink refuse every group; otherwise one
    // standing answer serves the player's life, read from the root domain's p2palways and
    // p2pallow, else asked of `askPeerToPeer` with `mayPrompt` (refused until the answer).
    // `denied` (may be null) tells a refusal from a question still open.
    bool CheckP2PUplink(const SecurityContext* asker, const SecurityContext* root, bool mayPrompt, bool* denied);
    int32_t P2PDecision() const { return p2pDecision_; }
    // The same for a group of `asker`'s movie (null: the root movie's) in `player`, as one
    // answer: kAllowed, kPending while the question is open, else kDenied (also in a player
    // nobody can ask). Every group of either language joins only on kAllowed.
    static int32_t PeerToPeerAnswer(CorePlayer* player, const SecurityContext* asker, bool mayPrompt);
    // The question for the root movie's settings domain; the answer comes through
    // AnswerPeerToPeer, now or later.
    std::function<void(const std::string& domain)> askPeerToPeer;
    // "allow" allows, anything else (or none) refuses; behind "always_" (any case) the answer
    // is kept in the domain's settings for later runs.
    void AnswerPeerToPeer(const std::string* answer);
    // Told when the standing peer-to-peer answer is made (true: the uplink may be used).
    std::function<void(bool allowed)> peerToPeerDecided;
    // More local storage: the question waits its turn among the dialogs (one already waiting
    // for the same shared object answers this one too) and is asked through `askStorage` when
    // it comes to the front, unless the domain's limit holds the bytes by then; with nobody to
    // ask, the limit as it stands answers. Always taken.
    bool QueueStorageQuestion(StorageAsk ask, std::shared_ptr<SecurityContext> context);
    // Asks the user whether the domain may keep the kilobytes; the answer comes through
    // AnswerStorage, now or later.
    std::function<void(const std::string& domain, int32_t kilobytes)> askStorage;
    // The answer to the storage question shown: true gives the domain the room. The waiting
    // flush hears it; the question leaves the screen at the next service.
    void AnswerStorage(bool allow);
    // A product download asks the user first: the question goes in front of the dialogs (refused
    // while another product question, the settings panel or a notice is current) and is asked
    // through `askProductDownload` when it can be shown; nobody to ask, or a view too small for
    // it, refuses at once. The answer goes to `productDownloadAnswered`.
    bool QueueProductDialog(std::shared_ptr<SecurityContext> root);
    std::function<void()> askProductDownload;
    std::function<void(bool accept)> productDownloadAnswered;
    // The answer to the product question shown; it leaves the screen at the next service.
    void AnswerProductDownload(bool accept);
    // Asks the user (accessor domain, provider domain); the answer comes through
    // AnswerCrossDomain, now or later.
    std::function<void(const std::string& accessor, const std::string& provider)> askCrossDomain;
    SettingsDeviceHooks devices;
    // The player's notices over the stage: 6 "Press Esc to exit full screen mode.", 7 "%1 is
    // now full screen. Press Esc to exit." (%1 the site). (The keyboard question of an
    // interactive full screen has no use: this player has the one full-screen mode.) A notice
    // goes in front of the dialogs; false when nobody can show it.
    bool ShowOverlay(const std::shared_ptr<SecurityContext>& root, int32_t overlay);
    // The notice shown goes (its time is up, or full screen ended): it leaves the screen at the
    // next service, and what it put back comes to the front.
    void CloseOverlay();
    bool IsOverlayShown() const;
    // A dialog is at the front, waiting to show or shown (not a notice, nor one going or put
    // back): the content may not take the screen from it.
    bool IsDialogOpen() const;
    // Shows a notice (its number, the site's name) and takes it away.
    std::function<void(int32_t overlay, const std::string& domain)> showOverlay;
    std::function<void()> hideOverlay;
    // The administrator's switches: AVHardwareDisable and the domains it spares, and the
    // LocalStorageLimit the settings panel's storage limit answers to.
    const PlatformGlobals* administrator = nullptr;

    // A dialog is 215 by 138 at the view's content scale, centred in the view; a view too small
    // to show it whole shows none and the request is refused at once (what a movie asks in a
    // view too small to read the question is not asked).
    static constexpr int32_t kDialogWidth = 215, kDialogHeight = 138;
    static bool ViewHoldsDialog(int32_t width, int32_t height, double contentScale);
    // The view's size (pixels) and content scale; none, or false: every dialog fits.
    std::function<bool(int32_t* width, int32_t* height, double* contentScale)> viewSize;
    bool CanShowDialog() const;
    // The content's keyboard focus while dialogs are up: kept aside (and taken from the content)
    // when the first of them shows, given back once the queue has emptied. None: the focus stays.
    std::function<void()> saveKeyboardFocus, restoreKeyboardFocus;

private:
    void LoadTrustedPaths();
    // The kept cross-domain answer as the settings hold it now (kNotAsked without one).
    int32_t RememberedCrossDomain();
    // The front request goes on the screen; the first one to show keeps the content's focus aside.
    void MarkShown(SettingsPanelRequest* request);
    void ShowFront();
    // A notice is on the screen: the front request is one that was shown.
    bool OverlayOnScreen() const;
    void CommitSettingsOf(const SettingsPanelRequest& request);
    void ApplyDeviceChoices(const SettingsPanelState& before, const SettingsPanelState& after);
    void AskFrontCrossDomain();
    // The camera and microphone question at the front: asked (true), or settled without
    // asking and freed (false).
    bool AskFrontCameraMic();
    SettingsPanelRequest* CameraMicQuestion() const;
    // A queued request the new one would repeat, or null.
    SettingsPanelRequest* FindEquivalent(const SettingsPanelRequest& request) const;
    // The storage question at the front: asked (true), or answered by the limit and freed.
    bool AskFrontStorage();
    // Storage questions whose limit holds their bytes now are answered and freed (true when
    // any was).
    bool PruneStorageQuestions();
    // The request at the front when it is a dialog of that kind on the screen, else null.
    SettingsPanelRequest* ShownDialogOf(int32_t kind) const;
    // The product question at the front: asked (true), or refused and freed (false).
    bool AskFrontProductDownload();
    // The peer-to-peer question at the front: asked (true), or freed without asking.
    bool AskFrontPeerToPeer();
    // A cross-domain question the remembered answer settles: answered and freed (true).
    bool SettleCrossDomainFromMemory(SettingsPanelRequest* request);

    std::string folder_;
    std::unique_ptr<SharedObjectList> objects_;
    std::unique_ptr<SettingsStore> store_;
    std::unique_ptr<PlayerSettingsStore> globals_;
    std::vector<std::string> trustedPaths_;  // newest first
    std::deque<std::unique_ptr<SettingsPanelRequest>> dialogs_;
    bool keyboardFocusSaved_ = false;
    int32_t crossDomainDecision_ = kNotAsked;
    int32_t cameraMicDecision_ = kNotAsked;
    uint32_t privacyAnswers_ = 0;
    // The domain the pending question asked for, and whether its root was https.
    std::string privacyDomain_;
    bool privacySecure_ = false;
    int32_t p2pDecision_ = kNotAsked;
    std::string p2pDomain_;
    bool trustedPathsLoaded_ = false;
};
