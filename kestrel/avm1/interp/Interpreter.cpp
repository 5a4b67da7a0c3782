#include "kestrel/avm1/interp/Interpreter.h"

#include <algorithm>
#include <optional>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <limits>
#include <unordered_set>

#include "gc/EnterFrame.h"
#include "gc/GCHeap.h"
#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/avm1/interp/ActionDebugAgent.h"
#include "kestrel/avm1/interp/BodyReader.h"
#include "kestrel/avm1/interp/Frame.h"
#include "kestrel/avm1/object/ScriptBoundValue.h"
#include "kestrel/avm1/object/SharedObjectData.h"
#include "kestrel/render/displaylist/ActionList.h"
#include "kestrel/swf/MovieHost.h"
#include "kestrel/swf/ScriptBuffer.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/RandomDelay.h"

namespace avm1 {

std::string LowerAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    return s;
}

namespace {

// Handler names of the clip events, by event number; the empty name where no handler exists.
const char* const kClipHandlerNames[Interpreter::kEventNames] = {
    "onLoad",      "onEnterFrame", "onUnload",       "onMouseMove", "onMouseDown",   "onMouseUp",     "onKeyDown",
    "onKeyUp",     "onData",       "onInitialize",   "onPress",     "onRelease",     "onReleaseOutside",
    "onRollOver",  "onRollOut",    "onDragOver",     "onDragOut",   "",              "onConstruct",   "onChanged",
    "onScroller",  "onLoadStart",  "onLoadComplete", "onLoadError", "onLoadProgress", "onLoadInit"};
// The events whose handler names set an object's event bit.
constexpr int32_t kObjectEvents = 19;
bool IsObjectEventNumber(int32_t n) { return (n >= 0 && n <= 16) || n == 18; }

ScriptAtom ObjectWord(ScriptObject* o)
{
    return ScriptAtom::FromWord(uint64_t(reinterpret_cast<uintptr_t>(o)) | ScriptAtom::kTagObject);
}

} // namespace

// A handler call that waits for the run: the object and the arguments are counted and traced
// through the interpreter's roots, made on the calling thread without entering the heap
// (the thread that runs code holds it).
struct Interpreter::DeferredCall {
    ScriptAtom self;
    // The function called, for a call of a function rather than of a method by name.
    ScriptAtom function;
    std::string name;
    std::vector<ScriptAtom> args;
    int32_t version = 0;
    // What the caller does once the call was made.
    std::function<void()> done;
    void Release()
    {
        DecrementRef(self);
        DecrementRef(function);
        for (const ScriptAtom& a : args)
            DecrementRef(a);
    }
};

// What the interpreter keeps of the heap: its objects (each held by a count as well, so that
// no reap takes them), the preset names and the shared default record.
class Interpreter::Roots : public corvex::GCRoot {
public:
    explicit Roots(Interpreter* in) : corvex::GCRoot(in->gc_, ExactTag()), in_(in) {}
    bool gcTrace(corvex::GC* gc, size_t) override
    {
        for (ScriptObject* o : {in_->global_, in_->objectProto_, in_->functionProto_, in_->arrayProto_,
                                in_->numberProto_, in_->stringProto_, in_->booleanProto_, in_->clipProto_,
                                in_->textFieldProto_, in_->buttonProto_, in_->videoProto_, in_->errorProto_,
                                in_->argumentsGetter_, in_->argumentsSetter_})
            gc->markItem(o);
        in_->MarkRealms(gc);
        gc->markItem(in_->sharedAux_);
        for (StringRep16* const* p = &in_->presets_.empty; p < reinterpret_cast<StringRep16* const*>(&in_->presets_ + 1); ++p)
            gc->markItem(*p);
        for (const auto& [clip, o] : in_->clipObjects_)
            gc->markItem(o);
        for (const auto& [o, count] : in_->extraRoots_)
            gc->markItem(o);
        {
            std::lock_guard<std::mutex> lock(in_->weakPinsLock_);
            for (const auto& [h, count] : in_->weakPins_)
                gc->markItem(h);
        }
        for (const auto& [context, registry] : in_->classRegistries_)
            gc->markItem(registry);
        {
            std::lock_guard<std::mutex> lock(in_->deferredLock_);
            for (const auto& call : in_->deferred_) {
                heap::MarkWord(gc, call->self.Word());
                for (const ScriptAtom& a : call->args)
                    heap::MarkWord(gc, a.Word());
            }
        }
        return false;
    }

private:
    Interpreter* in_;
};

// ---- entry into the heap

Interpreter::Entry::Entry(corvex::GC* gc)
{
    // Nothing to do inside the heap already.
    if (corvex::GC::getCurrentGC() == gc && corvex::EnterFrame::current())
        return;
    // A frame for the heap's abort protocol, unless the thread is inside one already.
    corvex::GCHeap::enterLockAcquire();
    if (!corvex::EnterFrame::current())
        frame_ = new corvex::EnterFrame;
    corvex::GCHeap::enterLockRelease();
    previous_ = corvex::GC::getCurrentGC();
    if (corvex::GC::enter(gc, nullptr, false, false))
        gc_ = gc;
}

Interpreter::Entry::~Entry()
{
    if (gc_)
        corvex::GC::leave(gc_, false, previous_);
    // Leaving the frame takes the enter lock itself.
    delete static_cast<corvex::EnterFrame*>(frame_);
}

// ---- construction

Interpreter::Interpreter(Output trace, corvex::GC* heap) : trace_(std::move(trace))
{
    if (!heap) {
        // A collector of the interpreter's own, on the process's page heap.
        corvex::GCHeap::enterLockAcquire();
        if (!corvex::GCHeap::instance())
            corvex::GCHeap::createInstance(corvex::GCHeapSettings());
        corvex::GCHeap::enterLockRelease();
        ownHeap_ = std::make_unique<corvex::GC>(corvex::GCHeap::instance(), corvex::GCConfig());
        heap = ownHeap_.get();
    }
    gc_ = heap;
    if (const char* bytesOnly = std::getenv("KESTREL_AVM1_BYTE_LOOP"); bytesOnly && std::strcmp(bytesOnly, "1") == 0)
        decodedActions = false;
    gc_->setContextVariable(corvex::GC::kContextAvm1, this);
    heap::SetThreadDefault(gc_);
    Entry entry(gc_);
    roots_ = std::make_unique<Roots>(this);
    names_ = std::make_unique<NameTable>(gc_);
    pushedTexts_.resize(kPushedTextSlots);
    pushedTextKeys_ = std::make_unique<PushedTextKey[]>(kPushedTextSlots);
    auto* pending = static_cast<ScriptAtom*>(heap::AllocRooted(6 * sizeof(ScriptAtom)));
    thrown_ = new (pending) ScriptAtom;
    returned_ = new (pending + 1) ScriptAtom;
    localRegisters_ = new (pending + 2) ScriptAtom[4];
    sharedAux_ = new (gc_, corvex::GCAllocFlags::Zero | corvex::GCAllocFlags::ContainsPointers |
                               corvex::GCAllocFlags::ExactlyTraced) ScriptObjectAux;
    auto name = [&](const char* text) { return names_->MakeName(text, 6); };
    presets_.empty = names_->Empty();
    presets_.proto = name("__proto__");
    presets_.prototype = name("prototype");
    presets_.constructor = name("constructor");
    presets_.dunderConstructor = name("__constructor__");
    presets_.length = name("length");
    presets_.resolve = name("__resolve");
    presets_.thisName = name("this");
    presets_.superName = name("super");
    presets_.arguments = name("arguments");
    presets_.callee = name("callee");
    presets_.caller = name("caller");
    presets_.valueOf = name("valueOf");
    presets_.toString = name("toString");
    presets_.undefinedName = name("undefined");
    presets_.nullName = name("null");
    presets_.trueName = name("true");
    presets_.falseName = name("false");
    presets_.scroll = name("scroll");
    presets_.maxscroll = name("maxscroll");
    presets_.numberName = name("Number");
    presets_.stringName = name("String");
    presets_.booleanName = name("Boolean");
    for (int32_t i = 0; i < kEventNames; ++i)
        presets_.events[i] = name(kClipHandlerNames[i]);
    for (int32_t i = 0; i < ClipHost::kClipMemberCount; ++i)
        presets_.clipMembers[i] = name(ClipHost::kClipMemberNames[i]);
    origin_ = std::chrono::steady_clock::now();
    realms_.push_back(std::make_unique<Realm>());
    buildingGlobals_ = true;
    building_ = realms_[0].get();
    InstallBuiltins();
    InstallNatives(*this);
    building_ = nullptr;
    buildingGlobals_ = false;
}

Interpreter::~Interpreter()
{
    if (notices_)
        notices_->InterpreterGone(this);
    notices_ = nullptr;
    {
        // Left before a heap of the interpreter's own goes.
        Entry entry(gc_);
        // The work runs while every object still exists; objects go only afterwards.
        {
            std::lock_guard<std::mutex> lock(deferredLock_);
            for (const auto& call : deferred_)
                call->Release();
            deferred_.clear();
        }
        std::vector<std::function<void()>> work;
        work.swap(teardown_);
        for (auto& w : work)
            w();
        extensions_.clear();
        frameServices_.clear();
        actionsEndServices_.clear();
        // Nothing of the interpreter holds its objects any more.
        for (auto& [clip, o] : clipObjects_) {
            static_cast<ScriptClipObject*>(o)->Unlink();
            Drop(o);
        }
        clipObjects_.clear();
        lastClip_ = nullptr;
        for (auto& [context, registry] : classRegistries_)
            Drop(registry);
        classRegistries_.clear();
        for (auto& [o, count] : extraRoots_)
            Drop(o);
        extraRoots_.clear();
        DropRealms();
        for (ScriptObject** o : {&global_, &objectProto_, &functionProto_, &arrayProto_, &numberProto_, &stringProto_,
                                 &booleanProto_, &clipProto_, &textFieldProto_, &buttonProto_, &videoProto_, &errorProto_,
                                 &argumentsGetter_, &argumentsSetter_}) {
            if (*o)
                Drop(*o);
            *o = nullptr;
        }
        switchedCalls_.clear();
        stack_.Release();
        registerFile_ = AtomVector();
        pushedTexts_ = AtomVector();
        heap::FreeRooted(thrown_);
        thrown_ = returned_ = localRegisters_ = nullptr;
        roots_.reset();
        names_.reset();
    }
    gc_->setContextVariable(corvex::GC::kContextAvm1, nullptr);
    if (heap::ThreadDefault() == gc_)
        heap::SetThreadDefault(nullptr);
    if (ownHeap_) {
        // The heap goes with the objects left on it.
        corvex::GCHeap::enterLockAcquire();
        corvex::EnterFrame frame;
        corvex::GCHeap::enterLockRelease();
        ownHeap_.reset();
    }
}

void Interpreter::Hold(ScriptObject* o)
{
    if (o)
        IncrementRef(ObjectWord(o));
}

void Interpreter::Drop(ScriptObject* o)
{
    if (o)
        DecrementRef(ObjectWord(o));
}

namespace {

// A service may add another (the vector may move meanwhile); that one runs from the next time on.
void RunServices(const std::vector<std::function<void()>>& services)
{
    const size_t n = services.size();
    for (size_t i = 0; i < n; ++i) {
        const std::function<void()> service = services[i];
        service();
    }
}

}  // namespace

void Interpreter::RunFrameServices()
{
    RunServices(frameServices_);
    ReleaseIdleRealms();
}

void Interpreter::RunActionsEndServices() { RunServices(actionsEndServices_); }

void Interpreter::SetLimits(int32_t recursion, int32_t timeoutMs)
{
    if (recursion > 0)
        recursionLimit_ = recursion;
    if (timeoutMs >= 0)
        timeoutMs_ = timeoutMs;
}

double Interpreter::TimeOrigin() const
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - origin_).count();
}

uint32_t Interpreter::NextRandom()
{
    // xorshift64*: enough for scripts, never for secrets.
    random_ ^= random_ >> 12;
    random_ ^= random_ << 25;
    random_ ^= random_ >> 27;
    return uint32_t((random_ * 0x2545F4914F6CDD1Dull) >> 32);
}

// ---- objects

ScriptObject* Interpreter::NewObject(ObjectKind kind, ScriptObject* proto)
{
    auto* o = new (gc_, ScriptObject::kAllocFlags) ScriptObject(this, ScriptObject::kMinCapacity);
    o->SetKind(kind);
    o->SetSecurityContext(currentContext_);
    ++liveObjects_;
    if (!proto)
        proto = objectProto_;
    if (proto)
        o->SetProto(ObjectWord(proto));
    return o;
}

ScriptObject* Interpreter::NewArray(ArgList elements)
{
    ScriptObject* a = NewObject(ObjectKind::kArray, arrayProto_);
    a->SetLength(0, true);
    for (size_t i = 0; i < elements.size(); ++i)
        a->SetMember(names_->IntName(int32_t(i), false), elements[i]);
    return a;
}

namespace {

// A native with what it captured: the procedure of its function object, and the closure
// its data, released with the object.
ScriptAtom CallClosure(NativeCall& call)
{
    auto* fn = static_cast<const NativeFunction*>(call.callee->Aux()->nativeData);
    return (*fn)(call);
}

void ReleaseClosure(void* data) { delete static_cast<NativeFunction*>(data); }

} // namespace

void Interpreter::HideFunctionPrototype(ScriptObject* fn)
{
    if (ScriptVariable* slot = fn->FindVariable(presets_.proto, true))
        fn->SetVariableFlags(slot, kVersion6);
    else
        fn->SetProto(ObjectWord(functionProto_), kVersion6);
}

ScriptObject* Interpreter::NewNative(NativeFunction proc, bool constructs)
{
    ScriptObject* f = NewObject(ObjectKind::kPlain, functionProto_);
    HideFunctionPrototype(f);
    f->SetNativeProc(&CallClosure, new NativeFunction(std::move(proc)), &ReleaseClosure);
    f->MutableAux()->nativeConstructs = constructs;
    return f;
}

ScriptObject* Interpreter::ClipObject(ScriptThread* clip)
{
    if (!clip)
        return nullptr;
    // The last entry stays the map's while lastClip_ names it, so the test is the map's own.
    if (clip == lastClip_ && lastClipObject_->GetSObject() == clip)
        return lastClipObject_;
    // An entry whose timeline went away (its address may be reused) is replaced.
    auto it = clipObjects_.find(clip);
    if (it != clipObjects_.end()) {
        if (it->second->GetSObject() == clip) {
            lastClip_ = clip;
            lastClipObject_ = it->second;
            return it->second;
        }
        if (clip == lastClip_)
            lastClip_ = nullptr;
        static_cast<ScriptClipObject*>(it->second)->Unlink();
        Drop(it->second);
        clipObjects_.erase(it);
    }
    // The agent of a movie being debugged follows from the first of its clips' objects, so it
    // hears of clips bound at placement, before any of the movie's code ran here.
    if (!notices_ && clip->movie && clip->movie->debugInfo && clip->movie->debugInfo->agent) [[unlikely]] {
        clip->movie->debugInfo->agent->InterpreterReached(this);
        // The agent's reports run getters, which may have made it.
        if (ScriptObject* made = ExistingClipObject(clip))
            return made;
    }
    // A clip takes the built-in classes of its own movie's domain, whoever reaches it first.
    struct RealmScope {
        Interpreter& in;
        size_t saved;
        explicit RealmScope(Interpreter& i) : in(i), saved(i.activeRealm_) { ++in.realmScopes_; }
        ~RealmScope()
        {
            in.ActivateRealm(saved);
            --in.realmScopes_;
        }
    } realmScope{*this};
    if (clip->movie && clip->movie->securityContext)
        ActivateRealm(RealmOf(clip->movie->securityContext.get(), true));
    // Text fields, buttons and videos are objects of their own classes; movie clips are plain.
    ScriptObject* proto = clipProto_;
    ObjectKind kind = ObjectKind::kPlain;
    if (clips_ && clips_->IsTextField(clip))
        kind = ObjectKind::kTextField, proto = textFieldProto_ ? textFieldProto_ : proto;
    else if (clips_ && clips_->IsButton(clip))
        kind = ObjectKind::kButton, proto = buttonProto_ ? buttonProto_ : proto;
    else if (clips_ && clips_->IsVideo(clip))
        kind = ObjectKind::kVideo, proto = videoProto_ ? videoProto_ : proto;
    auto* o = new (gc_, ScriptObject::kAllocFlags) ScriptClipObject(this, clip);
    o->SetKind(kind);
    ++liveObjects_;
    // A clip's object carries the security context of the clip's movie, whoever reaches it
    // first: made at placement, outside any script, it would have none, and its handlers
    // would never be called.
    if (clip->movie && clip->movie->securityContext)
        o->SetSecurityContext(clip->movie->securityContext);
    else
        o->SetSecurityContext(currentContext_);
    if (proto)
        o->SetProto(ObjectWord(proto));
    Hold(o);
    clipObjects_[clip] = o;
    lastClip_ = clip;
    lastClipObject_ = o;
    if (kind == ObjectKind::kTextField && textFieldObjectMade)
        textFieldObjectMade(o);
    if (notices_) [[unlikely]]
        notices_->ClipObjectMade(o);
    return o;
}

