// The Camera class: each Camera object stands for one camera as this player uses it (a
// CameraInstance); the interpreter keeps its Camera objects until it goes, so that two calls
// of Camera.get for the same camera give the same object.
#include "kestrel/avm1/natives/CameraNatives.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <vector>

#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/media/camera/CameraDirectory.h"
#include "kestrel/media/camera/CoreCamera.h"
#include "kestrel/media/camera/PlatformCamera.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/player/CameraInstance.h"

namespace avm1 {

namespace {

using natives::kHidden;

constexpr const char* kCameraKey = "Camera";
// Default-camera lookups stop after this many cameras.
constexpr int32_t kMaxCameraTries = 9999;

struct CameraPeer final : NativePeer {
    std::unique_ptr<CameraInstance> instance;
    ToldPrivacy told;
    void OwnerGone(ScriptObject*) override { instance.reset(); }
};

struct CameraManager {
    CameraServices services;
    // The Camera objects made, in order; their peers hold the instances.
    std::vector<ScriptObjectRef> objects;
    bool serviceInstalled = false;
};

std::shared_ptr<CameraManager> ManagerOf(Interpreter& in)
{
    std::shared_ptr<void>& slot = in.Extension(kCameraKey);
    if (!slot)
        slot = std::make_shared<CameraManager>();
    return std::static_pointer_cast<CameraManager>(slot);
}

CameraInstance* InstanceOf(ScriptObject* o)
{
    if (!o || o->Kind() != ObjectKind::kCamera)
        return nullptr;
    auto* peer = dynamic_cast<CameraPeer*>(o->GetNativePeer());
    return peer ? peer->instance.get() : nullptr;
}

std::optional<std::string> NameOf(CoreCamera* camera)
{
    PlatformCamera* p = camera ? camera->Platform() : nullptr;
    return p ? p->GetName() : std::nullopt;
}

bool Denied(const CameraManager& m, bool prompt, const ScriptObject* self)
{
    return !m.services.accessDenied || m.services.accessDenied(prompt, self ? self->GetSecurityContext() : nullptr);
}

bool WantsActivity(Interpreter& in, ScriptObject* self)
{
    const ScriptAtom handler = in.GetMemberUtf8(self, "onActivity");
    return handler.IsObject();
}

void ServiceAll(Interpreter& in)
{
    std::shared_ptr<CameraManager> m = ManagerOf(in);
    // A handler may make or drop Camera objects: walk a copy.
    const std::vector<ScriptObjectRef> objects = m->objects;
    for (ScriptObject* o : objects) {
        CameraInstance* instance = InstanceOf(o);
        if (!instance)
            continue;
        bool changed = false, on = false;
        instance->Service(&changed, &on);
        // Each answer of the user is told, before what the camera saw.
        auto* peer = static_cast<CameraPeer*>(o->GetNativePeer());
        TellMutedStatus(in, o, "Camera", Denied(*m, false, o), m->services.Answers(), &peer->told);
        if (changed)
            instance->DispatchActivity(on);
    }
}

void InstallCameraProperties(ScriptObject* self);

ScriptObject* MakeCameraObject(Interpreter& in, CameraManager& m, CoreCamera* camera, bool isDefault)
{
    ScriptObject* cameraClass = in.GetMemberUtf8(in.Global(), "Camera").AsObject();
    ScriptObject* proto = cameraClass ? in.GetMemberUtf8(cameraClass, "prototype").AsObject() : nullptr;
    ScriptObject* self = in.NewObject(ObjectKind::kCamera, proto);
    if (cameraClass)
        self->SetMemberByName("__constructor__", ScriptAtom::Object(cameraClass), kHidden);
    InstallCameraProperties(self);
    auto peer = NewPeer<CameraPeer>(in.Heap());
    Interpreter* interp = &in;
    CameraInstance::Hooks hooks;
    hooks.accessDenied = [interp, self](bool prompt) { return Denied(*ManagerOf(*interp), prompt, self); };
    hooks.wantsActivity = [interp, self] { return WantsActivity(*interp, self); };
    hooks.activity = [interp, self](bool on) {
        interp->Call(interp->GetMemberUtf8(self, "onActivity"), ScriptAtom::Object(self), {ScriptAtom::Boolean(on)});
    };
    hooks.clock = m.services.clock;
    hooks.wake = m.services.pictureArrived;
    peer->instance = std::make_unique<CameraInstance>(camera, std::move(hooks));
    peer->instance->isDefault = isDefault;
    if (isDefault)
        peer->instance->FollowDefaultOf(m.services.directory, m.services.followerTag);
    peer->told = {Denied(m, false, self), m.services.Answers()};
    self->SetNativePeer(peer);
    m.objects.emplace_back(self);
    if (!m.serviceInstalled) {
        m.serviceInstalled = true;
        in.AddFrameService([interp] { ServiceAll(*interp); });
        in.AddTeardown([interp] {
            std::shared_ptr<CameraManager> mm = ManagerOf(*interp);
            for (ScriptObject* o : mm->objects)
                if (auto* p = dynamic_cast<CameraPeer*>(o->GetNativePeer()))
                    p->instance.reset();
            mm->objects.clear();
        });
    }
    return self;
}

ScriptAtom Get(NativeCall& c)
{
    Interpreter& in = c.interp;
    std::shared_ptr<CameraManager> m = ManagerOf(in);
    if (!m->services.directory)
        return ScriptAtom::Null();
    const bool isDefault = c.args.empty() || c.Arg(0).IsUndefined();
    std::string index;
    if (isDefault) {
        for (ScriptObject* o : m->objects)
            if (CameraInstance* i = InstanceOf(o); i && i->isDefault) {
                index = i->Camera()->Index();
                break;
            }
        if (index.empty())
            index = DefaultCameraIndex(m->services);
    } else {
        index = in.ToUtf8(c.Arg(0));
    }
    CoreCamera* camera = m->services.directory->FindCamera(index);
    if (!camera)
        return ScriptAtom::Null();
    // A movie gets the object of another only when it may reach it (asked without a report);
    // else a Camera object of its own.
    const SecurityContext* caller = in.CurrentSecurityContext();
    for (ScriptObject* o : m->objects)
        if (CameraInstance* i = InstanceOf(o); i && i->Camera() == camera && i->isDefault == isDefault) {
            const SecurityContext* owner = o->GetSecurityContext();
            if (!caller || !owner || caller == owner || caller->CanAccess(owner, false))
                return ScriptAtom::Object(o);
        }
    return ScriptAtom::Object(MakeCameraObject(in, *m, camera, isDefault));
}

ScriptAtom Names(NativeCall& c)
{
    std::shared_ptr<CameraManager> m = ManagerOf(c.interp);
    ScriptObject* names = c.interp.NewArray();
    for (const auto& [index, name] : CameraNames(m->services))
        c.interp.SetMemberByName(names, std::to_string(index).c_str(),
                                 name ? ScriptAtom::Utf8(name->c_str(), c.interp.Version()) : ScriptAtom());
    return ScriptAtom::Object(names);
}

// The receiver's camera, when it is a Camera object whose instance has one.
CoreCamera* Self(NativeCall& c, CameraInstance** instance = nullptr)
{
    CameraInstance* i = InstanceOf(c.thisValue.AsObject());
    if (instance)
        *instance = i;
    return i ? i->Camera() : nullptr;
}

// The read-only properties of Camera objects, each read through the class's procedure with
// its index; a store reaches an index that does nothing.
struct CameraProperty {
    const char* name;
    ScriptAtom (*get)(NativeCall&, CameraInstance&, CoreCamera&);
};
constexpr int32_t kFirstPropertyIndex = 100;
constexpr int32_t kPropertyStoreIndex = 1000;
const CameraProperty kCameraProperties[] = {
    {"nativeModes", [](NativeCall&, CameraInstance&, CoreCamera&) { return ScriptAtom(); }},
    {"keyFrameInterval",
     [](NativeCall&, CameraInstance&, CoreCamera& k) { return ScriptAtom::Int(k.Settings().keyFrameInterval); }},
    {"bandwidth", [](NativeCall&, CameraInstance&, CoreCamera& k) { return ScriptAtom::Int(k.Settings().bandwidth); }},
    {"motionLevel", [](NativeCall&, CameraInstance&, CoreCamera& k) { return ScriptAtom::Int(k.Settings().motionLevel); }},
    {"motionTimeout",
     [](NativeCall&, CameraInstance&, CoreCamera& k) { return ScriptAtom::Int(k.Settings().motionTimeout); }},
    {"quality", [](NativeCall&, CameraInstance&, CoreCamera& k) { return ScriptAtom::Int(k.Settings().quality); }},
    {"loopback", [](NativeCall&, CameraInstance&, CoreCamera& k) { return ScriptAtom::Boolean(k.Settings().loopback); }},
    {"width", [](NativeCall&, CameraInstance&, CoreCamera& k) { return ScriptAtom::Int(k.Width()); }},
    {"height", [](NativeCall&, CameraInstance&, CoreCamera& k) { return ScriptAtom::Int(k.Height()); }},
    {"fps", [](NativeCall&, CameraInstance&, CoreCamera& k) { return ScriptAtom::Number(k.Fps()); }},
    {"activityLevel", [](NativeCall&, CameraInstance& i, CoreCamera&) { return ScriptAtom::Int(i.ActivityLevel()); }},
    {"muted",
     [](NativeCall& c, CameraInstance&, CoreCamera&) {
         return ScriptAtom::Boolean(Denied(*ManagerOf(c.interp), false, c.thisValue.AsObject()));
     }},
    {"currentFps", [](NativeCall&, CameraInstance& i, CoreCamera&) { return ScriptAtom::Number(i.GetCurrentFps()); }},
    {"name",
     [](NativeCall& c, CameraInstance&, CoreCamera& k) {
         const std::optional<std::string> name = NameOf(&k);
         return name ? ScriptAtom::Utf8(name->c_str(), c.interp.Version()) : ScriptAtom();
     }},
    {"index",
     [](NativeCall& c, CameraInstance&, CoreCamera& k) { return ScriptAtom::Utf8(k.Index().c_str(), c.interp.Version()); }},
};

ScriptAtom PropertyCall(NativeCall& c, int32_t index)
{
    const int32_t k = index - kFirstPropertyIndex;
    if (k < 0 || k >= int32_t(std::size(kCameraProperties)))
        return ScriptAtom();
    CameraInstance* instance = nullptr;
    CoreCamera* camera = Self(c, &instance);
    if (!camera)
        return ScriptAtom();
    std::lock_guard<std::recursive_mutex> hold(camera->Lock());
    return kCameraProperties[k].get(c, *instance, *camera);
}

// The properties go on the prototype of the first Camera object made with it, once.
void InstallCameraProperties(ScriptObject* self)
{
    static const char* const kNone[] = {nullptr};
    ScriptObject* proto = self->GetProto();
    // An empty list only marks the prototype; false when it has its properties already.
    if (!proto || !self->AddNativeProperties(kNone, {}, 0))
        return;
    const ScriptObject::IndexedNative proc = [](NativeCall& c, int32_t index) { return natives::CameraCall(c, index); };
    for (size_t k = 0; k < std::size(kCameraProperties); ++k)
        proto->AddNativeProperty(kCameraProperties[k].name, proc, kFirstPropertyIndex + int32_t(k), kPropertyStoreIndex,
                                 kHidden);
}

}  // namespace

bool TellMutedStatus(Interpreter& in, ScriptObject* device, const char* word, bool muted, uint32_t answers,
                     ToldPrivacy* told)
{
    if (muted == told->muted && answers == told->answers)
        return muted;
    *told = {muted, answers};
    ScriptObject* info = in.NewObject(ObjectKind::kPlain, in.ObjectPrototype());
    info->SetMemberByName("code", ScriptAtom::Utf8((std::string(word) + (muted ? ".Muted" : ".Unmuted")).c_str()));
    info->SetMemberByName("level", ScriptAtom::Utf8("status"));
    in.Call(in.GetMemberUtf8(device, "onStatus"), ScriptAtom::Object(device), {ScriptAtom::Object(info)});
    return muted;
}

void SetCameraServices(Interpreter& in, CameraServices services) { ManagerOf(in)->services = std::move(services); }

std::string DefaultCameraIndex(const CameraServices& services)
{
    if (!services.directory)
        return "0";
    const std::string saved = services.loadDefault ? services.loadDefault() : std::string();
    for (int32_t i = 0; i < kMaxCameraTries; ++i) {
        CoreCamera* camera = services.directory->FindCamera(std::to_string(i));
        if (!camera)
            break;
        const std::optional<std::string> name = NameOf(camera);
        if (!name)
            continue;
        if (!saved.empty()) {
            if (*name == saved)
                return std::to_string(i);
            continue;
        }
        std::string lower = *name;
        for (char& ch : lower)
            if (ch >= 'A' && ch <= 'Z')
                ch = char(ch - 'A' + 'a');
        // Capture drivers of old video cards make poor defaults.
        if (lower.find("vfw") != std::string::npos || lower.find("ati") != std::string::npos)
            continue;
        if (services.saveDefault)
            services.saveDefault(*name);
        return std::to_string(i);
    }
    return "0";
}

std::map<int32_t, std::optional<std::string>> CameraNames(const CameraServices& services)
{
    std::map<int32_t, std::optional<std::string>> names;
    if (!services.directory)
        return names;
    for (CoreCamera* camera : services.directory->ListedCameras()) {
        const std::string& index = camera->Index();
        // Only canonical decimal index strings name an element.
        if (index.empty() || index.size() > 9 || (index.size() > 1 && index[0] == '0') ||
            !std::all_of(index.begin(), index.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
            continue;
        names[std::stoi(index)] = NameOf(camera);
    }
    return names;
}

std::optional<std::string> CameraName(CoreCamera* camera) { return NameOf(camera); }

CameraInstance* FindCameraInstance(Interpreter& in, const ScriptAtom& value)
{
    ScriptObject* o = value.AsObject();
    CameraInstance* instance = InstanceOf(o);
    if (!instance)
        return nullptr;
    // Only the objects of this interpreter's own list.
    for (ScriptObject* mine : ManagerOf(in)->objects)
        if (mine == o)
            return instance;
    return nullptr;
}

void DetachCameraFromVideo(Interpreter& in, SObject* node)
{
    for (ScriptObject* o : ManagerOf(in)->objects)
        if (CameraInstance* i = InstanceOf(o); i && i->Shows(node))
            i->RemoveVideoSink(node);
}

void CameraDefaultChanged(Interpreter& in)
{
    std::shared_ptr<CameraManager> m = ManagerOf(in);
    if (!m->services.directory)
        return;
    for (ScriptObject* o : m->objects) {
        CameraInstance* i = InstanceOf(o);
        if (!i || !i->isDefault)
            continue;
        // Moving to the new camera also hands it the settings and the publishing streams.
        i->FollowDefault(m->services.directory->FindCamera(DefaultCameraIndex(m->services)));
    }
}

void ReleaseCameras(Interpreter& in)
{
    std::shared_ptr<CameraManager> m = ManagerOf(in);
    // Camera.get hands none of them out again: the next movie's objects are new.
    const std::vector<ScriptObjectRef> objects = std::move(m->objects);
    m->objects.clear();
    for (ScriptObject* o : objects)
        if (auto* p = dynamic_cast<CameraPeer*>(o->GetNativePeer()))
            p->instance.reset();
}

namespace natives {

namespace {

ScriptAtom CameraSetMode(NativeCall& c)
{
    CoreCamera* camera = Self(c);
    if (!camera || c.args.size() < 3)
        return ScriptAtom();
    const int32_t w = ScriptAtomToRoundedInt(c.interp, c.args[0]), h = ScriptAtomToRoundedInt(c.interp, c.args[1]);
    const double fps = ScriptAtomToFiniteNumber(c.interp, c.args[2]);
    const bool favorArea = c.args.size() < 4 || c.interp.ToBoolean(c.args[3]);
    camera->SetMode(w, h, fps, favorArea);
    return ScriptAtom();
}

ScriptAtom CameraSetQuality(NativeCall& c)
{
    CoreCamera* camera = Self(c);
    if (camera && c.args.size() >= 2)
        camera->SetQuality(ScriptAtomToRoundedInt(c.interp, c.args[0]), ScriptAtomToRoundedInt(c.interp, c.args[1]));
    return ScriptAtom();
}

ScriptAtom CameraSetKeyFrameInterval(NativeCall& c)
{
    CoreCamera* camera = Self(c);
    if (camera && !c.args.empty())
        camera->SetKeyFrameInterval(ScriptAtomToRoundedInt(c.interp, c.args[0]));
    return ScriptAtom();
}

ScriptAtom CameraSetMotionLevel(NativeCall& c)
{
    CoreCamera* camera = Self(c);
    if (camera && !c.args.empty())
        camera->SetMotionLevel(ScriptAtomToRoundedInt(c.interp, c.args[0]),
                               c.args.size() >= 2 ? ScriptAtomToRoundedInt(c.interp, c.args[1]) : -1);
    return ScriptAtom();
}

ScriptAtom CameraSetLoopback(NativeCall& c)
{
    CoreCamera* camera = Self(c);
    if (camera && !c.args.empty())
        camera->SetLoopback(c.interp.ToBoolean(c.args[0]));
    return ScriptAtom();
}

// setCursor: whether a screen's camera shows the pointer. The cameras here (capture devices
// and the test pattern) film no screen, so there is no pointer to show.
ScriptAtom CameraSetCursor(NativeCall&) { return ScriptAtom(); }

// Object arguments become the numbers and the index text the method reads before the receiver
// is looked at.
void ConvertCameraArguments(NativeCall& c, int32_t index)
{
    static constexpr size_t kNumbers[] = {3, 2, 1, 2};
    if (index >= 0 && index < int32_t(std::size(kNumbers)))
        for (size_t i = 0; i < kNumbers[index]; ++i)
            ArgumentToNumber(c, i);
    if (index == 200)
        ArgumentToText(c, 0);
}

}  // namespace

// The prototype's methods (0 to 5), the properties of Camera objects (100 to 114), the camera
// of a name or index (200, as Camera.get) and the getter of Camera.names (201).
ScriptAtom CameraCall(NativeCall& c, int32_t index)
{
    ConvertCameraArguments(c, index);
    if (index >= kFirstPropertyIndex && index < kFirstPropertyIndex + int32_t(std::size(kCameraProperties)))
        return PropertyCall(c, index);
    static constexpr NativeIndexEntry kEntries[] = {
        {0, CameraSetMode},     {1, CameraSetQuality}, {2, CameraSetKeyFrameInterval}, {3, CameraSetMotionLevel},
        {4, CameraSetLoopback}, {5, CameraSetCursor},  {200, Get},                     {201, Names},
    };
    return CallIndexedAt(c, index, kEntries);
}

ScriptAtom CameraNativeProc(NativeCall& c) { return CameraCall(c, MethodIndex(c)); }

void InstallCamera(Interpreter& in)
{
    ScriptObject* proto = in.NewObject();
    ScriptObject* cameraClass = Class(
        in, "Camera", proto, [](NativeCall&) { return ScriptAtom(); }, false);
    Method(in, cameraClass, "get", [](NativeCall& c) { return CameraCall(c, 200); });
    SetNativeGetters(in, cameraClass, kCameraClass, "names", 201, kHidden);
    SetNatives(in, proto, kCameraClass, "setMode,setQuality,setKeyFrameInterval,setMotionLevel,setLoopback,setCursor", 0,
               kHidden);
}

}  // namespace natives
}  // namespace avm1
