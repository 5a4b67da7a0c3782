// kestrel.media.Camera: the cameras as the machine's player uses them. Each camera the movie
// asked for has one CameraInstance here (one for the default camera and one per index asked
// by name), shared by every Camera object made for it; the newest object hears the instance's
// events. Once a frame the hub shows the cameras' new pictures in the Videos attached to them
// ("videoFrame"), measures activity ("activity") and tells of a changed privacy answer
// ("status" with "Camera.Muted" or "Camera.Unmuted"). The cameras themselves are the process's, shared with
// the movie's ActionScript 1 and 2.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kestrel/api/CameraDelegate.h"
#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeClassOf.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/avm1/natives/CameraNatives.h"

class CameraInstance;
class CoreCamera;

namespace corvex {
class ArrayObject;
class MethodEnv;
class String;
} // namespace corvex

namespace kestrel_api {

class CameraObject;

class CameraHub {
public:
    struct Entry {
        std::unique_ptr<CameraInstance> instance;
        bool isDefault = false;
        // The newest Camera object of the instance; cleared when it is collected.
        CameraObject* wrapper = nullptr;
        // The privacy answer last told.
        bool muted = true;
        // The count of the user's answers when the status was last told.
        uint32_t answers = 0;
        // The code that asked for the camera, whose privacy answer the instance follows
        // (null: the root movie's).
        std::shared_ptr<const SecurityContext> asker;
    };

    CameraHub(PlayerAvmCore* core, const avm1::CameraServices* services);
    ~CameraHub();
    // The machine's hub, made (with the frame's service) on first use.
    static std::shared_ptr<CameraHub> Of(PlayerAvmCore* core);
    // The player resets: the machine's hub goes with its instances, which let go of their
    // cameras. Camera objects a script still holds find no hub and answer as objects without a
    // camera; the next getCamera makes a new hub.
    static void Release(PlayerAvmCore* core);

    bool Supported() const { return !core_->workerMachine; }
    // The camera of the index (null: the default camera), as a new Camera object of `cls`
    // for the code of `asker`; null when there is no such camera.
    CameraObject* GetCamera(corvex::ClassClosure* cls, const std::string* index,
                            std::shared_ptr<const SecurityContext> asker);
    // The names by camera number, from 0 up to the first camera without one.
    std::vector<std::string> Names();
    void ScanHardware();
    // The code of `asker` is refused the cameras; prompt: the user may be asked now.
    bool Denied(bool prompt, const SecurityContext* asker) const;
    void Forget(CameraObject* o);
    // The instance behind a Camera object of this machine, or null.
    CameraInstance* InstanceOf(corvex::Atom value) const;
    // The frame's work: pictures, activity, privacy changes.
    void Update();

private:
    Entry* Make(CoreCamera* camera, bool isDefault, std::shared_ptr<const SecurityContext> asker);

    PlayerAvmCore* core_;
    // Copies: the host's services may go before the machine's last objects.
    avm1::CameraServices services_;
    std::vector<std::unique_ptr<Entry>> entries_;
};

class CameraObject : public EventDispatcherObject {
public:
    using EventDispatcherObject::EventDispatcherObject;
    ~CameraObject() override;

    static double get_activityLevel(corvex::MethodEnv* env, CameraObject* self);
    static int32_t get_bandwidth(corvex::MethodEnv* env, CameraObject* self);
    static double get_currentFPS(corvex::MethodEnv* env, CameraObject* self);
    static double get_fps(corvex::MethodEnv* env, CameraObject* self);
    static int32_t get_height(corvex::MethodEnv* env, CameraObject* self);
    static int32_t get_index(corvex::MethodEnv* env, CameraObject* self);
    static int32_t get_keyFrameInterval(corvex::MethodEnv* env, CameraObject* self);
    static bool get_loopback(corvex::MethodEnv* env, CameraObject* self);
    static int32_t get_motionLevel(corvex::MethodEnv* env, CameraObject* self);
    static int32_t get_motionTimeout(corvex::MethodEnv* env, CameraObject* self);
    static bool get_muted(corvex::MethodEnv* env, CameraObject* self);
    static corvex::String* get_name(corvex::MethodEnv* env, CameraObject* self);
    static int32_t get_quality(corvex::MethodEnv* env, CameraObject* self);
    static int32_t get_width(corvex::MethodEnv* env, CameraObject* self);
    static void setMode(corvex::MethodEnv* env, CameraObject* self, int32_t width, int32_t height, double fps,
                        bool favorArea);
    static void setQuality(corvex::MethodEnv* env, CameraObject* self, int32_t bandwidth, int32_t quality);
    static void setKeyFrameInterval(corvex::MethodEnv* env, CameraObject* self, int32_t keyFrameInterval);
    static void setMotionLevel(corvex::MethodEnv* env, CameraObject* self, int32_t motionLevel, int32_t timeout);
    static void setLoopback(corvex::MethodEnv* env, CameraObject* self, bool compress);
    // The newest picture into the bitmap (as much as fits, from its top left) or, as
    // 0xAARRGGBB words in the array's byte order, the part of it within the rectangle; nothing
    // while the camera has delivered none (it runs while a Video shows it).
    static void drawToBitmapData(corvex::MethodEnv* env, CameraObject* self, corvex::ScriptObject* destination);
    static void copyToByteArray(corvex::MethodEnv* env, CameraObject* self, corvex::ScriptObject* rect,
                                corvex::ScriptObject* destination);
    static void copyToVector(corvex::MethodEnv* env, CameraObject* self, corvex::ScriptObject* rect,
                             corvex::ScriptObject* destination);

    // Set by the hub: the instance's entry. A Camera that script made with `new` has none.
    CameraHub::Entry* entry = nullptr;
    std::weak_ptr<CameraHub> hub;

private:
    // The object's camera; null without one (its members then answer 0, false or null).
    CoreCamera* camera() const;
};

class CameraClass : public NativeClassOf<CameraObject> {
public:
    using NativeClassOf::NativeClassOf;
    static corvex::ClassClosure* create(corvex::VTable* cvtable)
    {
        return ::new (ClassClosure::allocClassObject(cvtable, sizeof(CameraClass))) CameraClass(cvtable);
    }
    static bool get_isSupported(corvex::MethodEnv* env, CameraClass* self);
    static corvex::ArrayObject* get_names(corvex::MethodEnv* env, CameraClass* self);
    static CameraObject* getCamera(corvex::MethodEnv* env, CameraClass* self, corvex::String* name);
    static void _scanHardware(corvex::MethodEnv* env, CameraClass* self);

    // The class's lookups, made by the machine's component factory on first use.
    CameraDelegate* delegate();

private:
    std::unique_ptr<CameraDelegate> m_delegate;
};

} // namespace kestrel_api
