#pragma once
// The one object type of ActionScript 1 and 2: plain objects, arrays, instances of built-in
// classes, functions and the script objects of clips. A reference-counted, exactly traced
// object on the player's collected heap (shared with the ActionScript 3 machine): an ordered
// table of named members (slots with a value, an interned name and 16 attribute bits) with a
// one-entry lookup cache and a hash index once it holds more than 8 members, a prototype
// link, and an auxiliary record (shared read-only until first written) for native peers,
// handles, getter/setter properties and watches. Objects find their player through their
// heap.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/GCElementArray.h"
#include "gc/RCObject.h"
#include "kestrel/avm1/object/ScriptAtom.h"
#include "kestrel/avm1/object/ScriptObjectHandle.h"
#include "kestrel/avm1/object/SecurityContext.h"

class ScriptThread;
class SoundPositionRecord;

namespace avm1 {

class Interpreter;
class ScriptObject;
class ScriptObjectHandle;
class ScriptWeakHandle;
class WeakHandleRef;
struct NativeCall;

// Member attribute bits (ScriptVariable::GetFlags).
enum MemberFlags : uint16_t {
    kDontEnum = 0x0001,
    kDontDelete = 0x0002,
    kReadOnly = 0x0004,
    // A local variable of an activation object.
    kLocal = 0x0020,
    // SetMember: write even when read-only (never recorded).
    kWriteReadOnly = 0x0040,
    // Visible only to movies of at least version 6, 7, 8, 9, 10.
    kVersion6 = 0x0080,
    kVersion7 = 0x0400,
    kVersion8 = 0x1000,
    kVersion9 = 0x2000,
    kVersion10 = 0x4000,
    // The member does not count as the object's own; any store clears it.
    kNotOwn = 0x0100,
    // SetMember: do not look for an inherited setter (recorded on a slot it creates).
    kNoInheritedSetter = 0x0200,
    // The name has an entry in the object's property table (getter/setter or watch).
    kHasPropertyRecord = 0x0800,
};

// The built-in class of an object (its class name by the interpreter's table); 0 for plain
// objects and functions.
enum class ObjectKind : uint8_t {
    kPlain = 0,
    kXMLSocket = 1,
    kTextField = 2,
    kButton = 3,
    kNumber = 4,
    kBoolean = 5,
    kString = 6,
    kArray = 7,
    kDate = 8,
    kSound = 9,
    kXML = 10,
    kXMLNode = 11,
    kCamera = 12,
    kMicrophone = 13,
    kCommunication = 14,
    kConnection = 15,
    kStream = 16,
    kVideo = 17,
    kTextFormat = 18,
    kSharedObject = 19,
    kSharedObjectData = 20,
    kPrintJob = 21,
    kMovieClipLoader = 22,
    kStyleSheet = 23,
    kTockPacket = 24,
    kLoadVars = 25,
    kTextSnapshot = 26,
    kBitmapData = 27,
    kDropShadowFilter = 28,
    kBlurFilter = 29,
    kGlowFilter = 30,
    kBevelFilter = 31,
    kGradientGlowFilter = 32,
    kGradientBevelFilter = 33,
    kConvolutionFilter = 34,
    kColorMatrixFilter = 35,
    kDisplacementMapFilter = 36,
    kColorTransform = 37,
    kTransform = 38,
    kScript3Peer = 39,
    kXMLSocketPeer = 40,
    kDudAdazu = 41,
    kStageCapture = 42,
    kFileReference = 45,
    kLocalConnection = 46,
};

// The shared object whose data (an object of kind kSharedObjectData) a script changes: it is
// told of each member stored or deleted, after the member's state byte was marked changed.
// Data of a remote object keeps a deleted member as a tombstone (undefined and not
// enumerated) until its server confirms the removal.
class SharedDataObserver {
public:
    virtual void SharedMemberChanged() = 0;
    virtual bool KeepsTombstones() const = 0;

protected:
    ~SharedDataObserver() = default;
};

// Native state a built-in class keeps with its objects (an XML node, say): an exactly traced
// object on the collected heap, held by its object's auxiliary record and traced through it.
// The peer is told when its object goes, and shows the collector what it refers to;
// references it keeps to script objects are counted (ScriptObjectRef). Its destructor runs
// when the collector finds it dead, in no fixed order with other dead objects: it touches
// nothing on the heap but its own fields. Memory outside the heap never keeps a peer: it
// reaches the peer through its object's weak handle.
class NativePeer : public corvex::GCFinalizedObject {
public:
    static constexpr uint32_t kAllocFlags =
        corvex::GCAllocFlags::Zero | corvex::GCAllocFlags::ContainsPointers | corvex::GCAllocFlags::ExactlyTraced;

