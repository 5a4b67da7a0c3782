#include "kestrel/api/CameraObject.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "kestrel/api/BitmapDataObject.h"
#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/api/FramePump.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerComponentFactory.h"
#include "kestrel/media/camera/CameraDirectory.h"
#include "kestrel/media/camera/CoreCamera.h"
#include "kestrel/media/camera/PlatformCamera.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/player/CameraInstance.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/bitmapdata/CanvasPixels.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/ByteArrayObject.h"
#include "vm/builtins/VectorObject.h"

using namespace corvex;

namespace kestrel_api {

namespace {

String* Text(AvmCore* core, const char* s) { return core->newStringUTF8(s, int32_t(std::strlen(s))); }

} // namespace

CameraLink::CameraLink(PlayerAvmCore* core, std::shared_ptr<CameraInstanceManager> cameras)
    : core_(core), cameras_(std::move(cameras))
{
}

CameraLink::~CameraLink()
{
    if (cameras_)
        cameras_->ReleaseDriver(this);
}

std::shared_ptr<CameraLink> CameraLink::Of(PlayerAvmCore* core)
{
    if (core->cameraLink)
        return core->cameraLink;
    DisplayNodeHost* host = core->nodeHost();
    // A worker's machine has no cameras of its own.
    std::shared_ptr<CameraInstanceManager> cameras = host && !core->workerMachine ? host->CameraManager() : nullptr;
    auto link = std::make_shared<CameraLink>(core, std::move(cameras));
    core->cameraLink = link;
    if (link->Cameras())
        UpdateEachFrame(core, link);
    return link;
}

void CameraLink::Release(PlayerAvmCore* core)
{
    // A frame's work that runs meanwhile keeps the link until it is done.
    std::shared_ptr<CameraLink> gone = std::move(core->cameraLink);
    core->cameraLink.reset();
}

void CameraLink::Update()
{
    if (cameras_)
        cameras_->ServiceFrame(this);
}

CameraObject* CameraLink::GetCamera(ClassClosure* cls, const std::string* index,
                                    std::shared_ptr<const SecurityContext> asker)
{
    if (!cameras_)
        return nullptr;
    std::shared_ptr<CameraInstanceManager::Entry> entry = cameras_->Get(index, std::move(asker));
    if (!entry)
        return nullptr;
    // A new object on every call; the instance's events go to the newest.
    auto* o = static_cast<CameraObject*>(cls->constructObject());
    o->face.owner = o;
    o->entry = entry;
    entry->as3 = &o->face;
    return o;
}

std::vector<std::string> CameraLink::Names()
{
    std::vector<std::string> names;
    if (!cameras_)
        return names;
    const std::map<int32_t, std::optional<std::string>> byNumber = cameras_->GetNames();
    // Read from camera 0 up while each has a name.
    for (int32_t i = 0;; ++i) {
        auto it = byNumber.find(i);
        if (it == byNumber.end() || !it->second)
            break;
        names.push_back(*it->second);
    }
    return names;
}

void CameraLink::ScanHardware()
{
    if (cameras_)
        cameras_->ScanHardware();
    // The microphones are looked at again with the cameras.
    if (std::shared_ptr<MicrophoneInstanceManager> mics = core_->nodeHost() ? core_->nodeHost()->MicrophoneInstances() : nullptr)
        mics->Names();
}

CameraInstance* CameraLink::InstanceOf(Atom value) const
{
    if (!cameras_ || !isObjectAtom(value) || isNull(value))
        return nullptr;
    const auto* o = static_cast<ScriptObject*>(atomPtr(value));
    ClassClosure* cameraClass = static_cast<PlayerToplevel*>(o->toplevel())->findClassByName("kestrel.media.Camera");
    if (!cameraClass || !IsInstanceOfClass(value, cameraClass))
        return nullptr;
    // Only the entries of this machine's player name one of its instances.
    const std::shared_ptr<CameraInstanceManager::Entry> entry = static_cast<const CameraObject*>(o)->entry.lock();
    return cameras_->FindCamera(entry.get());
}

CameraInstance* CameraInstanceOf(PlayerAvmCore* core, Atom value)
{
    return core->cameraLink ? core->cameraLink->InstanceOf(value) : nullptr;
}

// ---- the objects

CameraObject::~CameraObject()
{
    if (std::shared_ptr<CameraInstanceManager::Entry> e = entry.lock())
        e->Forget(&face);
}

bool CameraObject::Face::WantsActivity()
{
    return owner->hasListeners(owner->core()->internConstantStringLatin1("activity"));
}

void CameraObject::Face::DispatchActivity(bool on) { owner->DispatchActivityEvent("activity", false, false, on); }

void CameraObject::Face::TellStatus(bool muted)
{
    AvmCore* core = owner->core();
    owner->DispatchStatusEvent("status", false, false, Text(core, muted ? "Camera.Muted" : "Camera.Unmuted"),
                               Text(core, "status"));
}

void CameraObject::Face::FrameShown() { owner->DispatchSimpleEvent("videoFrame"); }

CoreCamera* CameraObject::camera() const
{
    const std::shared_ptr<CameraInstanceManager::Entry> e = entry.lock();
    return e && e->instance ? e->instance->Camera() : nullptr;
}

namespace {

// Reads a value of the object's camera under the camera's lock; `fallback` without one.
template <class T, class F> T Read(const CameraObject* self, T fallback, F read)
{
    const std::shared_ptr<CameraInstanceManager::Entry> e = self->entry.lock();
    CameraInstance* instance = e ? e->instance.get() : nullptr;
    CoreCamera* camera = instance ? instance->Camera() : nullptr;
    if (!camera)
        return fallback;
    std::lock_guard<std::recursive_mutex> hold(camera->Lock());
    return read(*camera, *instance);
}

} // namespace

double CameraObject::get_activityLevel(MethodEnv*, CameraObject* self)
{
    return Read(self, -1.0, [](CoreCamera&, CameraInstance& i) { return double(i.ActivityLevel()); });
}

int32_t CameraObject::get_bandwidth(MethodEnv*, CameraObject* self)
{
    return Read(self, 0, [](CoreCamera& k, CameraInstance&) { return k.Settings().bandwidth; });
}

double CameraObject::get_currentFPS(MethodEnv*, CameraObject* self)
{
    return Read(self, 0.0, [](CoreCamera&, CameraInstance& i) { return i.GetCurrentFps(); });
}

double CameraObject::get_fps(MethodEnv*, CameraObject* self)
{
    return Read(self, 0.0, [](CoreCamera& k, CameraInstance&) { return k.Fps(); });
}

int32_t CameraObject::get_height(MethodEnv*, CameraObject* self)
{
    return Read(self, 0, [](CoreCamera& k, CameraInstance&) { return k.Height(); });
}

int32_t CameraObject::get_index(MethodEnv*, CameraObject* self)
{
    return Read(self, -1, [](CoreCamera& k, CameraInstance&) { return int32_t(std::atoi(k.Index().c_str())); });
}

int32_t CameraObject::get_keyFrameInterval(MethodEnv*, CameraObject* self)
{
    return Read(self, 0, [](CoreCamera& k, CameraInstance&) { return k.Settings().keyFrameInterval; });
}

bool CameraObject::get_loopback(MethodEnv*, CameraObject* self)
{
    return Read(self, false, [](CoreCamera& k, CameraInstance&) { return k.Settings().loopback; });
}

int32_t CameraObject::get_motionLevel(MethodEnv*, CameraObject* self)
{
    return Read(self, 0, [](CoreCamera& k, CameraInstance&) { return k.Settings().motionLevel; });
}

int32_t CameraObject::get_motionTimeout(MethodEnv*, CameraObject* self)
{
    return Read(self, 0, [](CoreCamera& k, CameraInstance&) { return k.Settings().motionTimeout; });
}

// Whether the movie is refused the camera (the user is not asked).
bool CameraObject::get_muted(MethodEnv*, CameraObject* self)
{
    const std::shared_ptr<CameraInstanceManager::Entry> e = self->entry.lock();
    return !e || !e->instance || e->instance->Muted();
}

String* CameraObject::get_name(MethodEnv* env, CameraObject* self)
{
    CoreCamera* k = self->camera();
    const std::optional<std::string> name = k ? CameraName(k) : std::nullopt;
    return name ? env->core()->newStringUTF8(name->data(), int32_t(name->size())) : nullptr;
}

int32_t CameraObject::get_quality(MethodEnv*, CameraObject* self)
{
    return Read(self, 0, [](CoreCamera& k, CameraInstance&) { return k.Settings().quality; });
}

int32_t CameraObject::get_width(MethodEnv*, CameraObject* self)
{
    return Read(self, 0, [](CoreCamera& k, CameraInstance&) { return k.Width(); });
}

void CameraObject::setMode(MethodEnv*, CameraObject* self, int32_t width, int32_t height, double fps, bool favorArea)
{
    // A rate that is no finite number asks for none.
    if (CoreCamera* k = self->camera())
        k->SetMode(width, height, std::isfinite(fps) ? fps : 0, favorArea);
}

void CameraObject::setQuality(MethodEnv*, CameraObject* self, int32_t bandwidth, int32_t quality)
{
    if (CoreCamera* k = self->camera())
        k->SetQuality(bandwidth, quality);
}

void CameraObject::setKeyFrameInterval(MethodEnv*, CameraObject* self, int32_t keyFrameInterval)
{
    if (CoreCamera* k = self->camera())
        k->SetKeyFrameInterval(keyFrameInterval);
}

void CameraObject::setMotionLevel(MethodEnv*, CameraObject* self, int32_t motionLevel, int32_t timeout)
{
    if (CoreCamera* k = self->camera())
        k->SetMotionLevel(motionLevel, timeout);
}

void CameraObject::setLoopback(MethodEnv*, CameraObject* self, bool compress)
{
    if (CoreCamera* k = self->camera())
        k->SetLoopback(compress);
}

namespace {

// Runs read(camera, platform, picture) over the newest picture with the camera's lock and the
// picture's reader lock held; false when there is none.
template <class F> bool WithPicture(CoreCamera* camera, F read)
{
    PlatformCamera* platform = camera ? camera->Platform() : nullptr;
    if (!platform)
        return false;
    std::lock_guard<std::recursive_mutex> hold(camera->Lock());
    const int32_t i = camera->CurrentBuffer();
    CoreCamera::BufferLock lock;
    bool done = false;
    if (camera->TryLockBuffer(lock, false, i) && camera->LastFrameTime() > 0 && camera->Buffer(i)) {
        read(*camera, *platform, camera->Buffer(i));
        done = true;
    }
    camera->UnlockBuffer(lock);
    return done;
}

} // namespace

void CameraObject::drawToBitmapData(MethodEnv* env, CameraObject* self, ScriptObject* destination)
{
    Top(env)->checkNull(destination, "destination");
    BitmapDataCore* core = static_cast<BitmapDataObject*>(destination)->checkValid(env);
    WithPicture(self->camera(), [&](CoreCamera& camera, PlatformCamera& platform, const uint8_t* picture) {
        const SRECT r = SRECT::Make(0, std::min(camera.Width(), core->GetWidth()), 0,
                                    std::min(camera.Height(), core->GetHeight()));
        Canvas* canvas = core->GetCanvas();
        if (r.xmax <= 0 || r.ymax <= 0 || !canvas || !canvas->IsValid() || !canvas->LockBits(nullptr))
            return;
        int32_t rowBytes = 0;
        // Opaque pixels: stored and straight colours are the same.
        if (uint8_t* first = CanvasGetPixelAddress(canvas, r, &rowBytes))
            platform.DrawToPixels(picture, first, r.xmax, r.ymax, rowBytes);
        canvas->UnlockBits(false);
        core->InvalidateRect(r);
    });
}

namespace {

// The picture's pixels in the rectangle (clipped to the picture), row by row, as 0xAARRGGBB.
std::vector<uint32_t> CameraPixels(MethodEnv* env, CoreCamera* source, ScriptObject* rect)
{
    const SRECT asked = PixelRectOf(env, rect);
    std::vector<uint32_t> words;
    WithPicture(source, [&](CoreCamera& camera, PlatformCamera& platform, const uint8_t* picture) {
        CameraRect r;
        r.left = std::clamp(asked.xmin, 0, camera.Width());
        r.right = std::clamp(asked.xmax, 0, camera.Width());
        r.top = std::clamp(asked.ymin, 0, camera.Height());
        r.bottom = std::clamp(asked.ymax, 0, camera.Height());
        if (r.left >= r.right || r.top >= r.bottom)
            return;
        words.resize(size_t(r.right - r.left) * size_t(r.bottom - r.top));
        platform.CopyToArgb(picture, r, words.data());
    });
    return words;
}

} // namespace

void CameraObject::copyToByteArray(MethodEnv* env, CameraObject* self, ScriptObject* rect, ScriptObject* destination)
{
    Top(env)->checkNull(rect, "rect");
    Top(env)->checkNull(destination, "destination");
    const std::vector<uint32_t> words = CameraPixels(env, self->camera(), rect);
    // Written after the camera's locks are let go: the array may grow (and fail) as script
    // memory does.
    auto* bytes = static_cast<ByteArrayObject*>(destination);
    for (uint32_t w : words)
        ByteArrayObject::writeUnsignedInt(env, bytes, w);
}

void CameraObject::copyToVector(MethodEnv* env, CameraObject* self, ScriptObject* rect, ScriptObject* destination)
{
    Top(env)->checkNull(rect, "rect");
    Top(env)->checkNull(destination, "destination");
    const std::vector<uint32_t> words = CameraPixels(env, self->camera(), rect);
    // From the first entry on; a vector too short grows (a fixed one refuses with its
    // RangeError), a longer one keeps its tail.
    auto* vector = static_cast<UIntVectorObject*>(destination);
    if (vector->getLength() < words.size())
        vector->setLength(uint32_t(words.size()));
    for (size_t i = 0; i < words.size(); ++i)
        vector->storeValue(uint32_t(i), words[i]);
}

// ---- the class

CameraDelegate* CameraClass::delegate()
{
    if (!m_delegate)
        m_delegate = PlayerComponentFactory::Of(static_cast<PlayerAvmCore*>(core())).CreateCameraDelegate(this);
    return m_delegate.get();
}

bool CameraClass::get_isSupported(MethodEnv*, CameraClass* self) { return self->delegate()->IsSupported(); }

ArrayObject* CameraClass::get_names(MethodEnv* env, CameraClass* self) { return self->delegate()->GetNames(env); }

CameraObject* CameraClass::getCamera(MethodEnv* env, CameraClass* self, String* name)
{
    return self->delegate()->GetCamera(env, name);
}

void CameraClass::_scanHardware(MethodEnv* env, CameraClass*) { CameraLink::Of(Core(env))->ScanHardware(); }

} // namespace kestrel_api
