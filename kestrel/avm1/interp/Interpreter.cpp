#include "kestrel/avm1/interp/Interpreter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/avm1/interp/ActionDebugAgent.h"
#include "kestrel/avm1/interp/BodyReader.h"
#include "kestrel/avm1/interp/Frame.h"
#include "kestrel/swf/ScriptPlayer.h"

namespace avm1 {

std::string LowerAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    return s;
}

Interpreter::Interpreter(Output trace) : trace_(std::move(trace))
{
    origin_ = std::chrono::steady_clock::now();
    InstallBuiltins();
    InstallNatives(*this);
}

Interpreter::~Interpreter()
{
    if (notices_)
        notices_->InterpreterGone(this);
    // The work runs while every object still exists; objects go only afterwards.
    std::vector<std::function<void()>> work;
    work.swap(teardown_);
    for (auto& w : work) w();
}

void Interpreter::RunFrameServices()
{
    // A service may add another; that one runs from the next frame on.
    const size_t n = frameServices_.size();
    for (size_t i = 0; i < n; ++i) {
        const std::function<void()> service = frameServices_[i];
        service();
    }
}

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

ScriptObject* Interpreter::NewObject(ObjectKind kind, ScriptObject* proto)
{
    objects_.push_back(std::make_unique<ScriptObject>(kind));
    ScriptObject* o = objects_.back().get();
    o->owner = this;
    o->SetProto(proto ? proto : (kind == ObjectKind::kFunction ? functionProto_ : objectProto_));
    return o;
}

ScriptObject* Interpreter::NewArray(const std::vector<ScriptAtom>& elements)
{
    ScriptObject* a = NewObject(ObjectKind::kArray, arrayProto_);
    a->SetArrayLength(0, NameRule{});
    for (size_t i = 0; i < elements.size(); ++i)
        a->Put(Name(std::to_string(i).c_str()).get(), elements[i], NameRule{});
    return a;
}

ScriptObject* Interpreter::NewNative(NativeProc proc, bool constructs)
{
    ScriptObject* f = NewObject(ObjectKind::kFunction, functionProto_);
    f->native = std::move(proc);
    f->nativeConstructs = constructs;
    return f;
}

ScriptObject* Interpreter::ClipObject(ScriptThread* clip)
{
    if (!clip)
        return nullptr;
    // An entry whose timeline went away (its address may be reused) is replaced.
    auto it = clipObjects_.find(clip);
    if (it != clipObjects_.end() && it->second->Clip() == clip)
        return it->second;
    ScriptObject* proto = clipProto_;
    if (textFieldProto_ && clips_ && clips_->IsTextField(clip))
        proto = textFieldProto_;
    else if (buttonProto_ && clips_ && clips_->IsButton(clip))
        proto = buttonProto_;
    else if (videoProto_ && clips_ && clips_->IsVideo(clip))
        proto = videoProto_;
    ScriptObject* o = NewObject(ObjectKind::kClip, proto);
    o->SetClip(clip);
    // A movie's root clip carries the movie's security context.
    if (clip->movie == clip && clip->movie->securityContext)
        o->SetSecurityContext(clip->movie->securityContext);
    clipObjects_[clip] = o;
    if (notices_) [[unlikely]]
        notices_->ClipObjectMade(o);
    return o;
}

ScriptObject* Interpreter::ExistingClipObject(ScriptThread* clip) const
{
    auto it = clip ? clipObjects_.find(clip) : clipObjects_.end();
    return it != clipObjects_.end() && it->second->Clip() == clip ? it->second : nullptr;
}

void Interpreter::ClipRemoved(ScriptThread* clip)
{
    auto it = clipObjects_.find(clip);
    if (it == clipObjects_.end())
        return;
    ScriptObject* o = it->second;
    clipObjects_.erase(it);
    if (notices_) [[unlikely]]
        notices_->ObjectGone(o);
}

void Interpreter::Collect()
{
    if (Running())
        return;
    std::vector<ScriptObject*> work;
    auto mark = [&](ScriptObject* o) {
        if (o && !o->marked) {
            o->marked = true;
            work.push_back(o);
        }
    };
    for (ScriptObject* root : {global_, objectProto_, functionProto_, arrayProto_, numberProto_, stringProto_,
                               booleanProto_, clipProto_, errorProto_, textFieldProto_, buttonProto_, videoProto_})
        mark(root);
    for (auto it = clipObjects_.begin(); it != clipObjects_.end();) {
        if (it->second->Clip() == it->first) {
            mark(it->second);
            ++it;
        } else {
            it = clipObjects_.erase(it);
        }
    }
    for (const ScriptAtom& v : stack_)
        mark(v.AsObject());
    for (const auto& [o, count] : extraRoots_) mark(o);
    mark(thrown_.AsObject());
    mark(returned_.AsObject());
    while (!work.empty()) {
        ScriptObject* o = work.back();
        work.pop_back();
        o->Trace(mark);
    }
    size_t kept = 0;
    for (auto& o : objects_) {
        if (o->marked) {
            o->marked = false;
            objects_[kept++] = std::move(o);
        } else if (notices_) [[unlikely]] {
            notices_->ObjectGone(o.get());
        }
    }
    objects_.resize(kept);
    liveAfterCollect_ = kept;
}

void Interpreter::CollectIfGrown()
{
    // At least this many objects before the first collection.
    constexpr size_t kMinimum = 4096;
    if (objects_.size() >= std::max(kMinimum, 2 * liveAfterCollect_))
        Collect();
}

