/*
 * Carries a script function from its definition bytes to the flags that describe what a call
 * needs. Define copies the code, links the constant pool and the scope chain, reads the header,
 * then scans the body, so its later steps depend on fields set earlier. Scope links hold reference
 * counts that the destructors give back, while the pool link is traced but not counted. Pool
 * entries begin as text offsets and become names when GetString first reads them.
 */
#include "kestrel/avm1/object/ScriptFunctionObject.h"

#include <algorithm>
#include <cstring>

#include "kestrel/avm1/interp/DecodedActions.h"
#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/object/NameTable.h"
#include "kestrel/avm1/object/ScriptHeap.h"
#include "kestrel/swf/ScriptPlayer.h"

namespace avm1 {

namespace {

// Skips the checks of SetObject, so a clip's script object keeps the counted object tag instead of
// turning into a clip value, which carries no count.
ScriptAtom ObjectWord(ScriptObject* o) {
    return ScriptAtom::FromWord(uint64_t(reinterpret_cast<uintptr_t>(o)) | ScriptAtom::kTagObject);
}

// A counted pointer field of a heap object.
template <typename T>
void SetCounted(const void* container, T** field, T* value) {
    if (*field == value) return;
    // The new value is counted and stored before the old one is released, so the field never names
    // an object whose count it has given up.
    if (value) static_cast<corvex::RCObject*>(value)->incrementRef();
    T* old = *field;
    corvex::GC::writeBarrier(corvex::GC::getGC(container), container, field, value);
    if (old) DecrementRef(ScriptAtom::FromWord(uint64_t(reinterpret_cast<uintptr_t>(old)) | ScriptAtom::kTagObject));
}

}  // namespace

// ---- clips

ScriptClipObject::ScriptClipObject(Interpreter* player, ScriptThread* timeline)
    : ScriptObject(player, kMinCapacity), timeline_(timeline) {
    clipObject_ = 1;
    NotePlainMembers();
}

ScriptClipObject::~ScriptClipObject() { Unlink(); }

void ScriptClipObject::Unlink() {
    if (unlinked_) return;
    unlinked_ = true;
    timeline_ = ClipRef();
}

// ---- code buffers

void SharedCodeBuffer::Release() {
    if (--refCount > 0) return;
    if (owned) {
        // Gives back the byte count that Define reported for its copy; both sides leave out the
        // extra NUL.
        if (heap) heap->signalDependentFree(size_t(size), 0);
        delete[] data;
    }
    delete this;
}

// ---- constant pools

ScriptConstantPool* ScriptConstantPool::Create(Interpreter* player, const uint8_t* bytes, int32_t length,
                                               bool* complete) {
    corvex::GC* gc = player->Heap();
    // 1. The declared count (0 without two bytes), and room for that many entries.
    const int32_t count = length >= 2 ? bytes[0] | (bytes[1] << 8) : 0;
    auto* pool = new (gc, corvex::GCAllocFlags::Zero | corvex::GCAllocFlags::ContainsPointers |
                              corvex::GCAllocFlags::ExactlyTraced) ScriptConstantPool;
    // The bytes are the pool's own: functions keep the pool after the block is gone.
    pool->data_ = static_cast<uint8_t*>(gc->alloc(size_t(std::max(length, 0)) + 1, corvex::GCAllocFlags::Zero));
    if (length > 0) std::memcpy(pool->data_, bytes, size_t(length));
    pool->entries_ =
        static_cast<ScriptAtom*>(gc->alloc(size_t(count) * sizeof(ScriptAtom) + 8, corvex::GCAllocFlags::Zero));
    // Zeroed memory would read as the integer 0, which GetString takes for a text offset;
    // undefined marks an entry that got no text.
    for (int32_t i = 0; i < count; ++i) pool->entries_[i] = ScriptAtom();
    pool->count_ = count;
    // 2. Each entry first holds the offset of its text.
    int32_t at = 2;
    // With the six bytes 02 00 61 00 62 00, `count` is 2, the entries get the offsets 2 and 4, and
    // `at` ends at 6. A last text without its NUL stops the loop and leaves its entry undefined.
    int32_t found = 0;
    while (found < count && at < length) {
        const uint8_t* end = static_cast<const uint8_t*>(std::memchr(bytes + at, 0, size_t(length - at)));
        if (!end) break;
        pool->entries_[found++].SetInt(at);
        at = int32_t(end - bytes) + 1;
    }
    // 3. Fewer strings than declared.
    *complete = found == count;
    return pool;
}

bool ScriptConstantPool::gcTrace(corvex::GC* gc, size_t) {
    gc->markItem(data_);
    gc->markItem(entries_);
    // The entries block is allocated without ContainsPointers, so marking it does not reach the
    // names inside; this loop does.
    for (int32_t i = 0; i < count_; ++i) heap::MarkWord(gc, entries_[i].Word());
    return false;
}

bool ScriptConstantPool::GetString(uint32_t index, ScriptAtom* out) {
    // False is kept for an index beyond the declared count; a declared entry whose text was
    // missing gives undefined and true.
    if (index >= uint32_t(count_)) {
        *out = ScriptAtom();
        return false;
    }
    ScriptAtom& entry = entries_[index];
    // A text never read is made into its name now, and kept.
    if (entry.IsInt()) {
        auto* player = static_cast<Interpreter*>(corvex::GC::getGC(this)->getContextVariable(corvex::GC::kContextAvm1));
        const ScriptAtom name = ScriptAtom::Name(
            player->Names().MakeName(reinterpret_cast<const char*>(data_ + entry.AsInt()), player->Version()));
        corvex::GC* gc = corvex::GC::getGC(this);
        // The entries are plain words without a holder's barrier, so the pool is queued again
        // here; otherwise a pool already marked could hide the new name from the collector.
        if (gc->isMarking()) gc->barrierOnContainer(this);
        entry = name;
    } else if (entry.IsUndefined()) {
        *out = ScriptAtom();
        return true;
    }
    *out = entry;
    return true;
}

// ---- scope chains

ScriptScopeNode* ScriptScopeNode::Push(ScriptObject* object, ScriptScopeNode* head) {
    // A null object or a chain already at kMaxDepth gives `head` back, so the caller goes on
    // without the new scope.
    if (!object || (head && head->depth_ >= kMaxDepth)) return head;
    corvex::GC* gc = corvex::GC::getGC(object);
    auto* node = new (gc, kAllocFlags) ScriptScopeNode;
    SetCounted(node, &node->object_, object);
    SetCounted(node, &node->next_, head);
    node->depth_ = head ? head->depth_ + 1 : 1;
    return node;
}

ScriptScopeNode::~ScriptScopeNode() {
    if (object_) DecrementRef(ObjectWord(object_));
    if (next_) DecrementRef(ObjectWord(reinterpret_cast<ScriptObject*>(next_)));
    object_ = nullptr;
    next_ = nullptr;
}

bool ScriptScopeNode::gcTrace(corvex::GC* gc, size_t) {
    gc->markItem(object_);
    gc->markItem(next_);
    return false;
}

// Searches from the innermost scope outward and passes over `global`. `object_` needs no null
// test, since Push makes no node without an object.
ScriptThread* ScriptScopeNode::FindClip(ScriptScopeNode* head, ScriptObject* global) {
    for (ScriptScopeNode* n = head; n; n = n->next_)
        if (n->object_ != global)
            if (ScriptThread* t = n->object_->GetSObject()) return t;
    return nullptr;
}

// ---- functions

ScriptFunctionObject::ScriptFunctionObject(Interpreter* player) : ScriptObject(player, kMinCapacity) { codeFunction_ = 1; }

ScriptFunctionObject::~ScriptFunctionObject() {
    if (scope_) {
        DecrementRef(ObjectWord(reinterpret_cast<ScriptObject*>(scope_)));
        scope_ = nullptr;
    }
    // The pool link holds no count, so it is only cleared. The code buffer lies outside the
    // collected heap and goes by its own refCount.
    constantPool_ = nullptr;
    if (codeBuffer_) codeBuffer_->Release();
    codeBuffer_ = nullptr;
    ownerClassName_.ClearField();
    home_.ClearField();
}

bool ScriptFunctionObject::gcTrace(corvex::GC* gc, size_t cursor) {
    ScriptObject::gcTrace(gc, cursor);
    gc->markItem(constantPool_);
    gc->markItem(scope_);
    heap::MarkWord(gc, ownerClassName_.Get().Word());
    heap::MarkWord(gc, home_.Get().Word());
    if (params_) {
        gc->markItem(params_);
        for (uint32_t i = 0; i < paramCount_; ++i) gc->markItem(params_[i].name);
    }
    return false;
}

const DecodedActions* ScriptFunctionObject::DecodeBody() {
    decoded_ = DecodedActions::Decode(body_, bodyLength_);
    decodedTextStamp_ = DecodedActions::TextStamp(decoded_->serial, version_);
    return decoded_.get();
}

ScriptPlayer* ScriptFunctionObject::Movie() const { return static_cast<ScriptPlayer*>(movieRef_.get()); }

void ScriptFunctionObject::Define(const uint8_t* code, int32_t codeLength, int32_t headerLength, int32_t headerOffset,
                                  ScriptConstantPool* pool, ScriptScopeNode* scope, const ScriptAtom& name,
                                  bool isFunction2, int32_t version, ScriptThread* target, ScriptPlayer* movie) {
    corvex::GC* gc = corvex::GC::getGC(this);
    Interpreter* player = Player();
    // 2. The code is copied into a buffer the function owns (one NUL beyond it).
    auto* buffer = new SharedCodeBuffer;
    buffer->data = new uint8_t[size_t(codeLength) + 1]();
    std::memcpy(buffer->data, code, size_t(codeLength));
    buffer->size = codeLength;
    buffer->owned = true;
    buffer->heap = gc;
    gc->signalDependentAlloc(size_t(codeLength), 0);
    codeBuffer_ = buffer;
    code_ = buffer->data;
    codeLength_ = codeLength;
    // 4. The rest of the definition.
    headerOffset_ = headerOffset;
    isFunction2_ = isFunction2;
    // The pool link is not counted but still needs the barrier, since this function may already be
    // marked; the scope link needs both.
    corvex::GC::writeBarrier(gc, this, &constantPool_, pool);
    SetCounted(this, &scope_, scope);
    scopeHoldsClip_ = false;
    for (ScriptScopeNode* n = scope; n && !scopeHoldsClip_; n = n->Next())
        scopeHoldsClip_ = n->Object() && n->Object()->IsClipObject();
    movieRef_ = ClipRef(reinterpret_cast<ScriptThread*>(movie));
    headerLength_ = headerLength;
    body_ = code_ + headerLength;
    decoded_.reset();
    bodyLength_ = codeLength - headerLength;
    if (!GetName().SameWord(name)) SetName(name);
    version_ = version;
    target_ = ClipRef(target);
    // The header, read once: parameter count, registers and flags, the parameters.
    const uint8_t* p = code_;
    const uint8_t* end = code_ + headerLength;
    // Reads past the header give 0, so a header cut short yields zero counts and flags rather than
    // bytes of the body.
    auto u8 = [&]() -> uint8_t { return p < end ? *p++ : 0; };
    auto u16 = [&]() -> uint16_t {
        // The low byte is read in a statement of its own: within one expression the order of the
        // two reads would be unspecified.
        const uint16_t v = uint16_t(u8());
        return uint16_t(v | (u8() << 8));
    };
    const uint16_t count = u16();
    if (isFunction2_) {
        registerCount_ = u8();
        flags16_ = u16();
    }
    params_ = static_cast<Param*>(gc->alloc(size_t(count) * sizeof(Param) + 8, corvex::GCAllocFlags::Zero));
    // For a first-kind header 02 00 61 00 62 00 this gives the names a and b, both with reg 0, a
    // `paramCount_` of 2 and the text "a, b". A name without its NUL ends the list and keeps the
    // parameters before it.
    for (uint16_t i = 0; i < count && p < end; ++i) {
        const uint8_t reg = isFunction2_ ? u8() : 0;
        const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(p, 0, size_t(end - p)));
        if (!nul) break;
        const std::string text(reinterpret_cast<const char*>(p), size_t(nul - p));
        p = nul + 1;
        params_[i] = {player->Names().MakeName(text.c_str(), version), reg};
        paramCount_ = uint32_t(i) + 1;
        if (!parameterNames_.empty()) parameterNames_ += ", ";
        parameterNames_ += text;
    }
    // A second-kind function that declares no registers still gets one.
    callRegisterCount_ = isFunction2_ ? std::max<uint32_t>(registerCount_, 1) : 0;
    needsActivation_ = ComputeNeedsActivation();
    definesFunctions_ = BodyHasAction({0x8E, 0x9B});
    // A parameter kept by name lives on the activation object.
    bool namedParams = false;
    for (uint32_t i = 0; i < paramCount_; ++i)
        namedParams = namedParams || params_[i].reg == 0;
    // Functions of movies before version 6 see the clip they are called on, in a scope made
    // for each call. Preloads of values that already exist (this, _root, _parent, _global)
    // make nothing; arguments and super are objects made for the call.
    bareCall_ = isFunction2_ && version_ >= 6 && !needsActivation_ && !namedParams &&
                !(flags16_ & (kPreloadArguments | kPreloadSuper));
    // Registers count from 0, so with a `callRegisterCount_` of 3 a parameter in register 2 passes
    // and one in register 3 fails.
    bool paramsInWindow = true;
    for (uint32_t i = 0; i < paramCount_; ++i)
        paramsInWindow = paramsInWindow && params_[i].reg < callRegisterCount_;
    leanCall_ = bareCall_ && body_ && !(flags16_ & kPreloadsFound) && paramsInWindow;
}

