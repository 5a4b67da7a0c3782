// The lookups of the Camera and Microphone classes (isSupported, names, getCamera,
// getMicrophone, getEnhancedMicrophone), through a delegate the machine's component factory
// makes for each class object. They hand out the devices of the machine's camera and
// microphone hubs, each wrapped in a new script object of the class.
#pragma once

#include <cstdint>

namespace corvex {
class ArrayObject;
class MethodEnv;
class String;
}  // namespace corvex

namespace kestrel_api {

class CameraClass;
class CameraObject;
class MicrophoneClass;
class MicrophoneObject;

class CameraDelegate {
public:
    explicit CameraDelegate(CameraClass* cls) : m_class(cls) {}
    virtual ~CameraDelegate() = default;
    CameraDelegate(const CameraDelegate&) = delete;
    CameraDelegate& operator=(const CameraDelegate&) = delete;

    virtual bool IsSupported();
    // The camera of that name (its index as text), or the default one for null; a new object
    // on every call, null without such a camera.
    virtual CameraObject* GetCamera(corvex::MethodEnv* env, corvex::String* name);
    virtual corvex::ArrayObject* GetNames(corvex::MethodEnv* env);

protected:
    CameraClass* cameraClass() const { return m_class; }

private:
    CameraClass* m_class;  // the class object that made it
};

// A worker's player has no camera.
class WorkerCameraDelegate final : public CameraDelegate {
public:
    using CameraDelegate::CameraDelegate;
    bool IsSupported() override { return false; }
    CameraObject* GetCamera(corvex::MethodEnv*, corvex::String*) override { return nullptr; }
    corvex::ArrayObject* GetNames(corvex::MethodEnv*) override { return nullptr; }
};

class MicrophoneDelegate {
public:
    explicit MicrophoneDelegate(MicrophoneClass* cls) : m_class(cls) {}
    virtual ~MicrophoneDelegate() = default;
    MicrophoneDelegate(const MicrophoneDelegate&) = delete;
    MicrophoneDelegate& operator=(const MicrophoneDelegate&) = delete;

    virtual bool IsSupported();
    // The microphone of the index (-1: the default device) with plain capture; the process
    // switches to plain capture first.
    virtual MicrophoneObject* GetMicrophone(corvex::MethodEnv* env, int32_t index);
    virtual corvex::ArrayObject* GetNames(corvex::MethodEnv* env);
    // The same with echo-cancelling capture.
    virtual MicrophoneObject* GetEnhancedMicrophone(corvex::MethodEnv* env, int32_t index);

private:
    MicrophoneClass* m_class;
};

}  // namespace kestrel_api
