#include "kestrel/avm1/object/ScriptObject.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/GCElementArray.h"
#include "kestrel/avm1/interp/ActionDebugAgent.h"
#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/object/NameTable.h"
#include "kestrel/avm1/object/ScriptBoundValue.h"
#include "kestrel/avm1/object/ScriptHeap.h"
#include "kestrel/avm1/object/ScriptObjectHandle.h"
#include "kestrel/avm1/object/SharedObjectData.h"
#include "kestrel/media/sound/SoundPositionRecord.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"

namespace avm1 {

namespace {

// Blocks without pointers of their own: their owner's trace marks what they hold.
template <typename T>
T* AllocBlock(corvex::GC* gc, size_t count)
{
    return static_cast<T*>(gc->alloc(count * sizeof(T), corvex::GCAllocFlags::Zero));
}

// A block is given back at once outside a sweep; a sweep frees what nothing marked anyway.
void FreeBlock(corvex::GC* gc, const void* block)
{
    if (block && !gc->isSweeping() && !gc->isDestroying())
        gc->free(block);
}

// The member array: a collected element array of slots, which traces itself in steps so that
// an object of many members never holds the marker for long.
using MemberArray = GCElementArray<ScriptVariable>;

ScriptVariable* AllocMembers(corvex::GC* gc, uint32_t capacity) { return MemberArray::Create(gc, capacity)->Elements(); }

MemberArray* MembersBlock(ScriptVariable* members) { return members ? MemberArray::FromElements(members) : nullptr; }

// Gives back a member array whose values were released or moved on. A sweep or the heap's end
// keeps the block until the array is finalized: its slots are emptied first, so that its own
// release lets nothing go a second time and its trace reaches no name freed with the object.
void FreeMembers(corvex::GC* gc, ScriptVariable* members)
{
    MemberArray* array = MembersBlock(members);
    if (!array)
        return;
    if (!gc->isSweeping() && !gc->isDestroying()) {
        gc->free(array);
        return;
    }
    for (uint32_t i = 0; i < array->Count(); ++i)
        new (&members[i]) ScriptVariable;
}

uint32_t NextPowerOfTwo(uint32_t n)
{
    uint32_t p = 1;
    while (p < n)
        p *= 2;
    return p;
}

// Array indexes at or above this are hashed like any other name.
constexpr uint32_t kDenseLimit = uint32_t(1) << 22;
// The dense table starts with this many entries.
constexpr uint32_t kDenseMinimum = 16;

// The index an array index name stands for: decimal digits without sign or leading zero
// (of which there is one interned name, legacy text or not).
bool DenseKey(const StringRep16* name, uint32_t* index)
{
    if (!name->HasIntegerValue() || name->IntegerValue() < 0 ||
        uint32_t(name->IntegerValue()) >= kDenseLimit)
        return false;
    const uint32_t v = uint32_t(name->IntegerValue());
    const int32_t digits = 1 + (v >= 10) + (v >= 100) + (v >= 1000) + (v >= 10000) + (v >= 100000) + (v >= 1000000);
    static_assert(kDenseLimit <= 10000000, "seven digits at most");
    // Every other text of the value (a sign, a blank, a leading zero) is longer.
    if (name->Length() != digits)
        return false;
    *index = v;
    return true;
}

bool IsBlank(uint16_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Movies of version 6 and below read an array index from the digits a name begins with.
bool LeadingIndex(StringRep16* name, int32_t* index)
{
    const uint16_t* u = name->GetChars();
    const int32_t n = name->Length();
    int32_t i = 0;
    while (i < n && IsBlank(u[i]))
        ++i;
    bool negative = false;
    if (i < n && (u[i] == '+' || u[i] == '-'))
        negative = u[i++] == '-';
    if (i >= n || u[i] < '0' || u[i] > '9')
        return false;
    uint32_t v = 0;
    for (; i < n && u[i] >= '0' && u[i] <= '9'; ++i)
        v = v * 10u + uint32_t(u[i] - '0');
    *index = int32_t(negative ? 0u - v : v);
    return true;
}

} // namespace

// ---- slots

ScriptAtom ScriptVariable::GetNameAtom() const { return ScriptAtom::Name(Name()); }

// ---- counted references from native peers

void ScriptObjectRef::Reset(ScriptObject* o)
{
    if (o == p_)
        return;
    if (o) {
        IncrementRef(ScriptAtom::FromWord(uint64_t(reinterpret_cast<uintptr_t>(o)) | ScriptAtom::kTagObject));
        // The holder is no heap object the barrier could queue again: the referent is.
        if (corvex::GC* gc = corvex::GC::getGC(o); gc->isMarking())
            gc->markItem(o);
    }
    ScriptObject* old = p_;
    p_ = o;
    if (old)
        DecrementRef(ScriptAtom::FromWord(uint64_t(reinterpret_cast<uintptr_t>(old)) | ScriptAtom::kTagObject));
}

void ScriptObjectRef::Trace(corvex::GC* gc) const { gc->markItem(p_); }

void PeerAtom::Set(const ScriptAtom& v)
{
    if (v.SameWord(atom_))
        return;
    IncrementRef(v);
    if (v.HasPointer() && (v.Word() & ~ScriptAtom::kTagMask)) {
        corvex::GC* gc = corvex::GC::getGC(reinterpret_cast<void*>(uintptr_t(v.Word() & ~ScriptAtom::kTagMask)));
        if (gc->isMarking())
            heap::MarkWord(gc, v.Word());
    }
    const ScriptAtom old = atom_;
    atom_ = v;
    DecrementRef(old);
}

void PeerAtom::Trace(corvex::GC* gc) const { heap::MarkWord(gc, atom_.Word()); }

// ---- the auxiliary record

bool NativePeer::Alive() const
{
    corvex::GC* gc = corvex::GC::getGC(this);
    return !gc->isDestroying() && !(gc->isSweeping() && !corvex::GC::isMarked(this));
}

namespace {

// Lets go of the other machine's object held by kind 39. One the running sweep frees is
// finalized already, or about to be: its count is nobody's.
void ReleaseGCObject(corvex::RCObject** slot)
{
    corvex::RCObject* o = *slot;
    if (!o)
        return;
    corvex::GC* gc = corvex::GC::getGC(o);
    if (!gc->isDestroying() && !(gc->isSweeping() && !corvex::GC::isMarked(o)))
        corvex::GC::clearRCField(slot);
    else
        *slot = nullptr;
}

// Whether a peer may still be called: a sweep finalizes dead objects in no fixed order, so a
// dead peer may be gone before the record or object that held it.
bool PeerLives(const NativePeer* peer) { return peer && peer->Alive(); }

} // namespace

ScriptObjectAux::~ScriptObjectAux()
{
    // Gone before its object: the object's handles and native peer let go of it now.
    if (ScriptObject* o = ownerObject) {
        ownerObject = nullptr;
        if (handle)
            handle->target_ = nullptr;
        if (weakHandle)
            weakHandle->Clear();
        if (PeerLives(nativePeer))
            nativePeer->OwnerGone(o);
        o->aux_ = 0;
    }
    ReleaseGCObject(&nativeGCObject);
    std::free(registeredName);
    registeredName = nullptr;
    delete storedForm;
    storedForm = nullptr;
    if (releaseProc)
        releaseProc(nativeData);
    releaseProc = nullptr;
    nativeData = nullptr;
    bindingPath.ClearField();
    primitive.ClearField();
    for (uint32_t i = 0; i < interfaceCount; ++i)
        interfaces[i].ClearField();
    for (uint32_t i = 0; i < sharedDataLinks.count; ++i)
        sharedDataLinks.owners[i].ClearField();
    sharedDataLinks.count = 0;
}

bool ScriptObjectAux::gcTrace(corvex::GC* gc, size_t)
{
    heap::MarkWord(gc, bindingPath.Get().Word());
    heap::MarkWord(gc, primitive.Get().Word());
    gc->markItem(handle);
    gc->markItem(weakHandle);
    if (interfaces) {
        gc->markItem(interfaces);
        for (uint32_t i = 0; i < interfaceCount; ++i)
            heap::MarkWord(gc, interfaces[i].Get().Word());
    }
    if (sharedDataLinks.owners) {
        gc->markItem(sharedDataLinks.owners);
        for (uint32_t i = 0; i < sharedDataLinks.count; ++i)
            heap::MarkWord(gc, sharedDataLinks.owners[i].Get().Word());
    }
    if (properties)
        properties->Trace(gc);
    gc->markItem(nativePeer);
    gc->markItem(nativeGCObject);
    gc->markItem(sharedDataObserver);
    return false;
}

// ---- property records

ScriptPropertyRecord::~ScriptPropertyRecord()
{
    watchCallback.ClearField();
    watchData.ClearField();
    getter.ClearField();
    setter.ClearField();
}

bool ScriptPropertyRecord::gcTrace(corvex::GC* gc, size_t)
{
    heap::MarkWord(gc, watchCallback.Get().Word());
    heap::MarkWord(gc, watchData.Get().Word());
    heap::MarkWord(gc, getter.Get().Word());
    heap::MarkWord(gc, setter.Get().Word());
    return false;
}

void ScriptPropertyRecord::Clear()
{
    watchCallback.Clear(this);
    watchData.Clear(this);
    getter.Clear(this);
    setter.Clear(this);
}

// ---- construction and destruction

ScriptObject::ScriptObject(Interpreter* player, uint32_t capacity)
{
    corvex::GC* gc = Heap();
    // 1. Count 1 in the zero-count table (the base class), the shared default record.
    aux_ = reinterpret_cast<uintptr_t>(player->SharedAux()) | 1;
    // 2. The member array, at least 4 slots.
    capacity_ = std::max(capacity, kMinCapacity);
    members_ = AllocMembers(gc, capacity_);
    members_[0].value.Set(this, ScriptAtom());
    lastSlot_ = members_;
    // 3. Objects made for many members get their index at once.
    if (capacity_ >= kLinearMembers && !player->Halted()) {
        nameIndex_ = AllocBlock<ScriptObjectIndex>(gc, 1);
        nameIndex_->capacity = NextPowerOfTwo(capacity_);
        nameIndex_->entries = AllocBlock<int32_t>(gc, nameIndex_->capacity);
        std::fill_n(nameIndex_->entries, nameIndex_->capacity, ScriptObjectIndex::kEmpty);
    }
    // 4. The debugger knows the object by its address. Objects of movies of version 8 and
    // below are left to tracing until their count rises and falls again.
    debuggerId_ = this;
    const SecurityContext* context = player->CurrentSecurityContext();
    if (context && context->swfVersion <= 8)
        leaveZCT();
}

ScriptObject::~ScriptObject() { Destroy(); }

void ScriptObject::NotePlainMembers()
{
    const ObjectKind k = Kind();
    const bool reads = !clipObject_ && k != ObjectKind::kString;
    const bool stores = reads && !destroying_ && k != ObjectKind::kArray && k != ObjectKind::kSharedObjectData &&
                        SharedDataLinkCount() == 0;
    plainMembers_ = uint8_t((reads ? kPlainReads : 0) | (stores ? kPlainStores : 0) |
                            (stores && !isActivation_ ? kPlainRows : 0));
}

void ScriptObject::Destroy()
{
    if (destroying_)
        return;
    // 1. Once.
    destroying_ = true;
    NotePlainMembers();
    corvex::GC* gc = Heap();
    Interpreter* player = Player();
    // 2. Handles no longer reach the object.
    const ScriptObjectAux* aux = Aux();
    if (aux && !(aux_ & 1)) {
        if (aux->handle)
            aux->handle->target_ = nullptr;
        auto* own = const_cast<ScriptObjectAux*>(aux);
        if (own->weakHandle)
            own->weakHandle->Clear();
        if (PeerLives(aux->nativePeer))
            aux->nativePeer->OwnerGone(this);
        own->ownerObject = nullptr;
    }
    // 4. The debugger hears that the identity is gone (a clip's object when its clip goes).
    if (player && debuggerId_ && !IsClipObject() && !gc->isDestroying())
        player->ObjectDestroyed(this);
    debuggerId_ = nullptr;
    isActivation_ = 0;
    if (aux && !(aux_ & 1)) {
        auto* own = reinterpret_cast<ScriptObjectAux*>(aux_);
        // 3. The other machine's object is let go.
        if (Kind() == ObjectKind::kScript3Peer)
            ReleaseGCObject(&own->nativeGCObject);
        std::free(own->registeredName);
        own->registeredName = nullptr;
        delete own->storedForm;
        own->storedForm = nullptr;
        // Dropped once the debugger heard of the object by it.
        own->weakHandle = nullptr;
        own->lockedState = nullptr;
        SharedDataLinks& links = own->sharedDataLinks;
        for (uint32_t i = 0; i < links.count; ++i)
            links.owners[i].ClearField();
        FreeBlock(gc, links.owners);
        links = SharedDataLinks();
    }
    // 5. Contexts, values, the member array and the rest.
    securityContext_.reset();
    secondaryContext_.reset();
    for (uint32_t i = 0; i < count_; ++i)
        members_[i].value.ClearField();
    superTarget_.ClearField();
    name_.ClearField();
    if (protoCache_) {
        DecrementRef(ScriptAtom::FromWord(uint64_t(reinterpret_cast<uintptr_t>(protoCache_)) | ScriptAtom::kTagObject));
        protoCache_ = nullptr;
    }
    if (nameIndex_) {
        FreeBlock(gc, nameIndex_->entries);
        FreeBlock(gc, nameIndex_->dense);
        FreeBlock(gc, nameIndex_);
        nameIndex_ = nullptr;
    }
    for (uint32_t i = 0; i < count_; ++i)
        if (members_[i].nameWord & ScriptVariable::kExtMark)
            FreeBlock(gc, reinterpret_cast<void*>(uintptr_t(members_[i].nameWord & ~uint64_t(7))));
    FreeMembers(gc, members_);
    members_ = nullptr;
    lastSlot_ = nullptr;
    count_ = capacity_ = 0;
    flags_ = kind_ = 0;
    eventMask_ = 0;
    aux_ = 0;
    NotePlainMembers();
}

Interpreter* ScriptObject::Player() const
{
    return static_cast<Interpreter*>(Heap()->getContextVariable(corvex::GC::kContextAvm1));
}

// ---- member slots as elements of their array

void ScriptVariable::Trace(corvex::GC* gc) const
{
    if (!nameWord)
        return;
    if (nameWord & kExtMark) {
        auto* ext = reinterpret_cast<ScriptVariableExt*>(uintptr_t(nameWord & ~uint64_t(7)));
        gc->markItem(ext);
        gc->markItem(ext->name);
    } else {
        gc->markItem(reinterpret_cast<void*>(uintptr_t(nameWord & ~uint64_t(7))));
    }
    heap::MarkWord(gc, value.Get().Word());
}

void ScriptVariable::Release()
{
    // The slots of an object destroyed first were released then.
    if (value.Get().Word())
        value.ClearField();
}

bool ScriptObject::gcTrace(corvex::GC* gc, size_t)
{
    heap::MarkWord(gc, superTarget_.Get().Word());
    gc->markItem(protoCache_);
    if (nameIndex_) {
        gc->markItem(nameIndex_);
        gc->markItem(nameIndex_->entries);
        gc->markItem(nameIndex_->dense);
    }
    if (MemberArray* array = MembersBlock(members_)) {
        // Slot stores name the object to the barrier, not its array. An object traced again
        // after such a store finds the array already marked and traces the slots itself:
        // a value stored behind the array's own trace is marked that way.
        if (corvex::GC::isMarked(array))
            for (size_t cursor = 0; array->gcTrace(gc, cursor); ++cursor) {
            }
        else
            gc->markItem(array);
    }
    if (aux_ && !(aux_ & 1))
        gc->markItem(Aux());
    gc->markItem(owner_);
    heap::MarkWord(gc, name_.Get().Word());
    heap::MarkWord(gc, className_.Word());
    return false;
}

// ---- lookup

StringRep16* ScriptObject::Twin(StringRep16* name) const { return name->FoldedTwin(); }

bool ScriptObject::MayReach()
{
    // Objects of the running code's own context pass at once.
    Interpreter* player = Player();
    if (!player || !securityContext_ || securityContext_.get() == player->CurrentSecurityContext())
        return true;
    return player->MayReach(this, 1);
}

// Inline: every lookup of an object with an index asks it first.
[[gnu::always_inline]] inline int32_t* ScriptObject::DenseEntry(const StringRep16* name) const
{
    uint32_t k;
    if (!nameIndex_ || !nameIndex_->dense || !name || !DenseKey(name, &k) || k >= nameIndex_->denseCapacity)
        return nullptr;
    return &nameIndex_->dense[k];
}

int32_t* ScriptObject::IndexProbe(StringRep16* name, bool caseSensitive, bool forInsert, int32_t** freeEntry)
{
    const uint32_t mask = nameIndex_->capacity - 1;
    StringRep16* twin = Twin(name);
    uint32_t i = uint32_t(reinterpret_cast<uintptr_t>(twin) >> 3) & mask;
    for (uint32_t step = 7;; ++step) {
        int32_t& e = nameIndex_->entries[i];
        if (e == ScriptObjectIndex::kEmpty) {
            if (freeEntry)
                *freeEntry = &e;
            return forInsert ? &e : nullptr;
        }
        if (e >= 0 && !forInsert) {
            StringRep16* slotName = members_[e].Name();
            if (slotName == name || (!caseSensitive && slotName && Twin(slotName) == twin))
                return &e;
        }
        i = (i + step) & mask;
    }
}

void ScriptObject::IndexRebuild()
{
    // Doubled unless deleted entries make room; every live slot goes in again.
    corvex::GC* gc = Heap();
    const uint32_t capacity = nameIndex_->deleted >= 5 ? nameIndex_->capacity : nameIndex_->capacity * 2;
    int32_t* entries = AllocBlock<int32_t>(gc, capacity);
    std::fill_n(entries, capacity, ScriptObjectIndex::kEmpty);
    FreeBlock(gc, nameIndex_->entries);
    corvex::GC::writeBarrier(gc, nameIndex_, &nameIndex_->entries, entries);
    if (gc->isMarking())
        gc->barrierOnContainer(this);
    nameIndex_->capacity = capacity;
    nameIndex_->used = nameIndex_->deleted = 0;
    if (nameIndex_->dense)
        std::fill_n(nameIndex_->dense, nameIndex_->denseCapacity, ScriptObjectIndex::kEmpty);
    for (uint32_t s = 0; s < count_; ++s)
        if (!members_[s].IsHole()) {
            if (int32_t* d = DenseEntry(members_[s].Name())) {
                *d = int32_t(s);
                continue;
            }
            *IndexProbe(members_[s].Name(), true, true) = int32_t(s);
            ++nameIndex_->used;
        }
}

bool ScriptObject::DensePlace(const StringRep16* name, int32_t slot)
{
    uint32_t k;
    if (!nameIndex_ || !DenseKey(name, &k))
        return false;
    if (k >= nameIndex_->denseCapacity) {
        // An index just past the table (an array growing at its end) widens it; a far one
        // (a sparse array) is hashed, so the table stays in proportion to the members.
        const uint64_t reach = std::max<uint64_t>(uint64_t(nameIndex_->denseCapacity) * 2, uint64_t(count_) * 2 + kDenseMinimum);
        if (k >= reach)
            return false;
        DenseWiden(std::max(NextPowerOfTwo(k + 1), kDenseMinimum));
    }
    nameIndex_->dense[k] = slot;
    return true;
}

void ScriptObject::DenseWiden(uint32_t capacity)
{
    corvex::GC* gc = Heap();
    const uint32_t old = nameIndex_->denseCapacity;
    int32_t* dense = AllocBlock<int32_t>(gc, capacity);
    std::fill_n(dense, capacity, ScriptObjectIndex::kEmpty);
    if (nameIndex_->dense)
        std::copy_n(nameIndex_->dense, old, dense);
    FreeBlock(gc, nameIndex_->dense);
    nameIndex_->dense = dense;
    nameIndex_->denseCapacity = capacity;
    if (gc->isMarking())
        gc->barrierOnContainer(this);
    // Members of the indexes the table now covers leave the hash index.
    for (uint32_t s = 0; s < count_; ++s) {
        uint32_t k;
        StringRep16* name = members_[s].Name();
        if (!name || !DenseKey(name, &k) || k < old || k >= capacity)
            continue;
        if (int32_t* e = IndexProbe(name, true, false)) {
            *e = ScriptObjectIndex::kDeleted;
            ++nameIndex_->deleted;
        }
        dense[k] = int32_t(s);
    }
}

void ScriptObject::IndexInsert(int32_t slot, int32_t* freeEntry)
{
    if (uint64_t(nameIndex_->used) * 5 + 5 >= uint64_t(nameIndex_->capacity) * 4) {
        IndexRebuild();
        freeEntry = nullptr;
    }
    // The insert's probe ends where the failed lookup's did: the same start, steps and stop.
    int32_t* e = freeEntry ? freeEntry : IndexProbe(members_[slot].Name(), true, true);
    if (*e == ScriptObjectIndex::kEmpty)
        ++nameIndex_->used;
    *e = slot;
}

ScriptVariable* ScriptObject::FindSlot(StringRep16* name, bool caseSensitive, int32_t** freeEntry)
{
    if (freeEntry)
        *freeEntry = nullptr;
    if (!name || !members_)
        return nullptr;
    // Names are interned; a plain string is looked up by its interned name.
    if (!name->FoldedTwin())
        name = Player()->Names().InternString(name, name->Legacy());
    // 3. The one-entry cache, by pointer identity whatever the case rule.
    if (lastSlot_ && lastSlot_->nameWord && lastSlot_->Name() == name)
        return lastSlot_;
    // 4. The index: an array index's entry, else the hash.
    if (nameIndex_) {
        if (const int32_t* d = DenseEntry(name))
            return *d >= 0 ? &members_[*d] : nullptr;
        int32_t* e = IndexProbe(name, caseSensitive, false, freeEntry);
        return e ? &members_[*e] : nullptr;
    }
    // 5. Slots in order.
    StringRep16* twin = caseSensitive ? nullptr : Twin(name);
    for (uint32_t i = 0; i < count_; ++i) {
        StringRep16* n = members_[i].Name();
        if (n == name || (twin && n && Twin(n) == twin))
            return &members_[i];
    }
    return nullptr;
}

ScriptVariable* ScriptObject::FindLengthSlot(StringRep16* lengthName, bool caseSensitive)
{
    // Arrays make their length right after their prototype, and every element store and
    // push asks for it: the first members are looked at before a large array's index is
    // probed. An exact name is on one slot at most.
    if (caseSensitive)
        for (uint32_t i = 0; i < count_ && i < 3; ++i)
            if (members_[i].nameWord && members_[i].Name() == lengthName)
                return &members_[i];
    return FindSlot(lengthName, caseSensitive);
}

ScriptVariable* ScriptObject::FindVariable(StringRep16* name, bool caseSensitive)
{
    if (!MayReach())
        return nullptr;
    return FindSlot(name, caseSensitive);
}

ScriptVariable* ScriptObject::FindVariableFastMiss(StringRep16* name)
{
    ScriptVariable* s = FindSlot(name, true);
    if (s)
        lastSlot_ = s;
    return s;
}

ScriptVariable* ScriptObject::FindVariableByName(const char* name)
{
    Interpreter* player = Player();
    return FindVariable(player->Name(name), player->Version() >= 7);
}

ScriptVariable* ScriptObject::FindVariableNoCase(const char* name)
{
    return FindVariable(Player()->Name(name), false);
}

ScriptVariable* ScriptObject::FindVisible(StringRep16* name, int32_t version)
{
    ScriptVariable* s = FindVariable(name, version >= 7);
    return s && VisibleTo(s->GetFlags(), version) ? s : nullptr;
}

// ---- slot attributes

ScriptVariableExt* ScriptObject::ExtOf(ScriptVariable* slot)
{
    if (slot->nameWord & ScriptVariable::kExtMark)
        return reinterpret_cast<ScriptVariableExt*>(uintptr_t(slot->nameWord & ~uint64_t(7)));
    // The record is made when the first attribute above bit 1 is set.
    auto* ext = AllocBlock<ScriptVariableExt>(Heap(), 1);
    ext->name = slot->Name();
    ext->state = 0;
    ext->attributes = 0;
    SetNameWord(slot, uint64_t(reinterpret_cast<uintptr_t>(ext)) | (slot->nameWord & ScriptVariable::kWordAttributes) |
                          ScriptVariable::kExtMark);
    return ext;
}

void ScriptObject::SetNameWord(ScriptVariable* slot, uint64_t word)
{
    corvex::GC* gc = Heap();
    if (gc->isMarking() && word)
        gc->barrierOnContainer(this);
    slot->nameWord = word;
}

void ScriptObject::SetVariableFlags(ScriptVariable* slot, uint16_t bits)
{
    bits &= uint16_t(~kWriteReadOnly);
    slot->nameWord |= bits & ScriptVariable::kWordAttributes;
    if (bits & ~uint16_t(ScriptVariable::kWordAttributes))
        ExtOf(slot)->attributes |= uint16_t(bits & ~ScriptVariable::kWordAttributes);
}

uint8_t ScriptObject::VariableState(const ScriptVariable* slot)
{
    if (!(slot->nameWord & ScriptVariable::kExtMark))
        return 0;
    return reinterpret_cast<const ScriptVariableExt*>(uintptr_t(slot->nameWord & ~uint64_t(7)))->state;
}

void ScriptObject::SetVariableState(ScriptVariable* slot, uint8_t state)
{
    // Slots without a record have state 0: none is made to store 0.
    if (state || (slot->nameWord & ScriptVariable::kExtMark))
        ExtOf(slot)->state = state;
}

void ScriptObject::SetSharedDataObserver(NativePeer* observer)
{
    corvex::GC* gc = Heap();
    ScriptObjectAux* aux = MutableAux();
    corvex::GC::writeBarrier(gc, aux, &aux->sharedDataObserver, observer ? gc->getWeakReference(observer) : nullptr);
}

SharedDataObserver* ScriptObject::GetSharedDataObserver() const
{
    const corvex::GCWeakReference* ref = Aux() ? Aux()->sharedDataObserver : nullptr;
    void* peer = ref ? ref->get() : nullptr;
    return peer && PeerLives(static_cast<NativePeer*>(peer))
               ? dynamic_cast<SharedDataObserver*>(static_cast<NativePeer*>(peer))
               : nullptr;
}

void ScriptObject::NoteSharedChange(ScriptVariable* slot)
{
    // Changed here; a member sent and still awaiting its answer is changed again.
    SetVariableState(slot, uint8_t((VariableState(slot) & 2) | 1));
    if (SharedDataObserver* observer = GetSharedDataObserver())
        observer->SharedMemberChanged();
}

void ScriptObject::ClearVariableFlags(ScriptVariable* slot, uint16_t bits)
{
    slot->nameWord &= ~uint64_t(bits & ScriptVariable::kWordAttributes);
    if (slot->nameWord & ScriptVariable::kExtMark)
        ExtOf(slot)->attributes &= uint16_t(~bits);
}

// ---- growth and new slots

void ScriptObject::Grow()
{
    corvex::GC* gc = Heap();
    uint32_t named = 0;
    for (uint32_t i = 0; i < count_; ++i)
        named += members_[i].IsHole() ? 0 : 1;
    // The array doubles when three quarters of it are in use; otherwise holes make room.
    ScriptVariable* target = members_;
    uint32_t capacity = capacity_;
    if (uint64_t(named) * 4 >= uint64_t(capacity_) * 3) {
        capacity = capacity_ * 2;
        target = AllocMembers(gc, capacity);
    }
    uint32_t j = 0;
    for (uint32_t i = 0; i < count_; ++i) {
        if (members_[i].IsHole())
            continue;
        if (&target[j] != &members_[i])
            std::memcpy(static_cast<void*>(&target[j]), &members_[i], sizeof(ScriptVariable));
        ++j;
    }
    // Slots the move emptied are unnamed and undefined again (their values moved on).
    if (target == members_)
        for (uint32_t k = j; k < count_; ++k)
            new (&members_[k]) ScriptVariable;
    const bool compacted = j != count_;
    if (target != members_) {
        ScriptVariable* old = members_;
        corvex::GC::writeBarrier(gc, this, &members_, target);
        FreeMembers(gc, old);
        capacity_ = capacity;
    } else if (gc->isMarking()) {
        gc->barrierOnContainer(this);
    }
    count_ = j;
    lastSlot_ = members_;
    if (compacted && nameIndex_)
        IndexRebuild();
}

ScriptVariable* ScriptObject::NewSlot(StringRep16* name, uint16_t flags, int32_t* freeEntry)
{
    // 7. Room first (a compaction rebuilds the index).
    if (count_ == capacity_) {
        Grow();
        freeEntry = nullptr;
    }
    // 6. The slot at count: value undefined, the name, its attributes.
    ScriptVariable* slot = &members_[count_];
    slot->value.Set(this, ScriptAtom());
    slot->debugIds[0] = slot->debugIds[1] = 0;
    SetNameWord(slot, uint64_t(reinterpret_cast<uintptr_t>(name)) | (flags & ScriptVariable::kWordAttributes));
    const uint16_t rest = uint16_t(flags & ~(ScriptVariable::kWordAttributes | kWriteReadOnly));
    if (rest)
        ExtOf(slot)->attributes = rest;
    // The index, made when the object grows beyond 8 members.
    if (!nameIndex_ && count_ >= kLinearMembers) {
        corvex::GC* gc = Heap();
        auto* index = AllocBlock<ScriptObjectIndex>(gc, 1);
        index->capacity = 16;
        index->entries = AllocBlock<int32_t>(gc, index->capacity);
        std::fill_n(index->entries, index->capacity, ScriptObjectIndex::kEmpty);
        corvex::GC::writeBarrier(gc, this, &nameIndex_, index);
        for (uint32_t i = 0; i < count_; ++i)
            if (!members_[i].IsHole())
                IndexInsert(int32_t(i));
    }
    if (nameIndex_ && !DensePlace(name, int32_t(count_)))
        IndexInsert(int32_t(count_), freeEntry);
    ++count_;
    // A watch set before the member existed applies to it.
    if (HasProperties() && PropertyRecord(name, Player()->Version() >= 7, false))
        SetVariableFlags(slot, kHasPropertyRecord);
    return slot;
}

// ---- stores

void ScriptObject::SetBoundValue(ScriptVariable* slot, const ScriptAtom& value)
{
    slot->value.Get().AsBound()->SetValue(value);
}

ScriptVariable* ScriptObject::InheritedProperty(StringRep16* name, ScriptPropertyRecord** record, bool* tooLong)
{
    Interpreter* player = Player();
    const int32_t version = player->Version();
    const bool caseSensitive = version >= 7;
    int32_t steps = 0;
    for (ScriptObject* p = GetProto(); p; p = p->GetProto()) {
        if (++steps > kMaxProtoSteps) {
            player->ReportRecursionLimit();
            if (tooLong)
                *tooLong = true;
            return nullptr;
        }
        if (!p->HasProperties())
            continue;
        ScriptVariable* ps = p->FindSlot(name, caseSensitive);
        ScriptPropertyRecord* pr = ps ? p->PropertyRecord(name, caseSensitive, false) : nullptr;
        if (pr && !pr->getter.Get().IsUndefined() && (version > 7 || !(ps->GetFlags() & kVersion8))) {
            if (record)
                *record = pr;
            return ps;
        }
    }
    return nullptr;
}

ScriptVariable* ScriptObject::SetMember(StringRep16* name, const ScriptAtom& value, uint16_t flags)
{
    Interpreter* player = Player();
    // 1. A player, a non-empty name, the security check; the running movie's rules.
    if (!player || !name || name->IsEmpty() || destroying_ || !MayReach())
        return nullptr;
    if (!player->Names().IsInterned(name))
        name = player->Names().InternString(name, name->Legacy());
    const int32_t version = player->Version();
    const bool caseSensitive = version >= 7;
    const Interpreter::Presets& preset = player->Preset();
    auto sameName = [&](StringRep16* a, StringRep16* b) { return caseSensitive ? a == b : Twin(a) == Twin(b); };
    // 2. Arrays keep their length in step with index names.
    if (kind_ == uint8_t(ObjectKind::kArray)) {
        int32_t index = 0;
        bool isIndex = name->HasIntegerValue();
        if (isIndex)
            index = name->IntegerValue();
        else if (version <= 6)
            isIndex = LeadingIndex(name, &index);
        if (isIndex && index >= 0 && index >= GetLength() && index < INT32_MAX) {
            SetLength(index + 1, true);
        } else if (sameName(name, preset.length)) {
            // The length took the value's integer and its watch heard the change once; a
            // second store of the raw value would let the watch's answer (or a fraction)
            // stand beside the elements the new length kept.
            SetLength(player->ToInt32(value), false);
            if (ScriptVariable* slot = FindLengthSlot(preset.length, caseSensitive))
                return slot;
        }
    }
    // 3. The slot, through the one-entry cache as FindVariableFast has it; a miss in the
    // index leaves where a new slot's entry goes.
    int32_t* freeEntry = nullptr;
    ScriptVariable* slot = FindSlot(name, caseSensitive, &freeEntry);
    if (slot && caseSensitive)
        lastSlot_ = slot;
    ScriptVariable* inherited = nullptr;
    ScriptPropertyRecord* record = nullptr;
    bool created = false;
    if (slot) {
        // 4. Read-only members refuse unless told to write.
        if ((slot->GetFlags() & kReadOnly) && !(flags & kWriteReadOnly))
            return nullptr;
    } else {
        // 5. A getter/setter property of a prototype takes the store.
        flags &= uint16_t(~kWriteReadOnly);
        if (!(flags & kNoInheritedSetter)) {
            bool tooLong = false;
            inherited = InheritedProperty(name, &record, &tooLong);
            // The debugger heard of it and may have changed the object meanwhile.
            if (tooLong)
                freeEntry = nullptr;
        }
        // 6. A new slot.
        if (!inherited) {
            slot = NewSlot(name, flags, freeEntry);
            if (!slot)
                return nullptr;
            created = true;
        }
    }
    ScriptVariable* target = inherited ? inherited : slot;
    // 9. Properties: the watch, then the setter.
    if (inherited || (target->GetFlags() & kHasPropertyRecord)) {
        if (!record)
            record = PropertyRecord(name, caseSensitive, false);
        if (!record) {
            player->Halt();
            return nullptr;
        }
        const uint16_t f = target->GetFlags();
        // Newer members revert to plain ones for older code.
        if (((f & kVersion8) && version <= 7) || ((f & kVersion9) && version <= 8) ||
            ((f & kVersion10) && version < 10)) {
            if (!inherited) {
                record->getter.Clear(record);
                record->setter.Clear(record);
                ClearVariableFlags(target, kHasPropertyRecord);
            }
            inherited = nullptr;
            record = nullptr;
        }
    }
    ScriptAtom stored = value;
    if (record) {
        ScriptObjectHandle* alive = GetHandle();
        const bool nests = version >= 7;
        auto guardAllows = [&] { return nests ? record->depth < kMaxWatchDepth : !record->busy; };
        auto enter = [&] { nests ? ++record->depth : (record->busy = true, 0); };
        auto leave = [&] { nests ? --record->depth : (record->busy = false, 0); };
        ScriptVariable* const before = members_;
        const uint64_t word = target->nameWord;
        // a. The watch sees the store first; what it returns is stored.
        if (!record->watchCallback.Get().IsUndefined() && guardAllows()) {
            ScriptAtom old;
            if (slot && !created) {
                old = slot->value.Get().Resolved();
            } else {
                int32_t steps = 0;
                for (ScriptObject* p = GetProto(); p && steps <= kMaxProtoSteps; p = p->GetProto(), ++steps)
                    if (ScriptVariable* ps = p->FindSlot(name, caseSensitive)) {
                        old = ps->value.Get().Resolved();
                        break;
                    }
            }
            const ScriptAtom callback = record->watchCallback.Get();
            const ScriptAtom data = record->watchData.Get();
            enter();
            const ScriptAtom args[] = {ScriptAtom::Name(name), old, stored, data};
            stored = player->Call(callback, ScriptAtom::Object(this), ArgList(args, 4));
            leave();
            if (!alive->Live())
                return nullptr;
        }
        // b. The setter.
        if (record->setter.Get().AsObject() && guardAllows()) {
            const ScriptAtom setter = record->setter.Get();
            enter();
            ScriptAtom arg[] = {stored};
            // Through super the setter works on the object the method runs for.
            ScriptObject* self = GetSuperTarget() ? GetSuperTarget() : this;
            player->Call(setter, ScriptAtom::Object(self), ArgList(arg, 1));
            leave();
            if (!alive->Live())
                return nullptr;
        }
        // c. Callbacks may have moved or removed the slot.
        if (members_ != before || target->nameWord != word) {
            if (inherited)
                inherited = nullptr;
            slot = FindSlot(name, caseSensitive);
            if (!slot)
                return nullptr;
        }
        if (inherited)
            return inherited;
    }
    // 10. Version bits: older code makes the member visible to itself.
    uint16_t clear = 0;
    if (version <= 5)
        clear |= uint16_t((kVersion6 | kVersion7) & ~flags);
    if (version <= 7)
        clear |= uint16_t(kVersion8 & ~flags);
    if (version <= 8)
        clear |= uint16_t(kVersion9 & ~flags);
    if (version <= 9)
        clear |= uint16_t(kVersion10 & ~flags);
    if (clear && (slot->GetFlags() & clear))
        ClearVariableFlags(slot, clear);
    // 11. The store. Shared data marks the member changed; a store into a tombstone brings
    // the member back.
    const bool sharedData = kind_ == uint8_t(ObjectKind::kSharedObjectData);
    if (sharedData && !created && (slot->GetFlags() & kDontEnum) && slot->value.Get().IsUndefined() &&
        VariableState(slot))
        ClearVariableFlags(slot, kDontEnum);
    SetValue(slot, stored);
    if (sharedData)
        NoteSharedChange(slot);
    // Any later store makes the member the object's own.
    if (!created && (slot->GetFlags() & kNotOwn))
        ClearVariableFlags(slot, kNotOwn);
    // 12. Special names; objects registered under a registered holder.
    NoteSpecialName(name, stored, true);
    NoteRegistration(name, stored);
    // 13. Locals of an activation; the debugger.
    if (!player->BuildingGlobals()) {
        if (isActivation_ && !(slot->GetFlags() & kLocal))
            SetVariableFlags(slot, kLocal);
        player->MemberStored(this, slot, stored);
    }
    return slot;
}

ScriptVariable* ScriptObject::SetMemberByName(const char* name, const ScriptAtom& value, uint16_t flags)
{
    Interpreter* player = Player();
    return SetMember(player->Name(name), value, flags);
}

bool ScriptObject::SetStringValue(StringRep16* name, const char* text)
{
    Interpreter* player = Player();
    if (!player || !name)
        return false;
    return StoreReplacing(name, ScriptAtom::String(player->NewString(text ? text : "")));
}

bool ScriptObject::StoreReplacing(StringRep16* name, const ScriptAtom& value)
{
    // Shared-object data first loses the old member (recorded, a replaced object unlinked).
    if (!SharedObjectData::IsSharedData(this))
        return SetMember(name, value, 0) != nullptr;
    SharedObjectData::RemoveMember(this, name);
    ScriptVariable* slot = FindVariable(name, Player()->Version() >= 7);
    const bool trace = SharedObjectData::IsRemovalTrace(this, slot);
    slot = SetMember(name, value, 0);
    if (slot && trace)
        SharedObjectData::StoredOver(this, slot);
    return slot != nullptr;
}

namespace {

bool StoreByMovieRules(ScriptObject* o, const char* name, const ScriptAtom& value)
{
    Interpreter* player = o->Player();
    return player && name && o->StoreReplacing(player->MovieName(name), value);
}

} // namespace

bool ScriptObject::SetStringMember(const char* name, const char* value)
{
    Interpreter* player = Player();
    return player && StoreByMovieRules(this, name, ScriptAtom::String(player->NewString(value ? value : "")));
}

bool ScriptObject::SetNumberMember(const char* name, double value)
{
    return StoreByMovieRules(this, name, ScriptAtom::Number(value));
}

bool ScriptObject::SetBooleanMember(const char* name, bool value)
{
    return StoreByMovieRules(this, name, ScriptAtom::Boolean(value));
}

// An object first stored on the global object, or on an object that is itself registered
// (a package of classes, a class), is registered under it: the class name of the instances
// of a class `a.b.C` is found by walking these owners.
void ScriptObject::NoteRegistration(StringRep16* name, const ScriptAtom& value)
{
    if (value.GetTag() != ScriptAtom::kTagObject || isActivation_)
        return;
    ScriptObject* o = value.AsObject();
    Interpreter* player = Player();
    if (!o || o == this || o->GetOwner() || (this != player->Global() && !GetOwner()))
        return;
    // The links back to a constructor or a prototype hold nothing.
    const Interpreter::Presets& preset = player->Preset();
    StringRep16* twin = Twin(name);
    for (StringRep16* link : {preset.proto, preset.constructor, preset.dunderConstructor})
        if (twin == Twin(link))
            return;
    o->SetOwner(this);
}

void ScriptObject::NoteSpecialName(StringRep16* name, const ScriptAtom& value, bool stored)
{
    Interpreter* player = Player();
    const Interpreter::Presets& preset = player->Preset();
    StringRep16* twin = Twin(name);
    const bool caseSensitive = player->Version() >= 7;
    auto is = [&](StringRep16* p) { return caseSensitive ? name == p : twin == Twin(p); };
    if (is(preset.proto)) {
        ScriptObject* p = stored && value.GetTag() == ScriptAtom::kTagObject ? value.AsObject() : nullptr;
        if (p != protoCache_) {
            if (p)
                IncrementRef(ScriptAtom::FromWord(uint64_t(reinterpret_cast<uintptr_t>(p)) | ScriptAtom::kTagObject));
            ScriptObject* old = protoCache_;
            corvex::GC::writeBarrier(Heap(), this, &protoCache_, p);
            if (old)
                DecrementRef(ScriptAtom::FromWord(uint64_t(reinterpret_cast<uintptr_t>(old)) | ScriptAtom::kTagObject));
        }
        if (p && !player->EventHandlersPresent()) {
            int32_t steps = 0;
            for (ScriptObject* q = p; q && steps <= kMaxProtoSteps; q = q->GetProto(), ++steps)
                if (q->eventMask_) {
                    player->NoteEventHandlersPresent();
                    break;
                }
        }
        return;
    }
    if (is(preset.resolve)) {
        if (stored && value.IsObject())
            flags_ |= kHasResolveObject;
        else
            flags_ &= uint8_t(~kHasResolveObject);
        return;
    }
    // Event handler names: "on" in lower case, the rest compared without case.
    const uint16_t* u = name->GetChars();
    if (name->Length() > 2 && u[0] == 'o' && u[1] == 'n') {
        const int32_t event = player->ObjectEventNumber(name);
        if (event >= 0) {
            if (stored) {
                eventMask_ |= 1u << event;
                player->NoteEventHandlersPresent();
            } else {
                eventMask_ &= ~(1u << event);
            }
        }
    }
}

bool ScriptObject::DeleteMember(StringRep16* name)
{
    Interpreter* player = Player();
    if (!player || !name || !members_)
        return false;
    if (!player->Names().IsInterned(name))
        name = player->Names().InternString(name, name->Legacy());
    // 1. The slot, by the running movie's case rule.
    ScriptVariable* slot = FindVariable(name, player->Version() >= 7);
    if (!slot || (slot->GetFlags() & kDontDelete))
        return false;
    // The data of a remote shared object keeps the member as a tombstone its server is told of.
    if (kind_ == uint8_t(ObjectKind::kSharedObjectData)) {
        SharedDataObserver* observer = GetSharedDataObserver();
        if (observer && observer->KeepsTombstones()) {
            if ((slot->GetFlags() & kDontEnum) && slot->value.Get().IsUndefined())
                return false;
            SetValue(slot, ScriptAtom());
            SetVariableFlags(slot, kDontEnum);
            NoteSharedChange(slot);
            return true;
        }
    }
    StringRep16* slotName = slot->Name();
    const bool hadPropertyRecord = slot->GetFlags() & kHasPropertyRecord;
    MakeHole(slot);
    // 6. Event handlers, __resolve and __proto__ no longer there.
    NoteSpecialName(slotName, ScriptAtom(), false);
    // 7. The debugger.
    player->MemberDeleted(this, slotName);
    // 8. A getter/setter property of the name goes; a watch stays.
    if (hadPropertyRecord)
        RemoveProperty(slotName);
    return true;
}

void ScriptObject::MakeHole(ScriptVariable* slot)
{
    StringRep16* const name = slot->Name();
    // 3. The index entry is marked deleted (an array index's is emptied).
    if (int32_t* d = DenseEntry(name)) {
        *d = ScriptObjectIndex::kEmpty;
    } else if (nameIndex_) {
        if (int32_t* e = IndexProbe(name, true, false)) {
            *e = ScriptObjectIndex::kDeleted;
            ++nameIndex_->deleted;
        }
    }
    // 4. The slot becomes a hole.
    slot->value.Clear(this);
    if (slot->nameWord & ScriptVariable::kExtMark)
        FreeBlock(Heap(), reinterpret_cast<void*>(uintptr_t(slot->nameWord & ~uint64_t(7))));
    slot->nameWord = 0;
    slot->debugIds[0] = slot->debugIds[1] = 0;
    if (lastSlot_ == slot)
        lastSlot_ = members_;
}

bool ScriptObject::RestoreAtEnd(StringRep16* name, const ScriptAtom& value)
{
    Interpreter* player = Player();
    // Exact names only, and nothing the stores would tell, box, own or record.
    if (!player || player->Version() < 7 || player->NoticeSink() || kind_ != uint8_t(ObjectKind::kArray) ||
        destroying_ || clipObject_ || isActivation_ || HasProperties() || SharedDataLinkCount() != 0 ||
        value.GetTag() == ScriptAtom::kTagObject || value.IsBound() || !name || !name->HasIntegerValue() ||
        name->IntegerValue() < 0 || !player->Names().IsInterned(name) || !MayReach())
        return false;
    ScriptVariable* slot = FindSlot(name, true);
    // DeleteMember's attributes (and those SetMember would clear), and an element the store
    // would lengthen the array for.
    if (!slot || slot->GetFlags() != 0 || name->IntegerValue() >= GetLength())
        return false;
    // No prototype has a getter or setter the store of a missing element would take.
    int32_t steps = 0;
    for (ScriptObject* p = GetProto(); p; p = p->GetProto())
        if (p->HasProperties() || ++steps > kMaxProtoSteps)
            return false;
    // DeleteMember's hole (an element's name is no special one, and the debugger hears of
    // deletions of clips' members only), then SetMember's new slot and store.
    MakeHole(slot);
    slot = NewSlot(name, 0);
    SetValue(slot, value);
    lastSlot_ = slot;
    if (!player->BuildingGlobals())
        player->MemberStored(this, slot, value);
    return true;
}

// ---- the prototype

ScriptObject* ScriptObject::GetProto()
{
    if (!protoCache_)
        return nullptr;
    Interpreter* player = Player();
    const int32_t version = player->Version();
    StringRep16* const proto = player->Preset().proto;
    // An exact name is on one slot at most, and objects take __proto__ among their first
    // members: those are looked at before a large object's index is probed.
    ScriptVariable* slot = nullptr;
    if (version >= 7)
        for (uint32_t i = 0; i < count_ && i < 2 && !slot; ++i)
            if (members_[i].Name() == proto)
                slot = &members_[i];
    if (!slot)
        slot = FindSlot(proto, version >= 7);
    if (!slot || slot->value.Get().GetTag() != ScriptAtom::kTagObject)
        return nullptr;
    if (!VisibleTo(slot->GetFlags(), version))
        return nullptr;
    return protoCache_;
}

void ScriptObject::SetProto(const ScriptAtom& value, uint16_t flags)
{
    Interpreter* player = Player();
    SetMember(player->Preset().proto, value, uint16_t(flags | kDontEnum | kDontDelete));
}

// ---- the name hash table

HeapScriptNameHashTable* HeapScriptNameHashTable::Create(corvex::GC* gc)
{
    auto* table = AllocBlock<HeapScriptNameHashTable>(gc, 1);
    table->capacity = kInitialCapacity;
    table->entries = Slots::Create(gc, kInitialCapacity)->Elements();
    return table;
}

// The probe sequence from `twin`'s place, the member index's: the slot of `name` (by the case
// rule), or with `insert` the first slot never used. Null when `name` is missing.
GCHashSlot* HeapScriptNameHashTable::Probe(StringRep16* name, StringRep16* twin, bool caseSensitive, bool insert) const
{
    const uint32_t mask = capacity - 1;
    uint32_t i = uint32_t(reinterpret_cast<uintptr_t>(twin) >> 3) & mask;
    for (uint32_t step = 7;; ++step) {
        GCHashSlot& e = entries[i];
        if (!e.key)
            return insert ? &e : nullptr;
        if (e.key != kDeleted && !insert) {
            StringRep16* n = reinterpret_cast<StringRep16*>(e.key);
            if (n == name || (!caseSensitive && n->FoldedTwin() == twin))
                return &e;
        }
        i = (i + step) & mask;
    }
}

uintptr_t HeapScriptNameHashTable::Find(StringRep16* name, bool caseSensitive) const
{
    const GCHashSlot* e = Probe(name, name->FoldedTwin(), caseSensitive, false);
    return e ? e->value : 0;
}

void HeapScriptNameHashTable::Insert(corvex::GC* gc, const void* owner, StringRep16* name, uintptr_t value)
{
    // The member index's load limit and rebuilding.
    if (uint64_t(used) * 5 + 5 >= uint64_t(capacity) * 4) {
        const uint32_t grown = deleted >= 5 ? capacity : capacity * 2;
        GCHashSlot* old = entries;
        const uint32_t oldCapacity = capacity;
        GCHashSlot* fresh = Slots::Create(gc, grown)->Elements();
        capacity = grown;
        used = deleted = 0;
        corvex::GC::writeBarrier(gc, owner, &entries, fresh);
        for (uint32_t i = 0; i < oldCapacity; ++i) {
            if (old[i].key <= kDeleted)
                continue;
            StringRep16* n = reinterpret_cast<StringRep16*>(old[i].key);
            *Probe(n, n->FoldedTwin(), true, true) = old[i];
            ++used;
        }
        // The old array's release forgets its keys only: what they led to lives on here.
        FreeBlock(gc, Slots::FromElements(old));
    }
    GCHashSlot* e = Probe(name, name->FoldedTwin(), true, true);
    if (gc->isMarking())
        gc->barrierOnContainer(owner);
    e->key = reinterpret_cast<uintptr_t>(name);
    e->value = value;
    ++used;
}

uintptr_t HeapScriptNameHashTable::Remove(StringRep16* name)
{
    GCHashSlot* e = Probe(name, name->FoldedTwin(), true, false);
    if (!e)
        return 0;
    const uintptr_t value = e->value;
    // The key of a removed entry is no pointer: nothing for the barrier to hear of.
    e->key = kDeleted;
    e->value = 0;
    ++deleted;
    return value;
}

void HeapScriptNameHashTable::Trace(corvex::GC* gc) const
{
    gc->markItem(this);
    // Stores name the owner, not the array: an owner traced again finds the array marked
    // already and traces its slots itself, as objects do their members.
    Slots* array = Array();
    if (array && corvex::GC::isMarked(array))
        for (size_t cursor = 0; array->gcTrace(gc, cursor); ++cursor) {
        }
    else
        gc->markItem(array);
}

// ---- properties and watches

HeapScriptNameHashTable* ScriptObject::Properties(bool create)
{
    const ScriptObjectAux* aux = Aux();
    if (aux->properties || !create)
        return aux->properties;
    corvex::GC* gc = Heap();
    ScriptObjectAux* mine = MutableAux();
    HeapScriptNameHashTable* table = HeapScriptNameHashTable::Create(gc);
    corvex::GC::writeBarrier(gc, mine, &mine->properties, table);
    return table;
}

ScriptPropertyRecord* ScriptObject::PropertyRecord(StringRep16* name, bool caseSensitive, bool create)
{
    HeapScriptNameHashTable* table = Properties(create);
    if (!table)
        return nullptr;
    if (uintptr_t found = table->Find(name, caseSensitive))
        return reinterpret_cast<ScriptPropertyRecord*>(found);
    if (!create)
        return nullptr;
    corvex::GC* gc = Heap();
    // Made before the entry: an allocation may run a step of the mark, which the entry's
    // barrier must follow.
    ScriptPropertyRecord* record = ScriptPropertyRecord::Make(gc);
    table->Insert(gc, MutableAux(), name, reinterpret_cast<uintptr_t>(record));
    return record;
}

bool ScriptObject::IsAccessor(ScriptVariable* slot)
{
    if (!slot || !(slot->GetFlags() & kHasPropertyRecord))
        return false;
    ScriptPropertyRecord* r = PropertyRecord(slot->Name(), true, false);
    return r && (!r->getter.Get().IsUndefined() || !r->setter.Get().IsUndefined());
}

ScriptPropertyRecord* ScriptObject::FindPropertyRecord(StringRep16* name, bool caseSensitive)
{
    return PropertyRecord(name, caseSensitive, false);
}

void ScriptObject::RemovePropertyRecord(StringRep16* name)
{
    HeapScriptNameHashTable* table = Aux()->properties;
    if (!table)
        return;
    // Exact names only: a record is always removed by the name it was found under.
    if (auto* r = reinterpret_cast<ScriptPropertyRecord*>(table->Remove(name)))
        r->Clear();
}

bool ScriptObject::AddProperty(StringRep16* name, const ScriptAtom& getter, const ScriptAtom& setter, uint16_t flags)
{
    // 1. A name, a getter function, a setter function or null.
    ScriptObject* g = getter.AsObject();
    ScriptObject* s = setter.AsObject();
    if (!name || name->IsEmpty() || !g || !g->IsFunction() || !(setter.IsNull() || (s && s->IsFunction())))
        return false;
    Interpreter* player = Player();
    if (!player->Names().IsInterned(name))
        name = player->Names().InternString(name, name->Legacy());
    const bool caseSensitive = player->Version() >= 7;
    // 2. The member, made when missing.
    // The member made here holds no value yet: nothing is stored, so a watch of the name
    // sees the property's stores only.
    ScriptVariable* slot = FindSlot(name, caseSensitive);
    if (!slot) {
        if (destroying_ || !MayReach())
            return false;
        slot = NewSlot(name, kNoInheritedSetter);
        if (!player->BuildingGlobals() && isActivation_)
            SetVariableFlags(slot, kLocal);
    }
    // 3. Its attributes.
    slot->nameWord = (slot->nameWord & ~ScriptVariable::kWordAttributes) | (flags & ScriptVariable::kWordAttributes);
    ScriptVariableExt* ext = ExtOf(slot);
    ext->attributes = uint16_t((flags & 0xF7FC) | kHasPropertyRecord);
    // 4. The record.
    ScriptPropertyRecord* record = PropertyRecord(slot->Name(), true, true);
    record->getter.Set(record, getter);
    record->setter.Set(record, setter);
    flags_ |= kHasProperties;
    return true;
}

bool ScriptObject::AddNativeProperty(const char* name, const IndexedNative& proc, int32_t getterIndex,
                                     int32_t setterIndex, uint16_t flags)
{
    Interpreter* player = Player();
    if (!player || !name || !*name || !proc)
        return false;
    auto accessor = [&](int32_t index) {
        return ScriptAtom::Object(player->NewNative([proc, index](NativeCall& c) { return proc(c, index); }));
    };
    const ScriptAtom getter = accessor(getterIndex);
    const ScriptAtom setter = accessor(setterIndex);
    return AddProperty(player->Name(name), getter, setter, flags);
}

bool ScriptObject::AddNativeProperties(const char* const* names, const IndexedNative& proc, int32_t first,
                                       uint16_t flags)
{
    ScriptObject* proto = GetProto();
    if (!proto || proto->HasNativeProperties() || !names)
        return false;
    for (int32_t n = 0; names[n] && *names[n]; ++n)
        proto->AddNativeProperty(names[n], proc, first + 2 * n, first + 2 * n + 1, flags);
    proto->flags_ |= kHasNativeProperties;
    return true;
}

bool ScriptObject::InstallArgumentsProperty()
{
    Interpreter* player = Player();
    if (!player || !player->ArgumentsGetter())
        return false;
    return AddProperty(player->Preset().arguments, ScriptAtom::Object(player->ArgumentsGetter()),
                       ScriptAtom::Object(player->ArgumentsSetter()), kDontEnum);
}

bool ScriptObject::RemoveProperty(StringRep16* name)
{
    Interpreter* player = Player();
    const bool caseSensitive = player->Version() >= 7;
    ScriptPropertyRecord* record = PropertyRecord(name, caseSensitive, false);
    if (!record)
        return false;
    record->getter.Clear(record);
    record->setter.Clear(record);
    if (record->watchCallback.Get().IsUndefined()) {
        if (ScriptVariable* slot = FindSlot(name, caseSensitive))
            ClearVariableFlags(slot, kHasPropertyRecord);
        RemovePropertyRecord(name);
    }
    return true;
}

bool ScriptObject::Watch(StringRep16* name, const ScriptAtom& callback, const ScriptAtom& data, bool caseSensitive)
{
    ScriptObject* f = callback.AsObject();
    if (!name || name->IsEmpty() || !f || !f->IsFunction())
        return false;
    Interpreter* player = Player();
    if (!player->Names().IsInterned(name))
        name = player->Names().InternString(name, name->Legacy());
    ScriptPropertyRecord* record = PropertyRecord(name, caseSensitive, true);
    if (!record->watchCallback.Get().SameWord(callback))
        record->watchCallback.Set(record, callback);
    // Data that is undefined, boxed or not, is kept as plain undefined: a box of nothing would
    // only hold its path alive.
    const ScriptAtom kept = data.IsUndefined() ? ScriptAtom() : data;
    if (!record->watchData.Get().SameWord(kept))
        record->watchData.Set(record, kept);
    flags_ |= kHasProperties;
    if (ScriptVariable* slot = FindSlot(name, player->Version() >= 7))
        SetVariableFlags(slot, kHasPropertyRecord);
    return true;
}

bool ScriptObject::Unwatch(StringRep16* name)
{
    Interpreter* player = Player();
    const bool caseSensitive = player->Version() >= 7;
    ScriptPropertyRecord* record = PropertyRecord(name, caseSensitive, false);
    // No watch, or a getter that the record also holds: refused.
    if (!record || record->watchCallback.Get().IsUndefined() || !record->getter.Get().IsUndefined())
        return false;
    if (ScriptVariable* slot = FindSlot(name, caseSensitive))
        ClearVariableFlags(slot, kHasPropertyRecord);
    RemovePropertyRecord(name);
    return true;
}

// ---- arrays

int32_t ScriptObject::GetLength()
{
    if (destroying_)
        return 0;
    Interpreter* player = Player();
    ScriptVariable* slot = FindLengthSlot(player->Preset().length, player->Version() >= 7);
    if (!slot) {
        // A string's wrapper made without its constructor reads its length from its text, as a
        // member read of its "length" does.
        if (Kind() == ObjectKind::kString) {
            const ScriptAtom s = GetPrimitive();
            return s.IsString() ? s.AsString()->Length() : 0;
        }
        return 0;
    }
    const ScriptAtom v = slot->value.Get().Resolved();
    return v.IsInt() ? v.AsInt() : player->ToInt32(v);
}

void ScriptObject::GetElementAt(int32_t index, ScriptAtom* out)
{
    if (index < 0 || index >= GetLength())
        return;
    Interpreter* player = Player();
    if (ScriptVariable* slot = FindVariable(player->Names().IntName(index, false), player->Version() >= 7))
        *out = slot->value.Get().Resolved();
}

void ScriptObject::SetLength(int32_t length, bool create)
{
    Interpreter* player = Player();
    StringRep16* lengthName = player->Preset().length;
    const bool caseSensitive = player->Version() >= 7;
    ScriptObjectHandle* alive = IsClipObject() ? GetHandle() : nullptr;
    // 2. The member, made when asked.
    ScriptVariable* slot = FindLengthSlot(lengthName, caseSensitive);
    if (!slot) {
        if (!create)
            return;
        slot = NewSlot(lengthName, kDontEnum | kDontDelete);
        SetValue(slot, ScriptAtom::Int(length));
        return;
    }
    // 3. The old length.
    const ScriptAtom old = slot->value.Get().Resolved();
    const int32_t oldLength = old.IsNumeric() ? int32_t(std::clamp(std::trunc(old.AsNumber()), -2147483648.0, 2147483647.0)) : 0;
    // 4. A watch of length sees the change; its result is not used.
    if (slot->GetFlags() & kHasPropertyRecord)
        if (ScriptPropertyRecord* r = PropertyRecord(lengthName, caseSensitive, false);
            r && !r->watchCallback.Get().IsUndefined()) {
            const ScriptAtom args[] = {ScriptAtom::Name(lengthName), ScriptAtom::Int(oldLength), ScriptAtom::Int(length),
                                       r->watchData.Get()};
            player->Call(r->watchCallback.Get(), ScriptAtom::Object(this), ArgList(args, 4));
        }
    // 5. Found again, on a live object.
    slot = FindLengthSlot(lengthName, caseSensitive);
    if (!slot || (alive && !alive->Live()) || destroying_)
        return;
    // 6. A shorter array loses its elements from the new length on, in increasing order.
    if (oldLength != length && kind_ == uint8_t(ObjectKind::kArray) && length < oldLength) {
        const int32_t from = std::max(length, 0);
        // An array in shared-object data records each removal for its synchronisation and
        // lets go of the objects it no longer holds.
        const bool shared = SharedObjectData::IsSharedData(this);
        auto remove = [&](StringRep16* n) {
            if (shared)
                SharedObjectData::RemoveMember(this, n);
            else
                DeleteMember(n);
        };
        if (int64_t(oldLength) - from > int64_t(count_)) {
            // A cut far longer than the members (a length of billions): the members are
            // looked at, not every index in between.
            for (uint32_t i = 0; i < count_; ++i) {
                StringRep16* n = members_[i].Name();
                int32_t index = 0;
                if (n && ArrayIndexOf(n, &index) && index >= from && index < oldLength)
                    remove(n);
            }
        } else {
            for (int32_t i = from; i < oldLength; ++i)
                remove(player->Names().IntName(i, false));
        }
        slot = FindLengthSlot(lengthName, caseSensitive);
        if (!slot)
            return;
    }
    SetValue(slot, ScriptAtom::Int(length));
    // In shared-object data a new length is a change the holders' synchronisation sends, as
    // a store from script is.
    if (oldLength != length && SharedObjectData::IsSharedData(this))
        SharedObjectData::NoteMemberChanged(this, lengthName);
}

// ---- the auxiliary record

ScriptObjectAux* ScriptObject::MutableAux()
{
    if (aux_ & 1) {
        corvex::GC* gc = Heap();
        auto* mine = new (gc, corvex::GCAllocFlags::Zero | corvex::GCAllocFlags::ContainsPointers |
                                  corvex::GCAllocFlags::ExactlyTraced) ScriptObjectAux;
        if (gc->isMarking())
            gc->barrierOnContainer(this);
        mine->ownerObject = this;
        aux_ = reinterpret_cast<uintptr_t>(mine);
    }
    return reinterpret_cast<ScriptObjectAux*>(aux_);
}

ScriptObjectHandle* ScriptObject::GetHandle()
{
    if (ScriptObjectHandle* h = Aux()->handle)
        return h;
    corvex::GC* gc = Heap();
    auto* h = new (gc, ScriptObjectHandle::kAllocFlags) ScriptObjectHandle;
    h->target_ = this;
    // A clip is re-found by its target path, by holders that allow it.
    if (ScriptThread* clip = GetSObject(); clip && Player()->Clips())
        h->path = Player()->Clips()->TargetPath(clip, true);
    ScriptObjectAux* aux = MutableAux();
    corvex::GC::writeBarrier(gc, aux, &aux->handle, h);
    return h;
}

WeakHandleRef ScriptObject::GetWeakHandle()
{
    Interpreter* player = Player();
    if (ScriptWeakHandle* h = Aux()->weakHandle)
        return WeakHandleRef(h, player);
    if (destroying_ || !player)
        return WeakHandleRef();
    corvex::GC* gc = Heap();
    auto* h = new (gc, ScriptWeakHandle::kAllocFlags) ScriptWeakHandle;
    h->Attach(this);
    if (ScriptThread* clip = GetSObject(); clip && player->Clips())
        h->path = player->Clips()->TargetPath(clip, true);
    ScriptObjectAux* aux = MutableAux();
    corvex::GC::writeBarrier(gc, aux, &aux->weakHandle, h);
    return WeakHandleRef(h, player);
}

void ScriptObject::SetInterfaces(const ScriptAtom* values, uint32_t count)
{
    // Only the first list is kept.
    if (Aux()->interfaces || !count)
        return;
    corvex::GC* gc = Heap();
    ScriptObjectAux* aux = MutableAux();
    auto* list = AllocBlock<RCScriptAtom>(gc, count);
    for (uint32_t i = 0; i < count; ++i) {
        new (&list[i]) RCScriptAtom;
        list[i].Set(aux, values[i]);
    }
    aux->interfaceCount = count;
    corvex::GC::writeBarrier(gc, aux, &aux->interfaces, list);
}

void ScriptObject::SetSoundPositionRecord(SoundPositionRecord* record)
{
    if (Aux()->lockedState != record)
        MutableAux()->lockedState = record;
}

int32_t ScriptObject::GetSoundPosition() const
{
    const SoundPositionRecord* r = Kind() == ObjectKind::kSound && Aux() ? Aux()->lockedState : nullptr;
    return r ? r->Get() : 0;
}

void ScriptObject::SetSoundPosition(int32_t samples)
{
    if (SoundPositionRecord* r = Kind() == ObjectKind::kSound ? Aux()->lockedState : nullptr)
        r->Set(samples);
}

ScriptObject* ScriptObject::SharedDataLink(uint32_t i) const
{
    const SharedDataLinks& links = Aux()->sharedDataLinks;
    return i < links.count ? links.owners[i].Get().AsObject() : nullptr;
}

void ScriptObject::AddSharedDataLink(ScriptObject* owner)
{
    if (!owner || destroying_)
        return;
    for (uint32_t i = 0; i < SharedDataLinkCount(); ++i)
        if (SharedDataLink(i) == owner)
            return;
    corvex::GC* gc = Heap();
    ScriptObjectAux* aux = MutableAux();
    SharedDataLinks& links = aux->sharedDataLinks;
    if (links.count == links.capacity) {
        const uint32_t capacity = std::max<uint32_t>(4, links.capacity * 2);
        auto* grown = AllocBlock<RCScriptAtom>(gc, capacity);
        for (uint32_t i = 0; i < capacity; ++i)
            new (&grown[i]) RCScriptAtom;
        for (uint32_t i = 0; i < links.count; ++i) {
            grown[i].Set(aux, links.owners[i].Get());
            links.owners[i].ClearField();
        }
        RCScriptAtom* old = links.owners;
        corvex::GC::writeBarrier(gc, aux, &links.owners, grown);
        links.capacity = capacity;
        FreeBlock(gc, old);
    }
    links.owners[links.count++].Set(aux, ScriptAtom::Object(owner));
    NotePlainMembers();
}

void ScriptObject::RemoveSharedDataLink(ScriptObject* owner)
{
    if (!SharedDataLinkCount())
        return;
    ScriptObjectAux* aux = MutableAux();
    SharedDataLinks& links = aux->sharedDataLinks;
    for (uint32_t i = 0; i < links.count; ++i) {
        if (links.owners[i].Get().AsObject() != owner)
            continue;
        // The last link takes the freed place; the order of links means nothing.
        links.owners[i].Set(aux, links.owners[links.count - 1].Get());
        links.owners[--links.count].ClearField();
        NotePlainMembers();
        return;
    }
}

ScriptObject* ScriptObject::GetInterface(uint32_t i) const
{
    const ScriptObjectAux* aux = Aux();
    return i < aux->interfaceCount ? aux->interfaces[i].Get().AsObject() : nullptr;
}

void ScriptObject::SetNativePeer(NativePeer* peer)
{
    if (Aux()->nativePeer == peer)
        return;
    ScriptObjectAux* aux = MutableAux();
    corvex::GC::writeBarrier(Heap(), aux, &aux->nativePeer, peer);
}

void ScriptObject::SetNativeGCObject(corvex::RCObject* object)
{
    ScriptObjectAux* aux = MutableAux();
    if (aux->nativeGCObject != object)
        corvex::GC::writeBarrierRC(&aux->nativeGCObject, object);
    SetKind(ObjectKind::kScript3Peer);
}

void ScriptObject::SetPrimitive(const ScriptAtom& value)
{
    if (Aux()->primitive.Get().SameWord(value))
        return;
    ScriptObjectAux* aux = MutableAux();
    aux->primitive.Set(aux, value);
}

void ScriptObject::SetNativeProc(ScriptObjectAux::NativeProc proc, void* data, void (*release)(void*))
{
    ScriptObjectAux* aux = MutableAux();
    if (aux->releaseProc)
        aux->releaseProc(aux->nativeData);
    aux->nativeProc = proc;
    aux->nativeData = data;
    aux->releaseProc = release;
}

void ScriptObject::SetSerialIndex(int32_t index)
{
    if (Aux()->serialIndex != index)
        MutableAux()->serialIndex = index;
}

void ScriptObject::SetRegisteredName(const char* name)
{
    const char* old = Aux()->registeredName;
    if (old == name || (old && name && std::strcmp(old, name) == 0))
        return;
    ScriptObjectAux* aux = MutableAux();
    std::free(aux->registeredName);
    aux->registeredName = name ? strdup(name) : nullptr;
}

StoredForm* ScriptObject::MutableStoredForm()
{
    ScriptObjectAux* aux = MutableAux();
    if (!aux->storedForm)
        aux->storedForm = new StoredForm;
    return aux->storedForm;
}

void ScriptObject::SetBindingPathOfObject(const ScriptAtom& path)
{
    if (Aux()->bindingPath.Get().SameWord(path))
        return;
    ScriptObjectAux* aux = MutableAux();
    aux->bindingPath.Set(aux, path);
}

// ---- owner, class names, event masks

ScriptObject* ScriptObject::GetOwner() const { return owner_ ? owner_->Live() : nullptr; }

void ScriptObject::SetOwner(ScriptObject* owner)
{
    ScriptObjectHandle* h = owner ? owner->GetHandle() : nullptr;
    corvex::GC::writeBarrier(Heap(), this, &owner_, h);
}

ScriptAtom ScriptObject::GetCachedClassName()
{
    if (className_.IsUndefined()) {
        const ScriptAtom name = GetClassName();
        if (Heap()->isMarking())
            Heap()->barrierOnContainer(this);
        className_ = name;
    }
    return className_;
}

uint32_t ScriptObject::GetEventMask()
{
    Interpreter* player = Player();
    ScriptThread* clip = GetSObject();
    // A clip of a movie below version 6 or without a movie runs no handlers, nor does a clip
    // object made outside any security context when its movie has one (movies played without
    // sandboxes have none at all).
    if (clip && player->Clips() && player->Clips()->MovieVersion(clip) < 6)
        return 0;
    if (clip && !HasSecurityContext() && (!clip->movie || clip->movie->securityContext))
        return 0;
    uint32_t mask = 0;
    int32_t steps = 0;
    for (ScriptObject* p = this; p; p = p->GetProto()) {
        if (++steps > kMaxProtoSteps + 1) {
            player->ReportRecursionLimit();
            break;
        }
        mask |= p->eventMask_;
    }
    // What a clip's display object can take: sprites and main timelines every event, buttons
    // none of the timeline, mouse and data events, other objects neither those nor the keys.
    if (clip && player->Clips()) {
        constexpr uint32_t kConstruct = 1u << 18;
        constexpr uint32_t kButtonDrops = 0x3Fu | 1u << 8 | 1u << 9 | kConstruct;
        constexpr uint32_t kOtherDrops = 0x3FFu | kConstruct;
        switch (player->Clips()->CharacterKind(clip)) {
        case -1:
        case kCharSprite:
        case kCharSpriteExternal:
        case kCharRoot:
            break;
        case kCharButton:
            mask &= ~kButtonDrops;
            break;
        default:
            mask &= ~kOtherDrops;
            break;
        }
    }
    return mask;
}

// ---- iteration

ScriptVariableIterator::ScriptVariableIterator(ScriptObject* object, bool reverse) : object_(object)
{
    if (!object || !object->members_)
        return;
    members_ = object->members_;
    const int32_t capacity = int32_t(object->capacity_);
    index_ = reverse ? capacity - 1 : 0;
    end_ = reverse ? -1 : capacity;
    step_ = reverse ? -1 : 1;
}

ScriptVariable* ScriptVariableIterator::Next()
{
    while (object_ && index_ != end_) {
        // A store that replaced the member array ends the walk.
        if (object_->members_ != members_)
            return nullptr;
        ScriptVariable* s = &members_[index_];
        index_ += step_;
        if (index_ - step_ >= int32_t(object_->count_))
            continue;
        if (!s->IsHole())
            return s;
    }
    return nullptr;
}

bool ArrayIndexOf(StringRep16* name, int32_t* index)
{
    const int32_t n = name->Length();
    if (n == 0 || n > 10)
        return false;
    const uint16_t* u = name->GetChars();
    if (n > 1 && u[0] == '0')
        return false;
    int64_t v = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (u[i] < '0' || u[i] > '9')
            return false;
        v = v * 10 + (u[i] - '0');
    }
    if (v > 0x7FFFFFFE)
        return false;
    *index = int32_t(v);
    return true;
}

} // namespace avm1
