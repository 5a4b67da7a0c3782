#include "kestrel/api/CameraObject.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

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

CameraHub::CameraHub(PlayerAvmCore* core, const avm1::CameraServices* services) : core_(core)
{
    if (services)
        services_ = *services;
}

// Goes with the machine, after its objects: nothing of theirs is touched.
CameraHub::~CameraHub() = default;

std::shared_ptr<CameraHub> CameraHub::Of(PlayerAvmCore* core)
{
    if (core->cameraHub)
        return core->cameraHub;
    DisplayNodeHost* host = core->nodeHost();
    // A worker's machine has no cameras of its own.
    const avm1::CameraServices* services = host && !core->workerMachine ? host->CameraAccess() : nullptr;
    auto hub = std::make_shared<CameraHub>(core, services);
    core->cameraHub = hub;
    if (services)
        UpdateEachFrame(core, hub);
    return hub;
}

void CameraHub::Release(PlayerAvmCore* core)
{
    // A frame's work that runs meanwhile keeps the hub until it is done.
    std::shared_ptr<CameraHub> gone = std::move(core->cameraHub);
    core->cameraHub.reset();
}

bool CameraHub::Denied(bool prompt, const SecurityContext* asker) const
{
    // No one to answer refuses the camera.
    return !services_.accessDenied || services_.accessDenied(prompt, asker);
}

CameraHub::Entry* CameraHub::Make(CoreCamera* camera, bool isDefault, std::shared_ptr<const SecurityContext> asker)
{
    auto entry = std::make_unique<Entry>();
    Entry* e = entry.get();
    e->asker = std::move(asker);
    CameraInstance::Hooks hooks;
    hooks.accessDenied = [this, e](bool prompt) { return Denied(prompt, e->asker.get()); };
    hooks.wantsActivity = [this, e] {
        return e->wrapper && e->wrapper->hasListeners(core_->internConstantStringLatin1("activity"));
    };
    hooks.activity = [e](bool on) {
        if (e->wrapper)
            e->wrapper->DispatchActivityEvent("activity", false, false, on);
    };
    hooks.clock = services_.clock;
    hooks.wake = services_.pictureArrived;
    e->instance = std::make_unique<CameraInstance>(camera, std::move(hooks));
    e->instance->isDefault = isDefault;
    if (isDefault)
        e->instance->FollowDefaultOf(services_.directory, services_.followerTag);
    e->isDefault = isDefault;
    e->muted = Denied(false, e->asker.get());
    e->answers = services_.Answers();
    entries_.push_back(std::move(entry));
    return e;
}

CameraObject* CameraHub::GetCamera(ClassClosure* cls, const std::string* index,
                                   std::shared_ptr<const SecurityContext> asker)
{
    if (!services_.directory || !Supported())
        return nullptr;
    const bool isDefault = !index;
    std::string wanted;
    if (isDefault) {
        for (const auto& e : entries_)
            if (e->isDefault) {
                wanted = e->instance->Camera()->Index();
                break;
            }
        if (wanted.empty())
            wanted = avm1::DefaultCameraIndex(services_);
    } else {
        wanted = *index;
    }
    CoreCamera* camera = services_.directory->FindCamera(wanted);
    if (!camera)
        return nullptr;
    Entry* entry = nullptr;
    // Code of another movie has an instance of its own: each follows its own privacy answer.
    for (const auto& e : entries_)
        if (e->instance->Camera() == camera && e->isDefault == isDefault && e->asker == asker) {
            entry = e.get();
            break;
        }
    if (!entry)
        entry = Make(camera, isDefault, std::move(asker));
    // A new object on every call; the instance's events go to the newest.
    auto* o = static_cast<CameraObject*>(cls->constructObject());
    o->entry = entry;
    o->hub = core_->cameraHub;
    entry->wrapper = o;
    return o;
}