ScriptObject* Interpreter::ExistingClipObject(ScriptThread* clip) const
{
    auto it = clip ? clipObjects_.find(clip) : clipObjects_.end();
    return it != clipObjects_.end() && it->second->GetSObject() == clip ? it->second : nullptr;
}

void Interpreter::ClipRemoved(ScriptThread* clip)
{
    auto it = clipObjects_.find(clip);
    if (it == clipObjects_.end())
        return;
    ScriptObject* o = it->second;
    clipObjects_.erase(it);
    if (clip == lastClip_)
        lastClip_ = nullptr;
    if (notices_) [[unlikely]]
        notices_->ObjectGone(o);
    static_cast<ScriptClipObject*>(o)->Unlink();
    Drop(o);
}

void Interpreter::AddRoot(ScriptObject* o)
{
    if (!o)
        return;
    // The built-ins' own go with their domain's realm.
    if (building_) {
        Hold(o);
        building_->roots.push_back(o);
        return;
    }
    if (extraRoots_[o]++ == 0)
        Hold(o);
}

void Interpreter::RemoveRoot(ScriptObject* o)
{
    auto it = extraRoots_.find(o);
    if (it != extraRoots_.end() && --it->second <= 0) {
        extraRoots_.erase(it);
        Drop(o);
    }
}

void Interpreter::PinWeakHandle(const ScriptWeakHandle* h)
{
    std::lock_guard<std::mutex> lock(weakPinsLock_);
    if (weakPins_[h]++ == 0 && gc_->isMarking())
        gc_->markItem(h);
}

void Interpreter::UnpinWeakHandle(const ScriptWeakHandle* h)
{
    std::lock_guard<std::mutex> lock(weakPinsLock_);
    auto it = weakPins_.find(h);
    if (it != weakPins_.end() && --it->second <= 0)
        weakPins_.erase(it);
}

void Interpreter::Collect()
{
    if (Running())
        return;
    Entry entry(gc_);
    ReleaseIdleCalls();
    gc_->collect(false);
}

void Interpreter::ReclaimWhileRunning(bool full)
{
    ClearStackTails();
    if (full)
        gc_->collect(true);
    else
        gc_->zct.reap(true);
}

void Interpreter::ClearStackTails()
{
    // The collector scans the whole of rooted memory: words left beyond the ends of the
    // stacks would keep their objects alive.
    stack_.ClearTail();
    const size_t live = registerFile_.size();
    registerFile_.resize(registerFile_.capacity());
    std::fill(registerFile_.begin() + std::ptrdiff_t(live), registerFile_.end(), ScriptAtom());
    registerFile_.resize(live);
    ReleaseIdleCalls();
}

void Interpreter::ReleaseIdleCalls()
{
    for (size_t i = switchedInUse_; i < switchedCalls_.size(); ++i) {
        Frame& f = switchedCalls_[i]->frame;
        f.scope = nullptr;
        f.callee = nullptr;
        f.pool = nullptr;
        f.code = nullptr;
        f.UseDecoded(nullptr);
        f.origin = -1;
        f.movie = nullptr;
        f.target = ClipRef();
    }
}

void Interpreter::MemberStored(ScriptObject* o, ScriptVariable* slot, const ScriptAtom& value)
{
    if (reportClipStores && clips_) [[unlikely]]
        if (ScriptThread* clip = o->GetSObject())
            clips_->ClipMemberStored(clip, slot->Name());
    if (!notices_) [[likely]]
        return;
    notices_->MemberStored(o, slot->Name()->ToUTF8(), value, slot->GetFlags());
    if (debugWatches_)
        notices_->MemberAccessed(slot, value, kDebugWatchWrite);
}

void Interpreter::MemberDeleted(ScriptObject* o, StringRep16* name)
{
    if (ScriptThread* clip = clips_ && name ? o->GetSObject() : nullptr)
        clips_->ClipMemberDeleted(clip, name->ToUTF8());
}

void Interpreter::ObjectDestroyed(ScriptObject* o)
{
    if (liveObjects_)
        --liveObjects_;
    if (notices_ && !o->IsClipObject()) [[unlikely]]
        notices_->ObjectGone(o);
}

void Interpreter::InstallBuiltins()
{
    auto make = [&](ScriptObject* proto) {
        ScriptObject* o = NewObject(ObjectKind::kPlain, proto);
        Hold(o);
        return o;
    };
    objectProto_ = new (gc_, ScriptObject::kAllocFlags) ScriptObject(this, ScriptObject::kMinCapacity);
    ++liveObjects_;
    Hold(objectProto_);
    functionProto_ = make(objectProto_);
    global_ = make(objectProto_);
    arrayProto_ = make(objectProto_);
    numberProto_ = make(objectProto_);
    stringProto_ = make(objectProto_);
    booleanProto_ = make(objectProto_);
    clipProto_ = make(objectProto_);
    errorProto_ = make(objectProto_);
    // Every domain's activations read `arguments` through the same pair.
    if (argumentsGetter_)
        return;
    argumentsGetter_ = NewNative([this](NativeCall& c) { return ArgumentsProperty(c.thisValue.AsObject(), nullptr); });
    Hold(argumentsGetter_);
    argumentsSetter_ = NewNative([this](NativeCall& c) {
        const ScriptAtom value = c.Arg(0);
        return ArgumentsProperty(c.thisValue.AsObject(), &value);
    });
    Hold(argumentsSetter_);
}

ScriptObject* Interpreter::MakeArguments(ScriptObject* fn, ArgList args, ScriptObject* caller)
{
    ScriptObject* arguments = NewArray(args);
    arguments->SetMember(presets_.callee, ObjectWord(fn), kDontEnum | kDontDelete);
    arguments->SetMember(Name("caller"), caller ? ObjectWord(caller) : ScriptAtom::Null(), kDontEnum | kDontDelete);
    return arguments;
}

ScriptAtom Interpreter::ArgumentsProperty(ScriptObject* activation, const ScriptAtom* stored)
{
    size_t at = frames_.size();
    while (activation && at-- > 0 && frames_[at]->activation != activation) {
    }
    // An activation that outlives its call holds a plain member instead (see the end of a call).
    if (!activation || at >= frames_.size())
        return ScriptAtom();
    Frame* f = frames_[at];
    if (stored) {
        f->argumentsValue.Set(*stored);
        f->argumentsMade = true;
        return ScriptAtom();
    }
    if (!f->argumentsMade) {
        f->argumentsValue.Set(ObjectWord(MakeArguments(f->callee, f->args, CallerOf(at))));
        f->argumentsMade = true;
    }
    return f->argumentsValue.Get();
}

void Interpreter::KeepArguments(Frame& f, size_t frame)
{
    ScriptVariable* slot = f.activation->FindVariableFast(presets_.arguments);
    if (!slot || !f.activation->IsAccessor(slot))
        return;
    ScriptPropertyRecord* record = f.activation->FindPropertyRecord(presets_.arguments, true);
    if (!record || record->getter.Get().AsObject() != argumentsGetter_)
        return;
    const ScriptAtom value =
        f.argumentsMade ? f.argumentsValue.Get() : ObjectWord(MakeArguments(f.callee, f.args, CallerOf(frame)));
    f.activation->RemoveProperty(presets_.arguments);
    f.activation->SetMember(presets_.arguments, value, kDontEnum);
}

ScriptObject* Interpreter::CallerOf(size_t frame) const
{
    // Only the code right below counts: timeline code that a function ran with call() is
    // no function, even though one waits further down.
    const size_t below = std::min(frame, frames_.size());
    if (below == 0)
        return nullptr;
    const Frame* f = frames_[below - 1];
    return f->isFunction ? f->callee : nullptr;
}

void Interpreter::Message(int32_t id, const std::string& text)
{
    Trace(text.empty() ? "Error #" + std::to_string(id) : text);
}

void Interpreter::Abort(int32_t message, const std::string& text)
{
    if (!abort_)
        Message(message, text);
    abort_ = true;
}

void Interpreter::AbortTooDeep()
{
    DebugEvent(kDebugEventCallDepth);
    Abort(kMsgTooDeep, "Error: " + std::to_string(recursionLimit_) +
                           " levels of recursion were exceeded in one action list; all running actions were stopped.");
}

bool Interpreter::CallTooDeep() const
{
    return depth_ + 1 >= recursionLimit_ || MovieHost::StackRemaining() < kNestedStackReserve;
}

void Interpreter::ReportRecursionLimit()
{
    DebugEvent(kDebugEventLevels);
    Abort(kMsgTooDeep, "Error: The prototype chain is too long; all running actions were stopped.");
}

void Interpreter::StartRunPeriod()
{
    runStart_ = std::chrono::steady_clock::now();
    if (clips_ && clips_->KeepsScriptTimeLimit())
        clips_->ScriptPeriodStarted();
}

void Interpreter::OpenTimedPass()
{
    if (!Running())
        StartRunPeriod();
    timedPass_ = true;
}

bool Interpreter::CheckTime()
{
    // The player measures and may ask the user, who may give the script another period: the
    // interpreter's own limit would cut that short.
    const bool passed = clips_ && clips_->KeepsScriptTimeLimit()
                            ? clips_->ScriptTimeLimitStops()
                            : std::chrono::steady_clock::now() - runStart_ >= std::chrono::milliseconds(timeoutMs_);
    if (passed) {
        Abort(kMsgTimeLimit, "Error: A script has executed for longer than the time limit; all running actions were stopped.");
        return false;
    }
    return true;
}

void Interpreter::PopArgs(int32_t count, ArgBuffer* out)
{
    if (count < 0)
        count = 0;
    // A count larger than the stack takes what there is.
    count = int32_t(std::min<size_t>(size_t(count), stack_.size()));
    for (int32_t i = 0; i < count; ++i)
        out->push_back(Pop());
}

void Interpreter::Throw(const ScriptAtom& value)
{
    *thrown_ = value;
    nativeThrew_ = true;
}

int32_t Interpreter::ObjectEventNumber(StringRep16* name) const
{
    StringRep16* twin = name->FoldedTwin();
    if (!twin)
        return -1;
    for (int32_t n = 0; n < kObjectEvents; ++n)
        if (IsObjectEventNumber(n) && presets_.events[n]->FoldedTwin() == twin)
            return n;
    return -1;
}

// ---- members

void Interpreter::WatchedAccess(ScriptVariable* member, const ScriptAtom& value, uint16_t kind)
{
    if (debugWatches_ && notices_) [[unlikely]]
        notices_->MemberAccessed(member, value, kind);
}

bool Interpreter::GetMember(ScriptObject* o, StringRep16* name, ScriptAtom* out, ScriptObject** holder)
{
    if (!o || !name)
        return false;
    if (!names_->IsInterned(name))
        name = names_->InternString(name, name->Legacy());
    const int32_t version = version_;
    ScriptThread* clip = o->GetSObject();
    // The name's 8-bit text, made once for the clip's lookups.
    std::string clipText;
    bool clipTextMade = false;
    auto text8 = [&]() -> const std::string& {
        if (!clipTextMade) {
            clipText = name->ToUTF8();
            clipTextMade = true;
        }
        return clipText;
    };
    // Version 4 timeline code sees an object's own members only: a clip's properties, the
    // names of its children, _root, _parent and the levels are not names to it, nor what the
    // prototypes hold.
    const bool legacyCode = LegacyContext();
    const bool legacy = clip && legacyCode;
    if (clip && clips_ && !legacy && name->Length() > 1 && name->GetChars()[0] == '_' &&
        !FindMember(*this, o, name, version)) {
        const std::string& text = text8();
        int32_t prop = ClipPropertyIndex(text, version >= 7);
        if (prop >= 0) {
            // Code of version 7 and later reads a closed clip's properties, but not where the
            // mouse is over it.
            if (version >= 7 && (prop == kPropXMouse || prop == kPropYMouse) && !Reachable(*this, o))
                return false;
            *out = clips_->GetProperty(clip, prop);
            return true;
        }
        const std::string l = version >= 7 ? text : LowerAscii(text);
        if (l == "_parent") {
            // A closed clip gives no parent to a member read, whatever the code's version: the
            // way back up is the timeline's own `_parent` variable (`TargetParent`).
            if (!Reachable(*this, o))
                return false;
            ScriptThread* p = clips_->Parent(clip);
            *out = p ? ScriptAtom::Object(ClipObject(p)) : ScriptAtom();
            return p != nullptr;
        }
        if (l == "_root") {
            *out = ScriptAtom::Object(ClipObject(RootOf(clip)));
            return true;
        }
        ScriptThread* level;
        if (LevelName(text, version >= 7, &level)) {
            *out = level ? ScriptAtom::Object(ClipObject(level)) : ScriptAtom();
            return level != nullptr;
        }
    }
    if (clip && clips_ && clips_->GetClipMember(clip, text8(), out))
        return true;
    const bool caseSensitive = version >= 7;
    // Without a prototype __proto__ is read as any member: a value that is no object is its
    // answer, and a clip that lacks the member takes MovieClip's class first. An object the
    // running code may not read gives its prototype away no more than its members.
    if (name == presets_.proto || (!caseSensitive && name->FoldedTwin() == presets_.proto))
        if (ScriptObject* p = o->GetProto(); p && Reachable(*this, o)) {
            *out = ObjectWord(p);
            return true;
        }
    // Code of version 7 and later is judged once, by the object it reads: an object another
    // movie may script lends its access to what it inherits (its domain's built-in
    // prototypes carry a clone of the domain's context, which holds no grants of its own).
    if (version >= 7 && !Reachable(*this, o))
        return false;
    int steps = 0;
    // A clip object left without a prototype takes MovieClip's again, once per read.
    bool classAttached = false;
    for (ScriptObject* p = o; p; p = NextProto(p, &classAttached)) {
        if (++steps > kMaxProtoSteps + 1) {
            ReportRecursionLimit();
            return false;
        }
        if (ScriptVariable* m = version >= 7 ? FindMemberUnchecked(p, name, version) : FindMember(*this, p, name, version)) {
            if (holder && p != o && version >= 7)
                *holder = p;
            if (m->GetFlags() & kHasPropertyRecord) {
                ScriptPropertyRecord* r = p->FindPropertyRecord(name, caseSensitive);
                // A read by code before version 7 marks its getter busy, one by later code
                // counts a nested run: a busy getter is not run again, nor one nested to the
                // bound, whoever reads; the member's own value stands instead.
                bool busy = false;
                int64_t nested = 0;
                for (const RunningGetter& g : runningGetters_) {
                    if (g.record == r) {
                        busy = busy || g.busy;
                        nested += g.busy ? 0 : 1;
                    }
                }
                if (r && !r->getter.Get().IsUndefined() && !busy && nested < kMaxGetterNesting) {
                    // Through super the getter reads the object the method runs for.
                    ScriptObject* self = o->GetSuperTarget() ? o->GetSuperTarget() : o;
                    // The record is only compared while the getter runs: it may delete its property.
                    runningGetters_.push_back({r, version < 7});
                    struct Done {
                        std::vector<RunningGetter>& running;
                        ~Done() { running.pop_back(); }
                    } done{runningGetters_};
                    const bool clipObject = o->GetSObject() != nullptr;
                    *out = Call(r->getter.Get(), ScriptAtom::Object(self), ArgList());
                    // A getter that took the object's clip away answers nothing.
                    if (clipObject && !o->GetSObject()) {
                        *out = ScriptAtom();
                        return false;
                    }
                    return true;
                }
            }
            // A member a text field shows goes out boxed with its path, which leads from the
            // value to the field (its scroll positions, through the variable). The box is a
            // copy: the value read stays what it was when the member changes.
            const ScriptAtom& v = m->value.Get();
            *out = v.IsBound() ? CopyBound(v) : v;
            WatchedAccess(m, out->Resolved(), kDebugWatchRead);
            return true;
        }
        // Older code judges each object of the walk: one it may not read names no child and
        // ends the lookup, whatever its prototypes hold.
        const bool closed = version < 7 && !Reachable(*this, p);
        if (p == o && !clip && IsWrapperKind(p->Kind()) && clips_ && BoundFieldScroll(p, name, out))
            return true;
        if (p == o && clip && clips_ && !legacy && !closed) {
            if (ScriptThread* child = clips_->Child(clip, text8(), caseSensitive)) {
                *out = ScriptAtom::Object(ClipObject(child));
                return true;
            }
        }
        if (p == o && p->Kind() == ObjectKind::kString && name == presets_.length) {
            const ScriptAtom s = p->GetPrimitive();
            *out = ScriptAtom::Int(s.IsString() ? s.AsString()->Length() : 0);
            return true;
        }
        if (legacyCode || closed)
            return false;
    }
    return false;
}