    bool gcTrace(corvex::GC* gc, size_t) final
    {
        Trace(gc);
        return false;
    }
    virtual void OwnerGone(ScriptObject* /*owner*/) {}
    virtual void Trace(corvex::GC* /*gc*/) const {}
    // Whether the peer may still be used, and so what it traces: not while the heap is
    // destroyed, nor in a sweep that frees it.
    bool Alive() const;

protected:
    // After a heap pointer was stored in a field outside the heap's view (a list the peer
    // owns): a peer the running mark has already traced is traced again.
    void Stored() const
    {
        corvex::GC* gc = corvex::GC::getGC(this);
        if (gc->isMarking())
            gc->barrierOnContainer(this);
    }
};

// A new peer of class T on `gc`'s heap.
template <typename T, typename... Args>
T* NewPeer(corvex::GC* gc, Args&&... args)
{
    return new (gc, NativePeer::kAllocFlags) T(std::forward<Args>(args)...);
}

// A counted reference to a script object from ordinary memory that a heap object owns (a
// native peer): traced through its owner, kept out of reaps by its count, and marked when it
// is stored while the heap marks.
class ScriptObjectRef {
public:
    ScriptObjectRef() = default;
    explicit ScriptObjectRef(ScriptObject* o) { Reset(o); }
    ScriptObjectRef(const ScriptObjectRef& o) { Reset(o.p_); }
    ScriptObjectRef& operator=(const ScriptObjectRef& o)
    {
        Reset(o.p_);
        return *this;
    }
    ScriptObjectRef& operator=(ScriptObject* o)
    {
        Reset(o);
        return *this;
    }
    ~ScriptObjectRef() { Reset(nullptr); }
    void Reset(ScriptObject* o);
    ScriptObject* get() const { return p_; }
    ScriptObject* operator->() const { return p_; }
    operator ScriptObject*() const { return p_; }
    void Trace(corvex::GC* gc) const;

private:
    ScriptObject* p_ = nullptr;
};

// A value kept by a native peer, counted, traced and marked on store as ScriptObjectRef.
class PeerAtom {
public:
    PeerAtom() = default;
    PeerAtom(const PeerAtom& o) { Set(o.atom_); }
    PeerAtom& operator=(const PeerAtom& o)
    {
        Set(o.atom_);
        return *this;
    }
    ~PeerAtom()
    {
        if (!atom_.SameWord(ScriptAtom()))
            Set(ScriptAtom());
    }
    void Set(const ScriptAtom& v);
    const ScriptAtom& Get() const { return atom_; }
    void Trace(corvex::GC* gc) const;

private:
    ScriptAtom atom_;
};

// Name comparison of a movie's version: case-insensitive below version 7.
struct NameRule {
    bool caseSensitive = true;
    int32_t version = 10;
    static NameRule ForVersion(int32_t version) { return {version >= 7, version}; }
};

// One member of an object.
struct ScriptVariable {
    // Bits of nameWord: attributes 0x0001 and 0x0002, and the mark that the pointer leads to
    // a ScriptVariableExt record instead of the name.
    static constexpr uint64_t kWordAttributes = 0x3;
    static constexpr uint64_t kExtMark = 0x4;

    RCScriptAtom value;
    // Identifiers a connected debugger gives the slot (its watch kind and tag).
    uint16_t debugIds[2] = {0, 0};
    // The interned name's pointer with two attribute bits and the record mark; 0 for a hole.
    uint64_t nameWord = 0;

    bool IsHole() const { return nameWord == 0; }
    inline StringRep16* Name() const;
    // The name as a value, undefined for a hole.
    ScriptAtom GetNameAtom() const;
    uint16_t GetFlags() const;

