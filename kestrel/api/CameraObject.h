// kestrel.media.Camera: the cameras as the machine's player uses them. Each Camera object stands
// in front of one instance of the player's camera manager, which the movie's ActionScript 1 and
// 2 shares: getCamera makes a new object each time, and the newest object of an instance hears
// its events ("videoFrame" for a picture shown in the Videos attached to it, "activity", and
// "status" with "Camera.Muted" or "Camera.Unmuted" for a changed privacy answer).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kestrel/api/CameraDelegate.h"
#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeClassOf.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/player/CameraInstanceManager.h"

class CameraInstance;
class CoreCamera;

namespace corvex {
class ArrayObject;
class MethodEnv;
class String;
} // namespace corvex

namespace kestrel_api {

class CameraObject;

// The machine's link to its player's cameras, and the manager's frame service while the machine
// lives.
class CameraLink {
public:
    CameraLink(PlayerAvmCore* core, std::shared_ptr<CameraInstanceManager> cameras);
    ~CameraLink();
    // The machine's link, made (with the frame's service) on first use.
    static std::shared_ptr<CameraLink> Of(PlayerAvmCore* core);
    // The player resets: the link goes with the instances (Camera objects a script still holds
    // answer as objects without a camera); the next getCamera makes a new one.
    static void Release(PlayerAvmCore* core);

    // Null on a machine without cameras (a worker's, one whose host has none).
    CameraInstanceManager* Cameras() const { return cameras_.get(); }
    // The camera of the index (null: the default camera), as a new Camera object of `cls`
    // for the code of `asker`; null when there is no such camera.
    CameraObject* GetCamera(corvex::ClassClosure* cls, const std::string* index,
                            std::shared_ptr<const SecurityContext> asker);
    // The names by camera number, from 0 up to the first camera without one.
    std::vector<std::string> Names();
    void ScanHardware();
    // The instance behind a Camera object of this machine's player, or null.
    CameraInstance* InstanceOf(corvex::Atom value) const;
    void Update();

private:
    PlayerAvmCore* core_;
    std::shared_ptr<CameraInstanceManager> cameras_;
};

// The camera instance behind a Camera object of the machine's player, or null.
CameraInstance* CameraInstanceOf(PlayerAvmCore* core, corvex::Atom value);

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

    // Set by getCamera: the instance's entry. A Camera that script made with `new` has none,
    // and one the player's reset let go has none any more.
    std::weak_ptr<CameraInstanceManager::Entry> entry;
    // What the instance tells the object.
    struct Face final : CameraScriptFace {
        bool WantsActivity() override;
        void DispatchActivity(bool on) override;
        void TellStatus(bool muted) override;
        void FrameShown() override;
        CameraObject* owner = nullptr;
    } face;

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
