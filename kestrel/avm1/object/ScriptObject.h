#pragma once
// Objects of the ActionScript 1 and 2 world: named members in the order they were made
// (enumeration walks them backwards through the operand stack), attribute bits, a
// prototype, getter/setter properties made by addProperty, and the kind-specific state of
// functions, arrays, wrappers of primitives and clips.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kestrel/avm1/object/ClipRef.h"
#include "kestrel/avm1/object/ScriptAtom.h"
#include "kestrel/avm1/object/ScriptObjectHandle.h"
#include "kestrel/avm1/object/SecurityContext.h"

class ScriptThread;

namespace avm1 {

class Interpreter;
struct FunctionCode;

// Member attribute bits.
enum MemberFlags : uint16_t {
    kDontEnum = 0x0001,
    kDontDelete = 0x0002,
    kReadOnly = 0x0004,
    // Visible only to movies of at least version 6, 7, 8, 9, 10.
    kVersion6 = 0x0080,
    kVersion7 = 0x0400,
    kVersion8 = 0x1000,
    kVersion9 = 0x2000,
    kVersion10 = 0x4000,
};

enum class ObjectKind : uint8_t {
    kPlain,
    kFunction,
    kArray,
    kNumber,
    kString,
    kBoolean,
    kClip,
    kError,
    // The super of a method: members from its class's parent prototype, calls on the
    // method's this.
    kSuper,
    // Objects of the data-loading classes.
    kXML,
    kXMLNode,
    kLoadVars,
    kClipLoader,
};

// Native state a built-in class keeps with its objects (an XML node, say). The peer is told
// when its object goes, and shows the collector the objects it refers to.
class NativePeer {
public:
    virtual ~NativePeer() = default;
    virtual void OwnerGone(ScriptObject* /*owner*/) {}
    virtual void Trace(const std::function<void(ScriptObject*)>& /*visit*/) const {}
};

// Name comparison of a movie's version: case-insensitive below version 7.
struct NameRule {
    bool caseSensitive = true;
    int32_t version = 10;
    static NameRule ForVersion(int32_t version) { return {version >= 7, version}; }
};

// Arguments of a native call.
struct NativeCall {
    Interpreter& interp;
    ScriptAtom thisValue;
    std::vector<ScriptAtom>& args;
    ScriptObject* callee;
    bool construct;
    const ScriptAtom& Arg(size_t i) const
    {
        static const ScriptAtom undefined;
        return i < args.size() ? args[i] : undefined;
    }
};
using NativeProc = std::function<ScriptAtom(NativeCall&)>;

class ScriptObject {
public:
    struct Member {
        StringRef name;
        ScriptAtom value;
        uint16_t flags = 0;
        // addProperty: the getter and setter functions (the value is unused).
        ScriptObject* getter = nullptr;
        ScriptObject* setter = nullptr;
        // A debugger's watch: the accesses that stop the player (DebugWatchKind) and its tag.
        uint16_t debugWatch = 0;
        uint16_t debugWatchTag = 0;
        bool IsHole() const { return !name; }
        bool IsProperty() const { return getter || setter; }
    };

    explicit ScriptObject(ObjectKind kind) : kind_(kind) {}
    virtual ~ScriptObject();
    ScriptObject(const ScriptObject&) = delete;
    ScriptObject& operator=(const ScriptObject&) = delete;

    ObjectKind Kind() const { return kind_; }
    void SetKind(ObjectKind k) { kind_ = k; }
    bool IsFunction() const { return kind_ == ObjectKind::kFunction; }
    ScriptObject* Proto() const { return proto_; }
    void SetProto(ScriptObject* p) { proto_ = p; }

    // Own members. Find gives the slot index or -1; a member hidden from `rule`'s version
    // is not found.
    int32_t Find(StringRep16* name, const NameRule& rule) const;
    Member* Slot(int32_t i) { return i >= 0 && size_t(i) < members_.size() ? &members_[size_t(i)] : nullptr; }
    // Stores into an existing writable member, or appends one with `flags`. False when the
    // member is read-only. Arrays keep their length in step with index names.
    bool Put(StringRep16* name, const ScriptAtom& value, const NameRule& rule, uint16_t flags = 0);
    bool PutUtf8(const char* name, const ScriptAtom& value, uint16_t flags = 0);
    // Removes a deletable member; false when missing or not deletable.
    bool Delete(StringRep16* name, const NameRule& rule);
    void AddProperty(StringRep16* name, ScriptObject* getter, ScriptObject* setter, const NameRule& rule);