ScriptObject* Interpreter::NextProto(ScriptObject* p, bool* classAttached)
{
    ScriptObject* next = p->GetProto();
    // Version 4 timeline code reads a clip's variables only; it needs no class.
    if (next || *classAttached || !p->GetSObject() || !clips_ || LegacyContext())
        return next;
    *classAttached = true;
    AttachClass(p, "MovieClip", false);
    // The object is asked again: the class gave it a constructor of its own.
    return p->GetProto() ? p : nullptr;
}

bool Interpreter::ResolveMissingMember(ScriptObject* o, StringRep16* name, ScriptAtom* out)
{
    // Version 4 timeline code knows no handler; code of version 7 and later that may not read
    // the object learns nothing of it.
    if (!o || !name || LegacyContext() || (version_ >= 7 && !Reachable(*this, o)))
        return false;
    ScriptAtom handler;
    int steps = 0;
    for (ScriptObject* p = o; p && handler.IsUndefined(); p = p->GetProto()) {
        // GetMember has reported a chain this long already.
        if (++steps > kMaxProtoSteps + 1)
            return false;
        // Older code is judged object by object: one it may not read ends the search.
        if (version_ < 7 && !Reachable(*this, p))
            return false;
        if (!p->HasResolve())
            continue;
        if (ScriptVariable* m = FindMember(*this, p, presets_.resolve, version_); m && m->value.Get().IsObject())
            handler = m->value.Get();
    }
    // Nor does the object of a clip that is gone (a getter of the read took it away).
    if (handler.IsUndefined() || (o->IsClipObject() && !o->GetSObject()))
        return false;
    // A clip's parent and the levels are names of its own even when they name nothing.
    if (o->GetSObject() && clips_ && name->Length() > 1 && name->GetChars()[0] == '_') {
        const std::string text = version_ >= 7 ? name->ToUTF8() : LowerAscii(name->ToUTF8());
        ScriptThread* level = nullptr;
        if (text == "_parent" || LevelName(text, version_ >= 7, &level))
            return false;
    }
    ScriptObjectHandle* alive = o->GetHandle();
    const ScriptAtom arg[] = {ScriptAtom::Name(name)};
    const ScriptAtom result = Call(handler, ScriptAtom::Object(o), ArgList(arg, 1));
    if (!alive->Live())
        return false;
    *out = result;
    return true;
}

ScriptAtom Interpreter::CopyBound(const ScriptAtom& bound)
{
    const ScriptBoundValue* box = bound.AsBound();
    ScriptAtom copy;
    copy.SetBound(ScriptBoundValue::Make(gc_, box->Path(), box->Value()));
    return copy;
}

bool Interpreter::BoundFieldScroll(ScriptObject* o, StringRep16* name, ScriptAtom* out)
{
    const ScriptAtom path = o->GetBindingPathOfObject();
    if (!path.IsName())
        return false;
    StringRep16* n = version_ >= 7 ? name : name->FoldedTwin();
    if (n != presets_.scroll && n != presets_.maxscroll)
        return false;
    return clips_->GetBoundFieldScroll(path.AsString()->ToUTF8(), n == presets_.maxscroll, out);
}

void Interpreter::SetMemberByName(ScriptObject* o, const char* name, const ScriptAtom& value, uint16_t flags)
{
    if (!o || !name)
        return;
    StringRep16* n = Name(name);
    if (flags && !o->FindVariable(n, version_ >= 7) && !(o->GetSObject() && ClipPropertyIndex(name, version_ >= 7) >= 0)) {
        o->SetMember(n, value, flags);
        return;
    }
    SetMember(o, n, value);
}

ScriptAtom Interpreter::GetMemberUtf8(ScriptObject* o, const char* name)
{
    ScriptAtom v;
    GetMember(o, Name(name), &v);
    return v;
}

void Interpreter::SetMember(ScriptObject* o, StringRep16* name, const ScriptAtom& value)
{
    if (!o || !name || name->IsEmpty())
        return;
    if (StorePlainMember(*this, o, name, value))
        return;
    ScriptThread* const clip = o->GetSObject();
    if (clip && clips_ && name->Length() > 1 && name->GetChars()[0] == '_' && !LegacyContext()) {
        int32_t prop = ClipPropertyIndex(name->ToUTF8(), version_ >= 7);
        if (prop >= 0) {
            clips_->SetProperty(clip, prop, value, ToNumber(value));
            return;
        }
    }
    if (clip && clips_ && clips_->SetClipMember(clip, name->ToUTF8(), value))
        return;
    // "scroll" of a text field's variable scrolls the field (in any case).
    if (!clip && clips_ && name->FoldedTwin() == presets_.scroll && o->GetBindingPathOfObject().IsName() &&
        clips_->SetBoundFieldScroll(o->GetBindingPathOfObject().AsString()->ToUTF8(), value))
        return;
    // A cycle of prototypes is stored as given: every walk over prototypes stops at its
    // limit, with the recursion message, and stops the running actions.
    const bool caseSensitive = version_ >= 7;
    // A function stored as a member learns its class for super.
    // Shared-object data notes what changed, for its synchronisation.
    const bool shared = SharedObjectData::IsSharedData(o);
    const bool changes = shared && SharedObjectData::MemberChanges(o, name, value);
    const bool trace = shared && SharedObjectData::IsRemovalTrace(o, o->FindVariable(name, caseSensitive));
    if (value.GetTag() == ScriptAtom::kTagObject || value.IsBound())
        if (auto* fn = ScriptFunctionObject::Of(value.AsObject()))
            fn->SetOwnerClass(o);
    ScriptVariable* slot = o->SetMember(name, value, 0);
    if (slot && trace)
        SharedObjectData::StoredOver(o, slot);
    if (slot && changes)
        SharedObjectData::NoteMemberChanged(o, name);
}

bool Interpreter::PutWatched(ScriptObject* o, StringRep16* name, const ScriptAtom& value, uint16_t flags)
{
    return o->SetMember(name, value, flags) != nullptr;
}

bool Interpreter::InstanceOf(const ScriptAtom& value, ScriptObject* ctor)
{
    ScriptObject* o = value.AsObject();
    if (!o || !ctor)
        return false;
    ScriptObject* proto = GetMemberUtf8(ctor, "prototype").AsObject();
    if (!proto)
        return false;
    int steps = 0;
    for (ScriptObject* p = o->GetProto(); p; p = p->GetProto()) {
        if (++steps > kMaxProtoSteps + 1) {
            ReportRecursionLimit();
            return false;
        }
        if (p == proto)
            return true;
        // Interfaces, and the first interfaces of those.
        for (uint32_t k = 0; k < p->GetInterfaceCount(); ++k) {
            int inner = 0;
            for (ScriptObject* q = p->GetInterface(k); q && inner <= kMaxProtoSteps; ++inner) {
                if (q == proto)
                    return true;
                q = q->GetInterfaceCount() ? q->GetInterface(0) : nullptr;
            }
        }
    }
    return false;
}

// ---- calls

// A call native code makes (the machine's valueOf, a getter, a comparator, a handler called
// while code runs) is a run of its own: its four local registers start undefined, and the
// code that was running has its own back as it left them.
struct Interpreter::NestedRegisters {
    Interpreter& in;
    const bool nested;
    // Counted here unless a run the caller opens counts it.
    const bool countsRun;
    ScriptAtom saved[4];
    explicit NestedRegisters(Interpreter& interp, bool counted = true)
        : in(interp), nested(interp.Running()), countsRun(counted)
    {
        if (nested)
            std::copy_n(in.localRegisters_, 4, saved);
        std::fill_n(in.localRegisters_, 4, ScriptAtom());
        if (countsRun)
            ++in.runDepth_;
    }
    ~NestedRegisters()
    {
        if (nested)
            std::copy_n(saved, 4, in.localRegisters_);
        if (countsRun)
            --in.runDepth_;
    }
    NestedRegisters(const NestedRegisters&) = delete;
    NestedRegisters& operator=(const NestedRegisters&) = delete;
};

ScriptAtom Interpreter::Call(const ScriptAtom& fn, const ScriptAtom& thisValue, ArgList args, ScriptObject* superHome)
{
    ScriptObject* f = fn.AsObject();
    if (!f || !f->IsFunction() || abort_)
        return ScriptAtom();
    NestedRegisters registers(*this);
    ScriptAtom result;
    Exit e = CallFunctionObject(f, thisValue, args, false, &result, superHome);
    if (e == Exit::kThrow)
        nativeThrew_ = true; // the exception travels on to the script that called the native
    return result;
}

ScriptAtom Interpreter::Call(const ScriptAtom& fn, const ScriptAtom& thisValue, std::initializer_list<ScriptAtom> args)
{
    ArgBuffer buffer;
    for (const ScriptAtom& a : args)
        buffer.push_back(a);
    return Call(fn, thisValue, buffer.List());
}

ScriptAtom Interpreter::CallMethodByName(ScriptObject* o, StringRep16* name, const ScriptAtom& thisValue, ArgList args)
{
    ScriptAtom fn;
    ScriptObject* holder = nullptr;
    GetMember(o, name, &fn, &holder);
    return Call(fn, thisValue, args, holder);
}

ScriptAtom Interpreter::CallMethodByName(ScriptObject* o, const char* name, const ScriptAtom& thisValue, ArgList args)
{
    return CallMethodByName(o, Name(name), thisValue, args);
}

ScriptAtom Interpreter::CallMethodByName(ScriptObject* o, const char* name, const ScriptAtom& thisValue,
                                         std::initializer_list<ScriptAtom> args)
{
    ArgBuffer buffer;
    for (const ScriptAtom& a : args)
        buffer.push_back(a);
    return CallMethodByName(o, Name(name), thisValue, buffer.List());
}

ScriptAtom Interpreter::CallForHost(const ScriptAtom& fn, const ScriptAtom& thisValue, ArgList args)
{
    const bool threw = nativeThrew_;
    const ScriptAtom pending = *thrown_;
    nativeThrew_ = false;
    ScriptAtom result = Call(fn, thisValue, args);
    if (nativeThrew_)
        result = ScriptAtom();
    nativeThrew_ = threw;
    *thrown_ = pending;
    return result;
}

ScriptAtom Interpreter::Construct(ScriptObject* ctor, ArgList args)
{
    NestedRegisters registers(*this);
    ScriptAtom result;
    Exit e = CallFunctionObject(ctor, ScriptAtom(), args, true, &result);
    if (e == Exit::kThrow)
        nativeThrew_ = true;
    return result;
}

ScriptAtom Interpreter::Construct(ScriptObject* ctor, std::initializer_list<ScriptAtom> args)
{
    ArgBuffer buffer;
    for (const ScriptAtom& a : args)
        buffer.push_back(a);
    return Construct(ctor, buffer.List());
}

ScriptObject* Interpreter::MakeSuper(ScriptObject* home, const ScriptAtom& thisValue)
{
    ScriptObject* superObject = NewObject(ObjectKind::kPlain, objectProto_);
    ScriptObject* parent = home ? home->GetProto() : nullptr;
    if (parent)
        superObject->SetProto(ObjectWord(parent));
    else
        superObject->SetProto(ScriptAtom::Null());
    superObject->SetSuperTarget(thisValue);
    // super() runs the constructor the home was made for.
    if (home) {
        ScriptAtom ctor;
        if (ScriptVariable* s = home->FindVariable(presets_.dunderConstructor, true))
            ctor = s->value.Get().Resolved();
        superObject->SetMember(presets_.dunderConstructor, ctor, kDontEnum | kDontDelete);
    }
    return superObject;
}

// A call's set-up is made before its code runs: inline where it costs time, and out of the
// calling frame in unoptimized builds, whose frames are large and nest once per call.
#if defined(__OPTIMIZE__)
#define KESTREL_FRAME_SETUP [[gnu::always_inline]] inline
#else
#define KESTREL_FRAME_SETUP [[gnu::noinline]]
#endif

KESTREL_FRAME_SETUP void Interpreter::BeginCallFrame(Frame& f, ScriptFunctionObject* code, const ScriptAtom& thisValue, ArgList args)
{
    // A switched call's frame may hold what another function's call left there.
    f.TakeFunction(code, decodedActions);
    // Functions of movies before version 6 capture no scope: they act on the clip they are
    // called on, else on the caller's timeline, and see only the global object, that
    // timeline and their own locals.
    if (code->Version() < 6) {
        ScriptThread* target = nullptr;
        if (ScriptObject* self = thisValue.AsObject(); self && self->IsClipObject())
            target = self->GetSObject();
        if (!target)
            target = RunningTarget();
        f.target = ClipRef(target ? target : code->Target());
    } else {
        // From version 6 a function acts on the first clip of the scope it captured (a with
        // block's clip, say), else on the caller's timeline.
        ScriptThread* target = code->ScopeHoldsClip() ? ScriptScopeNode::FindClip(code->Scope(), global_) : nullptr;
        if (!target && !frames_.empty())
            target = EffectiveTarget(*frames_.back());
        f.target = ClipRef(target ? target : code->Target());
    }
    f.thisValue = thisValue;
    f.argumentCount = int32_t(args.size());
    f.args = args;
    f.origin = -1;
    f.movie = nullptr;
    if (ScriptPlayer* movie = code->Movie(); movie && code->HeaderOffset() >= 0)
        AttachDebug(f, movie, code->HeaderOffset() + code->HeaderLength());
}

KESTREL_FRAME_SETUP void Interpreter::BareParameters(Frame& f, ScriptFunctionObject* code, ArgList args)
{
    // Nothing to make: the preloads and parameters go to their registers, the scope is the
    // one the function captured.
    f.scope = code->Scope();
    if (code->Flags() & kPreloadsFound)
        PreloadRegisters(f, code, nullptr, nullptr);
    for (uint32_t i = 0; i < code->ParamCount(); ++i) {
        const uint32_t r = code->ParamAt(i).reg;
        if (r < f.registerCount)
            registerFile_[f.registerBase + r] = i < args.size() ? args[i] : ScriptAtom();
    }
}

KESTREL_FRAME_SETUP void Interpreter::PreloadRegisters(Frame& f, ScriptFunctionObject* code, ScriptObject* arguments,
                                                       ScriptObject* superObject)
{
    const uint16_t flags = code->Flags();
    uint32_t r = 1;
    auto preload = [&](uint16_t flag, const ScriptAtom& v) {
        if ((flags & flag) && r < f.registerCount)
            registerFile_[f.registerBase + r++] = v;
    };
    preload(kPreloadThis, f.thisValue);
    if (flags & kPreloadArguments)
        preload(kPreloadArguments, ObjectWord(arguments));
    if (flags & kPreloadSuper)
        preload(kPreloadSuper, ObjectWord(superObject));
    // _root as the function's timeline names it: its level's, or a clip that locks it.
    if (flags & kPreloadRoot) {
        ScriptThread* root = nullptr;
        if (clips_)
            root = f.target.get() ? RootOf(f.target.get()) : clips_->Root();
        preload(kPreloadRoot, ScriptAtom::Object(root ? ClipObject(root) : nullptr));
    }
    if (flags & kPreloadParent) {
        ScriptThread* parent = (clips_ && code->Target()) ? clips_->Parent(code->Target()) : nullptr;
        preload(kPreloadParent, parent ? ScriptAtom::Object(ClipObject(parent)) : ScriptAtom());
    }
    preload(kPreloadGlobal, ObjectWord(global_));
}