    // As an element of the object's member array: marks the name (or its record) and the
    // value of a named slot; lets the value go.
    void Trace(corvex::GC* gc) const;
    void Release();
};

// A slot's attributes beyond bits 0 and 1, with its name.
struct ScriptVariableExt {
    StringRep16* name;
    // Bits 0 and 1 are the debugger's member inspection's.
    uint8_t state;
    uint16_t attributes;
};

inline StringRep16* ScriptVariable::Name() const
{
    if (!nameWord)
        return nullptr;
    const uintptr_t p = uintptr_t(nameWord & ~uint64_t(7));
    return (nameWord & kExtMark) ? reinterpret_cast<const ScriptVariableExt*>(p)->name
                                 : reinterpret_cast<StringRep16*>(p);
}

inline uint16_t ScriptVariable::GetFlags() const
{
    uint16_t flags = uint16_t(nameWord & kWordAttributes);
    if (nameWord & kExtMark)
        flags |= reinterpret_cast<const ScriptVariableExt*>(uintptr_t(nameWord & ~uint64_t(7)))->attributes;
    return flags;
}

// The hash index over an object's member slots: entries hold -1 (empty), -2 (deleted) or a
// slot number. Members named by small array indexes ("0", "1", ...) below `denseCapacity`
// are not hashed: `dense[k]` holds the slot of the member named k, or -1, so that arrays
// find their elements without probing chains of names whose addresses hash alike.
struct ScriptObjectIndex {
    static constexpr int32_t kEmpty = -1;
    static constexpr int32_t kDeleted = -2;
    uint32_t capacity;
    int32_t* entries;
    uint32_t used;
    uint32_t deleted;
    uint32_t denseCapacity;
    int32_t* dense;
};

// A getter/setter property or a watch of a name: a collected object of its own, held by its
// object's property table. Stores into its values name the record, so that a record marked
// already is traced again for them.
class ScriptPropertyRecord : public corvex::GCFinalizedObject {
public:
    static constexpr uint32_t kAllocFlags = corvex::GCAllocFlags::Zero | corvex::GCAllocFlags::ContainsPointers |
                                            corvex::GCAllocFlags::Finalized | corvex::GCAllocFlags::ExactlyTraced;
    static ScriptPropertyRecord* Make(corvex::GC* gc) { return new (gc, kAllocFlags) ScriptPropertyRecord; }
    ~ScriptPropertyRecord() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;
    // Lets the four values go, as the record leaves its table. The record itself is left to
    // the collector: a store or read running one of its callbacks still holds it.
    void Clear();

    RCScriptAtom watchCallback;
    RCScriptAtom watchData;
    RCScriptAtom getter;
    RCScriptAtom setter;
    // Nesting of running callbacks (version 7 on), and the guard of older movies. A new
    // record runs none: its block being zeroed does not make them so once it is constructed.
    uint8_t depth = 0;
    bool busy = false;

private:
    ScriptPropertyRecord() = default;
};

// Interned name to a word (the property records of an object), open addressing over a
// collected element array of hash slots {name, word}: name 0 is a slot never used, 1 one whose
// entry was removed. The array marks the names and the words itself, a step of slots at a
// time; stores into it name the table's owner, whose trace then covers them (Trace).
struct HeapScriptNameHashTable {
    using Slots = GCElementArray<GCHashSlot>;
    static constexpr uintptr_t kDeleted = GCHashSlot::kEmptyKey;
    static constexpr uint32_t kInitialCapacity = 16;
    uint32_t capacity;
    uint32_t deleted;
    uint32_t used;
    GCHashSlot* entries;

