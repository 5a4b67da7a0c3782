#include "vm/core/Traits.h"

#include <algorithm>
#include <cstring>

#include "gc/GCHeap.h"
#include "vm/builtins/String.h"
#include "vm/core/AtomTableObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CountedRef.h"
#include "vm/core/TextWriter.h"
#include "vm/exec/AbcBytes.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/Namespace.h"
#include "vm/exec/PoolObject.h"

namespace corvex {

namespace {

constexpr uint32_t kListAllocFlags = GCAllocFlags::Zero | GCAllocFlags::ContainsPointers;
constexpr uint64_t kMaxListBytes = uint64_t(1) << 31;

Traits** allocTraitsArray(GC* gc, uint64_t entries) {
    if (entries * sizeof(Traits*) >= kMaxListBytes) GCHeap::abortObjectTooLarge();
    return static_cast<Traits**>(gc->alloc(size_t(entries * sizeof(Traits*)), kListAllocFlags));
}

uint32_t listLength(Traits* const* list) {
    uint32_t n = 0;
    while (list && list[n]) n++;
    return n;
}

}  // namespace

// ---- work lists

// Storage is taken on the first append: most types declare no interfaces.
Traits::List::List(GC* gc, uint32_t capacity) : m_gc(gc), m_items(nullptr), m_capacity(capacity ? capacity : 1) {}

void Traits::List::append(Traits* t) {
    if (!m_items) {
        m_items = allocTraitsArray(m_gc, m_capacity);
    } else if (m_count == m_capacity) {
        uint64_t grown = uint64_t(m_capacity) + (m_capacity >> 2 ? m_capacity >> 2 : 1);
        Traits** fresh = allocTraitsArray(m_gc, grown);
        std::memcpy(fresh, m_items, m_count * sizeof(Traits*));
        m_gc->free(m_items);
        m_items = fresh;
        m_capacity = uint32_t(grown);
    }
    m_items[m_count++] = t;
}

void Traits::List::insert(uint32_t i, Traits* t) {
    append(t);
    std::memmove(m_items + i + 1, m_items + i, (m_count - 1 - i) * sizeof(Traits*));
    m_items[i] = t;
}

bool Traits::List::contains(const Traits* t) const {
    for (uint32_t i = 0; i < m_count; i++)
        if (m_items[i] == t) return true;
    return false;
}

void Traits::List::release() {
    if (m_items) m_gc->free(m_items);
    m_items = nullptr;
    m_count = 0;
}

// ---- creation

Traits::Traits(AvmCore* core, PoolObject* pool, Traits* base, uint16_t sizeofInstance, uint16_t offsetofSlots,
               const uint8_t* traitsPosition, int32_t kind)
    : sizeofInstance(sizeofInstance),
      offsetofSlots(offsetofSlots),
      kind(uint8_t(kind)),
      m_core(core),
      m_base(base),
      m_secondaryMissCache(invertMiss(nullptr)),
      m_pool(pool),
      m_traitsPosition(traitsPosition),
      m_bindingsRef(core->getGC()->emptyWeakRef()),
      m_metadataRef(core->getGC()->emptyWeakRef()) {
    flags &= uint16_t(~kNativeClassFlag);
}

Traits* Traits::newTraits(AvmCore* core, PoolObject* pool, Traits* base, uint16_t sizeofInstance,
                          uint16_t offsetofSlots, const uint8_t* traitsPosition, int32_t kind,
                          InterfaceSource* interfaces) {
    Traits* t =
        new (core->getGC(), kAllocFlags) Traits(core, pool, base, sizeofInstance, offsetofSlots, traitsPosition, kind);
    t->initPrimarySupertypes();
    t->initSecondarySupertypes(interfaces);
    return t;
}

Traits* Traits::newTraits(PoolObject* pool, Traits* base, uint16_t sizeofInstance, uint16_t offsetofSlots,
                          const uint8_t* traitsPosition, int32_t kind, InterfaceSource* interfaces) {
    return newTraits(pool->core, pool, base, sizeofInstance, offsetofSlots, traitsPosition, kind, interfaces);
}

Traits* Traits::newRuntimeTraits(Traits* templ, String* name, Namespace* ns, Traits* base, Traits* parameter) {
    Traits* t = newTraits(templ->m_core, templ->m_pool, base, templ->sizeofInstance, templ->offsetofSlots, nullptr,
                          TRAITSTYPE_RT);
    t->flags |= templ->flags & kDynamic;
    GC::writeBarrier(t->m_core->getGC(), t, &t->m_parameter, parameter);
    t->setName(name, ns);
    return t;
}

Traits* Traits::newCatchTraits(Toplevel* toplevel, PoolObject* pool, const uint8_t* traitsPosition, String* name,
                              Namespace* ns) {
    Traits* t = newTraits(pool, nullptr, kPlainObjectSize, kPlainObjectSize, traitsPosition, TRAITSTYPE_CATCH);
    t->flags |= kCatchOrSingleton;
    t->setName(name, ns);
    t->resolveSignatures(toplevel);
    return t;
}

void Traits::initPrimarySupertypes() {
    if (m_base) {
        std::memcpy(m_supertypes, m_base->m_supertypes, kPrimaryDepth * sizeof(Traits*));
        if (m_base->m_position < kPrimaryDepth - 1) {
            m_position = uint8_t(m_base->m_position + 1);
            m_supertypes[m_position] = this;
        } else {
            m_position = kSecondaryPosition;
        }
    } else if (kind == TRAITSTYPE_INTERFACE) {
        m_position = kSecondaryPosition;
    } else {
        m_position = 0;
        m_supertypes[0] = this;
    }
}

void Traits::collectNewInterfaces(InterfaceSource* source, List& result) {
    GC* gc = m_core->getGC();
    List work(gc, 128);
    work.append(this);
    for (uint32_t next = 0; next < work.count(); next++) {
        List declared(gc, 8);
        source->declaredInterfaces(work.at(next), declared);
        for (uint32_t i = 0; i < declared.count(); i++) {
            Traits* iface = declared.at(i);
            if (!iface) continue;
            // What the base has already is not new here.
            if (m_base && m_base->isSubtypeOf(iface)) continue;
            if (result.contains(iface)) continue;
            result.append(iface);
            work.append(iface);
        }
    }
}

void Traits::InstanceInfoInterfaces::declaredInterfaces(Traits* t, List& out) {
    if (!t->m_traitsPosition || !t->m_pool) return;
    if (t->kind != TRAITSTYPE_INSTANCE && t->kind != TRAITSTYPE_INTERFACE) return;
    enum : uint8_t { kProtectedNamespaceFlag = 0x08 };
    const uint8_t* p = t->m_traitsPosition;
    readU32(p);  // name
    readU32(p);  // super name
    const uint8_t flags = *p++;
    if (flags & kProtectedNamespaceFlag) readU32(p);
    const uint32_t count = readU32(p);
    for (uint32_t i = 0; i < count; i++) {
        if (Traits* iface = m_resolve(t->m_pool, readU32(p), m_context)) out.append(iface);
    }
}

void Traits::initSecondarySupertypes(InterfaceSource* interfaces) {
    GC* gc = m_core->getGC();
    List added(gc, 4);
    if (interfaces && (kind == TRAITSTYPE_INSTANCE || kind == TRAITSTYPE_INTERFACE))
        collectNewInterfaces(interfaces, added);

    const bool baseNeedsSelf = m_base && !m_base->isPrimary() && m_base->m_secondary[0] != m_base;
    if (added.count()) {
        flags |= kOwnInterfaces;
        if (baseNeedsSelf) added.append(m_base);
        uint32_t inherited = m_base ? listLength(m_base->m_secondary) : 0;
        Traits** list = allocTraitsArray(gc, uint64_t(inherited) + added.count() + 1);
        if (inherited) std::memcpy(list, m_base->m_secondary, inherited * sizeof(Traits*));
        for (uint32_t i = 0; i < added.count(); i++) list[inherited + i] = added.at(i);
        m_secondary = list;
    } else if (m_base) {
        if (baseNeedsSelf) {
            // A secondary base lists itself first, so that its subtypes find it.
            uint32_t inherited = listLength(m_base->m_secondary);
            Traits** list = allocTraitsArray(gc, uint64_t(inherited) + 2);
            list[0] = m_base;
            std::memcpy(list + 1, m_base->m_secondary, inherited * sizeof(Traits*));
            GC::writeBarrier(gc, m_base, &m_base->m_secondary, list);
        }
        m_secondary = m_base->m_secondary;
    } else {
        m_secondary = m_core->emptySupertypeList();
    }
}

Traits::~Traits() {
    releaseCounted(m_ns);
    releaseCounted(m_name);
    releaseCounted(m_protectedNamespace);
    releaseCounted(m_displayName);
    m_ns = m_protectedNamespace = nullptr;
    m_name = m_displayName = nullptr;
    m_base = m_parameter = m_itraits = nullptr;
    for (Traits*& t : m_supertypes) t = nullptr;
    m_secondary = nullptr;
    m_pool = nullptr;
    m_init = nullptr;
    m_declaringScope = nullptr;
    m_bindingsRef = m_metadataRef = nullptr;
    m_traitsPosition = nullptr;
    metadataPosition = nullptr;
    m_core = nullptr;
}

bool Traits::gcTrace(GC* gc, size_t) {
    gc->markItem(m_base);
    gc->markItem(m_parameter);
    // The miss cache is left out on purpose: a negative answer keeps nothing alive.
    for (Traits* t : m_supertypes) gc->markItem(t);
    gc->markItem(m_secondary);
    gc->markItem(m_pool);
    gc->markItem(m_itraits);
    gc->markItem(m_ns);
    gc->markItem(m_name);
    gc->markItem(m_protectedNamespace);
    gc->markItem(m_init);
    if (m_slotPointerBitmap && !(m_slotPointerBitmap & 1)) gc->markItem(reinterpret_cast<void*>(m_slotPointerBitmap));
    gc->markItem(m_bindingsRef);
    gc->markItem(m_metadataRef);
    gc->markItem(m_declaringScope);
    gc->markItem(m_displayName);
    return false;
}

// ---- fields

void Traits::setItraits(Traits* t) { GC::writeBarrier(m_core->getGC(), this, &m_itraits, t); }

void Traits::setName(String* name, Namespace* ns) {
    GC::writeBarrierRC(&m_name, name);
    GC::writeBarrierRC(&m_ns, ns);
    GC::clearRCField(&m_displayName);
}

void Traits::setProtectedNamespace(Namespace* ns) { GC::writeBarrierRC(&m_protectedNamespace, ns); }

void Traits::setInit(MethodInfo* m) { GC::writeBarrier(m_core->getGC(), this, &m_init, m); }

void Traits::setDeclaringScope(ScopeTypeChain* scope) {
    GC::writeBarrier(m_core->getGC(), this, &m_declaringScope, scope);
}

TraitsBindings* Traits::builtBindings() const { return static_cast<TraitsBindings*>(m_bindingsRef->get()); }

void Traits::setBuiltBindings(TraitsBindings* b) {
    GC* gc = m_core->getGC();
    GC::writeBarrier(gc, this, &m_bindingsRef, b ? gc->getWeakReference(b) : gc->emptyWeakRef());
}

TraitsMetadata* Traits::builtMetadata() const { return static_cast<TraitsMetadata*>(m_metadataRef->get()); }

void Traits::setBuiltMetadata(TraitsMetadata* m) {
    GC* gc = m_core->getGC();
    GC::writeBarrier(gc, this, &m_metadataRef, m ? gc->getWeakReference(m) : gc->emptyWeakRef());
}

void Traits::resetBuiltBindings() { setBuiltBindings(nullptr); }

// ---- type relations

bool Traits::secondaryIsSubtype(const Traits* t) {
    for (Traits* const* p = m_secondary; *p; p++) {
        if (*p == t) {
            GC::writeBarrier(m_core->getGC(), this, &m_supertypes[kSecondaryPosition], t);
            return true;
        }
    }
    m_secondaryMissCache = invertMiss(t);
    return false;
}

bool Traits::derivesFrom(const Traits* ancestor) const {
    for (const Traits* p = this; p; p = p->m_base)
        if (p == ancestor) return true;
    return false;
}

bool Traits::holdsAtoms(const Traits* t) {
    return !t || t->builtinType == BUILTIN_object || t->builtinType == BUILTIN_void;
}

bool Traits::isUnboxedOrAtom(const Traits* t) {
    if (!t) return true;
    switch (t->builtinType) {
        case BUILTIN_boolean:
        case BUILTIN_int:
        case BUILTIN_number:
        case BUILTIN_uint:
        case BUILTIN_object:
        case BUILTIN_void:
            return true;
        default:
            return false;
    }
}

bool Traits::canAssignWithoutConversion(const Traits* to, const Traits* from) {
    if (to != from && !(holdsAtoms(to) && holdsAtoms(from))) {
        if (isUnboxedOrAtom(to) || isUnboxedOrAtom(from)) return false;
        return from->derivesFrom(to);
    }
    if (!to) return true;
    return from && from->derivesFrom(to);
}

int32_t Traits::slotKindOfBuiltinType(int32_t builtinType) {
    switch (builtinType) {
        case BUILTIN_any:
        case BUILTIN_object:
        case BUILTIN_void:
            return SLOT_atom;
        case BUILTIN_string:
            return SLOT_string;
        case BUILTIN_namespace:
            return SLOT_namespace;
        case BUILTIN_int:
            return SLOT_int;
        case BUILTIN_uint:
            return SLOT_uint;
        case BUILTIN_boolean:
            return SLOT_boolean;
        case BUILTIN_number:
            return SLOT_number;
        default:
            return SLOT_object;
    }
}

// ---- the slot pointer bitmap

namespace {
// The inline form holds bit numbers 2 to 63: words 0 to 61 of the slot area.
constexpr uint32_t kInlineBitmapWords = 62;
}  // namespace

void Traits::setSlotPointerBitmap(const uint32_t* slotWords, uint32_t count, uint32_t areaBytes) {
    GC* gc = m_core->getGC();
    const uint64_t words = areaBytes / 4;
    uint64_t inlineBits = 1;
    uint64_t* bits = &inlineBits;
    if (words > kInlineBitmapWords) {
        const uint64_t entries = (words + 65) / 64;
        if (entries * 8 >= kMaxListBytes) GCHeap::abortObjectTooLarge();
        bits = static_cast<uint64_t*>(gc->alloc(size_t(entries * 8), GCAllocFlags::Zero));
    }
    bool any = false;
    for (uint32_t i = 0; i < count; i++) {
        // Offsets are multiples of 4, so the kind has the word's low 4 bits.
        const uint32_t offset = (slotWords[i] >> 2) & ~3u;
        if (!slotKindHoldsReference(int32_t(slotWords[i] & 15))) continue;
        if (offset < sizeofInstance || offset - sizeofInstance >= areaBytes) continue;
        const uint64_t bit = (offset - sizeofInstance) / 4 + 2;
        bits[bit / 64] |= uint64_t(1) << (bit % 64);
        any = true;
    }
    if (!any) {
        if (bits != &inlineBits) gc->free(bits);
        m_slotPointerBitmap = 1;
        return;
    }
    bits[0] |= 2;
    if (bits == &inlineBits)
        m_slotPointerBitmap = uintptr_t(inlineBits);
    else
        GC::writeBarrier(gc, this, &m_slotPointerBitmap, bits);
}

bool Traits::slotBitmapBit(uint64_t bit) const {
    if (m_slotPointerBitmap & 1) return bit < 64 && ((m_slotPointerBitmap >> bit) & 1);
    if (!m_slotPointerBitmap) return false;
    const uint64_t* bits = reinterpret_cast<const uint64_t*>(m_slotPointerBitmap);
    if (bit / 64 >= gcSizeOf(bits) / 8) return false;
    return (bits[bit / 64] >> (bit % 64)) & 1;
}

void Traits::traceSlots(GC* gc, const ScriptObject* obj) const {
    if (!hasReferenceSlots()) return;
    const uint32_t end = hashTableOffset ? hashTableOffset : totalSize;
    if (end <= sizeofInstance) return;
    const char* area = reinterpret_cast<const char*>(obj) + sizeofInstance;
    const uint32_t words = (end - sizeofInstance) / 4;
    for (uint32_t n = 0; n < words; n++) {
        if (!slotWordIsReference(n)) continue;
        Atom value;
        std::memcpy(&value, area + size_t(n) * 4, sizeof value);
        const uintptr_t tag = atomKind(value);
        if (tag <= kNamespaceType || tag == kDoubleType || (tag == kSpecialType && (value >> 3)))
            gc->markItem(atomPtr(value));
    }
}

void Traits::destroyInstance(ScriptObject* obj) const {
    char* const record = reinterpret_cast<char*>(obj);
    // Never past the block, whatever the type claims.
    const size_t size = gcSizeOf(obj);
    const size_t header = sizeof(RCObject);

    AtomHashtable* table = nullptr;
    AtomTableObject** tableObject = nullptr;
    if (hashTableOffset && size_t(hashTableOffset) + sizeof(AtomHashtable) <= size) {
        if (flags & kHashTableOutOfLine) {
            tableObject = reinterpret_cast<AtomTableObject**>(record + hashTableOffset);
            if (*tableObject) table = &(*tableObject)->table;
        } else {
            table = reinterpret_cast<AtomHashtable*>(record + hashTableOffset);
        }
    }

    const size_t end = std::min<size_t>(hashTableOffset ? hashTableOffset : totalSize, size);
    if (hasReferenceSlots()) {
        const size_t nativeEnd = std::min<size_t>(sizeofInstance, end);
        if (nativeEnd > header) std::memset(record + header, 0, nativeEnd - header);
        if (end > sizeofInstance) {
            char* area = record + sizeofInstance;
            const uint32_t words = uint32_t((end - sizeofInstance) / 4);
            for (uint32_t n = 0; n + 1 < words; n++) {
                if (!slotWordIsReference(n)) continue;
                Atom value;
                std::memcpy(&value, area + size_t(n) * 4, sizeof value);
                if (atomKind(value) <= kNamespaceType && !isNull(value)) releaseCounted(atomPtr(value));
            }
            std::memset(area, 0, end - sizeofInstance);
        }
    } else if (end > header) {
        std::memset(record + header, 0, end - header);
    }

    if (table) table->destroy();
    if (tableObject) *tableObject = nullptr;
}

// ---- printed forms

const char* Traits::kindName(int32_t kind) {
    static const char* const kNames[] = {"instance",   "class",     "script", "catch",
                                         "activation", "singleton", "rt",     "interface"};
    return kind >= 0 && kind <= TRAITSTYPE_INTERFACE ? kNames[kind] : nullptr;
}

void Traits::print(TextWriter& w, bool qualified) const {
    if (!m_name) {
        w.write("Traits@").writeHex(reinterpret_cast<uintptr_t>(this));
        return;
    }
    if (m_ns && !m_ns->isPublic() && (qualified || m_ns->getType() == Namespace::NS_Public))
        w.writeString(m_ns->getURI()).write("::");
    w.writeString(m_name);
}

void Traits::printDetails(TextWriter& w) const {
    w.writeNamespace(m_ns).write("::").writeString(m_name).write(", type:");
    if (const char* k = kindName(kind)) w.write(k);
    w.write(",domain:");
    const void* domain = m_pool ? m_pool->domain : nullptr;
    if (const char* known = m_core->identifyDomain(domain))
        w.write(known);
    else
        w.write("@").writeHex64(reinterpret_cast<uintptr_t>(domain));
}

String* Traits::getDisplayName() {
    if (!m_displayName) {
        StringBuilder builder(m_core->getGC());
        TextWriter writer(m_core);
        writer.setSink(&builder);
        Multiname(m_ns, m_name).print(writer, 2);
        int32_t length = builder.length();
        if (length > 0 && builder.c_str()[length - 1] == '$') length--;
        GC::writeBarrierRC(&m_displayName, String::createUTF8(m_core, builder.c_str(), length));
    }
    return m_displayName;
}

}  // namespace corvex