[[gnu::always_inline]] inline Interpreter::Exit Interpreter::RunCallFrame(Frame& f, ScriptFunctionObject* code, ScriptAtom* result)
{
    const int32_t savedVersion = version_;
    const size_t stackBase = stack_.size();
    EnterFrame(f);
    int32_t pc = 0;
    Exit e = RunRange(f, 0, f.length, &pc);
    // Functions defined in the call may keep its activation: its `arguments` becomes the
    // plain value it stands for while the call is still there to make it.
    if (f.activation && code->DefinesFunctions())
        KeepArguments(f, frames_.size() - 1);
    LeaveFrame(f);
    version_ = savedVersion;
    if (e == Exit::kReturn)
        *result = *returned_;
    *returned_ = ScriptAtom();
    // A call leaves nothing of its own on the operand stack.
    if (stack_.size() > stackBase)
        stack_.resize(stackBase);
    return e == Exit::kReturn ? Exit::kEnd : e;
}

Interpreter::Exit Interpreter::CallBare(ScriptFunctionObject* code, const ScriptAtom& thisValue, ArgList args,
                                        ScriptAtom* result)
{
    *result = ScriptAtom();
    if (abort_)
        return Exit::kAbort;
    if (CallTooDeep()) {
        AbortTooDeep();
        return Exit::kAbort;
    }
    ++depth_;
    struct DepthGuard {
        int32_t& d;
        ~DepthGuard() { --d; }
    } guard{depth_};
    CallContextSwitch context(*this, code);
    Frame f;
    BeginCallFrame(f, code, thisValue, args);
    RegisterWindow window(*this, f);
    BareParameters(f, code, args);
    return RunCallFrame(f, code, result);
}

// The call's window of the register file, as RegisterWindow makes it. The function and this
// stay alive while the call runs, whatever its code does with them, through the frame's
// callee and this (switched calls lie in rooted memory, which the collector scans).
KESTREL_FRAME_SETUP ScriptAtom* Interpreter::OpenSwitchedWindow(SwitchedCall& call)
{
    Frame& f = call.frame;
    f.registerBase = registerTop_;
    const size_t top = registerTop_ + f.registerCount;
    if (top > registerFile_.size())
        registerFile_.resize(top);
    registerTop_ = top;
    return registerFile_.data() + f.registerBase;
}

Interpreter::SwitchedCall* Interpreter::EnterSwitchedCall(ScriptFunctionObject* code, const ScriptAtom& thisValue,
                                                          ArgList args, Exit* exit)
{
    // Entering another sandbox, and leaving it on every way out, is the nested call's.
    if (const SecurityContext* c = code->GetSecurityContext(); c && c != currentContext_.get())
        return nullptr;
    if (abort_) {
        *exit = Exit::kAbort;
        return nullptr;
    }
    if (depth_ + 1 >= recursionLimit_) {
        AbortTooDeep();
        *exit = Exit::kAbort;
        return nullptr;
    }
    if (switchedInUse_ == switchedCalls_.size())
        switchedCalls_.emplace_back(new (gc_->allocRootedMemory(sizeof(SwitchedCall))) SwitchedCall());
    SwitchedCall& call = *switchedCalls_[switchedInUse_];
    Frame& f = call.frame;
    BeginCallFrame(f, code, thisValue, args);
    // A debugger stepping through the function's movie sees its calls nest.
    if (f.debug) [[unlikely]] {
        f = Frame();
        return nullptr;
    }
    ++switchedInUse_;
    ++depth_;
    call.savedVersion = version_;
    call.stackBase = stack_.size();
    OpenSwitchedWindow(call);
    BareParameters(f, code, args);
    // The arguments lie in the caller's frame, which goes on: a bare call keeps only their
    // count.
    f.args = ArgList();
    EnterFrame(f);
    return &call;
}

// CallFunction of a bare function of code that the global object holds as a plain member, when
// nothing between the call and that member could change what the general rules find (the
// name is a plain interned one and no special name, no SetTarget holds, the scope chain is
// the global object's alone): the call is set up from the arguments where they lie, as the
// general call action would set it up, or null with nothing done.
// The set-up is that of EnterSwitchedCall, BeginCallFrame and BareParameters for what such a
// call can be (a function of version 6 or later, which captured its scope and keeps its
// parameters in registers), written once here: the frame reused from the last call at this
// depth keeps what every such call sets alike, and the parameters go to their registers
// straight from the operand stack.
// Whether a call by `name` may find a plain member of the global object: an interned name
// without path units and no special one (those have four units or more, and start with an
// underscore but "this"), which is never the prototype link either.
inline bool Interpreter::PlainCallName(StringRep16* name) const
{
    return names_->IsInterned(name) && !name->HasPathUnits() && !name->IsEmpty() &&
           !(name->Length() >= 4 &&
             (name->GetChars()[0] == '_' || name->FoldedTwin() == presets_.thisName->FoldedTwin()));
}

// Whether a plain call `name` may find a plain own member of a timeline's clip object: no
// underscore name and no name the clip host answers.
bool Interpreter::TimelineCallName(StringRep16* name) const
{
    if (name->GetChars()[0] == '_')
        return false;
    for (StringRep16* m : presets_.clipMembers)
        if (m == name)
            return false;
    return true;
}

uint32_t Interpreter::NameFacts(StringRep16* name) const
{
    const bool call = PlainCallName(name);
    return (name != presets_.proto ? kPlainReadName : 0) | (PlainStoreName(presets_, name) ? kPlainStoreName : 0) |
           (call ? kPlainCallName : 0) | (call && TimelineCallName(name) ? kTimelineCallName : 0);
}

// What a call by a plain `name` on a timeline whose clip object is `clip` finds there, when it
// is a plain own member of the object: GetMember reads a clip's own members before its
// children and prototypes, and before them only underscore names and the names the clip host
// answers, which are left out here. False with nothing read otherwise (the general rules then
// decide, as they do for the global object after the clip). `timelineName`: TimelineCallName
// holds for the name, found before. Inline in the quick call, its one caller.
[[gnu::always_inline]] inline bool Interpreter::ReadTimelineFunction(ScriptObject* clip, StringRep16* name, ScriptAtom* out, uint32_t* hint,
                                       bool timelineName)
{
    if (version_ < 7 || notices_ || LegacyContext() || (!timelineName && !TimelineCallName(name)))
        return false;
    if (clip->HasSecurityContext() && !Reachable(*this, clip))
        return false;
    ScriptVariable* m = clip->BareSlotAt(name, *hint);
    if (!m) [[unlikely]] {
        m = clip->FindVariableFast(name, hint);
        if (!m || !ScriptObject::VisibleTo(m->GetFlags(), version_) || (m->GetFlags() & kHasPropertyRecord))
            return false;
    }
    const ScriptAtom v = m->value.Get();
    if (v.IsBound())
        return false;
    *out = v;
    return true;
}

// The set-up of a quick call once its callee, this and target are known, as EnterSwitchedCall,
// BeginCallFrame and BareParameters would make it (`top`: the stack's top, `n` its size,
// `operands` the count and name lying there). `kRareSteps` false: the straight entry found
// none of the rare steps needed (QuickCallReady), and this makes no call.
template <bool kRareSteps>
[[gnu::always_inline]] inline Interpreter::SwitchedCall* Interpreter::OpenQuickCall(ScriptFunctionObject* code,
                                                                                    ScriptThread* target,
                                                                                    ScriptAtom thisValue, uint32_t count,
                                                                                    ScriptAtom* top, size_t operands,
                                                                                    size_t n)
{
    if constexpr (kRareSteps) {
        if (switchedInUse_ == switchedCalls_.size()) [[unlikely]]
            AddSwitchedCall();
    }
    SwitchedCall& call = *switchedCalls_[switchedInUse_];
    Frame& g = call.frame;
    // What EndSwitchedCall left: no SetTarget, activation, arguments or debug tables. The
    // target stays held from the last call at this depth, which mostly had the same one (a
    // timeline's function calling itself): its handle is counted once, not at every call.
    if constexpr (kRareSteps) {
        if (!g.target.Refers(target)) [[unlikely]]
            g.target = ClipRef(target);
    }
    g.thisValue = thisValue;
    // What the function alone decides, and its code never changes, stays from the last call
    // of the same function at this depth: the end of a call leaves it (ReleaseIdleCalls
    // clears it for the collector).
    if constexpr (kRareSteps) {
        if (g.callee != code || g.decoded != (decodedActions ? code->Decoded() : nullptr)) [[unlikely]]
            RetakeFunction(g, code);
    }
    // Its running code may change these (a ConstantPool action; with and catch blocks put the
    // scope back as they end).
    g.pool = code->Pool();
    g.scope = code->Scope();
    const uint32_t registers = g.registerCount;
    g.argumentCount = int32_t(count);
    ++switchedInUse_;
    ++depth_;
    call.savedVersion = version_;
    // The caller's stack without the call's operands, as the callee's end leaves it.
    call.stackBase = n - operands - count;
    // The window, as OpenSwitchedWindow opens it.
    const size_t base = registerTop_, windowTop = base + registers;
    g.registerBase = base;
    if constexpr (kRareSteps) {
        if (windowTop > registerFile_.size()) [[unlikely]]
            GrowRegisterFile(windowTop);
    }
    registerTop_ = windowTop;
    ScriptAtom* const window = registerFile_.data() + base;
    const ScriptAtom* const args = top - operands;
    const uint32_t params = code->ParamCount();
    if (!kRareSteps || code->LeanCall()) [[likely]] {
        // Every parameter has a register of the window; a missing argument is undefined. In
        // the parameters' order, so that of two in one register the later wins. The list is
        // read once: the stores into the window could otherwise reach it, for the compiler.
        const ScriptFunctionObject::Param* const list = code->Params();
        const uint32_t given = count < params ? count : params;
        uint32_t i = 0;
        for (; i < given; ++i)
            window[list[i].reg] = args[-1 - int32_t(i)];
        for (; i < params; ++i) [[unlikely]]
            window[list[i].reg] = ScriptAtom();
    } else {
        if (code->Flags() & kPreloadsFound)
            PreloadRegisters(g, code, nullptr, nullptr);
        // The first argument lies right below the operands, the others under it (`top` still
        // points into the stack: nothing above grew it). A missing one is undefined, over a
        // preload too.
        for (uint32_t i = 0; i < params; ++i) {
            const uint32_t r = code->ParamAt(i).reg;
            if (r < registers)
                window[r] = i < count ? args[-1 - int32_t(i)] : ScriptAtom();
        }
    }
    // Popped at once: resize is a call of its own, and a pop at a time a store of the top each.
    stack_.SetTop(top - (operands + count));
    // The list of frames has room: the straight entry checked it, so that no growth is made.
    if constexpr (!kRareSteps) {
        if (frames_.size() == frames_.capacity())
            __builtin_unreachable();
    }
    EnterFrame(g);
    return &call;
}

// Whether the straight entry may set up a call of `code` with `target`: the record of the
// next depth exists and last ran the same function with the same target, the register file
// holds its window, the frame list has room, and its parameters take the lean path.
inline bool Interpreter::QuickCallReady(ScriptFunctionObject* code, ScriptThread* target) const
{
    if (switchedInUse_ == switchedCalls_.size() || !code->LeanCall() || frames_.size() == frames_.capacity())
        return false;
    const Frame& g = switchedCalls_[switchedInUse_]->frame;
    const DecodedActions* const form = code->DecodedIfMade();
    return g.callee == code && g.target.Refers(target) && (decodedActions ? form && g.decoded == form : !g.decoded) &&
           registerTop_ + g.registerCount <= registerFile_.size();
}

// The quick call's straight entry, for a call whose count and name a push fused with it
// holds (`pushed`), whose name NameFacts found plain (`nameFacts`): what QuickCallFunction
// decides for the cases met most, a function of the global object or of the running
// timeline's clip object, called again at a depth that ran it before. It makes no call:
// whatever it doubts, it leaves to QuickCallFunction before changing anything, so that its
// values stay in the registers a call may clobber and it saves none of the others.
[[gnu::noinline]] Interpreter::SwitchedCall* Interpreter::QuickCallPushed(Frame& f, uint32_t* hint,
                                                                   const ScriptAtom* pushed, uint32_t nameFacts)
{
    ScriptAtom* const top = stack_.Top();
    const size_t n = size_t(top - stack_.data());
    const ScriptScopeNode* const chain = f.scope;
    const ScriptAtom nameValue = pushed[1], countValue = pushed[0];
    const ScriptAtom::Tag tag = nameValue.GetTag();
    // One comparison for a count below 0 too.
    const uint32_t count = uint32_t(countValue.RawInt());
    if (!(nameFacts & kPlainCallName) || f.setTargetActive || abort_ || !chain || version_ < 7 || notices_ ||
        (tag != ScriptAtom::kTagString && tag != ScriptAtom::kTagName) || !countValue.IsRawInt() ||
        count > uint32_t(CallArgs::kFew) || count > n) [[unlikely]]
        return QuickCallFunction(f, hint, pushed, nameFacts);
    StringRep16* const name = nameValue.AsString();
    ScriptObject* const first = chain->Object();
    const ScriptScopeNode* const next = chain->Next();
    ScriptObject* holder = global_;
    ScriptThread* own = nullptr;
    if (first != global_) {
        // The frame's own timeline's clip object before the global object alone, in code not
        // of the oldest rules, by a name no clip answers itself.
        own = first->ClipObjectKind() ? static_cast<ScriptClipObject*>(first)->Timeline() : nullptr;
        if (!own || own != f.target.get() || !next || next->Next() || next->Object() != global_ ||
            !(nameFacts & kTimelineCallName) || LegacyContext()) [[unlikely]]
            return QuickCallFunction(f, hint, pushed, nameFacts);
        holder = first;
    } else if (next || !global_->PlainReads()) [[unlikely]] {
        return QuickCallFunction(f, hint, pushed, nameFacts);
    }
    // The member the site found last, of the running context.
    ScriptVariable* const m = holder->BareSlotAt(name, *hint);
    if (!m || (holder->HasSecurityContext() && holder->GetSecurityContext() != currentContext_.get())) [[unlikely]]
        return QuickCallFunction(f, hint, pushed, nameFacts);
    const ScriptAtom fn = m->value.Get();
    if (fn.GetTag() != ScriptAtom::kTagObject) [[unlikely]]
        return QuickCallFunction(f, hint, pushed, nameFacts);
    ScriptFunctionObject* const code =
        BareCallee(static_cast<ScriptObject*>(static_cast<corvex::RCObject*>(fn.GetPointer())), false);
    if (!code || depth_ + 1 >= recursionLimit_) [[unlikely]]
        return QuickCallFunction(f, hint, pushed, nameFacts);
    if (const SecurityContext* c = code->GetSecurityContext(); c && c != currentContext_.get()) [[unlikely]]
        return QuickCallFunction(f, hint, pushed, nameFacts);
    if (code->HeaderOffset() >= 0) {
        const auto* const movie = static_cast<const ScriptPlayer*>(code->MovieRef().get());
        if (movie && movie->debugInfo && movie->debugInfo->agent) [[unlikely]]
            return QuickCallFunction(f, hint, pushed, nameFacts);
    }
    ScriptAtom thisValue = ObjectWord(global_);
    ScriptThread* target = nullptr;
    if (own) {
        // The clip's handle, as QuickCallFunction gives it; a function of the timeline's own
        // scope acts on the timeline.
        ScriptObjectHandle* const handle = holder->Aux()->handle;
        if (!handle || holder->Destroying() ||
            (holder->HasSecurityContext() && holder->GetSecurityContext() != currentContext_.get()) ||
            (code->ScopeHoldsClip() && code->Scope() != chain)) [[unlikely]]
            return QuickCallFunction(f, hint, pushed, nameFacts);
        thisValue.SetClipHandle(handle);
        target = code->ScopeHoldsClip() ? own : nullptr;
    } else if (code->ScopeHoldsClip()) [[unlikely]] {
        return QuickCallFunction(f, hint, pushed, nameFacts);
    }
    if (!target)
        target = frames_.back() == &f ? f.target.get() : EffectiveTarget(*frames_.back());
    if (!target)
        target = code->Target();
    if (!QuickCallReady(code, target)) [[unlikely]]
        return QuickCallFunction(f, hint, pushed, nameFacts);
    return OpenQuickCall<false>(code, target, thisValue, count, top, 0, n);
}