    // A table of kInitialCapacity slots, in a block without pointers of its own: the owner's
    // trace marks it (Trace).
    static HeapScriptNameHashTable* Create(corvex::GC* gc);
    // The word under `name`, or 0; names differing only in case match unless `caseSensitive`.
    uintptr_t Find(StringRep16* name, bool caseSensitive) const;
    // Enters `value` (not 0) under `name`, which has no entry; `owner` holds the table. A
    // table at its load limit is rebuilt first into a new array, of twice the capacity unless
    // five or more entries were removed.
    void Insert(corvex::GC* gc, const void* owner, StringRep16* name, uintptr_t value);
    // Removes the entry of exactly `name`: its word, or 0 when there was none.
    uintptr_t Remove(StringRep16* name);
    // For the owner's trace: the table and its array, whose slots are traced again when the
    // array is marked already (a store since named the owner).
    void Trace(corvex::GC* gc) const;
    Slots* Array() const { return entries ? Slots::FromElements(entries) : nullptr; }

private:
    GCHashSlot* Probe(StringRep16* name, StringRep16* twin, bool caseSensitive, bool insert) const;
};

// The objects an Object or Array stored in shared-object data is linked to: each holds it
// as a member value. A heap block of counted values.
struct SharedDataLinks {
    uint32_t count = 0;
    uint32_t capacity = 0;
    RCScriptAtom* owners = nullptr;
};

// What a stored value of a shared object had that this layer's own values do not show, kept on
// the object it was read into so that writing it back loses nothing: the class name of a typed
// object whose class is not registered here, that an XML value was the newer format's older
// XML document kind, and members of the other layer's kinds (byte arrays, vectors,
// dictionaries) as their bytes in the newer format, each under its name.
struct StoredForm {
    std::string className;
    bool xmlDocument = false;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> kept;
};

// The auxiliary record of an object; the player holds one shared default, which the first
// write to any field replaces by a private copy.
class ScriptObjectAux : public corvex::GCFinalizedObject {
public:
    ~ScriptObjectAux() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    // Sound objects (kind 9): the play position the sound output writes, under its own lock.
    SoundPositionRecord* lockedState = nullptr;
    HeapScriptNameHashTable* properties = nullptr;
    RCScriptAtom bindingPath;
    ScriptObjectHandle* handle = nullptr;
    ScriptWeakHandle* weakHandle = nullptr;
    // The interfaces of the implements action: their count and counted values.
    uint32_t interfaceCount = 0;
    RCScriptAtom* interfaces = nullptr;
    // The native object of a built-in class's instance, and the primitive a wrapper object
    // (Number, String, Boolean) stands for.
    NativePeer* nativePeer = nullptr;
    // Kind 39: the object of the other script machine the object stands for, counted.
    corvex::RCObject* nativeGCObject = nullptr;
    RCScriptAtom primitive;
    int32_t serialIndex = -1;
    // An 8-bit copy of the name the object was registered under as a class; owned.
    char* registeredName = nullptr;
    // Owned; null for objects made by scripts.
    StoredForm* storedForm = nullptr;
    // The procedure of a native function, and what it was made with.
    using NativeProc = ScriptAtom (*)(NativeCall&);
    NativeProc nativeProc = nullptr;
    void* nativeData = nullptr;
    // A native constructor that makes its object itself (new takes its result).
    bool nativeConstructs = false;
    void (*releaseProc)(void* data) = nullptr;
    // The shared object whose data the object is: a weak reference to its native peer.
    corvex::GCWeakReference* sharedDataObserver = nullptr;
    // The objects of shared-object data that hold this one as a member value (counted).
    SharedDataLinks sharedDataLinks;
    // The object whose private record this is, until it is destroyed. The heap finalizes
    // records and objects in no fixed order: the first of the two to go undoes the links
    // between them (handles, the native peer), and the object then no longer reads a record
    // that went before it.
    ScriptObject* ownerObject = nullptr;
};

class ScriptObject : public corvex::RCObject {
public:
    static constexpr uint32_t kAllocFlags = corvex::GCAllocFlags::Zero | corvex::GCAllocFlags::ContainsPointers |
                                            corvex::GCAllocFlags::Finalized | corvex::GCAllocFlags::RefCounted |
                                            corvex::GCAllocFlags::ExactlyTraced;
    // Members without an index are scanned in order; more than this get the hash index.
    static constexpr uint32_t kLinearMembers = 8;
    static constexpr uint32_t kMinCapacity = 4;
    // Prototype walks stop after this many objects.
    static constexpr int32_t kMaxProtoSteps = 256;
    // How deep a watch callback that stores into its own member may nest (version 7 on).
    static constexpr uint8_t kMaxWatchDepth = 64;

    // Made by the interpreter (Interpreter::NewObject and the like), which sets the two
    // security contexts and tells the debugger.
    ScriptObject(Interpreter* player, uint32_t capacity);
    ~ScriptObject() override;
    ScriptObject(const ScriptObject&) = delete;
    ScriptObject& operator=(const ScriptObject&) = delete;

    bool gcTrace(corvex::GC* gc, size_t cursor) override;
    // A native function, or a function that code defined (told without a virtual call: every
    // call asks).
    bool IsFunction() const { return codeFunction_ != 0 || Aux()->nativeProc != nullptr; }
    // The timeline of a clip's script object; null for every other object (and for a clip's
    // object once its clip went).
    virtual ScriptThread* GetSObject() const { return nullptr; }
    virtual bool IsClipObject() const { return false; }
    // A ScriptClipObject, told without a virtual call (the quick call's scope test asks it at
    // every call from a timeline).
    bool ClipObjectKind() const { return clipObject_ != 0; }

    // The player of the object: the interpreter whose heap it lives on.
    Interpreter* Player() const;

    ObjectKind Kind() const { return ObjectKind(kind_); }
    void SetKind(ObjectKind k)
    {
        kind_ = uint8_t(k);
        NotePlainMembers();
    }
    bool IsClip() const { return GetSObject() != nullptr; }
    bool IsActivation() const { return isActivation_ != 0; }
    // A function that code defined (a ScriptFunctionObject), told without a dynamic cast.
    bool IsCodeFunction() const { return codeFunction_ != 0; }
    void SetActivation(bool on)
    {
        isActivation_ = on;
        NotePlainMembers();
    }
    bool Destroying() const { return destroying_; }
    // What the interpreter's quick member paths would otherwise ask one by one, kept in step
    // with the facts: reads need no clip and no string kind; stores moreover no array or
    // shared data kind, no shared-data link and an object not being destroyed; a read and a
    // store in a row of one object, moreover no activation, whose own members stores treat
    // apart.
    static constexpr uint8_t kPlainReads = 1;
    static constexpr uint8_t kPlainStores = 2;
    static constexpr uint8_t kPlainRows = 4;
    bool PlainReads() const { return plainMembers_ & kPlainReads; }
    bool PlainStores() const { return plainMembers_ & kPlainStores; }
    bool PlainRows() const { return plainMembers_ & kPlainRows; }

