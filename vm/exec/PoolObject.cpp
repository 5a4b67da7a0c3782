/*
 * Turns the constants of a block into objects on demand. A string entry starts as the address of
 * its length field and is overwritten by the interned string on the first getString; multinames
 * are decoded singly by parseMultiname or all together into a table that stays. Decoding and
 * metadata lookups fetch names through getString, so they intern strings as they go. A raw string
 * entry is told apart only by the section bounds, which tracing, reading, clearing and dynamizing
 * all consult, so entries and bounds have to change in step.
 */
#include "vm/exec/PoolObject.h"

#include <new>

#include "gc/GCHeap.h"
#include "gc/RCObject.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CountedRef.h"
#include "vm/core/TextWriter.h"
#include "vm/exec/AbcBytes.h"
#include "vm/exec/CodeBuffer.h"

namespace corvex {

namespace {
constexpr uint32_t kTableFlags =
    GCAllocFlags::Zero | GCAllocFlags::ContainsPointers | GCAllocFlags::Finalized | GCAllocFlags::ExactlyTraced;
// Both table create functions abort at this count or above, before they work out a byte size from
// it.
constexpr int32_t kTableLimit = 0x20000000;
// The number of entries one gcTrace call of a string table covers, so that a long table is marked
// in several short steps.
constexpr int32_t kStringTraceStep = 250;
}  // namespace

// ---- the string table

PoolStringTable* PoolStringTable::create(GC* gc, PoolObject* pool, int32_t count) {
    if (count < 1 || count >= kTableLimit) GCHeap::abortObjectTooLarge();
    // The class already contains entries[0], so only count - 1 words are added: a count of 1 adds
    // none.
    void* mem = gc->allocExtra(sizeof(PoolStringTable), size_t(count - 1) * sizeof(uintptr_t), kTableFlags);
    return ::new (mem) PoolStringTable(pool, count);
}

// Handles one slice per call and returns true while entries remain. With 600 entries, cursor 0
// covers 0 to 249, cursor 1 covers 250 to 499, and cursor 2 covers 500 to 599 and returns false.
// Raw entries are skipped because they point at a length field inside the block, not at a String.
bool PoolStringTable::gcTrace(GC* gc, size_t cursor) {
    if (cursor == 0) gc->markItem(pool);
    const int32_t from = int32_t(cursor) * kStringTraceStep;
    if (from >= count) return false;
    const int32_t to = from + kStringTraceStep < count ? from + kStringTraceStep : count;
    for (int32_t i = from; i < to; i++)
        if (!pool->isRawString(entries[i])) gc->markItem(reinterpret_cast<void*>(entries[i]));
    return to < count;
}

// ---- decoded multinames

PrecomputedMultinames* PrecomputedMultinames::create(GC* gc, int32_t count) {
    if (count >= kTableLimit) GCHeap::abortObjectTooLarge();
    // One element is part of the class, so n is at least 1, while the stored count stays as given
    // and an empty table has no index in use.
    const int32_t n = count > 0 ? count : 1;
    void* mem = gc->allocExtra(sizeof(PrecomputedMultinames), size_t(n - 1) * sizeof(Multiname), kTableFlags);
    PrecomputedMultinames* p = ::new (mem) PrecomputedMultinames(count);
    // The constructor built names[0]; the elements behind it are bare memory and must be
    // constructed before they are assigned.
    for (int32_t i = 1; i < n; i++) ::new (&p->names[i]) Multiname();
    return p;
}

// The language destroys only the declared names[0], so the elements in the extra memory have to be
// cleared by hand.
PrecomputedMultinames::~PrecomputedMultinames() {
    for (int32_t i = 0; i < count; i++) names[i].clear();
}

bool PrecomputedMultinames::gcTrace(GC* gc, size_t) {
    for (int32_t i = 0; i < count; i++) {
        gc->markItem(names[i].name);
        // Holds a namespace or, when the NSSET flag is set, a namespace set; both are marked the
        // same way.
        gc->markItem(names[i].ns);
    }
    return false;
}

// ---- the pool

PoolObject* PoolObject::create(AvmCore* core, CodeBuffer* code, const uint8_t* constantPoolStart, int32_t api,
                               uint32_t version) {
    void* mem = core->getGC()->alloc(sizeof(PoolObject), kAllocFlags);
    return ::new (mem) PoolObject(core, code, constantPoolStart, api, version);
}

PoolObject::PoolObject(AvmCore* c, CodeBuffer* codeBuffer, const uint8_t* start, int32_t apiVersion, uint32_t ver)
    : core(c),
      ints(c->getGC(), 4),
      uints(c->getGC(), 4),
      doubles(c->getGC(), 4),
      namespaces(c->getGC(), 4),
      namespaceSets(c->getGC(), 4),
      multinameOffsets(c->getGC(), 4),
      metadataPositions(c->getGC(), 4),
      version(ver),
      code(codeBuffer),
      constantPoolStart(start),
      classes(c->getGC(), 4),
      scripts(c->getGC(), 4),
      methods(c->getGC(), 4),
      methodDebugInfos(c->getGC(), 4),
      methodNames(c->getGC(), 4),
      api(apiVersion),
      verboseFlags(c->config.verbose) {
    GC* gc = c->getGC();
    GC::writeBarrier(gc, this, &privateNamedTraits, MultinameHashtable::create(gc, 8, true));
    GC::writeBarrier(gc, this, &poolTraitsCache, MultinameHashtable::create(gc, 8, true));
    GC::writeBarrier(gc, this, &privateNamedScripts, MultinameHashtable::create(gc, 8, true));
    GC::writeBarrier(gc, this, &poolScriptsCache, MultinameHashtable::create(gc, 8, true));
    // The pool needs its own reference because raw string entries are addresses inside these
    // bytes. The destructor gives it back.
    code->incrementRef();
    initStrings(1);
    // Registered last, so that a walk over the live pools finds this one with its tables in place.
    c->addLivePool(this);
}

PoolObject::~PoolObject() {
    // No method of the pool can run any more: its code goes with it.
    delete codeManager;
    codeManager = nullptr;
    doubles.destroy();
    namespaces.destroy();
    namespaceSets.destroy();
    classes.destroy();
    scripts.destroy();
    methods.destroy();
    methodDebugInfos.destroy();
    releaseCounted(code);
    code = nullptr;
    strings = nullptr;
    precomputedMultinames = nullptr;
}

// Marks everything in one step. The pool is allocated as exactly traced, so a new field that
// points to a collected object needs its own line here. The plain number lists hold no pointers,
// and codeManager is deleted by the destructor instead.
bool PoolObject::gcTrace(GC* gc, size_t) {
    doubles.gcTrace(gc);
    namespaces.gcTrace(gc);
    namespaceSets.gcTrace(gc);
    classes.gcTrace(gc);
    scripts.gcTrace(gc);
    methods.gcTrace(gc);
    methodDebugInfos.gcTrace(gc);
    gc->markItem(domain);
    gc->markItem(precomputedMultinames);
    gc->markItem(privateNamedTraits);
    gc->markItem(poolTraitsCache);
    gc->markItem(privateNamedScripts);
    gc->markItem(poolScriptsCache);
    gc->markItem(code);
    gc->markItem(strings);
    return false;
}

// Installs a new table and copies nothing from the old one, so it has to run before setRawString.
// Index 0 is the core's empty string; the block's own strings start at 1.
void PoolObject::initStrings(int32_t count) {
    PoolStringTable* table = PoolStringTable::create(core->getGC(), this, count);
    table->entries[0] = reinterpret_cast<uintptr_t>(core->emptyString());
    GC::writeBarrier(core->getGC(), this, &strings, table);
    stringCount = count;
}

void PoolObject::clearStrings() {
    // Emptied in place: a fresh table would leave this one reachable from a stale word
    // on the stack, with entries that no longer look raw once the bounds are gone and
    // would be marked as objects.
    for (int32_t i = 1; i < stringCount; i++)
        if (isRawString(strings->entries[i])) strings->entries[i] = 0;
    // Reset only after the loop, which needs the bounds to recognise raw entries.
    stringSectionStart = stringSectionEnd = nullptr;
    stringCount = 1;
}

String* PoolObject::getString(int32_t index) {
    uintptr_t entry = strings->entries[index];
    if (!isRawString(entry)) return reinterpret_cast<String*>(entry);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(entry);
    const uint32_t length = readU32(p);
    String* s = core->internStringUTF8(reinterpret_cast<const char*>(p), int32_t(length), true, false);
    s->makeSticky();
    // The table holds the pointer, so it is the barrier's container, not the pool. With the
    // address overwritten, later calls return this same String at the first test.
    GC::writeBarrier(core->getGC(), strings, &strings->entries[index], s);
    return s;
}

void PoolObject::parseMultiname(const uint8_t* p, Multiname& m) {
    const uint8_t kind = *p++;
    const uint32_t attr = (kind == CONSTANT_QnameA || kind == CONSTANT_RTQnameA || kind == CONSTANT_RTQnameLA ||
                           kind == CONSTANT_MultinameA || kind == CONSTANT_MultinameLA)
                              ? uint32_t(Multiname::ATTR)
                              : 0u;
    // Cleared first because m may hold an earlier name, and some kinds below set neither name nor
    // ns.
    m.name = nullptr;
    m.ns = nullptr;
    m.typeParameter = 0;
    switch (kind) {
        case CONSTANT_Qname:
        case CONSTANT_QnameA: {
            const uint32_t nsIndex = readU32(p);
            const uint32_t nameIndex = readU32(p);
            m.flags = Multiname::QNAME | attr;
            m.ns = nsIndex ? namespaces.get(nsIndex) : nullptr;
            if (nameIndex) m.name = getString(int32_t(nameIndex));
            else m.flags &= ~(Multiname::RTNS | Multiname::RTNAME | Multiname::NSSET);
            break;
        }
        case CONSTANT_RTQname:
        case CONSTANT_RTQnameA: {
            const uint32_t nameIndex = readU32(p);
            m.flags = Multiname::QNAME | Multiname::RTNS | attr;
            m.name = nameIndex ? getString(int32_t(nameIndex)) : nullptr;
            break;
        }
        case CONSTANT_RTQnameL:
        case CONSTANT_RTQnameLA:
            // Name and namespace both come at run time, so this entry has no operands to read.
            m.flags = Multiname::QNAME | Multiname::RTNS | Multiname::RTNAME |
                      attr;
            break;
        case CONSTANT_Multiname:
        case CONSTANT_MultinameA: {
            const uint32_t nameIndex = readU32(p);
            const uint32_t setIndex = readU32(p);
            m.flags = Multiname::NSSET | attr;
            m.name = nameIndex ? getString(int32_t(nameIndex)) : nullptr;
            // The set goes into the same field as a single namespace; NSSET tells readers which
            // one it is.
            m.ns = namespaceSets.get(setIndex);
            break;
        }
        case CONSTANT_MultinameL:
        case CONSTANT_MultinameLA: {
            const uint32_t setIndex = readU32(p);
            m.flags = Multiname::NSSET | Multiname::RTNAME | attr;
            m.ns = namespaceSets.get(setIndex);
            break;
        }
        case CONSTANT_TypeName: {
            const uint32_t base = readU32(p);
            readU32(p);  // the parameter count, always 1
            const uint32_t parameter = readU32(p);
            // Decoding the base resets flags and typeParameter, so both are set afterwards. A
            // Qname base ends up with QNAME and TYPEPARAM together.
            parseMultiname(m, base);
            m.flags |= Multiname::TYPEPARAM;
            m.typeParameter = parameter;
            break;
        }
        default:
            m.flags = 0;
            break;
    }
}

bool PoolObject::hasMetadataName(const uint8_t* pos, const String* name) {
    uint32_t count = readU32(pos);
    while (count--) {
        const uint32_t index = readU32(pos);
        // An index outside the table ends the whole search, whereas an entry without a usable name
        // is merely passed over.
        if (index >= uint32_t(metadataCount)) return false;
        const uint8_t* entry = metadataPositions.get(index);
        const uint32_t nameIndex = readU32(entry);
        if (nameIndex == 0 || nameIndex >= uint32_t(stringCount)) continue;
        if (String_equals(getString(int32_t(nameIndex)), name)) return true;
    }
    return false;
}

void PoolObject::precomputeMultinames() {
    if (precomputedMultinames) return;
    PrecomputedMultinames* table = PrecomputedMultinames::create(core->getGC(), multinameCount);
    // Attached to the pool before it is filled, so that the collector can reach the names already
    // stored while getString creates more strings. Index 0 keeps its default value.
    GC::writeBarrier(core->getGC(), this, &precomputedMultinames, table);
    for (int32_t i = 1; i < multinameCount; i++) {
        Multiname m;
        parseMultiname(m, uint32_t(i));
        table->names[i].setMultiname(m);
    }
}

// A positive entry is a string index, a negative one a negated multiname index, and 0 means no
// name: 7 gives string 7, -7 gives multiname 7. Indexes past either table give null.
String* PoolObject::getMethodNameString(int32_t methodIndex) {
    if (!core->config.methodNames || methodIndex < 0 || uint32_t(methodIndex) >= methodNames.length()) return nullptr;
    const int32_t entry = methodNames.get(uint32_t(methodIndex));
    if (entry > 0 && entry < stringCount) return getString(entry);
    if (entry >= 0 || -entry >= multinameCount) return nullptr;
    const Multiname* m = getPrecomputedMultiname(uint32_t(-entry));
    StringBuilder sb(core->getGC());
    TextWriter w(core);
    w.setSink(&sb);
    Namespace* ns = m->getNamespace();
    // The URI is written only for an NS_Public namespace that isPublic() denies: URI a.b and name
    // c give a.b::c. Names in other kinds of namespace appear bare.
    if (ns && ns->getType() == Namespace::NS_Public && !ns->isPublic()) w.writeString(ns->getURI()).write("::");
    w.writeString(m->name);
    return sb.toString(core);
}

void PoolObject::dynamizeStrings() {
    GC* gc = core->getGC();
    for (int32_t i = 1; i < stringCount; i++) {
        const uintptr_t entry = strings->entries[i];
        // A raw entry has no String yet, so nothing could outlive the bytes.
        if (isRawString(entry)) continue;
        String* s = reinterpret_cast<String*>(entry);
        // Strings nobody else holds die with the pool: no copy for them.
        if (gc->isPresweeping() && !GC::isMarked(s)) continue;
        // Given the range of the block's bytes, so that strings whose text lies elsewhere can be
        // left as they are.
        s->makeDynamicIfIn(code->data(), code->length());
    }
}

}  // namespace corvex