// `nameFacts`: what NameFacts found of the name before (a pushed text's facts), or 0.
[[gnu::noinline]] Interpreter::SwitchedCall* Interpreter::QuickCallFunction(Frame& f, uint32_t* hint,
                                                                     const ScriptAtom* pushed, uint32_t nameFacts)
{
    ScriptAtom* const top = stack_.Top();
    const size_t n = size_t(top - stack_.data());
    // The count and the name lie on top of the arguments, unless a push fused with the call
    // holds them (`pushed`), never pushed.
    const size_t operands = pushed ? 0 : 2;
    if (n < operands || f.setTargetActive || abort_)
        return nullptr;
    // The scope chain is the global object's alone, or the frame's own timeline's clip object
    // before it (a timeline's code and the functions it defined).
    const ScriptScopeNode* chain = f.scope;
    if (!chain)
        return nullptr;
    ScriptObject* const first = chain->Object();
    ScriptObject* timeline = nullptr;
    ScriptThread* own = nullptr;
    if (first != global_) {
        const ScriptScopeNode* const next = chain->Next();
        own = first->ClipObjectKind() ? static_cast<ScriptClipObject*>(first)->Timeline() : nullptr;
        if (!own || own != f.target.get() || !next || next->Next() || next->Object() != global_)
            return nullptr;
        timeline = first;
    } else if (chain->Next()) {
        return nullptr;
    }
    const ScriptAtom nameValue = pushed ? pushed[1] : top[-1], countValue = pushed ? pushed[0] : top[-2];
    const ScriptAtom::Tag tag = nameValue.GetTag();
    if ((tag != ScriptAtom::kTagString && tag != ScriptAtom::kTagName) || !countValue.IsRawInt())
        return nullptr;
    // One comparison for a count below 0 too.
    const uint32_t count = uint32_t(countValue.RawInt());
    if (count > uint32_t(CallArgs::kFew) || count > n - operands)
        return nullptr;
    StringRep16* name = nameValue.AsString();
    if (!(nameFacts & kPlainCallName) && !PlainCallName(name))
        return nullptr;
    ScriptAtom fn;
    if (!(timeline ? ReadTimelineFunction(timeline, name, &fn, hint, nameFacts & kTimelineCallName)
                   : ReadPlainMember(*this, global_, name, &fn, hint, true)) ||
        fn.GetTag() != ScriptAtom::kTagObject)
        return nullptr;
    ScriptFunctionObject* code =
        BareCallee(static_cast<ScriptObject*>(static_cast<corvex::RCObject*>(fn.GetPointer())), false);
    // The recursion limit's message is the general call's.
    if (!code || depth_ + 1 >= recursionLimit_)
        return nullptr;
    // Entering another sandbox, and leaving it on every way out, is the nested call's.
    if (const SecurityContext* c = code->GetSecurityContext(); c && c != currentContext_.get())
        return nullptr;
    // A debugger stepping through the function's movie sees its calls nest.
    if (code->HeaderOffset() >= 0) [[unlikely]] {
        if (ScriptPlayer* movie = code->Movie(); movie && movie->debugInfo && movie->debugInfo->agent)
            return nullptr;
    }
    ScriptThread* const running = f.target.get();
    // The function acts on the object it was found on: the timeline's clip object (which
    // goes out as its clip's handle), or the global object (the running code's own, which it
    // reaches: no reachability test for it). A clip object of the running context whose
    // handle exists is what ScriptAtom::Object gives, without its reachability test.
    ScriptAtom thisValue = ObjectWord(global_);
    if (timeline) {
        ScriptObjectHandle* const handle = timeline->Aux()->handle;
        if (handle && !timeline->Destroying() &&
            (!timeline->HasSecurityContext() || timeline->GetSecurityContext() == currentContext_.get())) [[likely]]
            thisValue.SetClipHandle(handle);
        else
            thisValue = ScriptAtom::Object(timeline);
    }
    // From version 6 a function acts on the first clip of the scope it captured (a with
    // block's clip, say), else on the caller's timeline. A function of the timeline's own
    // scope, as one calling itself, finds the timeline's clip first.
    ScriptThread* target = !code->ScopeHoldsClip()                ? nullptr
                           : timeline && code->Scope() == chain ? own
                                                                : ScriptScopeNode::FindClip(code->Scope(), global_);
    if (!target)
        target = frames_.back() == &f ? running : EffectiveTarget(*frames_.back());
    if (!target)
        target = code->Target();

    return OpenQuickCall<true>(code, target, thisValue, count, top, operands, n);
}

[[gnu::noinline, gnu::cold]] void Interpreter::AddSwitchedCall()
{
    switchedCalls_.emplace_back(new (gc_->allocRootedMemory(sizeof(SwitchedCall))) SwitchedCall());
}

[[gnu::noinline, gnu::cold]] void Interpreter::RetakeFunction(Frame& g, ScriptFunctionObject* code)
{
    g.TakeFunction(code, decodedActions);
    ScriptPlayer* const movie = code->HeaderOffset() >= 0 ? code->Movie() : nullptr;
    g.origin = movie ? code->HeaderOffset() + code->HeaderLength() : -1;
    g.movie = movie;
}

[[gnu::noinline, gnu::cold]] void Interpreter::GrowRegisterFile(size_t size) { registerFile_.resize(size); }

void Interpreter::SwitchedCallFree::operator()(SwitchedCall* call) const
{
    call->~SwitchedCall();
    heap::FreeRooted(call);
}

Interpreter::Exit Interpreter::LeaveSwitchedCall(Exit e)
{
    const ScriptAtom result = e == Exit::kReturn ? *returned_ : ScriptAtom();
    *returned_ = ScriptAtom();
    const bool ended = e != Exit::kThrow && e != Exit::kAbort;
    EndSwitchedCall(ended ? &result : nullptr);
    return ended ? Exit::kEnd : e;
}

ScriptVariable* PlainStoreSlot(Interpreter& interp, ScriptObject* o, StringRep16* name, uint32_t* hint)
{
    ScriptVariable* slot = !interp.Names().IsInterned(name) ? nullptr
                           : hint                            ? o->FindVariableFast(name, hint)
                                                             : o->FindVariableFast(name);
    if (!slot || (slot->GetFlags() & kSpecialStoreFlags) || (o->IsActivation() && !(slot->GetFlags() & kLocal)))
        return nullptr;
    return slot;
}

ScriptVariable* PlainReadSlot(Interpreter& interp, ScriptObject* o, StringRep16* name, uint32_t* hint)
{
    if (!interp.Names().IsInterned(name))
        return nullptr;
    ScriptVariable* m = hint ? o->FindVariableFast(name, hint) : o->FindVariableFast(name);
    if (!m) {
        // A member of the prototype, as methods and class defaults are, one step up: what the
        // general walk finds there once the object itself has nothing (no member, and no
        // bound field's scroll for a wrapper to give). The global object's chain, which
        // variable lookups and calls by name reach, stays the general walk's. The site's
        // slot number is then the prototype's: the object's slot there has another name.
        ScriptObject* const p = o != interp.Global() && !Interpreter::IsWrapperKind(o->Kind()) ? o->GetProto() : nullptr;
        m = p ? (hint ? p->FindVariableFast(name, hint) : p->FindVariableFast(name)) : nullptr;
        // A bound value goes out boxed by the general read.
        if (!m || m->value.Get().IsBound())
            return nullptr;
    }
    if (!ScriptObject::VisibleTo(m->GetFlags(), interp.Version()) || (m->GetFlags() & kHasPropertyRecord))
        return nullptr;
    return m;
}

void Interpreter::ClearSwitchedFrame(Frame& f)
{
    f.setTarget = ClipRef();
    f.setTargetActive = false;
    if (f.argumentsMade || f.activation)
        f = Frame();
}

Interpreter::Exit Interpreter::CallFunctionObject(ScriptObject* fn, const ScriptAtom& thisIn, ArgList args,
                                                  bool construct, ScriptAtom* result, ScriptObject* superHome)
{
    *result = ScriptAtom();
    if (!fn || !fn->IsFunction())
        return Exit::kEnd;
    if (abort_)
        return Exit::kAbort;
    if (CallTooDeep()) {
        AbortTooDeep();
        return Exit::kAbort;
    }
    // Calls from running code are inside the heap already.
    std::optional<Entry> entry;
    if (frames_.empty() || corvex::GC::getCurrentGC() != gc_)
        entry.emplace(gc_);
    if (ScriptFunctionObject* bare = BareCallee(fn, construct))
        return CallBare(bare, thisIn, args, result);
    CallContextSwitch context(*this, fn);
    const ScriptObjectAux* aux = fn->Aux();
    const bool nativeConstructs = aux->nativeProc && aux->nativeConstructs;
    ScriptAtom thisValue = thisIn;
    ScriptObject* made = nullptr;
    // A construct reads the function's prototype once: the new object's and super's.
    ScriptObject* constructProto = nullptr;
    if (construct && !nativeConstructs) {
        ScriptAtom proto;
        GetMember(fn, presets_.prototype, &proto);
        constructProto = proto.AsObject();
        made = NewObject(ObjectKind::kPlain, constructProto ? constructProto : objectProto_);
        made->SetMember(presets_.dunderConstructor, ObjectWord(fn), kDontEnum | kVersion6);
        // Movies that compare names without case keep the constructor on the instance, where
        // it outranks the prototype's; it does not count as the instance's own member.
        if (!Rule().caseSensitive)
            made->SetMember(presets_.constructor, ObjectWord(fn), kDontEnum | kNotOwn);
        thisValue = ObjectWord(made);
    }
    ++depth_;
    struct DepthGuard {
        int32_t& d;
        ~DepthGuard() { --d; }
    } guard{depth_};

    if (aux->nativeProc) {
        // Arguments on the machine stack: the native may rewrite them.
        ArgBuffer copy;
        for (const ScriptAtom& a : args)
            copy.push_back(a);
        NativeCall call{*this, thisValue, copy.List(), fn, construct};
        nativeThrew_ = false;
        ScriptAtom r = aux->nativeProc(call);
        if (nativeThrew_) {
            nativeThrew_ = false;
            return Exit::kThrow;
        }
        if (abort_)
            return Exit::kAbort;
        // Under new the receiver as the native left it: a constructor may put another there.
        *result = made ? call.thisValue : r;
        return Exit::kEnd;
    }
    auto* code = ScriptFunctionObject::Of(fn);
    if (!code || !code->Body()) {
        *result = made ? ObjectWord(made) : ScriptAtom();
        return Exit::kEnd;
    }
    Frame f;
    BeginCallFrame(f, code, thisValue, args);
    RegisterWindow window(*this, f);
    if (code->BareCall()) {
        BareParameters(f, code, args);
    } else {
        const bool legacyScope = code->Version() < 6;
        ScriptScopeNode* scope = code->Scope();
        if (legacyScope) {
            scope = ScriptScopeNode::Push(global_, nullptr);
            if (ScriptThread* t = f.target.get())
                scope = ScriptScopeNode::Push(ClipObject(t), scope);
        }
        // A function of the second kind that keeps this, arguments, super and its parameters in
        // registers and defines nothing needs no activation object: its scope is the one it
        // captured.
        bool needsActivation = code->NeedsActivation();
        for (uint32_t i = 0; i < code->ParamCount() && !needsActivation; ++i)
            needsActivation = code->ParamAt(i).reg == 0;
        if (needsActivation) {
            f.activation = new (gc_, ScriptObject::kAllocFlags) ScriptObject(this, ScriptObject::kMinCapacity);
            ++liveObjects_;
            f.activation->SetSecurityContext(currentContext_);
            f.activation->SetActivation(true);
            f.scope = ScriptScopeNode::Push(f.activation, scope);
        } else {
            f.scope = scope;
        }

        // The arguments object and super.
        const uint16_t flags = code->Flags();
        ScriptObject* arguments = nullptr;
        auto argumentsObject = [&]() {
            if (!arguments)
                arguments = MakeArguments(fn, args, CallerOf(frames_.size()));
            return arguments;
        };
        // Super and the prototype it starts from are made only for a call that has super.
        ScriptObject* superObject = nullptr;
        auto makeSuper = [&]() {
            if (!superObject) {
                ScriptObject* home = superHome ? superHome : construct ? constructProto : code->Home();
                if (!home)
                    if (ScriptObject* t = thisValue.AsObject())
                        home = t->GetProto();
                superObject = MakeSuper(home, thisValue);
            }
            return superObject;
        };

        if (code->IsFunction2()) {
            if (flags & kPreloadArguments)
                argumentsObject();
            if (flags & kPreloadSuper)
                makeSuper();
            PreloadRegisters(f, code, arguments, superObject);
            if (!(flags & kSuppressThis) && !(flags & kPreloadThis))
                f.activation->SetMember(presets_.thisName, thisValue, kDontEnum);
            if (!(flags & kSuppressArguments) && !(flags & kPreloadArguments))
                f.activation->InstallArgumentsProperty();
            if (!(flags & kSuppressSuper) && !(flags & kPreloadSuper))
                f.activation->SetMember(presets_.superName, ObjectWord(makeSuper()), kDontEnum);
        } else {
            f.activation->SetMember(presets_.thisName, thisValue, kDontEnum);
            f.activation->InstallArgumentsProperty();
            // Movies before version 6 know no super: the name stays a plain variable's.
            if (!legacyScope)
                f.activation->SetMember(presets_.superName, ObjectWord(makeSuper()), kDontEnum);
        }
        for (uint32_t i = 0; i < code->ParamCount(); ++i) {
            const ScriptFunctionObject::Param& p = code->ParamAt(i);
            const ScriptAtom v = i < args.size() ? args[i] : ScriptAtom();
            if (code->IsFunction2() && p.reg != 0) {
                if (p.reg < f.registerCount)
                    registerFile_[f.registerBase + p.reg] = v;
            } else if (p.name) {
                PutWatched(f.activation, p.name, v, kDontDelete);
            }
        }

    }

    const Exit e = RunCallFrame(f, code, result);
    if (made && e != Exit::kThrow)
        *result = ObjectWord(made);
    return e;
}

// ---- variables and paths

ScriptThread* Interpreter::RunningTimeline() const
{
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it)
        if (ScriptThread* t = (*it)->target.get())
            return t;
    return nullptr;
}


Interpreter::FrameName Interpreter::ResolveFrame(ScriptThread** clip, const ScriptAtom& frame, int32_t bias,
                                                int32_t* index, std::string* label)
{
    // Frames far past either end are the first or the last.
    auto frameIndex = [bias](double n) { return int32_t(std::clamp(std::trunc(n), -1e9, 1e9)) - 1 + bias; };
    label->clear();
    // A frame without a path is one of the code's own clip: none once that clip went.
    if (!frame.IsString()) {
        if (!*clip)
            return FrameName::kNone;
        const double n = ToNumber(frame);
        if (!std::isfinite(n))
            return FrameName::kNone;
        *index = frameIndex(n);
        return FrameName::kIndex;
    }
    // "path:frame" names a frame of the clip at the path, from the root movie once the code's
    // own clip went.
    std::string text = frame.AsString()->ToUTF8();
    if (size_t colon = text.rfind(':'); colon != std::string::npos) {
        *clip = ResolvePathFrom(PathStart(*clip), text.substr(0, colon), version_ >= 7, true);
        text = text.substr(colon + 1);
    }
    if (!*clip)
        return FrameName::kNone;
    // A number is that frame, anything else a label.
    const double n = ToNumber(ScriptAtom::Utf8(text.c_str()));
    if (std::isfinite(n) && !text.empty()) {
        *index = frameIndex(n);
        return FrameName::kIndex;
    }
    *label = std::move(text);
    return FrameName::kLabel;
}

bool Interpreter::FrameStillLoading(ScriptThread* target, const ScriptAtom& frame)
{
    ScriptThread* clip = target;
    int32_t index = 0;
    std::string label;
    switch (ResolveFrame(&clip, frame, 0, &index, &label)) {
    case FrameName::kNone:
        return false;
    case FrameName::kIndex:
        break;
    case FrameName::kLabel:
        index = clip->FindFrameLabel(label.c_str(), 0, clip->movie && clip->movie->version >= 7);
        break;
    }
    // What has arrived is counted in the movie of the code's target, whichever clip the
    // frame names (the root movie's once that target went).
    target = PathStart(target);
    ScriptPlayer* movie = target ? target->movie : nullptr;
    return index >= 0 && movie && ToInt32(clips_->GetProperty(movie, kPropFramesLoaded)) <= index;
}

void Interpreter::GotoFrameOf(ScriptThread* clip, const ScriptAtom& frame, bool play, int32_t bias)
{
    if (!clips_)
        return;
    int32_t index = 0;
    std::string label;
    switch (ResolveFrame(&clip, frame, bias, &index, &label)) {
    case FrameName::kNone:
        break;
    case FrameName::kIndex:
        clips_->GotoFrame(clip, index, play);
        break;
    case FrameName::kLabel:
        clips_->GotoLabel(clip, label, play, false);
        break;
    }
}