// Needs `flags16_` and the body already set. An activation is ruled out only when each of the
// three pairs has at least one bit set and the scan finds none of the four codes.
bool ScriptFunctionObject::ComputeNeedsActivation() const {
    // 1. Functions of the first kind always have one.
    if (!isFunction2_) return true;
    // 2. Each of this, arguments and super must be preloaded or suppressed.
    for (uint16_t pair : {uint16_t(kPreloadThis | kSuppressThis), uint16_t(kPreloadArguments | kSuppressArguments),
                          uint16_t(kPreloadSuper | kSuppressSuper)})
        if (!(flags16_ & pair)) return true;
    // 3. No local or function definitions in the body.
    return BodyHasAction({0x3C, 0x41, 0x8E, 0x9B});
}

bool ScriptFunctionObject::BodyHasAction(std::initializer_list<uint8_t> codes) const {
    const uint8_t* p = body_;
    const uint8_t* end = body_ + bodyLength_;
    while (p < end) {
        const uint8_t op = *p++;
        if (op == 0) return false;
        for (uint8_t c : codes)
            if (op == c) return true;
        // Codes from 0x80 up carry a little-endian 16-bit length and that many bytes: after the
        // code, the length 05 00 skips 2 + 5 bytes.
        if (op >= 0x80) {
            // A length cut off by the end counts as a hit, so such a body keeps its activation and
            // is not taken for a bare call.
            if (end - p < 2) return true;
            p += 2 + (p[0] | (p[1] << 8));
        }
    }
    return false;
}

void ScriptFunctionObject::SetOwnerClass(ScriptObject* receiver) {
    if (!receiver) return;
    // The home of super, once.
    if (home_.Get().IsUndefined())
        home_.Set(this, ScriptAtom::FromWord(uint64_t(reinterpret_cast<uintptr_t>(receiver)) | ScriptAtom::kTagObject));
    // The first receiver stays the home, while the owner class name follows each later receiver
    // that is a function with an interned name.
    auto* cls = ScriptFunctionObject::Of(receiver);
    if (cls && cls->GetName().IsName() && !ownerClassName_.Get().SameWord(cls->GetName()))
        ownerClassName_.Set(this, cls->GetName());
}

}  // namespace avm1