    // Lookup. FindVariable checks that the running code may reach the object;
    // FindVariableFast matches exact names only and remembers the slot.
    ScriptVariable* FindVariable(StringRep16* name, bool caseSensitive);
    ScriptVariable* FindVariableFast(StringRep16* name)
    {
        // Slot names are interned: the cache hits by pointer.
        if (name && members_ && lastSlot_ && lastSlot_->nameWord && lastSlot_->Name() == name)
            return lastSlot_;
        return FindVariableFastMiss(name);
    }
    // The same for a site of code that reads or stores one name over and over: `*hint` is the
    // slot number the site found last, tried first and kept up to date (any number will do;
    // the slot's name is checked), so that sites of different names on one object do not
    // take each other's place in the one-entry cache.
    ScriptVariable* FindVariableFast(StringRep16* name, uint32_t* hint)
    {
        if (name && members_ && *hint < count_ && members_[*hint].nameWord && members_[*hint].Name() == name)
            return lastSlot_ = &members_[*hint];
        ScriptVariable* s = FindVariableFast(name);
        if (s)
            *hint = uint32_t(s - members_);
        return s;
    }
    // The slot numbered `hint` when it holds `name` (not null) and no attribute at all (its
    // name word is the bare pointer: no record, no bit), remembered as the lookup above
    // would; null otherwise. A plain member's lookup and attribute checks in one comparison.
    ScriptVariable* BareSlotAt(const StringRep16* name, uint32_t hint)
    {
        ScriptVariable* s = BareSlot(name, hint);
        return s ? lastSlot_ = s : nullptr;
    }
    // The same, not remembered: for a site that finds its slot by its number every time.
    ScriptVariable* BareSlot(const StringRep16* name, uint32_t hint) const
    {
        if (hint < count_ && members_[hint].nameWord == uint64_t(reinterpret_cast<uintptr_t>(name)))
            return &members_[hint];
        return nullptr;
    }
    // By the running movie's case rule, and ignoring case, for 8-bit names.
    ScriptVariable* FindVariableByName(const char* name);
    ScriptVariable* FindVariableNoCase(const char* name);
    // The member a movie of `version` can see (its version bits allow it), by its case rule.
    ScriptVariable* FindVisible(StringRep16* name, int32_t version);

    // The slots in creation order, holes included.
    uint32_t SlotCount() const { return count_; }
    // Slots the member array has room for, and entries of the hash index (0 without one).
    uint32_t Capacity() const { return capacity_; }
    uint32_t IndexCapacity() const { return nameIndex_ ? nameIndex_->capacity : 0; }
    ScriptVariable* Slot(uint32_t i) { return i < count_ ? &members_[i] : nullptr; }
    // Flags of a slot: sets or clears the bits given.
    void SetVariableFlags(ScriptVariable* slot, uint16_t bits);
    void ClearVariableFlags(ScriptVariable* slot, uint16_t bits);
    // A slot's state byte: for shared-object data, bit 0 marks a member changed since it was
    // last sent and bit 1 one that was sent. 0 for slots that never had one.
    static uint8_t VariableState(const ScriptVariable* slot);
    void SetVariableState(ScriptVariable* slot, uint8_t state);
    static bool VisibleTo(uint16_t flags, int32_t version)
    {
        // Most members carry no version bit.
        if (!(flags & (kVersion6 | kVersion7 | kVersion8 | kVersion9 | kVersion10)))
            return true;
        return !((flags & kVersion10) && version < 10) && !((flags & kVersion9) && version < 9) &&
               !((flags & kVersion8) && version < 8) && !((flags & kVersion7) && version < 7) &&
               !((flags & kVersion6) && version < 6);
    }
    // Shared data (kind kSharedObjectData): the observer told of changes, a native peer
    // (held weakly: the data does not keep its shared object).
    void SetSharedDataObserver(NativePeer* observer);
    SharedDataObserver* GetSharedDataObserver() const;