bool Interpreter::CallFrame(ScriptThread* clip, const ScriptAtom& frame, bool* found)
{
    if (found)
        *found = false;
    if (!clips_)
        return true;
    if (CallTooDeep()) {
        AbortTooDeep();
        return false;
    }
    int32_t index = 0;
    std::string label;
    const FrameName named = ResolveFrame(&clip, frame, 0, &index, &label);
    if (named == FrameName::kNone)
        return true;
    std::vector<std::pair<int32_t, int32_t>> blocks;
    ScriptBuffer* bytes = clips_->FrameActions(clip, index, named == FrameName::kLabel ? &label : nullptr, &blocks);
    if (!bytes)
        return !abort_;
    if (found)
        *found = true;
    // The frame's blocks run now, as a subroutine of the calling block, for that timeline, in
    // one run that stands on the stack of runs for the whole frame. They wait on that run's
    // own list, where a timeline that goes has its blocks forgotten as on the player's lists.
    // A block may also reload the movie: each looks at the bytes again before it runs.
    ClipRef held(clip);
    const int32_t version = clips_->MovieVersion(clip) >= 0 ? clips_->MovieVersion(clip) : version_;
    ::ActionList left;
    for (const auto& [offset, length] : blocks) {
        if (!bytes->data)
            break;
        ::ActionList::Block block;
        block.target = clip;
        block.data = bytes->data + offset;
        block.absoluteOffset = offset;
        block.length = length;
        left.Append(block);
    }
    FrameContext run;
    run.actions = &left;
    run.ownsActions = 0;
    run.frameCall = 1;
    run.frameCallState = 0;
    run.countsFrame = 1;
    run.version = ContextVersion(version);
    runs_->Link(run);
    ++depth_;
    bool ok = true;
    for (; ActionNode* n = left.head; left.PopAndDestroy()) {
        ScriptThread* t = held.get();
        if (!t || !bytes->data || int64_t(n->absoluteOffset) + n->length > bytes->length)
            break;
        if (n->target != t)
            continue;
        if (!RunBlockIn(bytes->data + n->absoluteOffset, n->length, version, t, &run)) {
            ok = false;
            break;
        }
    }
    --depth_;
    runs_->Unlink(run);
    ScriptBuffer::Release(bytes);
    return ok;
}

bool Interpreter::SecurityScope::EnterForClip(ScriptThread* clip)
{
    if (!clip)
        return false;
    if (const ScriptObject* o = in_.ExistingClipObject(clip); o && o->HasSecurityContext())
        Enter(o->SecurityContextRef());
    else if (clip->movie && clip->movie->securityContext)
        Enter(clip->movie->securityContext);
    else
        return false;
    return true;
}

bool Interpreter::MayReach(ScriptObject* o, int32_t mode)
{
    if (mode == 2 || !o)
        return true;
    ScriptThread* clip = o->GetSObject();
    ScriptPlayer* movie = clip ? clip->movie : nullptr;
    // Code older than version 6 predates the domain sandbox: it reads whatever is not
    // guarded by a newer movie.
    if (version_ < 6 && (!movie || clip->FileVersion() < 6))
        return true;
    // A movie's main timeline is always reachable for plain access (paths, _level names).
    if (mode == 0 && clip && clip->IsMainTimeline())
        return true;
    const SecurityContext* c = CurrentSecurityContext();
    const SecurityContext* mine = o->GetSecurityContext();
    // Objects that belong to no movie's context (script-made data) are everybody's, as are
    // all objects while no movie's code is the current context.
    const bool same = !c || c == mine || !mine || c->CanAccess(mine, true);
    return same || (clips_ && clips_->CanAccessObject(o, mode));
}


ScriptThread* Interpreter::RunningTarget() const
{
    return frames_.empty() ? nullptr : EffectiveTarget(*frames_.back());
}

ScriptThread* Interpreter::RootOf(ScriptThread* from, bool lockedRoots)
{
    if (!clips_)
        return nullptr;
    // The nearest clip at or above that locks its root stands in for the main timeline, where
    // it or its parent belongs to a movie of version 7 or later.
    int steps = 0;
    ScriptThread* top = nullptr;
    ScriptThread* t = from;
    for (; t && steps < kMaxProtoSteps; t = clips_->Parent(t), ++steps) {
        if (lockedRoots && clips_->LockRoot(t)) {
            ScriptThread* parent = clips_->Parent(t);
            if (clips_->MovieVersion(t) >= 7 || (parent && clips_->MovieVersion(parent) >= 7))
                return t;
        }
        top = t;
    }
    // Code of a movie on another level has that level's main timeline as its root.
    return !t && top && top->IsMainTimeline() ? top : clips_->Root();
}

ScriptThread* Interpreter::LevelTop(ScriptThread* from, bool lockedRoots)
{
    ScriptThread* t = from;
    while (t) {
        ScriptThread* parent = clips_->Parent(t);
        if (!parent)
            break;
        if (lockedRoots && clips_->LockRoot(t) && (clips_->MovieVersion(t) >= 7 || clips_->MovieVersion(parent) >= 7))
            return t;
        t = parent;
    }
    // A clip off the display list has no level of its own.
    return t && t->IsMainTimeline() ? t : clips_->Root();
}

ScriptThread* Interpreter::ResolveTargetPath(ScriptThread* start, const std::string& path, bool caseSensitive,
                                            bool checkAccess)
{
    const bool outer = resolvingTarget_;
    resolvingTarget_ = true;
    ScriptThread* clip = ResolvePathFrom(start, path, caseSensitive, checkAccess);
    resolvingTarget_ = outer;
    return clip;
}

bool Interpreter::LevelName(const std::string& name, bool caseSensitive, ScriptThread** clip)
{
    *clip = nullptr;
    size_t at = 0;
    for (const char* prefix : {"_kestrel", "_level"}) {
        const size_t n = strlen(prefix);
        if (name.size() >= n &&
            (caseSensitive ? name.compare(0, n, prefix) == 0 : strncasecmp(name.c_str(), prefix, n) == 0)) {
            at = n;
            break;
        }
    }
    if (at == 0 || !clips_)
        return false;
    // The rest reads as a number up to its first non-digit; none reads as level 0.
    const bool negative = at < name.size() && name[at] == '-';
    int64_t level = 0;
    for (size_t i = at + (negative ? 1 : 0); i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i)
        level = std::min<int64_t>(level * 10 + (name[i] - '0'), int64_t(INT32_MAX) + 1);
    if (negative && level > 0)
        return false;
    // The topmost levels are the player's own: only code whose exact domain is forced names them.
    constexpr int64_t kHighestScriptLevel = 0x7efffffc;
    if (level > kHighestScriptLevel) {
        const SecurityContext* c = CurrentSecurityContext();
        if (!c || !c->IsExactDomainForced())
            return true;
    }
    *clip = clips_->Level(int32_t(std::min<int64_t>(level, INT32_MAX)));
    return true;
}

ScriptThread* Interpreter::PathStart(ScriptThread* t)
{
    return t || !clips_ ? t : clips_->Root();
}

bool Interpreter::ResolvePath(Frame& f, const std::string& path, ScriptThread** clip)
{
    ScriptThread* const t = EffectiveTarget(f);
    *clip = path.empty() ? t : ResolvePathFrom(PathStart(t), path, f.version >= 7, true);
    return *clip != nullptr;
}

bool Interpreter::ResolveVariablePath(Frame& f, const std::string& path, bool clipPath, ScriptThread** clip)
{
    // A path from the top of the level needs no timeline to start at; one from a SetTarget's
    // clip that is not there starts at the root movie.
    if (EffectiveTarget(f) || f.setTargetActive || !clips_ || path.empty() || path[0] == '/')
        return ResolvePath(f, path, clip);
    const bool caseSensitive = f.version >= 7;
    *clip = nullptr;
    for (ScriptScopeNode* n = clipPath ? nullptr : f.scope; n && !*clip && !abort_; n = n->Next()) {
        ScriptObject* o = ScopeObject(f, n);
        if (!o)
            continue;
        ScriptThread* t = o->GetSObject();
        *clip = ResolvePathFrom(t, path, caseSensitive, true, t ? nullptr : o);
    }
    if (clipPath || !f.scope)
        *clip = ResolvePathFrom(clips_->Root(), path, caseSensitive, true);
    return *clip != nullptr;
}

// The longest name a segment of a target path holds.
constexpr size_t kMaxPathSegment = 127;

ScriptThread* Interpreter::ResolvePathFrom(ScriptThread* start, const std::string& path, bool caseSensitive,
                                          bool checkAccess, ScriptObject* from)
{
    if (!clips_)
        return nullptr;
    ScriptThread* c = start;
    if (path.empty())
        return c;
    // Set once a segment named a variable that holds an object other than a clip: the segments
    // after it are that object's members until one of them holds a clip again.
    ScriptObject* object = c ? nullptr : from;
    // Version 4 timeline code knows slash paths only: a dot is part of a name, and _parent
    // and _root are names like any other.
    const bool legacy = LegacyContext();
    bool dots = !legacy;
    size_t i = 0;
    if (path[0] == '/' && !object) {
        c = LevelTop(c ? c : clips_->Root(), !resolvingTarget_);
        i = 1;
        dots = false;
    }
    while (i <= path.size() && (c || object)) {
        // A segment ends at '/' or ':', and at a single '.' while dots separate; ".." is part
        // of the segment, and from a '/' or a ".." on dots separate no more.
        size_t j = i;
        bool cut = false;
        for (; j < path.size() && path[j] != '/' && path[j] != ':'; ++j) {
            // A longer run goes on as the next segment: such a name never resolves.
            if (j - i >= kMaxPathSegment) {
                cut = true;
                break;
            }
            if (path[j] != '.' || !dots)
                continue;
            if (j + 1 < path.size() && path[j + 1] == '.') {
                dots = false;
                ++j;
                continue;
            }
            break;
        }
        if (j < path.size() && path[j] == '/')
            dots = false;
        const std::string part = path.substr(i, j - i);
        const std::string l = caseSensitive ? part : LowerAscii(part);
        if (part.empty() || part == ".") {
        } else if (object) {
            c = nullptr;
            object = PathMember(object, part, &c);
        } else if (part == "..") {
            c = clips_->Parent(c);
        } else if (!legacy && l == "_parent") {
            c = clips_->Parent(c);
        } else if (!legacy && l == "_root") {
            c = RootOf(c, !resolvingTarget_);
        } else if (ScriptThread* level; i == 0 && LevelName(part, caseSensitive, &level)) {
            c = level;
        } else if (l == "this") {
        } else if (version_ >= 6 && l == "_global") {
            // Movies before version 6 have no _global; from it on the path goes on by members.
            c = nullptr;
            object = global_;
        } else if (ScriptThread* child = clips_->Child(c, part, caseSensitive)) {
            c = child;
        } else {
            // No clip of that name: a variable of the clip may hold one.
            ScriptObject* owner = ClipObject(c);
            c = nullptr;
            object = owner ? PathMember(owner, part, &c) : nullptr;
        }
        if (j >= path.size())
            break;
        i = cut ? j : j + 1;
    }
    if (object)
        return nullptr;
    // The way through a closed clip is open (to the main timeline above it, say); the clip
    // where the path ends is not, unless it is a movie's main timeline.
    if (c && checkAccess && !MayReach(ClipObject(c), 0))
        return nullptr;
    return c;
}

ScriptObject* Interpreter::PathMember(ScriptObject* owner, const std::string& name, ScriptThread** clip)
{
    *clip = nullptr;
    ScriptAtom v;
    if (!GetMember(owner, Name(name), &v))
        return nullptr;
    // A primitive names nothing, with the strict conversion's warning.
    ScriptObject* o = ToObjectStrict(v);
    if (!o)
        return nullptr;
    if (ScriptThread* t = o != global_ ? o->GetSObject() : nullptr) {
        *clip = t;
        return nullptr;
    }
    return o;
}

bool Interpreter::SpecialName(Frame& f, StringRep16* name, ScriptAtom* out)
{
    if (name->Length() < 4)
        return false;
    // To version 4 timeline code the clip names are plain variables.
    const bool legacy = LegacyContext();
    if (clips_ && !legacy && name->GetChars()[0] == '_' && name->Length() > 6) {
        ScriptThread* level;
        // A level with nothing loaded names nothing: the next scope objects are asked.
        if (LevelName(name->ToUTF8(), f.version >= 7, &level)) {
            *out = level ? ScriptAtom::Object(ClipObject(level)) : ScriptAtom();
            return level != nullptr;
        }
    }
    if (name->Length() > 8)
        return false;
    const bool caseSensitive = f.version >= 7;
    if ((caseSensitive ? name : name->FoldedTwin()) == presets_.thisName) {
        if (f.isFunction)
            return false; // the activation holds it (or the function suppressed it)
        // Timeline code's this is the clip whose timeline the code belongs to, also while a
        // SetTarget sends its variables and clip actions to another clip.
        ScriptThread* t = f.target.get();
        *out = t ? ScriptAtom::Object(ClipObject(t)) : f.thisValue;
        return true;
    }
    // The names below all start with an underscore.
    if (name->GetChars()[0] != '_')
        return false;
    const std::string l = caseSensitive ? name->ToUTF8() : LowerAscii(name->ToUTF8());
    // Movies before version 6 have no _global.
    if (l == "_global" && f.version >= 6) {
        *out = ObjectWord(global_);
        return true;
    }
    if (!clips_ || legacy)
        return false;
    if (l == "_root") {
        *out = ScriptAtom::Object(ClipObject(RootOf(EffectiveTarget(f))));
        return true;
    }
    if (name->Length() == 7 && (l == "_parent" || (caseSensitive && LowerAscii(l) == "_parent")))
        return TargetParent(f, l == "_parent", out);
    return false;
}

bool Interpreter::TargetParent(Frame& f, bool exact, ScriptAtom* out)
{
    ScriptThread* t = EffectiveTarget(f);
    ScriptObject* o = t ? ClipObject(t) : nullptr;
    // A target another domain keeps closed: its parent is the one thing timeline code may
    // read of it (in any case, as the way back up); a function's code reads nothing there.
    const bool closed = o && !Reachable(*this, o);
    if (closed && f.isFunction) {
        *out = ScriptAtom();
        return exact;
    }
    if (!exact && !closed)
        return false;
    ScriptThread* p = t ? clips_->Parent(t) : nullptr;
    *out = p ? ScriptAtom::Object(ClipObject(p)) : ScriptAtom();
    return true;
}

bool Interpreter::GetVariable(Frame& f, StringRep16* name, ScriptAtom* out, bool askResolve, ScriptObject** where)
{
    *out = ScriptAtom();
    if (!name || name->IsEmpty())
        return false;
    // Most names are plain; an interned one knows whether it is.
    const bool plain = names_->IsInterned(name) ? !name->HasPathUnits()
                                                : !NameTable::HasPathUnit(name->GetChars(), name->Length());
    // "path:name" and "/path:name" read a variable of another clip.
    int32_t colon = plain ? -1 : name->IndexOfUnit(':', 0);
    if (colon >= 0) {
        std::string last;
        ScriptObject* owner = ColonPathOwner(f, name->ToUTF8(), &last);
        if (!owner)
            return false;
        StringRep16* n = Name(last);
        if (!GetMember(owner, n, out) && !(askResolve && ResolveMissingMember(owner, n, out)))
            return false;
        if (where)
            *where = owner;
        return true;
    }
    if (!plain && name->IndexOfUnit('/', 0) >= 0) {
        ScriptThread* clip;
        if (!ResolveVariablePath(f, name->ToUTF8(), true, &clip))
            return false;
        *out = ScriptAtom::Object(ClipObject(clip));
        return true;
    }
    // Set when the name is a dot path that named nothing: the whole name may still be a
    // variable of its own, but nothing else ("_level0.x" is no level when x is missing).
    bool pathFailed = false;
    if (!plain && name->IndexOfUnit('.', 0) > 0 && DotSeparates(name)) {
        pathFailed = true;
        // a.b.c: the first part is a variable, the rest members. Only the last, the variable
        // the path leads to, may be answered by a handler.
        std::string all = name->ToUTF8();
        size_t dot = all.find('.');
        ScriptAtom v;
        if (GetVariable(f, Name(all.substr(0, dot)), &v)) {
            size_t i = dot + 1;
            bool ok = true;
            ScriptObject* o = nullptr;
            while (ok) {
                size_t j = all.find('.', i);
                std::string part = all.substr(i, j == std::string::npos ? std::string::npos : j - i);
                o = ToObjectStrict(v);
                StringRep16* n = o ? Name(part) : nullptr;
                ok = o && (GetMember(o, n, &v) ||
                           (askResolve && j == std::string::npos && ResolveMissingMember(o, n, &v)));
                if (j == std::string::npos)
                    break;
                i = j + 1;
            }
            if (ok) {
                *out = v;
                if (where)
                    *where = o;
                return true;
            }
        }
    }
    // Special names have four units or more. The player gives them at the first timeline or
    // global scope object: what the scopes before it hold (a function's locals, a with
    // object's members) and what that object holds itself come first.
    // Only "this" and names that start with an underscore can be special.
    bool specialTried = pathFailed || name->Length() < 4 || (name->GetChars()[0] != '_' && name->Length() != 4);
    auto special = [&](ScriptObject* at) {
        if (specialTried || (at && HasOwnMember(at, name)))
            return false;
        specialTried = true;
        return SpecialName(f, name, out);
    };
    // A scope object that holds no such member may have a handler answer for it, before the
    // next scope object is asked.
    auto member = [&](ScriptObject* o) {
        // Whole, a path that named nothing is only a variable stored under that name: no clip's
        // level, property or child name.
        if (pathFailed && !HasOwnMember(o, name))
            return askResolve && !abort_ && ResolveMissingMember(o, name, out);
        return GetMember(o, name, out) || (askResolve && !abort_ && ResolveMissingMember(o, name, out));
    };
    // The scope chain, innermost first (a SetTarget's clip stands in the timeline's slot).
    for (ScriptScopeNode* n = f.scope; n; n = n->Next()) {
        ScriptObject* o = ScopeObject(f, n);
        if (!o)
            continue;
        if ((o == global_ || o->GetSObject()) && special(o))
            return true;
        // Global functions and variables are plain members of the global object, most of the
        // time: read without the general rules when they are.
        if ((o == global_ && ReadPlainMember(*this, global_, name, out)) || member(o)) {
            if (where)
                *where = o;
            return true;
        }
        if (abort_)
            return false;
    }
    return special(nullptr);
}