void Interpreter::InstallBuiltins()
{
    objectProto_ = NewObject(ObjectKind::kPlain, nullptr);
    objectProto_->SetProto(nullptr);
    functionProto_ = NewObject(ObjectKind::kPlain, objectProto_);
    global_ = NewObject(ObjectKind::kPlain, objectProto_);
    arrayProto_ = NewObject(ObjectKind::kPlain, objectProto_);
    numberProto_ = NewObject(ObjectKind::kPlain, objectProto_);
    stringProto_ = NewObject(ObjectKind::kPlain, objectProto_);
    booleanProto_ = NewObject(ObjectKind::kPlain, objectProto_);
    clipProto_ = NewObject(ObjectKind::kPlain, objectProto_);
    errorProto_ = NewObject(ObjectKind::kPlain, objectProto_);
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

void Interpreter::AbortTooDeep() {
    DebugEvent(kDebugEventCallDepth);
    Abort(kMsgTooDeep, "Error: " + std::to_string(recursionLimit_) +
                           " levels of recursion were exceeded in one action list; all running actions were stopped.");
}

bool Interpreter::CheckTime()
{
    auto elapsed = std::chrono::steady_clock::now() - runStart_;
    if (elapsed >= std::chrono::milliseconds(timeoutMs_)) {
        Abort(kMsgTimeLimit, "Error: A script has executed for longer than the time limit; all running actions were stopped.");
        return false;
    }
    return true;
}

ScriptAtom Interpreter::Pop()
{
    if (stack_.empty())
        return ScriptAtom();
    ScriptAtom v = std::move(stack_.back());
    stack_.pop_back();
    return v;
}

std::vector<ScriptAtom> Interpreter::PopArgs(int32_t count)
{
    std::vector<ScriptAtom> args;
    if (count < 0)
        count = 0;
    // A count larger than the stack takes what there is.
    count = int32_t(std::min<size_t>(size_t(count), stack_.size()));
    args.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i)
        args.push_back(Pop());
    return args;
}

void Interpreter::Throw(const ScriptAtom& value)
{
    thrown_ = value;
    nativeThrew_ = true;
}

// Members.

bool Interpreter::GetMember(ScriptObject* o, StringRep16* name, ScriptAtom* out)
{
    if (!o || !name)
        return false;
    NameRule rule = Rule();
    std::string utf8;
    auto text = [&]() -> const std::string& {
        if (utf8.empty())
            utf8 = name->ToUTF8();
        return utf8;
    };
    if (o->Clip() && clips_ && name->Length() > 1 && name->GetChars()[0] == '_') {
        int32_t prop = ClipPropertyIndex(text());
        if (prop >= 0) {
            *out = clips_->GetProperty(o->Clip(), prop);
            return true;
        }
        std::string l = LowerAscii(text());
        if (l == "_parent") {
            ScriptThread* p = clips_->Parent(o->Clip());
            *out = p ? ScriptAtom::Object(ClipObject(p)) : ScriptAtom();
            return p != nullptr;
        }
        if (l == "_root" || l == "_level0") {
            *out = ScriptAtom::Object(ClipObject(l == "_root" ? RootOf(o->Clip()) : clips_->Root()));
            return true;
        }
    }
    if (o->Clip() && clips_ && clips_->GetClipMember(o->Clip(), text(), out))
        return true;
    if (text() == "__proto__") {
        *out = o->Proto() ? ScriptAtom::Object(o->Proto()) : ScriptAtom();
        return o->Proto() != nullptr;
    }
    int steps = 0;
    for (ScriptObject* p = o; p; p = p->Proto()) {
        if (++steps > kMaxProtoSteps + 1) {
            DebugEvent(kDebugEventLevels);
            Abort(kMsgTooDeep, "Error: The prototype chain is too long; all running actions were stopped.");
            return false;
        }
        int32_t i = p->Find(name, rule);
        if (i >= 0) {
            ScriptObject::Member* m = p->Slot(i);
            if (m->IsProperty()) {
                *out = m->getter ? Call(ScriptAtom::Object(m->getter), ScriptAtom::Object(o), {}) : ScriptAtom();
                return true;
            }
            *out = m->value;
            if (debugWatches_ && notices_) [[unlikely]]
                notices_->MemberAccessed(m, *out, kDebugWatchRead);
            return true;
        }
        if (p == o && o->Clip() && clips_) {
            if (ScriptThread* child = clips_->Child(o->Clip(), text(), rule.caseSensitive)) {
                *out = ScriptAtom::Object(ClipObject(child));
                return true;
            }
        }
        if (p->Kind() == ObjectKind::kString && p == o && text() == "length") {
            *out = ScriptAtom::Int(p->primitive.IsString() ? p->primitive.AsString()->Length() : 0);
            return true;
        }
    }
    return false;
}

void Interpreter::SetMemberByName(ScriptObject* o, const char* name, const ScriptAtom& value, uint16_t flags)
{
    if (!o || !name)
        return;
    StringRef n = Name(name);
    if (flags && o->Find(n.get(), Rule()) < 0 && !(o->Clip() && ClipPropertyIndex(name) >= 0)) {
        o->Put(n.get(), value, Rule(), flags);
        return;
    }
    SetMember(o, n.get(), value);
}

ScriptAtom Interpreter::GetMemberUtf8(ScriptObject* o, const char* name)
{
    ScriptAtom v;
    GetMember(o, Name(name).get(), &v);
    return v;
}

