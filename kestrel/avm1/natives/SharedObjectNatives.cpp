/*
 * Puts the SharedObject class of ActionScript 1 and 2 on top of the player's shared object
 * storage. Each interpreter has one SharedObjectWorld in an extension slot, and its home owns the
 * list of open objects. getLocal hands back the live object of the same identity, or makes one,
 * attaches it to its paths and loads it. The instance methods then reach that core through the
 * native peer of `this`. A frame service and a teardown, registered with the world, do the
 * deferred work and the final closing. The home has to be chosen before its list is first used, as
 * a later choice is ignored.
 */
#include "kestrel/avm1/natives/SharedObjectNatives.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "kestrel/avm1/ScriptLoads.h"
#include "kestrel/avm1/interp/ClipHost.h"
#include "kestrel/avm1/natives/Amf0Values.h"
#include "kestrel/avm1/natives/Avm1SharedObject.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/net/storage/SharedObjectCore.h"
#include "kestrel/net/storage/SharedObjectHome.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"

namespace avm1 {

namespace {

constexpr char kSharedObjectsKey[] = "SharedObject";

struct SharedObjectWorld {
    // Used when the running timeline gives no URL of its own.
    std::string movieUrl;
    // The player's, shared with its ActionScript 3 where the player gives both the same one.
    std::shared_ptr<SharedObjectHome> home;
};

// The list may be shared with ActionScript 3, so lookups and the closing at teardown filter by
// layer.
bool OfThisLayer(const SharedObjectCore* o) { return o->ScriptLayer() == SharedObjectCore::kActionScript2Layer; }

SharedObjectWorld& WorldOf(Interpreter& in) {
    // The slot is an untyped shared_ptr, but it still destroys the world properly, because the
    // deleter was fixed when make_shared made it.
    std::shared_ptr<void>& slot = in.Extension(kSharedObjectsKey);
    if (!slot) {
        auto world = std::make_shared<SharedObjectWorld>();
        slot = world;
        // The callbacks below hold this raw pointer, so the slot has to keep the world for as long
        // as they can run. They are registered once, as the slot is empty only the first time.
        SharedObjectWorld* w = world.get();
        // Every frame: storage answers and deferred closes; at the end, what changed is written.
        in.AddFrameService([w]() {
            // Made() is asked first so that servicing does not itself bring a list into being.
            if (w->home && w->home->Made()) w->home->List().Service(false, true);
        });
        // The other language's objects stay open while its machine lives.
        in.AddTeardown([w]() {
            if (w->home && w->home->Made()) w->home->List().CloseAll(OfThisLayer);
        });
    }
    return *static_cast<SharedObjectWorld*>(slot.get());
}

SharedObjectList& ListOf(Interpreter& in) {
    SharedObjectWorld& w = WorldOf(in);
    // With no home given, the interpreter makes one of its own. Using its list settles the choice:
    // the setters below keep a home that is already made.
    if (!w.home) w.home = std::make_shared<SharedObjectHome>();
    return w.home->List();
}

}  // namespace

Avm1SharedObject* SharedObjectOf(const ScriptAtom& v) {
    ScriptObject* o = v.AsObject();
    // Null for a value that is no object and for an object with another kind of peer, so a method
    // called on the wrong `this` does nothing and returns undefined.
    return o ? dynamic_cast<Avm1SharedObject*>(o->GetNativePeer()) : nullptr;
}

bool RunningStorageRequester(NativeCall& c, StorageRequester* out)
{
    std::string url;
    // Stays -1 when the running movie has no security context.
    int32_t sandbox = -1;
    if (ScriptThread* t = c.interp.RunningTimeline(); t && t->movie) {
        url = t->movie->url;
        if (t->movie->AssignSecurityContext() && t->movie->securityContext) sandbox = t->movie->securityContext->GetSandboxType();
    }
    if (url.empty()) url = WorldOf(c.interp).movieUrl;
    // Without a URL nobody can be named as the owner of the storage: getLocal then reports a
    // failure, and the disk usage calls answer 0.
    if (url.empty()) return false;
    *out = MovieStorageRequester(url, c.interp.Version(), sandbox);
    return true;
}

void ReportSharedObjectFailed(NativeCall& c) {
    Interpreter& in = c.interp;
    ScriptObject* info = in.NewObject(ObjectKind::kPlain, in.ObjectPrototype());
    info->SetMemberByName("code", ScriptAtom::Utf8("SharedObject.Failed"));
    info->SetMemberByName("level", ScriptAtom::Utf8("error"));
    info->SetMemberByName("description", ScriptAtom::Utf8("Could not create shared object."));
    // The report goes to System.onStatus, or to the global object when System is no object.
    ScriptObject* target = in.GetMemberUtf8(in.Global(), "System").AsObject();
    if (!target) target = in.Global();
    in.CallMethodByName(target, "onStatus", ScriptAtom::Object(target), {ScriptAtom::Object(info)});
}

double FrameIntervalOf(NativeCall& c) {
    ScriptThread* t = c.interp.RunningTimeline();
    const double rate = t && t->movie ? t->movie->frameRate : 0;
    // In milliseconds: 24 frames a second gives about 41.7. Without a usable rate 12 frames a
    // second is assumed, about 83.3, which also avoids a division by zero.
    return rate > 0 ? 1000.0 / rate : 1000.0 / 12;
}

namespace {

ScriptAtom GetLocal(NativeCall& c, ScriptObject* proto) {
    Interpreter& in = c.interp;
    if (c.args.empty()) return ScriptAtom::Null();
    const std::string name = in.ToUtf8(c.Arg(0));
    std::string localPathText;
    const std::string* localPath = nullptr;
    // A path that is not a string is not converted; the pointer stays null, as if no path had been
    // given.
    if (c.Arg(1).IsString()) {
        localPathText = in.ToUtf8(c.Arg(1));
        localPath = &localPathText;
    }
    // Only a real boolean true asks for a secure object; 1 or "true" does not.
    const bool secure = c.Arg(2).IsBoolean() && c.Arg(2).AsBool();
    StorageRequester who;
    SharedObjectList& list = ListOf(in);
    // Without networking only the player's own code keeps shared objects.
    const ScriptLoads* loads = in.Clips() ? in.Clips()->Loads() : nullptr;
    const bool networkingNone = loads && loads->NetworkingNone();
    // RunningStorageRequester has to come first, since it fills `who`, which the two tests after
    // it read.
    if (!RunningStorageRequester(c, &who) || (networkingNone && !who.systemContext) ||
        (secure && !IsSecureStorageUrl(who.url))) {
        ReportSharedObjectFailed(c);
        return ScriptAtom::Null();
    }
    // The live object of that identity, when there is one.
    SharedObjectPaths paths;
    // The paths are built first just to look for an open object, so that a second getLocal of the
    // same name returns the same object with its unsaved data. They are built again with other
    // flags before a new one is made.
    if (BuildSharedObjectPaths(list.Roots(), &who, std::string(), localPath, name, false, secure, false, false,
                               &paths)) {
        // A core whose script object is gone can't be handed out, so the search goes on as if
        // nothing were open.
        if (auto* live = dynamic_cast<Avm1SharedObject*>(list.Find(paths.identity, secure, OfThisLayer));
            live && live->Object())
            return ScriptAtom::Object(live->Object());
    }
    // The same stored object open in the other language: this one is another view of it.
    SharedObjectCore* other = list.Find(paths.identity, secure, [](const SharedObjectCore* o) {
        return o->ScriptLayer() == SharedObjectCore::kActionScript3Layer;
    });
    if (!BuildSharedObjectPaths(list.Roots(), &who, std::string(), localPath, name, true, secure, true, true, &paths)) {
        ReportSharedObjectFailed(c);
        return ScriptAtom::Null();
    }
    ScriptObject* o = in.NewObject(ObjectKind::kPlain, proto);
    // The core is the native peer of `o`; SharedObjectOf finds it there in later method calls.
    auto* core = NewPeer<Avm1SharedObject>(in.Heap(), list, in, o, in.Version());
    core->defaultSendInterval = core->sendInterval = FrameIntervalOf(c);
    o->SetKind(ObjectKind::kSharedObject);
    o->SetNativePeer(core);
    uint16_t flags = kSharedObjectInLocalFile | kSharedObjectLocal;
    if (secure) flags |= kSharedObjectSecure;
    core->Attach(paths, name, flags, who.systemContext, who);
    // Gives the object its empty data up front, so it is usable when there is no file to load.
    core->InitData();
    if (other) {
        // The data comes from the record already open, so no file is read; a load here could bring
        // back older contents than the other view holds.
        core->JoinRecord(other);
        core->FinishLoad(SharedObjectLoad::kNothing);
        in.AddRoot(o);
        return ScriptAtom::Object(o);
    }
    SolContents contents;
    SharedObjectLoad loaded = core->Load(&contents);
    // The other script layer's files (word 3) are read too, so that its data is not lost.
    if (loaded == SharedObjectLoad::kLoaded && !core->ReadStoredProperties(contents)) {
        // Damaged properties: the object starts empty and the file stays as it is.
        core->InitData();
        loaded = SharedObjectLoad::kDamaged;
    }
    // Reached for each outcome of the load, damaged included; the joined view above makes its own
    // call, so each new object finishes loading once.
    core->FinishLoad(loaded);
    // Live shared objects stay until the player goes, when they write what changed.
    in.AddRoot(o);
    return ScriptAtom::Object(o);
}

ScriptAtom DiskUsage(NativeCall& c, bool deleteFirst) {
    const std::string url = c.interp.ToUtf8(c.Arg(0));
    StorageRequester who;
    // A script can measure or delete just what belongs to its own storage domain; an empty or
    // foreign URL answers 0 before the list is touched.
    if (url.empty() || !RunningStorageRequester(c, &who) || !IsOwnStorageDomain(who, url)) return ScriptAtom::Int(0);
    SharedObjectList& list = ListOf(c.interp);
    return ScriptAtom::Int(deleteFirst ? list.DeleteAll(nullptr, url) : list.DiskUsage(nullptr, url));
}

}  // namespace

void SetSharedObjectStorage(Interpreter& in, const std::string& storageFolder, const std::string& movieUrl) {
    SharedObjectWorld& w = WorldOf(in);
    // A home whose list is in use is kept, since open objects belong to it. The movie URL below is
    // replaced either way.
    if (!w.home || !w.home->Made()) w.home = std::make_shared<SharedObjectHome>(storageFolder);
    w.movieUrl = movieUrl;
}

void SetSharedObjectHome(Interpreter& in, std::shared_ptr<SharedObjectHome> home) {
    SharedObjectWorld& w = WorldOf(in);
    if (!w.home || !w.home->Made()) w.home = std::move(home);
}

SharedObjectList& SharedObjectsOf(Interpreter& in) { return ListOf(in); }

namespace {

ScriptAtom FlushSharedObject(NativeCall& c) {
    Avm1SharedObject* so = SharedObjectOf(c.thisValue);
    if (!so || !(so->Flags() & kSharedObjectInLocalFile)) return ScriptAtom();
    double minimum = c.Arg(0).IsNumeric() ? c.Arg(0).AsNumber() : 0;
    // Written as a negated test so that NaN becomes 0 along with the negative numbers.
    if (!(minimum > 0)) minimum = 0;
    // Limited before the cast, because converting a double that doesn't fit an int32_t is
    // undefined: 3000000000 becomes 2147483647.
    const int32_t bytes = minimum >= 2147483647.0 ? 2147483647 : int32_t(minimum);
    // Three answers reach the script: "pending" while the flush waits, true when it is done, and
    // false for any other result.
    const int32_t result = so->Flush(true, false, bytes);
    if (result == kFlushPending) return ScriptAtom::Utf8("pending");
    return ScriptAtom::Boolean(result == kFlushDone);
}

ScriptAtom SharedObjectSize(NativeCall& c) {
    Avm1SharedObject* so = SharedObjectOf(c.thisValue);
    if (!so) return ScriptAtom();
    bool empty = false;
    // The size is that of the data as it stands now, serialized afresh, not of the file last
    // written. An object without data counts as 0 whatever the length of its image.
    const std::vector<uint8_t> image = so->Serialize(&empty);
    return ScriptAtom::Int(empty ? 0 : int64_t(image.size()));
}

ScriptAtom ClearSharedObject(NativeCall& c) {
    Avm1SharedObject* so = SharedObjectOf(c.thisValue);
    if (!so) return ScriptAtom();
    // A remote object lets go of its server first, through the script's own close.
    if (so->IsRemote()) {
        if (ScriptObject* o = so->Object()) c.interp.CallHandler(o, "close", {}, c.interp.Version());
        // The script's close may have changed or dropped the peer, so the old pointer is not used
        // again.
        so = SharedObjectOf(c.thisValue);
        if (!so) return ScriptAtom();
        so->version = 0;
    }
    // The flush comes last so that it acts on the emptied data, with the object marked as changed
    // and no longer told to keep its stored file.
    so->InitData();
    so->keepStoredFile = false;
    so->MarkDirty();
    so->Flush(false, true, 0);
    return ScriptAtom();
}

ScriptAtom CloseSharedObject(NativeCall& c) {
    Avm1SharedObject* so = SharedObjectOf(c.thisValue);
    if (!so) return ScriptAtom();
    // Closing at once would take the object down under its own running callback. The flag leaves
    // it to the frame service set up in WorldOf.
    if (so->InCallback())
        so->closePending = true;
    else
        so->Close(true);
    return ScriptAtom();
}

}  // namespace

namespace natives {

// The prototype's methods: connect, send, flush, close, getSize, setFps and clear (0 to 6).
ScriptAtom SharedObjectNativeProc(NativeCall& c) {
    // These numbers follow the order of the names given to SetNatives in InstallSharedObject; a
    // method moved in one has to move in the other.
    static constexpr NativeIndexEntry kEntries[] = {
        {0, ConnectRemoteSharedObject}, {1, SendRemoteSharedObject}, {2, FlushSharedObject},
        {3, CloseSharedObject},         {4, SharedObjectSize},       {5, SetRemoteSharedObjectFps},
        {6, ClearSharedObject},
    };
    return CallIndexed(c, kEntries);
}

void InstallSharedObject(Interpreter& in) {
    // The constructor does nothing, so an object made with `new SharedObject()` has no core, and
    // flush, getSize, clear and close return undefined on it. Working objects come from getLocal.
    ScriptObject* proto = in.NewObject();
    ScriptObject* ctor = Class(
        in, "SharedObject", proto, [](NativeCall&) { return ScriptAtom(); }, false);
    // The getLocal closure keeps a bare pointer the collector can't see, so the prototype is
    // rooted to stay alive even if a script replaces the class.
    in.AddRoot(proto);
    // The objects of each domain's getLocal take that domain's prototype.
    Method(in, ctor, "getLocal", [proto](NativeCall& c) { return GetLocal(c, proto); });
    InstallRemoteSharedObject(in, ctor);
    // Both go through DiskUsage, so deleting is held to the same own-domain test as measuring.
    Method(in, ctor, "deleteAll", [](NativeCall& c) { return DiskUsage(c, true); });
    Method(in, ctor, "getDiskUsage", [](NativeCall& c) { return DiskUsage(c, false); });
    SetNatives(in, proto, kSharedObjectClass, "6connect,6send,6flush,6close,6getSize,6setFps,6clear", 0, kHidden);
}

}  // namespace natives
}  // namespace avm1