ScriptObject* Interpreter::ScopeObject(const Frame& f, const ScriptScopeNode* n)
{
    ScriptObject* o = n->Object();
    // A clip's object never takes the quick reads: one test tells most objects apart.
    if (o->PlainReads()) [[likely]]
        return o;
    const ScriptScopeNode* next = n->Next();
    // The node before the global object, or the last one of version 4 timeline code's chain.
    const bool slot = next ? !next->Next() && next->Object() == global_ : o != global_;
    ScriptThread* own = o->GetSObject();
    if (!slot)
        return own || !o->IsClipObject() ? o : nullptr;
    // The timeline's slot holds the clip the code acts on: a SetTarget's while it holds, the
    // with block's clip a function was made in, the root movie's once the timeline went or
    // while a SetTarget that named no clip holds.
    ScriptThread* t = EffectiveTarget(f);
    if (own ? own == t || (!t && !f.setTargetActive) : !o->IsClipObject())
        return o;
    t = PathStart(t);
    return t ? ClipObject(t) : nullptr;
}

ScriptObject* Interpreter::MemberOwner(ScriptObject* o, const std::string& rest, std::string* last)
{
    // "a:b.c" names member c of a's variable b: the separator is the last '.' or ':' (for
    // version 4 code a dot only before scroll and maxscroll).
    const size_t dot = rest.rfind('.');
    if (dot == std::string::npos || dot == 0 || !DotSeparates(Name(rest))) {
        *last = rest;
        return o;
    }
    // Version 4 code takes the dots before the last one as parts of the name.
    const bool everyDot = !LegacyContext();
    size_t i = 0;
    while (o && i <= dot) {
        const size_t j = everyDot ? rest.find('.', i) : dot;
        ScriptAtom v;
        o = GetMember(o, Name(rest.substr(i, j - i)), &v) ? ToObjectStrict(v) : nullptr;
        i = j + 1;
    }
    *last = rest.substr(dot + 1);
    return o;
}

ScriptObject* Interpreter::ColonPathOwner(Frame& f, const std::string& all, std::string* last)
{
    const size_t c = all.rfind(':');
    ScriptThread* clip;
    if (!ResolveVariablePath(f, all.substr(0, c), false, &clip))
        return nullptr;
    return MemberOwner(ClipObject(clip), all.substr(c + 1), last);
}

bool Interpreter::HasOwnMember(ScriptObject* o, StringRep16* name)
{
    if (!names_->IsInterned(name))
        name = names_->InternString(name, name->Legacy());
    return FindMember(*this, o, name, version_) != nullptr;
}

void Interpreter::SetVariable(Frame& f, StringRep16* name, const ScriptAtom& value)
{
    if (!name || name->IsEmpty())
        return;
    int32_t colon = name->IndexOfUnit(':', 0);
    if (colon >= 0) {
        std::string last;
        if (ScriptObject* owner = ColonPathOwner(f, name->ToUTF8(), &last))
            SetMember(owner, Name(last), value);
        return;
    }
    if (name->IndexOfUnit('.', 0) > 0 && DotSeparates(name)) {
        std::string all = name->ToUTF8();
        size_t dot = all.rfind('.');
        ScriptAtom owner;
        if (GetVariable(f, Name(all.substr(0, dot)), &owner)) {
            if (ScriptObject* o = ToObjectStrict(owner))
                SetMember(o, Name(all.substr(dot + 1)), value);
            return;
        }
    }
    // The innermost scope object (not the global object) that has it takes the store, or
    // whose prototypes have a property of that name (its setter runs on the object). The
    // timeline's own is left to the effective target, which SetTarget may have changed.
    if (!names_->IsInterned(name))
        name = names_->InternString(name, name->Legacy());
    ScriptThread* const timeline = f.target.get();
    // What stands in the timeline's slot for a timeline that went.
    ScriptObject* standIn = nullptr;
    for (ScriptScopeNode* n = f.scope; n; n = n->Next()) {
        ScriptObject* o = ScopeObject(f, n);
        if (!o || o == global_)
            continue;
        if (o != n->Object())
            standIn = o;
        if (o->FindVisible(name, version_) ||
            ((!timeline || o->GetSObject() != timeline) && o->InheritedProperty(name))) {
            SetMember(o, name, value);
            return;
        }
    }
    ScriptThread* t = EffectiveTarget(f);
    if (t) {
        SetMember(ClipObject(t), name, value);
        return;
    }
    // Code whose timeline went keeps its new variables where it reads them; one it may not
    // reach there keeps them on the global object, as code without a timeline does.
    if (standIn && Reachable(*this, standIn)) {
        SetMember(standIn, name, value);
        return;
    }
    // Code without a timeline keeps its variables on the global object.
    SetMember(global_, name, value);
}

bool Interpreter::DeleteVariable(Frame& f, StringRep16* name)
{
    if (!name || name->IsEmpty())
        return false;
    // "path:name" and "/path:name" delete a variable of the clip the path leads to (or of the
    // object its dotted rest names), "a.b" a member of the variable a. Paths resolve as a
    // read's do, and an object refuses deletes from code that may not reach it.
    if (name->IndexOfUnit(':', 0) >= 0) {
        std::string last;
        ScriptObject* owner = ColonPathOwner(f, name->ToUTF8(), &last);
        return owner && owner->DeleteMember(Name(last));
    }
    if (name->IndexOfUnit('.', 0) > 0 && DotSeparates(name)) {
        const std::string all = name->ToUTF8();
        const size_t dot = all.rfind('.');
        ScriptAtom v;
        // A first part that names nothing leaves the whole name a variable of its own.
        if (GetVariable(f, Name(all.substr(0, dot)), &v)) {
            ScriptObject* owner = ToObjectStrict(v);
            return owner && owner->DeleteMember(Name(all.substr(dot + 1)));
        }
    }
    for (ScriptScopeNode* n = f.scope; n; n = n->Next())
        if (ScriptObject* o = ScopeObject(f, n); o && o->FindVisible(name, version_))
            return o->DeleteMember(name);
    if (ScriptThread* t = EffectiveTarget(f))
        return ClipObject(t)->DeleteMember(name);
    return false;
}

ScriptThread* Interpreter::TargetOf(Frame& f, const ScriptAtom& v, bool fromBlock)
{
    if (ScriptObject* o = v.AsObject())
        return o->GetSObject();
    ScriptThread* clip = nullptr;
    std::string path = ToUtf8(v);
    // The empty text names the timeline the actions act on, a SetTarget's while it holds.
    if (path.empty())
        return EffectiveTarget(f);
    if (fromBlock)
        return ResolvePathFrom(PathStart(f.target.get()), path, f.version >= 7, true);
    ResolvePath(f, path, &clip);
    return clip;
}

void Interpreter::Enumerate(const ScriptAtom& value)
{
    Push(ScriptAtom()); // the end marker
    ScriptObject* o = value.AsObject();
    if (!o)
        return;
    const bool caseSensitive = version_ >= 7;
    // Names seen, compared by the movie's case rule (interned names: their twins).
    std::unordered_set<StringRep16*> seen;
    auto firstTime = [&](StringRep16* n) { return seen.insert(caseSensitive ? n : n->FoldedTwin()).second; };
    // A clip another domain keeps closed lists nothing, not even its children's names.
    ScriptThread* const clip = o->GetSObject();
    if (clip && !Reachable(*this, o))
        return;
    if (clip && clips_) {
        std::vector<std::string> names;
        clips_->ChildNames(clip, &names);
        for (const std::string& n : names) {
            StringRep16* s = Name(n);
            if (firstTime(s))
                Push(ScriptAtom::Name(s));
        }
    }
    int count = 0;
    for (ScriptObject* p = o; p; p = p->GetProto()) {
        ScriptVariableIterator it(p, false);
        while (ScriptVariable* m = it.Next()) {
            const uint16_t flags = m->GetFlags();
            if ((flags & kDontEnum) || !ScriptObject::VisibleTo(flags, version_))
                continue;
            if (firstTime(m->Name()))
                Push(m->GetNameAtom());
        }
        // The object and 256 prototypes are as far as it goes, whether the chain ends there
        // or not.
        if (++count == kMaxProtoSteps + 1) {
            ReportRecursionLimit();
            return;
        }
    }
}

Interpreter::ContextScope::ContextScope(Interpreter& in, int32_t version)
    : in_(in), frame_(std::make_unique<Frame>()), savedVersion_(in.version_)
{
    frame_->version = version;
    frame_->context.version = ContextVersion(version);
    in_.version_ = version;
    in_.EnterFrame(*frame_);
    ++in_.contextFrames_;
}

Interpreter::ContextScope::~ContextScope()
{
    // Code run under the scope has ended its own frames: this one is the last.
    if (const auto at = std::find(in_.frames_.begin(), in_.frames_.end(), frame_.get()); at != in_.frames_.end())
        in_.frames_.erase(at);
    in_.runs_->Unlink(frame_->context);
    --in_.contextFrames_;
    in_.version_ = savedVersion_;
}

// ---- blocks

Interpreter::RunState Interpreter::BeginRun(ScriptThread* target, bool countsRun)
{
    RunState s;
    s.countsRun = countsRun;
    if (countsRun)
        ++runDepth_;
    // A context that only gives a version, with no code around it, starts no run: code run
    // under it is the outermost.
    s.outermost = depth_ == 0 && frames_.size() == contextFrames_;
    if (s.outermost) {
        runThread_.store(std::this_thread::get_id());
        // The action count is not restarted: many short runs in a row reach the check too.
        if (!timedPass_)
            StartRunPeriod();
    }
    s.savedVersion = version_;
    s.stackBase = stack_.size();
    s.savedContext = currentContext_;
    // Nothing runs: a reset of the player's security takes effect before this code sees
    // any global object.
    if (s.outermost)
        TakeSecurityReset();
    s.savedRealm = activeRealm_;
    if (target && target->movie)
        if (ScriptObject* root = ClipObject(target->movie)) {
            if (!root->HasSecurityContext() && target->movie->securityContext)
                root->SetSecurityContext(target->movie->securityContext);
            if (root->HasSecurityContext())
                SwitchContext(root->SecurityContextRef());
        }
    if (s.outermost) {
        // A run starts with its four local registers undefined, but for the next block of a
        // pass run for the same context as the block before it: no other context reads them.
        if (!passRegistersTaken_ || passRegistersContext_ != currentContext_)
            std::fill_n(localRegisters_, 4, ScriptAtom());
        passRegistersTaken_ = blockPass_;
        if (blockPass_)
            passRegistersContext_ = currentContext_;
    }
    if (notices_ && target)
        if (ScriptObject* scope = ClipObject(target)) {
            notices_->ScopeEntered(scope);
            s.scopeNoticed = true;
        }
    return s;
}

void Interpreter::EndRun(RunState& s, Exit e, int32_t version)
{
    if (s.countsRun)
        --runDepth_;
    version_ = s.savedVersion;
    currentContext_ = std::move(s.savedContext);
    ActivateRealm(s.savedRealm);
    if (e == Exit::kThrow) {
        ScriptAtom v = *thrown_;
        *thrown_ = ScriptAtom();
        version_ = version;
        std::string text = ToUtf8(v);
        version_ = s.savedVersion;
        Message(kMsgUncaught, "Error: uncaught exception: " + text);
    }
    *returned_ = ScriptAtom();
    if (stack_.size() > s.stackBase)
        stack_.resize(s.stackBase);
    if (s.scopeNoticed && notices_)
        notices_->ScopeEntered(nullptr);
    if (s.outermost) {
        stack_.clear();
        registerFile_.clear();
        registerTop_ = 0;
        ClearStackTails();
        // Objects whose count fell to nothing and that the stacks do not hold go now.
        gc_->zct.reap(true);
        runThread_.store(std::thread::id());
        DrainDeferredCalls();
        if (actionsEndHold_ == 0)
            RunActionsEndServices();
    }
}

bool Interpreter::OpenBlockPass()
{
    if (blockPass_ || Running())
        return false;
    blockPass_ = true;
    passRegistersTaken_ = false;
    return true;
}

void Interpreter::CloseBlockPass()
{
    blockPass_ = passRegistersTaken_ = false;
    passRegistersContext_.reset();
    if (!Running())
        std::fill_n(localRegisters_, 4, ScriptAtom());
}

bool Interpreter::InHostRun(const std::function<bool()>& run)
{
    bool ok = false;
    inHostRun_ = true;
    struct Leave {
        bool& flag;
        ~Leave() { flag = false; }
    } leave{inHostRun_};
    clips_->InActionsRun([&] { ok = run(); });
    return ok;
}

void Interpreter::InActionsRun(const std::function<void()>& run)
{
    if (!OpensHostRun()) {
        run();
        return;
    }
    InHostRun([&] {
        run();
        return true;
    });
}

bool Interpreter::RunBlock(const uint8_t* data, int32_t length, int32_t version, ScriptThread* target)
{
    return RunBlockIn(data, length, version, target, nullptr);
}

bool Interpreter::RunBlockIn(const uint8_t* data, int32_t length, int32_t version, ScriptThread* target,
                             ActionContext* run)
{
    if (abort_ || !data || length <= 0)
        return !abort_;
    if (OpensHostRun())
        return InHostRun([&] { return RunBlockIn(data, length, version, target, run); });
    Entry entry(gc_);
    RunState s = BeginRun(target, run == nullptr);
    Frame f;
    f.code = data;
    f.length = length;
    f.version = version;
    f.target = ClipRef(target);
    // Version 4 timeline code reaches its timeline's variables alone: the global object is
    // no part of its chain (it stays the chain of code without a timeline).
    if (!target || version > 4)
        f.scope = ScriptScopeNode::Push(global_, nullptr);
    if (target)
        f.scope = ScriptScopeNode::Push(ClipObject(target), f.scope);
    // Timeline code uses the run's four local registers.
    f.registerCount = 0;
    f.registerBase = registerTop_;
    f.thisValue = target ? ScriptAtom::Object(ClipObject(target)) : ScriptAtom();
    // Held for the run: a nested block may drop the cache.
    const std::shared_ptr<const DecodedActions> decoded = decodedActions ? DecodedBlock(data, length) : nullptr;
    f.UseDecoded(decoded.get());
    AttachDebug(f, target, data);
    f.context.version = ContextVersion(version);
    if (run)
        frames_.push_back(&f);
    else
        EnterFrame(f);
    int32_t pc = 0;
    Exit e = RunRange(f, 0, length, &pc);
    if (run)
        frames_.pop_back();
    else
        LeaveFrame(f);
    EndRun(s, e, version);
    return !abort_;
}