void Interpreter::SetMember(ScriptObject* o, StringRep16* name, const ScriptAtom& value)
{
    if (!o || !name || name->IsEmpty())
        return;
    NameRule rule = Rule();
    if (o->Clip() && clips_ && name->Length() > 1 && name->GetChars()[0] == '_') {
        int32_t prop = ClipPropertyIndex(name->ToUTF8());
        if (prop >= 0) {
            clips_->SetProperty(o->Clip(), prop, value, ToNumber(value));
            return;
        }
    }
    if (o->Clip() && clips_ && clips_->SetClipMember(o->Clip(), name->ToUTF8(), value))
        return;
    ScriptAtom watched = value;
    if (o->HasWatches() && !CallWatch(o, name, rule, &watched))
        return;
    StoreMember(o, name, watched, rule);
    if (notices_) [[unlikely]] {
        const int32_t slot = o->Find(name, rule);
        notices_->MemberStored(o, name->ToUTF8(), watched, slot >= 0 ? o->Slot(slot)->flags : 0);
        WatchedWrite(o->Slot(slot), watched);
    }
}

void Interpreter::WatchedWrite(ScriptObject::Member* member, const ScriptAtom& value)
{
    if (debugWatches_ && notices_) [[unlikely]]
        notices_->MemberAccessed(member, value, kDebugWatchWrite);
}

bool Interpreter::PutWatched(ScriptObject* o, StringRep16* name, const ScriptAtom& value, const NameRule& rule,
                             uint16_t flags)
{
    const bool stored = o->Put(name, value, rule, flags);
    if (stored && debugWatches_) [[unlikely]]
        WatchedWrite(o->Slot(o->Find(name, rule)), value);
    return stored;
}

bool Interpreter::CallWatch(ScriptObject* o, StringRep16* name, const NameRule& rule, ScriptAtom* value)
{
    std::shared_ptr<ScriptObject::PropertyHookRecord> w = o->FindWatch(name, rule.caseSensitive);
    if (!w || !w->watchCallback.AsObject())
        return true;
    const bool nests = rule.version >= 7;
    if (nests ? w->callDepth >= kMaxWatchDepth : w->busy)
        return true;
    // A member the store creates was, as far as the script could see, its prototype's.
    ScriptAtom before;
    int steps = 0;
    for (ScriptObject* p = o; p && steps <= kMaxProtoSteps; p = p->Proto(), ++steps) {
        if (int32_t i = p->Find(name, rule); i >= 0) {
            before = p->Slot(i)->value;
            break;
        }
    }
    std::shared_ptr<ScriptObjectHandle> alive = o->GetHandle();
    if (nests)
        ++w->callDepth;
    else
        w->busy = true;
    ScriptAtom result = Call(w->watchCallback, ScriptAtom::Object(o), {ScriptAtom::String(StringRef(name)), before, *value, w->watchUserData});
    if (nests)
        --w->callDepth;
    else
        w->busy = false;
    if (!alive->Live())
        return false;
    *value = result;
    return true;
}

void Interpreter::StoreMember(ScriptObject* o, StringRep16* name, const ScriptAtom& value, const NameRule& rule)
{
    if (name->Length() == 9 && name->ToUTF8() == "__proto__") {
        if (ScriptObject* p = value.AsObject()) {
            for (ScriptObject* q = p; q; q = q->Proto())
                if (q == o)
                    return; // a cycle would make every walk endless
            o->SetProto(p);
        }
        return;
    }
    // A setter of this object or a prototype takes the store.
    int steps = 0;
    for (ScriptObject* p = o; p && steps <= kMaxProtoSteps; p = p->Proto(), ++steps) {
        int32_t i = p->Find(name, rule);
        if (i < 0)
            continue;
        ScriptObject::Member* m = p->Slot(i);
        if (m->IsProperty()) {
            if (m->setter)
                Call(ScriptAtom::Object(m->setter), ScriptAtom::Object(o), {value});
            return;
        }
        break;
    }
    // A function stored as a member learns its class for super.
    if (ScriptObject* fn = value.AsObject(); fn && fn->IsFunction() && fn->code && !fn->ownerProto)
        fn->ownerProto = o;
    ScriptAtom stored = value;
    if (o->Kind() == ObjectKind::kArray && !value.IsNumeric() && name->ToUTF8() == "length")
        stored = ScriptAtom::Number(ToNumber(value));
    o->Put(name, stored, rule, 0);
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
    for (ScriptObject* p = o->Proto(); p; p = p->Proto()) {
        if (++steps > kMaxProtoSteps + 1) {
            DebugEvent(kDebugEventLevels);
            Abort(kMsgTooDeep, "Error: The prototype chain is too long; all running actions were stopped.");
            return false;
        }
        if (p == proto)
            return true;
        // Interfaces, and the first interfaces of those.
        for (ScriptObject* i : p->interfaces) {
            int inner = 0;
            for (ScriptObject* q = i; q && inner <= kMaxProtoSteps; ++inner) {
                if (q == proto)
                    return true;
                q = q->interfaces.empty() ? nullptr : q->interfaces.front();
            }
        }
    }
    return false;
}

// Calls.

ScriptAtom Interpreter::Call(const ScriptAtom& fn, const ScriptAtom& thisValue, std::vector<ScriptAtom> args)
{
    ScriptObject* f = fn.AsObject();
    if (!f || !f->IsFunction() || abort_)
        return ScriptAtom();
    ScriptAtom result;
    Exit e = CallFunctionObject(f, thisValue, args, false, &result);
    if (e == Exit::kThrow)
        nativeThrew_ = true; // the exception travels on to the script that called the native
    return result;
}

ScriptAtom Interpreter::Construct(ScriptObject* ctor, std::vector<ScriptAtom> args)
{
    ScriptAtom result;
    Exit e = CallFunctionObject(ctor, ScriptAtom(), args, true, &result);
    if (e == Exit::kThrow)
        nativeThrew_ = true;
    return result;
}

