/*
 * Matches, prints and looks up property names made of a name plus one namespace or a set of
 * candidates. Lookups go from getMultiname to getMulti for sets and to get for single namespaces;
 * put fills the table and may replace its storage through grow. The table hashes and compares
 * names by address, so equal text in two String objects makes two keys. Each put also moves on a
 * shared generation that tells holders of earlier answers to look again.
 */
#include "vm/exec/Multiname.h"

#include <atomic>
#include <new>

#include "gc/GCHeap.h"
#include "gc/RCObject.h"
#include "vm/core/CountedRef.h"
#include "vm/builtins/String.h"
#include "vm/core/TextWriter.h"

namespace corvex {

namespace {
constexpr uint32_t kPointerFlags = GCAllocFlags::Zero | GCAllocFlags::ContainsPointers | GCAllocFlags::Finalized |
                                   GCAllocFlags::ExactlyTraced;
}

// ---- NamespaceSet

NamespaceSet* NamespaceSet::create(GC* gc, int32_t count) {
    // One pointer is already part of the class, so a set of 3 adds room for 2 and a set of 0 adds
    // none.
    size_t bytes = sizeof(NamespaceSet) + size_t(count > 0 ? count - 1 : 0) * sizeof(Namespace*);
    return ::new (gc->alloc(bytes, kPointerFlags)) NamespaceSet(count);
}

NamespaceSet* NamespaceSet::create(GC* gc, Namespace* ns) {
    NamespaceSet* s = create(gc, 1);
    s->setNsAt(0, ns);
    return s;
}

void NamespaceSet::setNsAt(int32_t i, Namespace* ns) {
    GC::writeBarrier(GC::getGC(this), this, &m_namespaces[i], ns);
    // Bit 0 of the count word records that a public namespace was stored: a set of 3 holding one
    // has the word (3 << 1) | 1 = 7.
    if (ns && ns->isPublic()) m_countWord |= 1;
}

bool NamespaceSet::gcTrace(GC* gc, size_t) {
    for (int32_t i = 0; i < count(); i++) gc->markItem(m_namespaces[i]);
    return false;
}

void NamespaceSet::print(TextWriter& w) const {
    w.write("{");
    for (int32_t i = 0; i < count(); i++) {
        if (i) w.write(",");
        Namespace* ns = m_namespaces[i];
        if (ns && ns->isPublic()) w.write("public");
        else w.writeNamespace(ns);
    }
    w.write("}");
}

// ---- Multiname

Namespace* Multiname::getNamespace(int32_t i) const {
    if (flags & NSSET) {
        NamespaceSet* s = getNsset();
        return s ? s->nsAt(i) : nullptr;
    }
    return static_cast<Namespace*>(ns);
}

int32_t Multiname::namespaceCount() const {
    if (flags & NSSET) return getNsset() ? getNsset()->count() : 0;
    return ns ? 1 : 0;
}

namespace {

// The collected object that holds m, or null when m lives elsewhere (stack, plain
// memory). The collector is that of any of the pointers involved; with none there is
// nothing to count or to guard.
const void* containerOf(const Multiname* m, GC** gcOut, const void* const* candidates, int n) {
    for (int i = 0; i < n; i++) {
        if (!candidates[i]) continue;
        GC* gc = GC::getGC(candidates[i]);
        *gcOut = gc;
        return gc->isPointerToGCPage(m) ? gc->findBeginning(m) : nullptr;
    }
    return nullptr;
}

}  // namespace

void Multiname::setMultiname(const Multiname& other) {
    // The current name and namespace are candidates too, so the collector is found and the old
    // references are released even when other is empty.
    const void* candidates[] = {other.name, other.ns, name, ns};
    GC* gc = nullptr;
    const void* container = containerOf(this, &gc, candidates, 4);
    if (!container) {
        name = other.name;
        ns = other.ns;
    } else {
        String* oldName = name;
        void* oldNs = ns;
        // Read before flags is overwritten below: the old flags tell whether the old ns was a
        // counted namespace or a set.
        const bool oldNsCounted = !(flags & NSSET);
        GC::writeBarrier(gc, container, &name, other.name);
        // Retaining the new name before releasing the old one keeps the count from reaching zero
        // in between when both are the same string.
        gcRetain(other.name);
        releaseCounted(oldName);
        GC::writeBarrier(gc, container, &ns, other.ns);
        // Sets are traced, not counted.
        if (!(other.flags & NSSET)) gcRetain(other.ns);
        if (oldNsCounted) releaseCounted(oldNs);
    }
    flags = other.flags;
    typeParameter = other.typeParameter;
}

void Multiname::clear() {
    const void* candidates[] = {name, ns};
    GC* gc = nullptr;
    if (containerOf(this, &gc, candidates, 2)) {
        releaseCounted(name);
        if (!(flags & NSSET)) releaseCounted(ns);
    }
    name = nullptr;
    ns = nullptr;
    flags = 0;
    typeParameter = 0;
}

bool Multiname::isPublicName() const {
    if (flags & (ATTR | RTNS | RTNAME)) return false;
    if (!name || !ns) return false;
    if (const NamespaceSet* set = getNsset()) return set->containsPublic();
    return static_cast<Namespace*>(ns)->isPublic();
}

bool Multiname::matches(const Multiname* other) const {
    if (other && (isAttr() != other->isAttr())) return false;
    if (flags & RTNAME) {
        if (!other || !String_equals(name, other->name)) return false;
    } else if (!name) {
        // A null name is a wildcard. Without QNAME it accepts whatever passed the attribute test,
        // even a null other; with QNAME the namespace must still match.
        if (!(flags & QNAME)) return true;
    } else if (!other || name != other->name) {
        return false;
    }
    if (!other) return false;
    if (!ns && !(flags & (RTNS | NSSET))) return true;
    // Only the first namespace of other is tried, against each of ours. With RTNS and no namespace
    // the loop runs zero times and the answer is false.
    Namespace* theirs = other->getNamespace(0);
    if (!theirs) return false;
    for (int32_t i = 0; i < namespaceCount(); i++) {
        Namespace* mine = getNamespace(i);
        if (mine && String_equals(mine->getURI(), theirs->getURI()) && mine->getType() == theirs->getType())
            return true;
    }
    return false;
}

// For a set S of two namespaces and the name x, form 0 gives S::x, form 1 gives x and form 2 gives
// S. A set of one counts as a qualified name, which the form does not affect.
void Multiname::print(TextWriter& w, int form) const {
    if (!(flags & (RTNS | NSSET)) && !ns) {
        if (isAttr()) w.write("@");
        w.write("*::");
    } else if (flags & RTNS) {
        if (isAttr()) w.write("@");
        w.write("[]::");
    } else if (isQName()) {
        Namespace* n = getNamespace(0);
        if (n && !n->isPublic()) {
            w.writeNamespace(n);
            w.write("::");
        }
        if (isAttr()) w.write("@");
    } else if (form != 1) {
        if (form == 0) {
            if (isAttr()) w.write("@");
        }
        if (NamespaceSet* s = getNsset()) s->print(w);
        else w.write("{}");
        if (form == 2) return;
        w.write("::");
    }
    if (flags & RTNAME) w.write("[]");
    else if (name) w.writeString(name);
    else w.write("*");
}

// ---- MultinameHashtable

class MultinameHashtable::Storage : public GCFinalizedObject {
public:
    Storage(int32_t capacity, bool pointers) : capacity(capacity), pointerValues(pointers) {}
    ~Storage() override {}
    bool gcTrace(GC* gc, size_t) override {
        for (int32_t i = 0; i < capacity; i++) {
            gc->markItem(entries()[i].name);
            gc->markItem(entries()[i].ns);
            if (pointerValues) gc->markItem(reinterpret_cast<void*>(entries()[i].value));
        }
        return false;
    }
    Entry* entries() { return reinterpret_cast<Entry*>(this + 1); }
    int32_t capacity;
    bool pointerValues;
};

MultinameHashtable* MultinameHashtable::create(GC* gc, int32_t capacity, bool pointerValues) {
    // The capacity stays a power of two so that capacity - 1 works as a slot mask: a request for 5
    // gives 8.
    int32_t cap = 2;
    while (cap < capacity) cap *= 2;
    MultinameHashtable* t = ::new (gc->alloc(sizeof(MultinameHashtable), kPointerFlags)) MultinameHashtable(cap, pointerValues);
    Storage* s = ::new (gc->alloc(sizeof(Storage) + size_t(cap) * sizeof(Entry), kPointerFlags)) Storage(cap, pointerValues);
    GC::writeBarrier(gc, t, &t->m_storage, s);
    return t;
}

bool MultinameHashtable::gcTrace(GC* gc, size_t) {
    gc->markItem(m_storage);
    return false;
}

MultinameHashtable::Entry* MultinameHashtable::entries() const { return m_storage->entries(); }

bool MultinameHashtable::entryMatches(const Entry& e, String* name, const Namespace* ns) {
    if (e.name != name) return false;
    if (e.ns == ns) return true;
    // A different Namespace object still matches a public entry of the same URI if its API version
    // is not below the entry's lowest: for an entry at 10, a lookup at 12 hits and one at 9
    // misses.
    return ns && e.ns && e.ns->getUriAndType() == ns->getUriAndType() && e.ns->getType() == Namespace::NS_Public &&
           uint32_t(ns->getApiVersion()) >= (e.apiWord >> 1);
}

int32_t MultinameHashtable::findSlot(String* name, const Namespace* ns) const {
    const int32_t mask = m_capacity - 1;
    int32_t slot = int32_t((reinterpret_cast<uintptr_t>(name) >> 3) & 0x0FFFFFFF & uintptr_t(mask));
    Entry* e = entries();
    // The steps grow by one (7, 8, 9, ...), which on a power-of-two capacity reaches every slot in
    // the end, and put keeps at least one slot free to stop at. getMulti, grow and put must use
    // the same start and steps, or entries become unreachable.
    for (int32_t k = 1; e[slot].name && !entryMatches(e[slot], name, ns); k++) slot = (slot + 6 + k) & mask;
    return slot;
}

uintptr_t MultinameHashtable::get(String* name, Namespace* ns) const {
    const Entry& e = entries()[findSlot(name, ns)];
    return e.name ? e.value : 0;
}

const MultinameHashtable::Entry* MultinameHashtable::getMulti(String* name, const NamespaceSet* set) const {
    static const Entry kNotFound = {nullptr, nullptr, 0, 0, 0};
    static const Entry kAmbiguousEntry = {nullptr, nullptr, kAmbiguous, 0, 0};
    if (!set) GCHeap::abortInconsistentState("multiname lookup with a null namespace set");
    if (set->count() == 0) return &kNotFound;
    const int32_t mask = m_capacity - 1;
    int32_t slot = int32_t((reinterpret_cast<uintptr_t>(name) >> 3) & 0x0FFFFFFF & uintptr_t(mask));
    Entry* e = entries();
    const Entry* first = nullptr;
    for (int32_t k = 1; e[slot].name; slot = (slot + 6 + k) & mask, k++) {
        if (e[slot].name != name) continue;
        bool hit = false;
        for (int32_t i = 0; i < set->count() && !hit; i++) hit = entryMatches(e[slot], name, set->nsAt(i));
        if (!hit) continue;
        if (!first) {
            // Without the ambiguity bit the first hit is final. With it the search goes on: if x
            // is 8 in A and 16 in B, the set {A, B} gives the ambiguous entry, while {A} alone
            // gives 8.
            if (!(e[slot].apiWord & 1)) return &e[slot];
            first = &e[slot];
        } else if (e[slot].value != first->value) {
            return &kAmbiguousEntry;
        }
    }
    return first ? first : &kNotFound;
}

uintptr_t MultinameHashtable::getMultiname(const Multiname& m, Namespace** nsOut) const {
    if (m.flags & Multiname::NSSET) {
        const Entry* e = getMulti(m.name, m.getNsset());
        // The not-found and ambiguous entries have a null ns, so for them the caller's nsOut is
        // left as it was.
        if (nsOut && e->ns) *nsOut = e->ns;
        return e->value;
    }
    uintptr_t v = get(m.name, m.getNamespace(0));
    if (v && nsOut) *nsOut = m.getNamespace(0);
    return v;
}

// Namespaces are ignored: the first entry in slot order wins, so among several of one name the
// choice depends on addresses and capacity.
uintptr_t MultinameHashtable::getName(String* name, Namespace** nsOut) const {
    Entry* e = entries();
    for (int32_t i = 0; i < m_capacity; i++) {
        if (e[i].name == name) {
            if (nsOut) *nsOut = e[i].ns;
            return e[i].value;
        }
    }
    return 0;
}

void MultinameHashtable::grow() {
    GC* gc = GC::getGC(this);
    const int32_t newCap = m_capacity * 2;
    Storage* old = m_storage;
    Storage* fresh = ::new (gc->alloc(sizeof(Storage) + size_t(newCap) * sizeof(Entry), kPointerFlags))
        Storage(newCap, m_pointerValues);
    GC::writeBarrier(gc, this, &m_storage, fresh);
    const int32_t oldCap = m_capacity;
    m_capacity = newCap;
    const int32_t mask = newCap - 1;
    for (int32_t i = 0; i < oldCap; i++) {
        Entry& from = old->entries()[i];
        if (!from.name) continue;
        int32_t slot = int32_t((reinterpret_cast<uintptr_t>(from.name) >> 3) & 0x0FFFFFFF & uintptr_t(mask));
        for (int32_t k = 1; fresh->entries()[slot].name; k++) slot = (slot + 6 + k) & mask;
        fresh->entries()[slot] = from;  // a new, still unmarked block: no barrier needed
    }
    gc->free(old);
}

std::atomic<uint64_t> g_nameTablesGeneration{1};

void nameTablesChanged() { g_nameTablesGeneration.fetch_add(1, std::memory_order_relaxed); }

void MultinameHashtable::put(String* name, Namespace* ns, uintptr_t value) {
    nameTablesChanged();
    // Grows at four fifths full, counting the entry to come: at capacity 8 a sixth entry fits (30
    // < 32), but a put with six stored doubles the table (35 >= 32). This precedes the entries()
    // call because grow frees the old block.
    if ((int64_t(m_count) + 1) * 5 >= int64_t(m_capacity) * 4) grow();
    GC* gc = GC::getGC(this);
    const int32_t mask = m_capacity - 1;
    int32_t slot = int32_t((reinterpret_cast<uintptr_t>(name) >> 3) & 0x0FFFFFFF & uintptr_t(mask));
    Entry* e = entries();
    uint32_t ambiguous = 0;
    for (int32_t k = 1; e[slot].name && !entryMatches(e[slot], name, ns); k++) {
        // Entries of one name share a probe path, so the search for a new key's slot passes all
        // the earlier ones and marks those under another URI or type.
        if (e[slot].name == name && e[slot].ns && ns && e[slot].ns->getUriAndType() != ns->getUriAndType()) {
            e[slot].apiWord |= 1;
            ambiguous = 1;
        }
        slot = (slot + 6 + k) & mask;
    }
    Entry& target = e[slot];
    if (!target.name) {
        m_count++;
        GC::writeBarrier(gc, m_storage, &target.name, name);
        GC::writeBarrier(gc, m_storage, &target.ns, ns);
        target.apiWord = (77u << 1) | ambiguous;
    }
    if (m_pointerValues) GC::writeBarrier(gc, m_storage, &target.value, reinterpret_cast<void*>(value));
    else target.value = value;
    uint32_t api = ns ? uint32_t(ns->getApiVersion()) : 0;
    // The version only goes down: a new entry put at version 10 drops from 77 to 10, and a later
    // put on it at 12 leaves 10.
    if (api < (target.apiWord >> 1)) target.apiWord = (api << 1) | (target.apiWord & 1);
}

// Indexes are slot numbers plus one, so 0 both starts and ends a walk: with slots 0 and 3 in use,
// the calls give 1, 4, then 0. A put that grows the table moves entries and upsets a walk in
// progress.
int32_t MultinameHashtable::next(int32_t index) const {
    Entry* e = entries();
    for (int32_t i = index; i < m_capacity; i++)
        if (e[i].name) return i + 1;
    return 0;
}

}  // namespace corvex