    // Stores: the slot that took the value, or null when refused (read-only, a watch or
    // setter that let the object die, a security refusal, an empty name).
    ScriptVariable* SetMember(StringRep16* name, const ScriptAtom& value, uint16_t flags = 0);
    // The same with a name made from 8-bit text by the running movie's rules.
    ScriptVariable* SetMemberByName(const char* name, const ScriptAtom& value, uint16_t flags = 0);
    // Stores made by natives: name and text by the running movie's rules (8-bit text is the
    // system code page below version 6); shared-object data first removes the old member, so
    // the change is recorded and a replaced object unlinked. False when refused.
    bool SetStringMember(const char* name, const char* value);
    bool SetNumberMember(const char* name, double value);
    bool SetBooleanMember(const char* name, bool value);
    bool SetStringValue(StringRep16* name, const char* text);
    // Their common store (flags 0).
    bool StoreReplacing(StringRep16* name, const ScriptAtom& value);
    // Stores a new value into a slot, keeping its binding path.
    void SetValue(ScriptVariable* slot, const ScriptAtom& value)
    {
        if (slot->value.Get().IsBound()) [[unlikely]]
            SetBoundValue(slot, value);
        else
            slot->value.Set(this, value.Resolved());
    }
    // Gives the slot's value the binding path `path` (a name), boxing it; a slot already
    // bound keeps its box.
    void BindSlot(ScriptVariable* slot, const ScriptAtom& path)
    {
        if (!slot->value.Get().IsBound())
            slot->value.BindToPath(this, path);
    }
    bool DeleteMember(StringRep16* name);
    // An array's element `name` deleted and stored again with `value`, so that it moves to the
    // end of the members, as DeleteMember and the interpreter's SetMember do it when nothing
    // but the store happens: an own element below the length without attributes, a value
    // that is no object, and no watch, property, shared data or other domain involved. False
    // with nothing done otherwise.
    bool RestoreAtEnd(StringRep16* name, const ScriptAtom& value);

    // The prototype: the object in __proto__ when the running movie can see that member.
    ScriptObject* GetProto();
    void SetProto(const ScriptAtom& value, uint16_t flags = 0);

    // Properties and watches.
    bool AddProperty(StringRep16* name, const ScriptAtom& getter, const ScriptAtom& setter, uint16_t flags);
    bool RemoveProperty(StringRep16* name);
    bool Watch(StringRep16* name, const ScriptAtom& callback, const ScriptAtom& data, bool caseSensitive);
    bool Unwatch(StringRep16* name);
    // A property served by one native procedure: reads call it with `getterIndex`, stores
    // with `setterIndex` (and the value as the call's argument).
    using IndexedNative = std::function<ScriptAtom(NativeCall&, int32_t index)>;
    bool AddNativeProperty(const char* name, const IndexedNative& proc, int32_t getterIndex, int32_t setterIndex,
                           uint16_t flags);
    // The properties a built-in class gives its instances' prototype once: the n-th name of
    // `names` (ended by an empty name or null) reads with index first + 2n and stores with
    // first + 2n + 1, with the attributes `flags`. False when there is no prototype or it has
    // them already.
    bool AddNativeProperties(const char* const* names, const IndexedNative& proc, int32_t first, uint16_t flags = 0);
    bool HasNativeProperties() const { return flags_ & kHasNativeProperties; }
    // An activation's `arguments`: a property served by the player's two shared functions,
    // which make the arguments object on first read.
    bool InstallArgumentsProperty();
    // The record of a name in the property table, by the case rule given.
    ScriptPropertyRecord* FindPropertyRecord(StringRep16* name, bool caseSensitive);
    bool HasProperties() const { return flags_ & kHasProperties; }
    // The getter/setter property of a prototype that takes a store of `name` on this object
    // (its slot, `*record` its record), or null. A chain past the prototype limit is reported
    // and sets `*tooLong`.
    ScriptVariable* InheritedProperty(StringRep16* name, ScriptPropertyRecord** record = nullptr, bool* tooLong = nullptr);
    // The slot stands for a getter/setter property.
    bool IsAccessor(ScriptVariable* slot);
    bool HasResolve() const { return flags_ & kHasResolveObject; }

    // Arrays (kind 7): the length member as an integer (0 when missing).
    int32_t GetLength();
    void SetLength(int32_t length, bool create);
    // The own member named index when 0 <= index < GetLength(); `out` is left as it was
    // otherwise, and when the object has no such member.
    void GetElementAt(int32_t index, ScriptAtom* out);