Interpreter::Exit Interpreter::CallFunctionObject(ScriptObject* fn, const ScriptAtom& thisIn,
                                                  std::vector<ScriptAtom>& args, bool construct, ScriptAtom* result)
{
    *result = ScriptAtom();
    if (!fn || !fn->IsFunction())
        return Exit::kEnd;
    if (abort_)
        return Exit::kAbort;
    if (depth_ + 1 >= recursionLimit_) {
        AbortTooDeep();
        return Exit::kAbort;
    }
    ScriptAtom thisValue = thisIn;
    ScriptObject* made = nullptr;
    if (construct && !(fn->native && fn->nativeConstructs)) {
        ScriptObject* proto = GetMemberUtf8(fn, "prototype").AsObject();
        made = NewObject(ObjectKind::kPlain, proto ? proto : objectProto_);
        made->PutUtf8("__constructor__", ScriptAtom::Object(fn), kDontEnum | kVersion6);
        if (version_ < 6)
            made->PutUtf8("constructor", ScriptAtom::Object(fn), kDontEnum);
        thisValue = ScriptAtom::Object(made);
    }
    ++depth_;
    struct DepthGuard {
        int32_t& d;
        ~DepthGuard() { --d; }
    } guard{depth_};

    if (fn->native) {
        NativeCall call{*this, thisValue, args, fn, construct};
        nativeThrew_ = false;
        ScriptAtom r = fn->native(call);
        if (nativeThrew_) {
            nativeThrew_ = false;
            return Exit::kThrow;
        }
        if (abort_)
            return Exit::kAbort;
        *result = made ? ScriptAtom::Object(made) : std::move(r);
        return Exit::kEnd;
    }
    if (!fn->code || !fn->code->body) {
        *result = made ? ScriptAtom::Object(made) : ScriptAtom();
        return Exit::kEnd;
    }
    const FunctionCode& code = *fn->code;
    Frame f;
    f.code = code.body->data();
    f.length = int32_t(code.body->size());
    f.version = code.version;
    f.target = code.target;
    f.isFunction = true;
    f.callee = fn;
    f.thisValue = thisValue;
    f.pool = code.pool;
    if (code.scope)
        f.scope = *code.scope;
    f.activation = NewObject(ObjectKind::kPlain, nullptr);
    f.activation->SetProto(nullptr);
    f.scope.push_back(f.activation);
    f.registers.resize(code.isFunction2 ? std::max<size_t>(code.registerCount, 1) : 4);
    f.argumentCount = int32_t(args.size());
    AttachDebug(f, code.originMovie.get(), code.origin);

    // The arguments object and super.
    ScriptObject* arguments = NewArray(args);
    arguments->PutUtf8("callee", ScriptAtom::Object(fn), kDontEnum);
    ScriptObject* home = construct ? GetMemberUtf8(fn, "prototype").AsObject() : fn->ownerProto;
    if (!home)
        if (ScriptObject* t = thisValue.AsObject())
            home = t->Proto();
    ScriptObject* superObject = nullptr;
    auto makeSuper = [&]() {
        if (!superObject) {
            superObject = NewObject(ObjectKind::kSuper, home ? home->Proto() : nullptr);
            superObject->superHome = home;
            superObject->primitive = thisValue;
        }
        return superObject;
    };

    const NameRule rule = NameRule::ForVersion(code.version);
    if (code.isFunction2) {
        size_t r = 1;
        auto preload = [&](uint16_t flag, const ScriptAtom& v) {
            if ((code.flags & flag) && r < f.registers.size())
                f.registers[r++] = v;
        };
        ScriptObject* root = clips_ ? ClipObject(clips_->Root()) : nullptr;
        ScriptThread* parent = (clips_ && code.target.get()) ? clips_->Parent(code.target.get()) : nullptr;
        preload(kPreloadThis, thisValue);
        preload(kPreloadArguments, ScriptAtom::Object(arguments));
        if (code.flags & kPreloadSuper)
            preload(kPreloadSuper, ScriptAtom::Object(makeSuper()));
        preload(kPreloadRoot, ScriptAtom::Object(root));
        preload(kPreloadParent, parent ? ScriptAtom::Object(ClipObject(parent)) : ScriptAtom());
        preload(kPreloadGlobal, ScriptAtom::Object(global_));
        if (!(code.flags & kSuppressThis) && !(code.flags & kPreloadThis))
            f.activation->PutUtf8("this", thisValue, kDontEnum);
        if (!(code.flags & kSuppressArguments) && !(code.flags & kPreloadArguments))
            f.activation->PutUtf8("arguments", ScriptAtom::Object(arguments), kDontEnum);
        if (!(code.flags & kSuppressSuper) && !(code.flags & kPreloadSuper))
            f.activation->PutUtf8("super", ScriptAtom::Object(makeSuper()), kDontEnum);
    } else {
        f.activation->PutUtf8("this", thisValue, kDontEnum);
        f.activation->PutUtf8("arguments", ScriptAtom::Object(arguments), kDontEnum);
        f.activation->PutUtf8("super", ScriptAtom::Object(makeSuper()), kDontEnum);
    }
    for (size_t i = 0; i < code.params.size(); ++i) {
        const FunctionCode::Param& p = code.params[i];
        ScriptAtom v = i < args.size() ? args[i] : ScriptAtom();
        if (code.isFunction2 && p.reg != 0) {
            if (p.reg < f.registers.size())
                f.registers[p.reg] = v;
        } else if (p.name) {
            PutWatched(f.activation, p.name.get(), v, rule, kDontDelete);
        }
    }

    const int32_t savedVersion = version_;
    const size_t stackBase = stack_.size();
    frames_.push_back(&f);
    int32_t pc = 0;
    Exit e = RunRange(f, 0, f.length, &pc);
    frames_.pop_back();
    version_ = savedVersion;
    if (e == Exit::kReturn)
        *result = std::move(returned_);
    returned_ = ScriptAtom();
    // A call leaves nothing of its own on the operand stack.
    if (stack_.size() > stackBase)
        stack_.resize(stackBase);
    if (made && e != Exit::kThrow)
        *result = ScriptAtom::Object(made);
    if (e == Exit::kReturn)
        return Exit::kEnd;
    return e;
}

