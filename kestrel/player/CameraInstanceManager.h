#pragma once
// The player's cameras as its movies use them, in both script languages: one CameraInstance per
// camera a movie asked for (one for the default camera, one per index asked by name), made on
// demand, serviced once a frame, and gone with the player or at its reset. The script layers
// stand their Camera objects in front of the instances through CameraScriptFace.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CameraDirectory;
class CameraInstance;
class CoreCamera;
class SecurityContext;
class SObject;

// What the manager asks of the machine it runs on.
struct CameraManagerServices {
    // The process's cameras; none: no camera exists.
    CameraDirectory* directory = nullptr;
    // Whether a movie is refused the camera; prompt: the user may be asked now; asker: the
    // security context of the code that asked for the camera (null: the root movie's). None
    // refuses it: a movie never reaches a camera the user was not asked for.
    std::function<bool(bool prompt, const SecurityContext* asker)> accessDenied;
    // Counts the user's answers: an instance tells its muted status after each (none: never).
    std::function<uint32_t()> privacyAnswers;
    uint32_t Answers() const { return privacyAnswers ? privacyAnswers() : 0; }
    // The remembered default camera's name ("defaultcamera"), and remembering one.
    std::function<std::string()> loadDefault;
    std::function<void(const std::string&)> saveDefault;
    // The player's millisecond clock (none: the platform's).
    std::function<uint64_t()> clock;
    // Called on the capture thread for each picture a camera in use delivers (the player
    // notes the camera at work); none: nobody hears of them.
    std::function<void()> pictureArrived;
};

// The default camera's index string: the remembered one when present, else the first camera
// whose name does not mark an old capture driver (remembered from then on); "0" without one.
std::string DefaultCameraIndex(const CameraManagerServices& services);
// The listed cameras' names by their numbers (no name: none), skipping cameras whose index
// string is not a plain decimal number.
std::map<int32_t, std::optional<std::string>> CameraNames(const CameraManagerServices& services);
// The camera's display name; none while its device gives none.
std::optional<std::string> CameraName(CoreCamera* camera);

// A script object in front of an instance. It takes itself off its entry when it goes.
class CameraScriptFace {
public:
    virtual bool WantsActivity() = 0;
    virtual void DispatchActivity(bool on) = 0;
    // "Camera.Muted" or "Camera.Unmuted".
    virtual void TellStatus(bool muted) = 0;
    // A new picture was shown in the instance's video nodes.
    virtual void FrameShown() {}

protected:
    ~CameraScriptFace() = default;
};

class CameraInstanceManager {
public:
    struct Entry {
        Entry();
        ~Entry();
        std::unique_ptr<CameraInstance> instance;
        // Made for the default camera: moves with the user's choice.
        bool isDefault = false;
        // The code that asked for the camera first, whose privacy answer the instance follows.
        std::shared_ptr<const SecurityContext> asker;
        // The privacy answer last told, and the count of the user's answers then.
        bool muted = true;
        uint32_t answers = 0;
        // The ActionScript 1 and 2 Camera object, and the newest ActionScript 3 one.
        CameraScriptFace* avm1 = nullptr;
        CameraScriptFace* as3 = nullptr;
        // The object goes: the entry no longer speaks to it.
        void Forget(const CameraScriptFace* face)
        {
            if (avm1 == face)
                avm1 = nullptr;
            if (as3 == face)
                as3 = nullptr;
        }
    };

    CameraInstanceManager();
    ~CameraInstanceManager();
    CameraInstanceManager(const CameraInstanceManager&) = delete;
    CameraInstanceManager& operator=(const CameraInstanceManager&) = delete;

    void SetServices(CameraManagerServices services);
    const CameraManagerServices& Services() const { return services_; }
    bool HasCameras() const { return services_.directory != nullptr; }

    // The instance for the camera of the index (null: the default camera) as the code of
    // `asker` may use it: one it may reach already, else a new one; null when there is no
    // such camera. Script objects keep the entry weakly: a reset lets it go.
    std::shared_ptr<Entry> Get(const std::string* index, std::shared_ptr<const SecurityContext> asker);
    std::map<int32_t, std::optional<std::string>> GetNames() const { return CameraNames(services_); }
    std::string DefaultCameraIndex() const { return ::DefaultCameraIndex(services_); }
    // The instance of an entry of this manager's; null for another's or one gone.
    CameraInstance* FindCamera(const Entry* entry) const;
    // One pass over every instance: pictures, privacy answers, activity. True when a new
    // picture was shown.
    bool ServiceAll();
    // The frame service of one script machine: the first machine to ask serves the player's
    // instances each frame; the others' calls do nothing until it lets go.
    bool ServiceFrame(const void* driver);
    void ReleaseDriver(const void* driver);
    // The user chose another default camera: the default-camera instances move to it.
    void DefaultCameraChanged();
    void ScanHardware();
    // The node shows no camera any more.
    void DetachFromVideo(SObject* node);
    // Whether the code of `asker` is refused the cameras; prompt: the user may be asked now.
    bool Denied(bool prompt, const SecurityContext* asker) const;
    // The player resets or shuts down: every instance goes (script objects still held have no
    // camera from now on).
    void Reset();
    size_t InstanceCount() const { return entries_.size(); }

private:
    void Make(Entry& entry, CoreCamera* camera);
    // The entry's objects hear the privacy answer when it changed or the user answered since
    // it was last told (each pass asks: the user's answers are counted, not announced).
    void TellStatus(Entry& entry);

    CameraManagerServices services_;
    std::vector<std::shared_ptr<Entry>> entries_;
    const void* driver_ = nullptr;
    // Counts resets: a script handler that resets the player ends the pass that called it.
    uint64_t resets_ = 0;
};