    // The auxiliary record (read-only; the setters below write through copy-on-write).
    const ScriptObjectAux* Aux() const { return reinterpret_cast<const ScriptObjectAux*>(aux_ & ~uintptr_t(1)); }
    // The record to write to: the object's own, made from the shared default first.
    ScriptObjectAux* MutableAux();
    ScriptObjectHandle* GetHandle();
    // The weak handle ordinary memory keeps; made on first use.
    WeakHandleRef GetWeakHandle();
    // The handle when one was made (nothing is made: safe while the heap sweeps).
    ScriptObjectHandle* ExistingHandle() const { return Aux() ? Aux()->handle : nullptr; }
    void SetInterfaces(const ScriptAtom* values, uint32_t count);
    uint32_t GetInterfaceCount() const { return Aux()->interfaceCount; }
    ScriptObject* GetInterface(uint32_t i) const;
    NativePeer* GetNativePeer() const { return Aux()->nativePeer; }
    // Stores the peer (made with NewPeer on the object's heap) through the heap's barrier.
    void SetNativePeer(NativePeer* peer);
    // Makes the object one of kind 39 that stands for `object`, an object of the other
    // script machine on the same heap, which it keeps (counted and traced) while it lives.
    void SetNativeGCObject(corvex::RCObject* object);
    corvex::RCObject* GetNativeGCObject() const { return Aux()->nativeGCObject; }
    // The primitive a wrapper object stands for (undefined for others).
    ScriptAtom GetPrimitive() const { return Aux()->primitive.Get(); }
    void SetPrimitive(const ScriptAtom& value);
    void SetNativeProc(ScriptObjectAux::NativeProc proc, void* data, void (*release)(void*));
    void SetSerialIndex(int32_t index);
    // Keeps a copy of `name` (null clears it), freeing the previous one.
    void SetRegisteredName(const char* name);
    const char* GetRegisteredName() const { return Aux()->registeredName; }
    const StoredForm* GetStoredForm() const { return Aux()->storedForm; }
    StoredForm* MutableStoredForm();
    // A wrapper made of a bound value keeps the value's binding path: through it the wrapper
    // reaches the text field that shows the variable (undefined for every other object).
    void SetBindingPathOfObject(const ScriptAtom& path);
    ScriptAtom GetBindingPathOfObject() const { return Aux()->bindingPath.Get(); }
    // Sound objects (kind 9): the record of the play position in samples (owned by the
    // native side, which the sound's channels keep), read and written under its lock; 0 and
    // nothing for other objects.
    void SetSoundPositionRecord(SoundPositionRecord* record);
    int32_t GetSoundPosition() const;
    void SetSoundPosition(int32_t samples);
    // The shared-data links (the record made private), and reading and changing them.
    SharedDataLinks* GetSharedDataLinks() { return &MutableAux()->sharedDataLinks; }
    uint32_t SharedDataLinkCount() const { return Aux() ? Aux()->sharedDataLinks.count : 0; }
    ScriptObject* SharedDataLink(uint32_t i) const;
    void AddSharedDataLink(ScriptObject* owner);
    void RemoveSharedDataLink(ScriptObject* owner);

    // The name a function was given when it was defined (undefined otherwise).
    ScriptAtom GetName() const { return name_.Get(); }
    void SetName(const ScriptAtom& name) { name_.Set(this, name); }
    // The object this one is registered under (for class names), or null.
    ScriptObject* GetOwner() const;
    void SetOwner(ScriptObject* owner);
    // The class name the player shows for the object: its built-in class by its kind,
    // "Function" for functions, and for plain objects the dotted path under which their
    // constructor is registered (found through the owners), else "Object".
    ScriptAtom GetClassName();
    // The same, worked out on first use and kept.
    ScriptAtom GetCachedClassName();
    // The name of the first member holding `value`, or null.
    StringRep16* FindMemberNameByValue(ScriptObject* value);
    // Debugger identity: the object itself from construction, null once destroyed.
    const void* DebuggerId() const { return debuggerId_; }

    // The object for which this one stands as super inside a method, or null.
    ScriptObject* GetSuperTarget() const { return superTarget_.Get().AsObject(); }
    void SetSuperTarget(const ScriptAtom& target) { superTarget_.Set(this, target); }

    // Clip event handlers defined on the object and its prototypes, as event bits; 0 for a clip
    // of a movie below version 6.
    uint32_t GetEventMask();
    void UpdateEventMask() { eventMask_ = GetEventMask(); }
    uint32_t OwnEventMask() const { return eventMask_; }

    // Security contexts.
    bool HasSecurityContext() const { return securityContext_ != nullptr; }
    const SecurityContext* GetSecurityContext() const { return securityContext_.get(); }
    const std::shared_ptr<const SecurityContext>& SecurityContextRef() const { return securityContext_; }
    void SetSecurityContext(std::shared_ptr<const SecurityContext> context) { securityContext_ = std::move(context); }
    const std::shared_ptr<const SecurityContext>& SecondaryContextRef() const { return secondaryContext_; }
    void SetSecondaryContext(std::shared_ptr<const SecurityContext> context) { secondaryContext_ = std::move(context); }