// Variables and paths.

ScriptThread* Interpreter::RunningTimeline() const {
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it)
        if (ScriptThread* t = (*it)->target.get()) return t;
    return nullptr;
}

ScriptThread* Interpreter::EffectiveTarget(const Frame& f) const
{
    return f.setTargetActive ? f.setTarget.get() : f.target.get();
}

void Interpreter::GotoFrameOf(ScriptThread* clip, const ScriptAtom& frame, bool play, int32_t bias)
{
    if (!clips_ || !clip)
        return;
    // Frames far past either end are the first or the last.
    auto frameIndex = [bias](double n) { return int32_t(std::clamp(std::trunc(n), -1e9, 1e9)) - 1 + bias; };
    if (!frame.IsString()) {
        const double n = ToNumber(frame);
        if (std::isfinite(n))
            clips_->GotoFrame(clip, frameIndex(n), play);
        return;
    }
    // "path:frame" goes to the frame of the clip at the path.
    std::string text = frame.AsString()->ToUTF8();
    if (size_t colon = text.rfind(':'); colon != std::string::npos) {
        clip = ResolvePathFrom(clip, text.substr(0, colon), version_ >= 7);
        if (!clip)
            return;
        text = text.substr(colon + 1);
    }
    // A number goes to that frame, anything else to the label.
    const double n = ToNumber(ScriptAtom::Utf8(text.c_str()));
    if (std::isfinite(n) && !text.empty())
        clips_->GotoFrame(clip, frameIndex(n), play);
    else
        clips_->GotoLabel(clip, text, play);
}

bool Interpreter::MayReach(ScriptObject* o, int32_t mode)
{
    if (mode == 2 || !o)
        return true;
    ScriptThread* clip = o->Clip();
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

ScriptThread* Interpreter::RootOf(ScriptThread* from)
{
    if (!clips_)
        return nullptr;
    // The nearest clip at or above that locks its root stands in for the main timeline.
    int steps = 0;
    for (ScriptThread* t = from; t && steps < kMaxProtoSteps; t = clips_->Parent(t), ++steps)
        if (clips_->LockRoot(t))
            return t;
    return clips_->Root();
}

bool Interpreter::ResolvePath(Frame& f, const std::string& path, ScriptThread** clip)
{
    *clip = ResolvePathFrom(EffectiveTarget(f), path, f.version >= 7);
    return *clip != nullptr;
}

ScriptThread* Interpreter::ResolvePathFrom(ScriptThread* start, const std::string& path, bool caseSensitive)
{
    if (!clips_)
        return nullptr;
    ScriptThread* c = start;
    if (path.empty())
        return c;
    size_t i = 0;
    if (path[0] == '/') {
        c = clips_->Root();
        i = 1;
    }
    while (i <= path.size() && c) {
        size_t j = path.find_first_of("/.:", i);
        std::string part = path.substr(i, j == std::string::npos ? std::string::npos : j - i);
        std::string l = LowerAscii(part);
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            c = clips_->Parent(c);
        } else if (l == "_parent") {
            c = clips_->Parent(c);
        } else if (l == "_root" || l == "_level0") {
            c = l == "_root" ? RootOf(c) : clips_->Root();
        } else if (l == "this") {
        } else {
            c = clips_->Child(c, part, caseSensitive);
        }
        if (j == std::string::npos)
            break;
        i = j + 1;
    }
    return c;
}

bool Interpreter::SpecialName(Frame& f, StringRep16* name, ScriptAtom* out)
{
    if (name->Length() < 4 || name->Length() > 8)
        return false;
    std::string l = LowerAscii(name->ToUTF8());
    if (l == "this") {
        if (f.isFunction)
            return false; // the activation holds it (or the function suppressed it)
        ScriptThread* t = EffectiveTarget(f);
        *out = t ? ScriptAtom::Object(ClipObject(t)) : f.thisValue;
        return true;
    }
    if (l == "_global") {
        *out = ScriptAtom::Object(global_);
        return true;
    }
    if (!clips_)
        return false;
    if (l == "_root" || l == "_level0") {
        *out = ScriptAtom::Object(ClipObject(l == "_root" ? RootOf(EffectiveTarget(f)) : clips_->Root()));
        return true;
    }
    if (l == "_parent") {
        ScriptThread* t = EffectiveTarget(f);
        ScriptThread* p = t ? clips_->Parent(t) : nullptr;
        *out = p ? ScriptAtom::Object(ClipObject(p)) : ScriptAtom();
        return true;
    }
    return false;
}

