// The Camera class: each Camera object stands for one camera as this player uses it (a
// CameraInstance of the player's camera manager); the interpreter keeps its Camera objects
// while their instances live, so that two calls of Camera.get for the same camera give the
// same object.
#include "kestrel/avm1/natives/CameraNatives.h"

#include <cmath>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/media/camera/CoreCamera.h"
#include "kestrel/player/CameraInstance.h"

namespace avm1 {

namespace {

using natives::kHidden;

constexpr const char* kCameraKey = "Camera";

using CameraEntry = CameraInstanceManager::Entry;

// The Camera object's side of its instance, which the player's camera manager holds.
struct CameraPeer final : NativePeer, CameraScriptFace {
    CameraPeer(Interpreter* interp, ScriptObject* owner, std::shared_ptr<CameraEntry> e)
        : in(interp), self(owner), entry(std::move(e))
    {
    }
    ~CameraPeer() override { Detach(); }
    void OwnerGone(ScriptObject*) override { Detach(); }
    // The object no longer stands for the instance.
    void Detach()
    {
        if (std::shared_ptr<CameraEntry> e = entry.lock())
            e->Forget(this);
        entry.reset();
    }
    bool WantsActivity() override { return in->GetMemberUtf8(self, "onActivity").IsObject(); }
    void DispatchActivity(bool on) override
    {
        in->CallMethodByName(self, "onActivity", ScriptAtom::Object(self), {ScriptAtom::Boolean(on)});
    }
    void TellStatus(bool muted) override { SendMutedStatus(*in, self, "Camera", muted); }

