#pragma once
// The objects the interpreter builds besides plain ones: the script object of a movie clip
// (ScriptClipObject), the function the definition actions make (ScriptFunctionObject), the
// constant pool of an action list (ScriptConstantPool) and the node of a scope chain
// (ScriptScopeNode).
#include <initializer_list>
#include <memory>
#include <cstdint>
#include <string>

#include "kestrel/avm1/object/ClipRef.h"
#include "kestrel/avm1/object/ScriptObject.h"

class ScriptPlayer;

namespace avm1 {

struct DecodedActions;

// DefineFunction2 flags.
enum FunctionFlags : uint16_t {
    kPreloadThis = 0x0001,
    kSuppressThis = 0x0002,
    kPreloadArguments = 0x0004,
    kSuppressArguments = 0x0008,
    kPreloadSuper = 0x0010,
    kSuppressSuper = 0x0020,
    kPreloadRoot = 0x0040,
    kPreloadParent = 0x0080,
    kPreloadGlobal = 0x0100,
    // The preloads of values a call finds rather than makes.
    kPreloadsFound = kPreloadThis | kPreloadRoot | kPreloadParent | kPreloadGlobal,
};

// The script object of a clip: it stands for the clip's timeline until the timeline goes.
class ScriptClipObject : public ScriptObject {
public:
    ScriptClipObject(Interpreter* player, ScriptThread* timeline);
    ~ScriptClipObject() override;
    ScriptThread* GetSObject() const override { return Timeline(); }
    ScriptThread* Timeline() const { return timeline_.get(); }
    bool IsClipObject() const override { return true; }
    // The timeline went: the object no longer stands for it.
    void Unlink();
    // The clip's class was bound (its registered constructor ran, or it had none).
    bool ClassBound() const { return classBound_; }
    void SetClassBound() { classBound_ = true; }

private:
    ClipRef timeline_;
    bool unlinked_ = false;
    bool classBound_ = false;
};

// Owner of the bytes a function's code lies in. A function whose code lies outside every
// movie's data owns a copy, reported to the heap as memory it depends on.
struct SharedCodeBuffer {
    uint8_t* data = nullptr;
    int32_t size = 0;
    bool owned = false;
    corvex::GC* heap = nullptr;
    int32_t refCount = 1;
    void Release();
};

// The constant pool of an action list: the pool's bytes and one entry per string, the byte
// offset of its text until it is first read and then its interned name.
class ScriptConstantPool : public corvex::GCFinalizedObject {
public:
    // A pool from a ConstantPool action's body; false in `complete` when the body holds fewer
    // strings than it declares (the entries found stay).
    static ScriptConstantPool* Create(Interpreter* player, const uint8_t* bytes, int32_t length, bool* complete);
    bool gcTrace(corvex::GC* gc, size_t cursor) override;
    int32_t Count() const { return count_; }
    // The entry's interned name (made by the running movie's version rule on first read);
    // false and undefined for an index beyond the pool.
    bool GetString(uint32_t index, ScriptAtom* out);

private:
    ScriptConstantPool() = default;
    uint8_t* data_ = nullptr;
    int32_t count_ = 0;
    ScriptAtom* entries_ = nullptr;
};

// One scope of a scope chain: the object and the rest of the chain toward the global end.
class ScriptScopeNode : public corvex::RCObject {
public:
    static constexpr uint32_t kAllocFlags = ScriptObject::kAllocFlags;
    // A chain holds at most this many nodes.
    static constexpr int32_t kMaxDepth = 16;

    // The new head of a chain with `object` on top; the chain unchanged when it already holds
    // 16 nodes (or there is no object).
    static ScriptScopeNode* Push(ScriptObject* object, ScriptScopeNode* head);
    ~ScriptScopeNode() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    ScriptObject* Object() const { return object_; }
    ScriptScopeNode* Next() const { return next_; }
    int32_t Depth() const { return depth_; }
    // The timeline of the first node whose object is a live clip, skipping the global object's.
    static ScriptThread* FindClip(ScriptScopeNode* head, ScriptObject* global);

private:
    ScriptScopeNode() = default;
    ScriptObject* object_ = nullptr;   // counted
    ScriptScopeNode* next_ = nullptr;  // counted
    int32_t depth_ = 0;
};

// A function defined by DefineFunction or DefineFunction2.
class ScriptFunctionObject : public ScriptObject {
public:
    struct Param {
        StringRep16* name;
        uint8_t reg;  // 0: stored as a local by name
    };

    ScriptFunctionObject(Interpreter* player);
    ~ScriptFunctionObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;
    // The object as a function of code, or null.
    static ScriptFunctionObject* Of(ScriptObject* o)
    {
        return o && o->IsCodeFunction() ? static_cast<ScriptFunctionObject*>(o) : nullptr;
    }