bool Interpreter::GetVariable(Frame& f, StringRep16* name, ScriptAtom* out)
{
    *out = ScriptAtom();
    if (!name || name->IsEmpty())
        return false;
    // "path:name" and "/path:name" read a variable of another clip.
    int32_t colon = name->IndexOfUnit(':', 0);
    if (colon >= 0) {
        std::string all = name->ToUTF8();
        size_t c = all.rfind(':');
        ScriptThread* clip;
        if (!ResolvePath(f, all.substr(0, c), &clip))
            return false;
        return GetMember(ClipObject(clip), Name(all.substr(c + 1).c_str()).get(), out);
    }
    if (name->IndexOfUnit('/', 0) >= 0) {
        ScriptThread* clip;
        if (!ResolvePath(f, name->ToUTF8(), &clip))
            return false;
        *out = ScriptAtom::Object(ClipObject(clip));
        return true;
    }
    if (name->IndexOfUnit('.', 0) > 0) {
        // a.b.c: the first part is a variable, the rest members.
        std::string all = name->ToUTF8();
        size_t dot = all.find('.');
        ScriptAtom v;
        if (GetVariable(f, Name(all.substr(0, dot).c_str()).get(), &v)) {
            size_t i = dot + 1;
            bool ok = true;
            while (ok) {
                size_t j = all.find('.', i);
                std::string part = all.substr(i, j == std::string::npos ? std::string::npos : j - i);
                ScriptObject* o = ToObject(v);
                ok = o && GetMember(o, Name(part.c_str()).get(), &v);
                if (j == std::string::npos)
                    break;
                i = j + 1;
            }
            if (ok) {
                *out = v;
                return true;
            }
        }
    }
    if (SpecialName(f, name, out))
        return true;
    // The scope chain, innermost first, then the effective target when SetTarget changed it.
    if (f.setTargetActive && f.setTarget.get()) {
        if (GetMember(ClipObject(f.setTarget.get()), name, out))
            return true;
    }
    for (size_t i = f.scope.size(); i-- > 0;) {
        if (GetMember(f.scope[i], name, out))
            return true;
        if (abort_)
            return false;
    }
    return false;
}

void Interpreter::SetVariable(Frame& f, StringRep16* name, const ScriptAtom& value)
{
    if (!name || name->IsEmpty())
        return;
    int32_t colon = name->IndexOfUnit(':', 0);
    if (colon >= 0) {
        std::string all = name->ToUTF8();
        size_t c = all.rfind(':');
        ScriptThread* clip;
        if (ResolvePath(f, all.substr(0, c), &clip))
            SetMember(ClipObject(clip), Name(all.substr(c + 1).c_str()).get(), value);
        return;
    }
    if (name->IndexOfUnit('.', 0) > 0) {
        std::string all = name->ToUTF8();
        size_t dot = all.rfind('.');
        ScriptAtom owner;
        if (GetVariable(f, Name(all.substr(0, dot).c_str()).get(), &owner)) {
            if (ScriptObject* o = owner.AsObject())
                SetMember(o, Name(all.substr(dot + 1).c_str()).get(), value);
            return;
        }
    }
    const NameRule rule = Rule();
    // The innermost scope object (not the global object) that has it takes the store.
    for (size_t i = f.scope.size(); i-- > 1;) {
        ScriptObject* o = f.scope[i];
        if (o->Find(name, rule) >= 0) {
            SetMember(o, name, value);
            return;
        }
    }
    ScriptThread* t = EffectiveTarget(f);
    if (t) {
        SetMember(ClipObject(t), name, value);
        return;
    }
    // Code without a timeline keeps its variables on the global object.
    SetMember(global_, name, value);
}

bool Interpreter::DeleteVariable(Frame& f, StringRep16* name)
{
    const NameRule rule = Rule();
    for (size_t i = f.scope.size(); i-- > 0;)
        if (f.scope[i]->Find(name, rule) >= 0)
            return f.scope[i]->Delete(name, rule);
    if (ScriptThread* t = EffectiveTarget(f))
        return ClipObject(t)->Delete(name, rule);
    return false;
}

ScriptThread* Interpreter::TargetOf(Frame& f, const ScriptAtom& v)
{
    if (ScriptObject* o = v.AsObject())
        return o->Clip();
    ScriptThread* clip = nullptr;
    std::string path = ToUtf8(v);
    if (path.empty())
        return f.target.get();
    ResolvePath(f, path, &clip);
    return clip;
}

void Interpreter::Enumerate(const ScriptAtom& value)
{
    Push(ScriptAtom()); // the end marker
    ScriptObject* o = value.AsObject();
    if (!o)
        return;
    std::unordered_set<std::u16string> seen;
    const NameRule rule = Rule();
    auto key = [&](StringRep16* n) {
        StringRef k = rule.caseSensitive ? StringRef(n) : StringRef::Adopt(n->ToLowerCopy());
        return std::u16string(reinterpret_cast<const char16_t*>(k->GetChars()), size_t(k->Length()));
    };
    if (o->Clip() && clips_) {
        std::vector<std::string> names;
        clips_->ChildNames(o->Clip(), &names);
        for (const std::string& n : names) {
            StringRef s = Name(n.c_str());
            if (seen.insert(key(s.get())).second)
                Push(ScriptAtom::String(s));
        }
    }
    int count = 0;
    for (ScriptObject* p = o; p; p = p->Proto()) {
        if (++count > kMaxProtoSteps + 1) {
            DebugEvent(kDebugEventLevels);
            Abort(kMsgTooDeep, "Error: The prototype chain is too long; all running actions were stopped.");
            return;
        }
        for (size_t i = 0; i < p->SlotCount(); ++i) {
            ScriptObject::Member* m = p->Slot(int32_t(i));
            if (m->IsHole() || (m->flags & kDontEnum) || !ScriptObject::VisibleTo(m->flags, rule.version))
                continue;
            if (seen.insert(key(m->name.get())).second)
                Push(ScriptAtom::String(m->name));
        }
    }
}

// Blocks.

Interpreter::RunState Interpreter::BeginRun(ScriptThread* target)
{
    RunState s;
    s.outermost = depth_ == 0 && frames_.empty();
    if (s.outermost) {
        runStart_ = std::chrono::steady_clock::now();
        actionCounter_ = 0;
    }
    s.savedVersion = version_;
    s.stackBase = stack_.size();
    s.savedContext = currentContext_;
    if (target && target->movie)
        if (ScriptObject* root = ClipObject(target->movie)) {
            if (!root->HasSecurityContext() && target->movie->securityContext)
                root->SetSecurityContext(target->movie->securityContext);
            if (root->HasSecurityContext())
                currentContext_ = root->SecurityContextRef();
        }
    return s;
}