    // A watch set by Object.watch. It belongs to the name, not to a member: it is called
    // before stores that create the member and outlives the member's deletion.
    struct PropertyHookRecord {
        PropertyHookRecord(const ScriptAtom& callback, const ScriptAtom& userData);
        StringRef name;
        ScriptAtom watchCallback;
        ScriptAtom watchUserData;
        // Guards against a callback that stores into its own member: version 7 and later
        // count the nesting, older movies refuse any nested call.
        uint8_t callDepth = 0;
        bool busy = false;
    };
    // Held shared so a record that a callback unwatches stays valid until the call returns.
    std::shared_ptr<PropertyHookRecord> FindWatch(StringRep16* name, bool caseSensitive) const;
    bool HasWatches() const { return !watches_.empty(); }
    // False for an empty name or a callback that is not a function.
    bool Watch(StringRep16* name, ScriptObject* callback, const ScriptAtom& userData, bool caseSensitive);
    // False when there is no watch, or while the name is also a getter/setter property.
    bool Unwatch(StringRep16* name, const NameRule& rule);
    size_t SlotCount() const { return members_.size(); }
    static bool VisibleTo(uint16_t flags, int32_t version);

    // Arrays: the length member, kept as an integer.
    int32_t ArrayLength() const { return arrayLength_; }
    void SetArrayLength(int32_t n, const NameRule& rule);

    // Wrappers of primitives (Number, String, Boolean objects) and Error values keep it.
    ScriptAtom primitive;
    // Interfaces of a class prototype (implements).
    std::vector<ScriptObject*> interfaces;
    // A clip's timeline; null once the clip went away.
    ScriptThread* Clip() const { return clip_.get(); }
    bool IsClip() const { return kind_ == ObjectKind::kClip; }
    void SetClip(ScriptThread* t) { clip_ = ClipRef(t); }

    // Functions.
    NativeProc native;
    std::shared_ptr<FunctionCode> code;
    // A native constructor made by the world (Object, Array, ...): `new` calls it with
    // construct set and takes its result.
    bool nativeConstructs = false;
    // The prototype a script function was stored on (the home of its super).
    ScriptObject* ownerProto = nullptr;
    // A super object: the home prototype (its this is in primitive).
    ScriptObject* superHome = nullptr;

    // The native state of a built-in class's object, or null.
    std::shared_ptr<NativePeer> peer;

    // The object's weak handle, made on first use and kept while the object lives.
    std::shared_ptr<ScriptObjectHandle> GetHandle();
    // The security context of the object (a clip's is its movie's), or null.
    bool HasSecurityContext() const { return securityContext_ != nullptr; }
    const SecurityContext* GetSecurityContext() const { return securityContext_.get(); }
    const std::shared_ptr<const SecurityContext>& SecurityContextRef() const { return securityContext_; }
    void SetSecurityContext(std::shared_ptr<const SecurityContext> context) { securityContext_ = std::move(context); }
    // The interpreter that made the object.
    Interpreter* owner = nullptr;

    // A debugger's watch on the object itself, whatever member holds it.
    uint16_t debugWatch = 0;
    uint16_t debugWatchTag = 0;

    // The collector's mark.
    bool marked = false;
    // Visits every object this one refers to.
    void Trace(const std::function<void(ScriptObject*)>& visit) const;

private:
    void Reindex();
    static std::u16string Key(StringRep16* name);

    ObjectKind kind_;
    ClipRef clip_;
    std::shared_ptr<ScriptObjectHandle> handle_;
    std::shared_ptr<const SecurityContext> securityContext_;
    ScriptObject* proto_ = nullptr;
    std::vector<Member> members_;
    std::unordered_map<std::u16string, int32_t> index_;
    std::vector<std::shared_ptr<PropertyHookRecord>> watches_;
    int32_t holes_ = 0;
    int32_t arrayLength_ = 0;
};

// An array index name: the decimal form of a non-negative int32, without leading zeros.
bool ArrayIndexOf(StringRep16* name, int32_t* index);

} // namespace avm1
