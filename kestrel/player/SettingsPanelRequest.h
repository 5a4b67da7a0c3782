#pragma once
// One request for the settings dialogs: what the user is to be asked (the settings panel, more
// local storage, the camera and microphone, a cross-domain read ...), for which content, and
// what waits on the answer. The process counts the requests that exist, so that the window
// can tell one is pending.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CorePlayer;
struct PlatformGlobals;
class SecurityContext;
struct URLRequest;

struct SettingsPanelRequest {
    enum Kind : int32_t {
        kSettingsPanel = 0,
        kLocalStorage = 1,
        kCameraAndMicrophone = 2,
        kProductDownload = 3,
        kCrossDomainRead = 5,
        kOverlay = 6,
        kPeerToPeer = 7,
        kMessage = 10,
        kRequestMessage = 12,
    };
    enum State : int32_t {
        kWaiting = 0,
        kShown = 1,
        kClosing = 2,
        kPutBack = 3,
        kOverlayWaiting = 4,
        kOverlayShown = 5,
        kOverlayClosing = 6,
        kOverlayPutBack = 7,
    };

    // Counted among the live requests of the player's process (none without a player).
    SettingsPanelRequest(CorePlayer* player, int32_t kind, std::shared_ptr<SecurityContext> context);
    ~SettingsPanelRequest();
    SettingsPanelRequest(const SettingsPanelRequest&) = delete;
    SettingsPanelRequest& operator=(const SettingsPanelRequest&) = delete;

    bool IsOverlay() const { return kind == kOverlay; }

    int32_t state = kWaiting;
    CorePlayer* player;
    int32_t kind;
    // The content the request is for.
    std::shared_ptr<SecurityContext> context;
    // The panel shown (for an overlay its number), the requested bytes of a storage request,
    // the shared object's request id or the message id.
    int32_t panel = 0, value = 0, requestId = 0;
    // The pending cross-domain read, owned by its requester.
    void* data = nullptr;
    // The accessor and provider domains of a cross-domain read.
    std::string text1, text2;
    // A load that local content asked for, carried out when the user allows it.
    std::unique_ptr<URLRequest> request;
    // A storage question: true once the limit holds the bytes (nothing left to ask), and the
    // waiting flush's answer (true: the user allowed the room).
    std::function<bool()> settled;
    std::function<void(bool allow)> answer;

private:
    PlatformGlobals* countedIn_;
};