    // Binds the function to its code: the definition bytes from the parameter header to the
    // end of the body (`code`, `codeLength`), copied into a buffer of its own. `version` is
    // the defining code's, `target` the timeline it was defined on.
    void Define(const uint8_t* code, int32_t codeLength, int32_t headerLength, int32_t headerOffset,
                ScriptConstantPool* pool, ScriptScopeNode* scope, const ScriptAtom& name, bool isFunction2,
                int32_t version, ScriptThread* target, ScriptPlayer* movie);
    // Remembers the object a method was stored on (the home of its super), and the class name
    // when that object is a named script function.
    void SetOwnerClass(ScriptObject* receiver);

    // Whether a call needs an activation object: false only for a function of the second kind
    // that preloads or suppresses this, arguments and super and defines no locals or functions.
    bool NeedsActivation() const { return needsActivation_; }
    // A call of a function of the second kind (of a movie of version 6 or later) that keeps
    // its parameters in registers, preloads no arguments or super and needs no activation
    // object: it only fills its preloads' and parameters' registers and runs in the scope it
    // captured.
    bool BareCall() const { return bareCall_; }
    // A bare call that finds nothing for its registers either (no preloads, every parameter
    // in a register of its own): the action loop's call fills the parameters' registers
    // alone. A clip in the scope it captured decides its target, not its registers.
    bool LeanCall() const { return leanCall_; }
    // The body defines functions (which may keep the activation of a call).
    bool DefinesFunctions() const { return definesFunctions_; }
    bool IsFunction2() const { return isFunction2_; }
    const uint8_t* Body() const { return body_; }
    // The body's decoded form, made on first use (the body never changes).
    const DecodedActions* Decoded() { return decoded_ ? decoded_.get() : DecodeBody(); }
    // The decoded form when made, else null: for a check that must not make it.
    const DecodedActions* DecodedIfMade() const { return decoded_.get(); }
    // DecodedActions::TextStamp of the decoded body for the function's version, once Decoded
    // made it: a call's frame takes it without reading the form.
    uint64_t DecodedTextStamp() const { return decodedTextStamp_; }
    int32_t BodyLength() const { return bodyLength_; }
    int32_t HeaderOffset() const { return headerOffset_; }
    int32_t HeaderLength() const { return headerLength_; }
    int32_t Version() const { return version_; }
    uint8_t RegisterCount() const { return registerCount_; }
    // The registers a call gives the function: its own (at least one) for the second kind,
    // none for the first, which shares the run's four.
    uint32_t CallRegisterCount() const { return callRegisterCount_; }
    uint16_t Flags() const { return flags16_; }
    uint32_t ParamCount() const { return paramCount_; }
    const Param& ParamAt(uint32_t i) const { return params_[i]; }
    // The ParamCount parameters in order (null when there are none).
    const Param* Params() const { return params_; }
    ScriptConstantPool* Pool() const { return constantPool_; }
    ScriptScopeNode* Scope() const { return scope_; }
    // Whether an object of the captured scope is a clip's (the scope's nodes never change).
    bool ScopeHoldsClip() const { return scopeHoldsClip_; }
    ScriptThread* Target() const { return target_.get(); }
    ScriptPlayer* Movie() const;
    // The movie's reference, which Movie() reads, for readers that know the movie's type.
    const ClipRef& MovieRef() const { return movieRef_; }
    ScriptObject* Home() const { return home_.Get().AsObject(); }
    const std::string& ParameterNames() const { return parameterNames_; }
    ScriptAtom OwnerClassName() const { return ownerClassName_.Get(); }

private:
    bool ComputeNeedsActivation() const;
    const DecodedActions* DecodeBody();
    // Whether an action of one of `codes` lies in the body (true for a damaged one).
    bool BodyHasAction(std::initializer_list<uint8_t> codes) const;

    const uint8_t* code_ = nullptr;
    int32_t codeLength_ = 0;
    ScriptConstantPool* constantPool_ = nullptr;
    ScriptScopeNode* scope_ = nullptr;  // counted
    SharedCodeBuffer* codeBuffer_ = nullptr;
    bool isFunction2_ = false;
    bool needsActivation_ = true;
    bool bareCall_ = false;
    bool leanCall_ = false;
    bool definesFunctions_ = true;
    bool scopeHoldsClip_ = true;
    int32_t headerOffset_ = -1;
    const uint8_t* body_ = nullptr;
    int32_t bodyLength_ = 0;
    int32_t headerLength_ = 0;
    // The liveness of the defining movie.
    ClipRef movieRef_;
    std::string parameterNames_;
    RCScriptAtom ownerClassName_;
    // What the header says, read once at definition: the parameters (names interned),
    // registers and flags; the defining code's version and timeline; the home of super.
    Param* params_ = nullptr;
    uint32_t paramCount_ = 0;
    uint8_t registerCount_ = 0;
    uint32_t callRegisterCount_ = 0;
    uint16_t flags16_ = 0;
    int32_t version_ = 6;
    ClipRef target_;
    RCScriptAtom home_;
    std::unique_ptr<DecodedActions> decoded_;
    uint64_t decodedTextStamp_ = 0;
};

}  // namespace avm1