void Interpreter::EndRun(RunState& s, Exit e, int32_t version)
{
    version_ = s.savedVersion;
    currentContext_ = std::move(s.savedContext);
    if (e == Exit::kThrow) {
        ScriptAtom v = std::move(thrown_);
        thrown_ = ScriptAtom();
        version_ = version;
        std::string text = ToUtf8(v);
        version_ = s.savedVersion;
        Message(kMsgUncaught, "Error: uncaught exception: " + text);
    }
    returned_ = ScriptAtom();
    if (stack_.size() > s.stackBase)
        stack_.resize(s.stackBase);
    if (s.outermost)
        stack_.clear();
}

bool Interpreter::RunBlock(const uint8_t* data, int32_t length, int32_t version, ScriptThread* target)
{
    if (abort_ || !data || length <= 0)
        return !abort_;
    RunState s = BeginRun(target);
    Frame f;
    f.code = data;
    f.length = length;
    f.version = version;
    f.target = ClipRef(target);
    f.scope.push_back(global_);
    if (target)
        f.scope.push_back(ClipObject(target));
    f.registers.resize(4);
    f.thisValue = target ? ScriptAtom::Object(ClipObject(target)) : ScriptAtom();
    AttachDebug(f, target, data);
    frames_.push_back(&f);
    int32_t pc = 0;
    Exit e = RunRange(f, 0, length, &pc);
    frames_.pop_back();
    EndRun(s, e, version);
    return !abort_;
}

namespace {

// Handler names of the clip events, by event number; null where no handler exists.
const char* const kClipHandlerNames[] = {
    "onLoad",     "onEnterFrame", "onUnload",  "onMouseMove",      "onMouseDown", "onMouseUp",
    "onKeyDown",  "onKeyUp",      "onData",    "onInitialize",     "onPress",     "onRelease",
    "onReleaseOutside", "onRollOver", "onRollOut", "onDragOver", "onDragOut", nullptr, "onConstruct"};
constexpr int32_t kClipHandlerCount = int32_t(sizeof kClipHandlerNames / sizeof kClipHandlerNames[0]);

} // namespace

const char* Interpreter::ClipHandlerName(int32_t eventIndex)
{
    return eventIndex >= 0 && eventIndex < kClipHandlerCount ? kClipHandlerNames[eventIndex] : nullptr;
}

uint32_t Interpreter::ClipHandlerMask(ScriptThread* clip)
{
    static const std::vector<std::string> lower = [] {
        std::vector<std::string> names;
        for (const char* n : kClipHandlerNames)
            names.push_back(n ? LowerAscii(n) : std::string());
        return names;
    }();
    ScriptObject* o = ClipObject(clip);
    uint32_t mask = 0;
    int steps = 0;
    // Handler names match whatever their case.
    for (ScriptObject* p = o; p && steps <= kMaxProtoSteps; p = p->Proto(), ++steps) {
        for (size_t i = 0; i < p->SlotCount(); ++i) {
            const ScriptObject::Member* m = p->Slot(int32_t(i));
            // Every handler name starts with "on" and has 6 to 16 letters.
            if (m->IsHole() || m->name->Length() < 6 || m->name->Length() > 16)
                continue;
            const uint16_t* c = m->name->GetChars();
            if ((c[0] | 0x20) != 'o' || (c[1] | 0x20) != 'n')
                continue;
            const std::string name = LowerAscii(m->name->ToUTF8());
            for (int32_t n = 0; n < kClipHandlerCount; ++n)
                if (!lower[n].empty() && name == lower[n])
                    mask |= 1u << n;
        }
    }
    return mask;
}

bool Interpreter::CallClipHandler(ScriptThread* target, int32_t eventIndex, int32_t version)
{
    const char* name = ClipHandlerName(eventIndex);
    if (abort_ || !name || !target)
        return !abort_;
    ScriptObject* clip = ClipObject(target);
    RunState s = BeginRun(target);
    version_ = version;
    ScriptAtom fn;
    Exit e = Exit::kEnd;
    if (GetMember(clip, Name(name).get(), &fn) && fn.AsObject() && fn.AsObject()->IsFunction()) {
        std::vector<ScriptAtom> args;
        ScriptAtom result;
        e = CallFunctionObject(fn.AsObject(), ScriptAtom::Object(clip), args, false, &result);
    }
    EndRun(s, e, version);
    return !abort_;
}

bool Interpreter::CallHandler(ScriptObject* o, const char* name, std::vector<ScriptAtom> args, int32_t version,
                              ScriptAtom* result)
{
    if (result)
        *result = ScriptAtom();
    if (abort_ || !o)
        return !abort_;
    RunState s = BeginRun(nullptr);
    version_ = version;
    ScriptAtom fn;
    Exit e = Exit::kEnd;
    if (GetMember(o, Name(name).get(), &fn) && fn.AsObject() && fn.AsObject()->IsFunction()) {
        ScriptAtom value;
        e = CallFunctionObject(fn.AsObject(), ScriptAtom::Object(o), args, false, &value);
        if (result && e != Exit::kThrow && e != Exit::kAbort)
            *result = value;
    }
    EndRun(s, e, version);
    return !abort_;
}

bool Interpreter::EnterNested()
{
    // Calls, try and with blocks all nest on the native stack: one bound for all of them.
    if (depth_ + 1 >= recursionLimit_) {
        AbortTooDeep();
        return false;
    }
    ++depth_;
    return true;
}