    Interpreter* in;
    ScriptObject* self;
    std::weak_ptr<CameraEntry> entry;
};

struct CameraState {
    // The player's cameras (or, without a player, the interpreter's own).
    std::shared_ptr<CameraInstanceManager> cameras;
    bool ownsCameras = false;
    // The Camera objects made, kept while their instances may hand them out again.
    std::vector<ScriptObjectRef> objects;
    bool serviceInstalled = false;
};

std::shared_ptr<CameraState> StateOf(Interpreter& in)
{
    std::shared_ptr<void>& slot = in.Extension(kCameraKey);
    if (!slot)
        slot = std::make_shared<CameraState>();
    return std::static_pointer_cast<CameraState>(slot);
}

CameraPeer* PeerOf(ScriptObject* o)
{
    if (!o || o->Kind() != ObjectKind::kCamera)
        return nullptr;
    return dynamic_cast<CameraPeer*>(o->GetNativePeer());
}

CameraInstance* InstanceOf(ScriptObject* o)
{
    CameraPeer* peer = PeerOf(o);
    std::shared_ptr<CameraEntry> e = peer ? peer->entry.lock() : nullptr;
    return e ? e->instance.get() : nullptr;
}

// Drops the objects: their instances went, or the interpreter goes.
void ForgetObjects(CameraState& m)
{
    const std::vector<ScriptObjectRef> objects = std::move(m.objects);
    m.objects.clear();
    for (ScriptObject* o : objects)
        if (CameraPeer* p = PeerOf(o))
            p->Detach();
}

void InstallCameraProperties(ScriptObject* self);

ScriptObject* MakeCameraObject(Interpreter& in, CameraState& m, const std::shared_ptr<CameraEntry>& entry)
{
    ScriptObject* cameraClass = in.GetMemberUtf8(in.Global(), "Camera").AsObject();
    ScriptObject* proto = cameraClass ? in.GetMemberUtf8(cameraClass, "prototype").AsObject() : nullptr;
    ScriptObject* self = in.NewObject(ObjectKind::kCamera, proto);
    if (cameraClass)
        self->SetMemberByName("__constructor__", ScriptAtom::Object(cameraClass), kHidden);
    InstallCameraProperties(self);
    auto peer = NewPeer<CameraPeer>(in.Heap(), &in, self, entry);
    entry->avm1 = peer;
    self->SetNativePeer(peer);
    m.objects.emplace_back(self);
    if (!m.serviceInstalled) {
        m.serviceInstalled = true;
        Interpreter* interp = &in;
        in.AddFrameService([interp] {
            if (std::shared_ptr<CameraInstanceManager> cameras = StateOf(*interp)->cameras)
                cameras->ServiceFrame(interp);
        });
        in.AddTeardown([interp] {
            std::shared_ptr<CameraState> mm = StateOf(*interp);
            ForgetObjects(*mm);
            if (mm->cameras) {
                mm->cameras->ReleaseDriver(interp);
                // Instances of the interpreter's own go with it; the player's stay the player's.
                if (mm->ownsCameras)
                    mm->cameras->Reset();
            }
        });
    }
    return self;
}

ScriptAtom Get(NativeCall& c)
{
    Interpreter& in = c.interp;
    std::shared_ptr<CameraState> m = StateOf(in);
    if (!m->cameras)
        return ScriptAtom::Null();
    std::string index;
    const bool isDefault = c.args.empty() || c.Arg(0).IsUndefined();
    if (!isDefault)
        index = in.ToUtf8(c.Arg(0));
    const std::shared_ptr<CameraEntry> entry =
        m->cameras->Get(isDefault ? nullptr : &index, in.CurrentSecurityContextRef());
    if (!entry)
        return ScriptAtom::Null();
    // The instance's object when it has one here already; ActionScript 3 code may have made
    // the instance without one.
    if (auto* peer = dynamic_cast<CameraPeer*>(entry->avm1); peer && peer->in == &in)
        return ScriptAtom::Object(peer->self);
    return ScriptAtom::Object(MakeCameraObject(in, *m, entry));
}

ScriptAtom Names(NativeCall& c)
{
    std::shared_ptr<CameraState> m = StateOf(c.interp);
    ScriptObject* names = c.interp.NewArray();
    if (m->cameras)
        for (const auto& [index, name] : m->cameras->GetNames())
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
    {"muted", [](NativeCall&, CameraInstance& i, CoreCamera&) { return ScriptAtom::Boolean(i.Muted()); }},
    {"currentFps", [](NativeCall&, CameraInstance& i, CoreCamera&) { return ScriptAtom::Number(i.GetCurrentFps()); }},
    {"name",
     [](NativeCall& c, CameraInstance&, CoreCamera& k) {
         const std::optional<std::string> name = CameraName(&k);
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

void SendMutedStatus(Interpreter& in, ScriptObject* device, const char* word, bool muted)
{
    ScriptObject* info = in.NewObject(ObjectKind::kPlain, in.ObjectPrototype());
    info->SetMemberByName("code", ScriptAtom::Utf8((std::string(word) + (muted ? ".Muted" : ".Unmuted")).c_str()));
    info->SetMemberByName("level", ScriptAtom::Utf8("status"));
    in.CallMethodByName(device, "onStatus", ScriptAtom::Object(device), {ScriptAtom::Object(info)});
}

bool TellMutedStatus(Interpreter& in, ScriptObject* device, const char* word, bool muted, uint32_t answers,
                     ToldPrivacy* told)
{
    if (muted == told->muted && answers == told->answers)
        return muted;
    *told = {muted, answers};
    SendMutedStatus(in, device, word, muted);
    return muted;
}

void SetCameraServices(Interpreter& in, CameraServices services)
{
    std::shared_ptr<CameraState> m = StateOf(in);
    if (!m->cameras) {
        m->cameras = std::make_shared<CameraInstanceManager>();
        m->ownsCameras = true;
    }
    m->cameras->SetServices(std::move(services));
}

void SetCameraManager(Interpreter& in, std::shared_ptr<CameraInstanceManager> cameras)
{
    std::shared_ptr<CameraState> m = StateOf(in);
    if (m->cameras == cameras)
        return;
    ForgetObjects(*m);
    if (m->cameras)
        m->cameras->ReleaseDriver(&in);
    m->cameras = std::move(cameras);
    m->ownsCameras = false;
}

CameraInstance* FindCameraInstance(Interpreter& in, const ScriptAtom& value)
{
    std::shared_ptr<CameraState> m = StateOf(in);
    CameraPeer* peer = PeerOf(value.AsObject());
    std::shared_ptr<CameraEntry> e = peer ? peer->entry.lock() : nullptr;
    // Only the instances of this interpreter's player.
    return e && m->cameras ? m->cameras->FindCamera(e.get()) : nullptr;
}

void DetachCameraFromVideo(Interpreter& in, SObject* node)
{
    if (std::shared_ptr<CameraInstanceManager> cameras = StateOf(in)->cameras)
        cameras->DetachFromVideo(node);
}

void CameraDefaultChanged(Interpreter& in)
{
    if (std::shared_ptr<CameraInstanceManager> cameras = StateOf(in)->cameras)
        cameras->DefaultCameraChanged();
}

void ReleaseCameras(Interpreter& in)
{
    std::shared_ptr<CameraState> m = StateOf(in);
    // Camera.get hands none of them out again: the next movie's objects are new.
    ForgetObjects(*m);
    if (m->cameras)
        m->cameras->Reset();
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