    // Destroys the object's contents once (from the destructor, and for clips when their
    // timeline goes).
    void Destroy();

protected:
    // Growth: room for one more slot at `count_`.
    void Grow();

private:
    // A bound member keeps its box and path; the box takes the value.
    void SetBoundValue(ScriptVariable* slot, const ScriptAtom& value);
    enum Flags : uint8_t { kHasProperties = 1, kHasNativeProperties = 2, kHasResolveObject = 4 };

    corvex::GC* Heap() const { return corvex::GC::getGC(this); }
    StringRep16* Twin(StringRep16* name) const;
    bool MayReach();
    // `freeEntry`, when given, receives the empty index entry where a lookup in the index
    // ended without a match: the entry an insert of the name probes to, while the index
    // stays as it is (null otherwise).
    ScriptVariable* FindSlot(StringRep16* name, bool caseSensitive, int32_t** freeEntry = nullptr);
    // FindSlot of the length, `lengthName` (the player's preset).
    ScriptVariable* FindLengthSlot(StringRep16* lengthName, bool caseSensitive);
    // `freeEntry`: what FindSlot gave for the name, with nothing changed in the object since.
    ScriptVariable* NewSlot(StringRep16* name, uint16_t flags, int32_t* freeEntry = nullptr);
    // Makes a slot a hole: its index entry, value, name and attributes go.
    void MakeHole(ScriptVariable* slot);
    void IndexInsert(int32_t slot, int32_t* freeEntry = nullptr);
    void IndexRebuild();
    // The dense entry of a member name, when the name is an array index the dense table
    // covers (null otherwise, and without an index).
    int32_t* DenseEntry(const StringRep16* name) const;
    // Gives a new slot its dense entry, widening the table for an index just beyond it;
    // false when the name belongs to the hash index.
    bool DensePlace(const StringRep16* name, int32_t slot);
    void DenseWiden(uint32_t capacity);
    int32_t* IndexProbe(StringRep16* name, bool caseSensitive, bool forInsert, int32_t** freeEntry = nullptr);
    ScriptVariableExt* ExtOf(ScriptVariable* slot);
    void SetNameWord(ScriptVariable* slot, uint64_t word);
    HeapScriptNameHashTable* Properties(bool create);
    ScriptPropertyRecord* PropertyRecord(StringRep16* name, bool caseSensitive, bool create);
    void RemovePropertyRecord(StringRep16* name);
    void NoteSpecialName(StringRep16* name, const ScriptAtom& value, bool stored);
    // A member of shared data was stored or deleted.
    void NoteSharedChange(ScriptVariable* slot);
    void NoteRegistration(StringRep16* name, const ScriptAtom& value);

    // Fields in the order of the model.
    RCScriptAtom superTarget_;
    ScriptObject* protoCache_ = nullptr; // counted
    ScriptVariable* lastSlot_ = nullptr;
    ScriptVariable* FindVariableFastMiss(StringRep16* name);
    ScriptObjectIndex* nameIndex_ = nullptr;
    ScriptVariable* members_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
    bool destroying_ = false;
    uint32_t eventMask_ = 0;
    uintptr_t aux_ = 0; // bit 0: the player's shared default record
    std::shared_ptr<const SecurityContext> securityContext_;
    std::shared_ptr<const SecurityContext> secondaryContext_;
    RCScriptAtom name_;
    const void* debuggerId_ = nullptr;
    ScriptObjectHandle* owner_ = nullptr;
    ScriptAtom className_;
    uint8_t flags_ = 0;
    uint8_t kind_ = 0;
    uint8_t isActivation_ = 0;

    uint8_t plainMembers_ = kPlainReads | kPlainStores;

protected:
    void NotePlainMembers();
    // Set by ScriptFunctionObject; kept through Destroy, as the object's type is.
    uint8_t codeFunction_ = 0;
    // Set by ScriptClipObject, for the same reason.
    uint8_t clipObject_ = 0;

private:
    friend class ScriptVariableIterator;
    friend class ScriptObjectAux;
};

// Walks the slots of an object, forward or backward; ends early when a store replaced the
// member array meanwhile. Callers skip slots marked not enumerated themselves.
class ScriptVariableIterator {
public:
    ScriptVariableIterator(ScriptObject* object, bool reverse);
    ScriptVariable* Next();

private:
    int32_t index_ = 0;
    int32_t end_ = 0;
    int32_t step_ = 1;
    ScriptVariable* members_ = nullptr;
    ScriptObject* object_ = nullptr;
};

// An array index name: the decimal form of a non-negative int32, without leading zeros.
bool ArrayIndexOf(StringRep16* name, int32_t* index);

} // namespace avm1