Interpreter::Exit Interpreter::RunWith(Frame& f, int32_t* pc, int32_t size)
{
    ScriptObject* o = ToObject(Pop());
    const int32_t start = *pc;
    const int32_t end = int32_t(std::min<int64_t>(int64_t(start) + size, f.length));
    if (!o || f.scope.size() >= kMaxScopeDepth) {
        DebugEvent(kDebugEventWithDepth);
        *pc = end;
        return Exit::kEnd;
    }
    if (!EnterNested())
        return Exit::kAbort;
    f.scope.push_back(o);
    const size_t depth = f.scope.size();
    Exit e = RunRange(f, start, end, pc);
    f.scope.resize(depth - 1);
    --depth_;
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
    struct Nested {
        int32_t& d;
        ~Nested() { --d; }
    } nested{depth_};
    const size_t savedDepth = stack_.size();
    const size_t savedScope = f.scope.size();
    // Leaving the try range normally drops the try statement: whatever follows (the catch
    // block a compiler jumps over, the finally block) is ordinary code from there on.
    int32_t next = tryStart;
    Exit e = RunRange(f, tryStart, tryEnd, &next);
    f.scope.resize(std::min(f.scope.size(), savedScope));
    if (e == Exit::kEnd) {
        *pc = next;
        return e;
    }
    if (e == Exit::kThrow && hasCatch) {
        ScriptAtom v = std::move(thrown_);
        thrown_ = ScriptAtom();
        if (stack_.size() > savedDepth)
            stack_.resize(savedDepth);
        ScriptObject* catchScope = nullptr;
        if (catchRegister >= 0) {
            if (size_t(catchRegister) < f.registers.size())
                f.registers[size_t(catchRegister)] = v;
        } else {
            catchScope = NewObject(ObjectKind::kPlain, nullptr);
            catchScope->SetProto(nullptr);
            PutWatched(catchScope, Name(catchName.c_str()).get(), v, Rule());
            f.scope.push_back(catchScope);
        }
        // With a finally block it now guards the catch range; leaving the range normally
        // drops it as it dropped the try range.
        next = tryEnd;
        e = RunRange(f, tryEnd, catchEnd, &next);
        f.scope.resize(std::min(f.scope.size(), savedScope));
        if (e == Exit::kEnd) {
            *pc = next;
            return e;
        }
    }
    if (hasFinally && (e == Exit::kThrow || e == Exit::kReturn)) {
        // The pending throw or return waits while the finally block runs; a throw or return
        // of its own replaces it.
        ScriptAtom pendingThrow = std::move(thrown_), pendingReturn = std::move(returned_);
        thrown_ = ScriptAtom();
        returned_ = ScriptAtom();
        if (stack_.size() > savedDepth)
            stack_.resize(savedDepth);
        int32_t fpc = catchEnd;
        Exit fe = RunRange(f, catchEnd, finallyEnd, &fpc);
        f.scope.resize(std::min(f.scope.size(), savedScope));
        if (fe != Exit::kEnd) {
            *pc = fpc;
            return fe;
        }
        // Leaving the finally block, however it left it, lets the pending outcome go on.
        thrown_ = std::move(pendingThrow);
        returned_ = std::move(pendingReturn);
    }
    *pc = next;
    return e;
}

void Interpreter::DefineFunction(Frame& f, const uint8_t* body, int32_t bodyLen, int32_t* pc, bool isFunction2)
{
    BodyReader r{body, body + bodyLen};
    auto code = std::make_shared<FunctionCode>();
    std::string text;
    code->name = Name(r.Str(&text));
    uint16_t count = r.U16();
    code->isFunction2 = isFunction2;
    if (isFunction2) {
        code->registerCount = r.U8();
        code->flags = r.U16();
    }
    for (uint16_t i = 0; i < count && !r.bad; ++i) {
        FunctionCode::Param p;
        if (isFunction2)
            p.reg = r.U8();
        r.Str(&text);
        p.name = StringRef::Adopt(StringRep16::FromCString(text.c_str(), f.version));
        code->params.push_back(std::move(p));
    }
    uint16_t codeSize = r.U16();
    if (r.bad || *pc + int64_t(codeSize) > f.length) {
        Abort(kMsgMalformed, "Error: A function definition is cut short or reaches past its block; all running actions were stopped.");
        return;
    }
    code->body = std::make_shared<const std::vector<uint8_t>>(f.code + *pc, f.code + *pc + codeSize);
    if (f.origin >= 0 && f.movie) {
        code->originMovie = ClipRef(f.movie);
        code->origin = f.origin + *pc;
    }
    code->version = f.version;
    code->pool = f.pool;
    code->scope = std::make_shared<const ScopeChain>(f.scope);
    code->target = f.isFunction ? (f.callee && f.callee->code ? f.callee->code->target : f.target) : ClipRef(EffectiveTarget(f));
    *pc += codeSize;

    ScriptObject* fn = NewObject(ObjectKind::kFunction, functionProto_);
    fn->code = code;
    ScriptObject* proto = NewObject(ObjectKind::kPlain, objectProto_);
    proto->PutUtf8("constructor", ScriptAtom::Object(fn), kDontEnum | kDontDelete);
    fn->PutUtf8("prototype", ScriptAtom::Object(proto), kDontEnum | kDontDelete);
    if (code->name->IsEmpty()) {
        Push(ScriptAtom::Object(fn));
        return;
    }
    if (f.version < 6 || !f.isFunction)
        SetVariable(f, code->name.get(), ScriptAtom::Object(fn));
    else
        PutWatched(f.activation, code->name.get(), ScriptAtom::Object(fn), Rule(), kDontDelete);
}

} // namespace avm1