std::vector<std::string> CameraHub::Names()
{
    std::vector<std::string> names;
    if (!Supported())
        return names;
    const std::map<int32_t, std::optional<std::string>> byNumber = avm1::CameraNames(services_);
    // Read from camera 0 up while each has a name.
    for (int32_t i = 0;; ++i) {
        auto it = byNumber.find(i);
        if (it == byNumber.end() || !it->second)
            break;
        names.push_back(*it->second);
    }
    return names;
}

void CameraHub::ScanHardware()
{
    if (services_.directory)
        services_.directory->Rescan();
    // The microphones are looked at again with the cameras.
    if (std::shared_ptr<MicrophoneInstanceManager> mics = core_->nodeHost() ? core_->nodeHost()->MicrophoneInstances() : nullptr)
        mics->Names();
}

void CameraHub::Forget(CameraObject* o)
{
    for (const auto& e : entries_)
        if (e->wrapper == o)
            e->wrapper = nullptr;
}

CameraInstance* CameraHub::InstanceOf(Atom value) const
{
    if (!isObjectAtom(value) || isNull(value))
        return nullptr;
    const auto* o = static_cast<ScriptObject*>(atomPtr(value));
    ClassClosure* cameraClass = static_cast<PlayerToplevel*>(o->toplevel())->findClassByName("kestrel.media.Camera");
    if (!cameraClass || !IsInstanceOfClass(value, cameraClass))
        return nullptr;
    // Only the Camera objects of this machine's hub name one of its entries (an object of a
    // hub a reset let go may name freed memory).
    const auto* camera = static_cast<const CameraObject*>(o);
    if (camera->hub.lock().get() != this)
        return nullptr;
    const CameraHub::Entry* entry = camera->entry;
    for (const auto& e : entries_)
        if (e.get() == entry)
            return e->instance.get();
    return nullptr;
}

void CameraHub::Update()
{
    // A listener may ask for another camera: walk by index.
    for (size_t i = 0; i < entries_.size(); ++i) {
        Entry* e = entries_[i].get();
        bool changed = false, on = false;
        const bool shown = e->instance->Service(&changed, &on);
        // A new answer of the user (to the question the pass asked for a Video, say) is told
        // before what the camera saw.
        const bool muted = Denied(false, e->asker.get());
        const uint32_t answers = services_.Answers();
        if (muted != e->muted || answers != e->answers) {
            e->muted = muted;
            e->answers = answers;
            if (e->wrapper)
                e->wrapper->DispatchStatusEvent("status", false, false,
                                                Text(core_, muted ? "Camera.Muted" : "Camera.Unmuted"),
                                                Text(core_, "status"));
        }
        // The picture is told before the activity it showed.
        if (shown && e->wrapper)
            e->wrapper->DispatchSimpleEvent("videoFrame");
        if (changed)
            e->instance->DispatchActivity(on);
    }
}

// ---- the objects

CameraObject::~CameraObject()
{
    if (std::shared_ptr<CameraHub> h = hub.lock())
        h->Forget(this);
    entry = nullptr;
}

CoreCamera* CameraObject::camera() const
{
    return entry && !hub.expired() ? entry->instance->Camera() : nullptr;
}

namespace {

// Reads a value of the object's camera under the camera's lock; `fallback` without one.
template <class T, class F> T Read(const CameraObject* self, T fallback, F read)
{
    CoreCamera* camera = self->entry && !self->hub.expired() ? self->entry->instance->Camera() : nullptr;
    if (!camera)
        return fallback;
    std::lock_guard<std::recursive_mutex> hold(camera->Lock());
    return read(*camera, *self->entry->instance);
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
    std::shared_ptr<CameraHub> h = self->hub.lock();
    return !h || !self->entry || h->Denied(false, self->entry->asker.get());
}

String* CameraObject::get_name(MethodEnv* env, CameraObject* self)
{
    CoreCamera* k = self->camera();
    const std::optional<std::string> name = k ? avm1::CameraName(k) : std::nullopt;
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

void CameraClass::_scanHardware(MethodEnv* env, CameraClass*) { CameraHub::Of(Core(env))->ScanHardware(); }

} // namespace kestrel_api