std::shared_ptr<const DecodedActions> Interpreter::DecodedBlock(const uint8_t* data, int32_t length)
{
    // Another block may lie where a block was (a movie that went): the bytes are compared.
    auto it = decodedBlocks_.find(data);
    if (it != decodedBlocks_.end()) {
        const std::vector<uint8_t>& kept = it->second.bytes;
        if (kept.size() == size_t(length) && std::memcmp(kept.data(), data, kept.size()) == 0)
            return it->second.decoded;
        decodedBlockBytes_ -= kept.size();
        decodedBlocks_.erase(it);
    }
    if (decodedBlockBytes_ + size_t(length) > kDecodedBlockBytes) {
        decodedBlocks_.clear();
        decodedBlockBytes_ = 0;
    }
    DecodedEntry& entry = decodedBlocks_[data];
    entry.bytes.assign(data, data + length);
    entry.decoded = DecodedActions::Decode(data, length);
    decodedBlockBytes_ += size_t(length);
    return entry.decoded;
}

const char* Interpreter::ClipHandlerName(int32_t eventIndex)
{
    if (eventIndex < 0 || eventIndex >= kEventNames || !*kClipHandlerNames[eventIndex])
        return nullptr;
    return kClipHandlerNames[eventIndex];
}

uint32_t Interpreter::ClipHandlerMask(ScriptThread* clip)
{
    ScriptObject* o = ClipObject(clip);
    return o ? o->GetEventMask() : 0;
}

bool Interpreter::CallClipHandler(ScriptThread* target, int32_t eventIndex, int32_t version)
{
    const char* name = ClipHandlerName(eventIndex);
    if (abort_ || !name || !target)
        return !abort_;
    if (OpensHostRun())
        return InHostRun([&] { return CallClipHandler(target, eventIndex, version); });
    Entry entry(gc_);
    ScriptObject* clip = ClipObject(target);
    RunState s = BeginRun(target);
    version_ = version;
    ScriptAtom fn;
    Exit e = Exit::kEnd;
    // A handler the clip's class inherits takes its super from the prototype that holds it.
    ScriptObject* holder = nullptr;
    if (GetMember(clip, Name(name), &fn, &holder) && fn.AsObject() && fn.AsObject()->IsFunction()) {
        ScriptAtom result;
        e = CallFunctionObject(fn.AsObject(), ScriptAtom::Object(clip), ArgList(), false, &result, holder);
    }
    EndRun(s, e, version);
    return !abort_;
}

bool Interpreter::CallHandler(ScriptObject* o, const char* name, ArgList args, int32_t version, ScriptAtom* result,
                              bool* found)
{
    return RunHandler(o, nullptr, name, args, version, result, found);
}

bool Interpreter::CallHandlerFunction(ScriptObject* o, ScriptObject* fn, ArgList args, int32_t version,
                                      ScriptAtom* result)
{
    if (!fn) {
        if (result)
            *result = ScriptAtom();
        return !abort_;
    }
    return RunHandler(o, fn, nullptr, args, version, result, nullptr);
}

bool Interpreter::RunHandler(ScriptObject* o, ScriptObject* fn, const char* name, ArgList args, int32_t version,
                             ScriptAtom* result, bool* found)
{
    if (result)
        *result = ScriptAtom();
    if (found)
        *found = false;
    if (abort_ || !o)
        return !abort_;
    if (RunsElsewhere())
        return fn ? Defer(ObjectWord(o), ObjectWord(fn), nullptr, args, version, nullptr)
                  : DeferCall(o, name, args, version);
    if (OpensHostRun())
        return InHostRun([&] { return RunHandler(o, fn, name, args, version, result, found); });
    // A callback of the player's, not a call from running code.
    if (!Running())
        WaitEventJitter();
    Entry entry(gc_);
    // Called by native code while code runs: a run of its own, as Call's.
    std::optional<NestedRegisters> registers;
    if (Running())
        registers.emplace(*this, false);
    RunState s = BeginRun(nullptr);
    version_ = version;
    ScriptAtom value;
    Exit e = Exit::kEnd;
    // The member is read inside the run: a getter of it is code too. A handler found on a
    // prototype takes its super from there, as a method call's does.
    ScriptObject* holder = nullptr;
    if (!fn && GetMember(o, Name(name), &value, &holder))
        fn = value.AsObject();
    if (fn && fn->IsFunction()) {
        if (found)
            *found = true;
        e = CallFunctionObject(fn, ScriptAtom::Object(o), args, false, &value, holder);
        if (result && e != Exit::kThrow && e != Exit::kAbort)
            *result = value;
    }
    EndRun(s, e, version);
    return !abort_;
}

bool Interpreter::CallHandler(ScriptObject* o, const char* name, std::initializer_list<ScriptAtom> args,
                              int32_t version, ScriptAtom* result)
{
    ArgBuffer buffer;
    for (const ScriptAtom& a : args)
        buffer.push_back(a);
    return CallHandler(o, name, buffer.List(), version, result);
}

void Interpreter::WaitEventJitter()
{
    const uint32_t jitter = clips_ ? clips_->EventJitterMicros() : 0;
    if (!jitter)
        return;
    ++callJitterWaits;
    corvex::waitBeforeJitteredCall(jitter);
}

bool Interpreter::DeferCall(ScriptObject* o, const char* name, ArgList args, int32_t version)
{
    return Defer(ObjectWord(o), ScriptAtom(), name, args, version, nullptr);
}

bool Interpreter::RunsElsewhere() const
{
    const std::thread::id runner = runThread_.load();
    return runner != std::thread::id() && runner != std::this_thread::get_id();
}

void Interpreter::DeferTimerCall(const ScriptAtom& function, const ScriptAtom& self, const char* method, ArgList args,
                                 int32_t version, std::function<void()> done)
{
    Defer(self, method ? ScriptAtom() : function, method, args, version, std::move(done));
}

bool Interpreter::Defer(const ScriptAtom& self, const ScriptAtom& function, const char* name, ArgList args,
                        int32_t version, std::function<void()> done)
{
    // The thread that runs code waits where it handed over (a debugger's stop) while calls
    // come here, so the counts may change; the heap itself is left alone.
    std::lock_guard<std::mutex> lock(deferredLock_);
    if (deferred_.size() >= kMaxDeferredCalls)
        return true;
    auto call = std::make_unique<DeferredCall>();
    call->self = self;
    call->function = function;
    call->name = name ? name : "";
    call->args.assign(args.begin(), args.begin() + args.size());
    call->version = version;
    call->done = std::move(done);
    IncrementRef(call->self);
    IncrementRef(call->function);
    for (const ScriptAtom& a : call->args)
        IncrementRef(a);
    deferred_.push_back(std::move(call));
    return true;
}

size_t Interpreter::DeferredCallCount()
{
    std::lock_guard<std::mutex> lock(deferredLock_);
    return deferred_.size();
}

void Interpreter::DrainDeferredCalls()
{
    if (drainingDeferred_)
        return;
    std::vector<std::unique_ptr<DeferredCall>> calls;
    {
        std::lock_guard<std::mutex> lock(deferredLock_);
        if (deferred_.empty())
            return;
        calls.swap(deferred_);
    }
    // Calls deferred while these run wait for the next drain.
    drainingDeferred_ = true;
    if (notices_ && notices_->DebuggerConnected())
        for (const auto& call : calls) {
            const ArgList args(call->args.data(), call->args.size());
            ScriptObject* self = call->self.AsObject();
            if (ScriptObject* fn = call->function.AsObject()) {
                if (fn->Destroying() || (self && self->Destroying()) || abort_)
                    continue;
                Entry entry(gc_);
                RunState s = BeginRun(nullptr);
                version_ = call->version;
                ScriptAtom ignored;
                const Exit e = CallFunctionObject(fn, call->self, args, false, &ignored);
                EndRun(s, e, call->version);
            } else {
                if (!self || self->Destroying() || abort_)
                    continue;
                CallHandler(self, call->name.c_str(), args, call->version);
            }
            if (call->done)
                call->done();
        }
    for (const auto& call : calls)
        call->Release();
    calls.clear();
    drainingDeferred_ = false;
}

bool Interpreter::EnterNested()
{
    // Try and with blocks nest on the native stack but are no calls: the recursion limit
    // does not count them, and the stack left bounds them instead, however deeply a block
    // nests them.
    if (MovieHost::StackRemaining() >= kNestedStackReserve)
        return true;
    DebugEvent(kDebugEventCallDepth);
    Abort(kMsgTooDeep, "Error: Try and with blocks nest too deeply for the stack; all running actions were stopped.");
    return false;
}

Interpreter::Exit Interpreter::RunWith(Frame& f, int32_t* pc, int32_t size)
{
    ScriptObject* o = ToObject(Pop());
    const int32_t start = *pc;
    const int32_t end = int32_t(std::min<int64_t>(int64_t(start) + size, f.length));
    // Timeline code counts the activation that holds its "this" as a node of its chain.
    const size_t held = (f.scope ? size_t(f.scope->Depth()) : 0) + (f.isFunction ? 0 : 1);
    if (!o || held >= kMaxScopeDepth) {
        DebugEvent(kDebugEventWithDepth);
        *pc = end;
        return Exit::kEnd;
    }
    if (!EnterNested())
        return Exit::kAbort;
    ScriptScopeNode* saved = f.scope;
    f.scope = ScriptScopeNode::Push(o, f.scope);
    Exit e = RunRange(f, start, end, pc);
    f.scope = saved;
    return e;
}

Interpreter::Exit Interpreter::RunTry(Frame& f, int32_t* pc, const uint8_t* body, int32_t bodyLen)
{
    BodyReader r{body, body + bodyLen};
    uint8_t flags = r.U8();
    int32_t trySize = r.U16(), catchSize = r.U16(), finallySize = r.U16();
    std::string catchName;
    int32_t catchRegister = -1;
    if (flags & 4)
        catchRegister = r.U8();
    else
        r.Str(&catchName);
    if (r.bad) {
        Abort(kMsgMalformed, "Error: A Try action is cut short; all running actions were stopped.");
        return Exit::kAbort;
    }
    const bool hasCatch = flags & 1;
    const bool hasFinally = (flags & 2) && finallySize > 0;
    const int32_t tryStart = *pc;
    const int32_t tryEnd = tryStart + trySize;
    const int32_t catchEnd = tryEnd + (hasCatch ? catchSize : 0);
    const int32_t finallyEnd = catchEnd + (hasFinally ? finallySize : 0);
    if (finallyEnd > f.length) {
        Abort(kMsgMalformed, "Error: A Try action reaches past its block; all running actions were stopped.");
        return Exit::kAbort;
    }
    if (!EnterNested())
        return Exit::kAbort;
    const size_t savedDepth = stack_.size();
    ScriptScopeNode* const savedScope = f.scope;
    // Leaving the try range normally drops the try statement: whatever follows (the catch
    // block a compiler jumps over, the finally block) is ordinary code from there on.
    int32_t next = tryStart;
    Exit e = RunRange(f, tryStart, tryEnd, &next);
    f.scope = savedScope;
    if (e == Exit::kEnd) {
        *pc = next;
        return e;
    }
    if (e == Exit::kThrow && hasCatch) {
        ScriptAtom v = *thrown_;
        *thrown_ = ScriptAtom();
        if (stack_.size() > savedDepth)
            stack_.resize(savedDepth);
        if (catchRegister >= 0) {
            // The catch register stays within the context's own registers, or the run's four
            // local ones for code without registers of its own.
            const uint32_t n = uint32_t(catchRegister);
            if (f.registerCount ? n < f.registerCount : n < 4)
                *Register(f, n) = v;
        } else {
            ScriptObject* catchScope = NewObject(ObjectKind::kPlain, nullptr);
            catchScope->SetProto(ScriptAtom::Null());
            PutWatched(catchScope, names_->MakeName(catchName.c_str(), f.version), v);
            f.scope = ScriptScopeNode::Push(catchScope, f.scope);
        }
        // With a finally block it now guards the catch range; leaving the range normally
        // drops it as it dropped the try range.
        next = tryEnd;
        e = RunRange(f, tryEnd, catchEnd, &next);
        f.scope = savedScope;
        if (e == Exit::kEnd) {
            *pc = next;
            return e;
        }
    }
    if (hasFinally && (e == Exit::kThrow || e == Exit::kReturn)) {
        // The pending throw or return waits while the finally block runs; a throw or return
        // of its own replaces it.
        ScriptAtom pendingThrow = *thrown_, pendingReturn = *returned_;
        *thrown_ = ScriptAtom();
        *returned_ = ScriptAtom();
        if (stack_.size() > savedDepth)
            stack_.resize(savedDepth);
        // A pending return's value waits on the stack, above the try's depth, and what the
        // block leaves there is returned.
        if (e == Exit::kReturn)
            Push(pendingReturn);
        int32_t fpc = catchEnd;
        Exit fe = RunRange(f, catchEnd, finallyEnd, &fpc);
        f.scope = savedScope;
        if (fe != Exit::kEnd) {
            // A throw or return of the block's own replaces the pending return's value.
            if (e == Exit::kReturn && stack_.size() > savedDepth)
                stack_.erase(stack_.begin() + std::ptrdiff_t(savedDepth));
            *pc = fpc;
            return fe;
        }
        // Leaving the finally block, however it left it, lets the pending outcome go on.
        *thrown_ = pendingThrow;
        *returned_ = e == Exit::kReturn ? Pop() : pendingReturn;
    }
    *pc = next;
    return e;
}

void Interpreter::DefineFunction(Frame& f, const uint8_t* body, int32_t bodyLen, int32_t* pc, bool isFunction2)
{
    BodyReader r{body, body + bodyLen};
    std::string text;
    StringRep16* name = names_->MakeName(r.Str(&text), f.version);
    uint16_t count = r.U16();
    if (isFunction2) {
        r.U8();
        r.U16();
    }
    for (uint16_t i = 0; i < count && !r.bad; ++i) {
        if (isFunction2)
            r.U8();
        r.Str(&text);
    }
    uint16_t codeSize = r.U16();
    if (r.bad || *pc + int64_t(codeSize) > f.length) {
        Abort(kMsgMalformed, "Error: A function definition is cut short or reaches past its block; all running actions were stopped.");
        return;
    }
    // The definition from the parameter header (after the name) to the end of the body.
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(body, 0, size_t(bodyLen)));
    const uint8_t* header = nul ? nul + 1 : body + bodyLen;
    const int32_t headerLength = int32_t(body + bodyLen - header);
    std::vector<uint8_t> code(header, body + bodyLen);
    code.insert(code.end(), f.code + *pc, f.code + *pc + codeSize);
    auto* fn = new (gc_, ScriptObject::kAllocFlags) ScriptFunctionObject(this);
    ++liveObjects_;
    fn->SetSecurityContext(currentContext_);
    // Of class Function as script sees classes, as the native functions are: its own
    // constructor member and the prototype of the Function the global object holds. Code of
    // movies before version 6 does not see that Function: its functions still take the
    // prototype, so that newer code finds call and apply on them.
    AttachClass(fn, "Function", true);
    HideFunctionPrototype(fn);
    ScriptThread* target = f.isFunction ? (f.callee && f.callee->Target() ? f.callee->Target() : f.target.get())
                                        : EffectiveTarget(f);
    const int32_t headerOffset = f.origin >= 0 && f.movie ? f.origin + int32_t(header - f.code) : -1;
    fn->Define(code.data(), int32_t(code.size()), headerLength, headerOffset, f.pool, f.scope,
               name->IsEmpty() ? ScriptAtom() : ScriptAtom::Name(name), isFunction2, f.version, target,
               headerOffset >= 0 ? f.movie : nullptr);
    *pc += codeSize;

    ScriptObject* proto = NewObject(ObjectKind::kPlain, objectProto_);
    proto->SetMember(presets_.constructor, ObjectWord(fn), kDontEnum | kDontDelete);
    fn->SetMember(presets_.prototype, ObjectWord(proto), kDontEnum | kDontDelete);
    if (name->IsEmpty()) {
        Push(ObjectWord(fn));
        return;
    }
    if (notices_)
        notices_->FunctionNamed(fn, name->ToUTF8());
    // A function without an activation object (one whose body showed no definitions) keeps
    // what it defines on its timeline.
    if (f.version < 6 || !f.isFunction || !f.activation)
        SetVariable(f, name, ObjectWord(fn));
    else
        PutWatched(f.activation, name, ObjectWord(fn), kDontDelete);
}

} // namespace avm1
