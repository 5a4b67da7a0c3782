/*
 * Holds the shared state of one VM core and converts between its values. The constructor fills a
 * constants array that interning and conversion read later; interned strings and namespaces sit in
 * two open-addressed tables of counted pointers outside the collected heap. The tracer leaves
 * those tables unmarked, so presweep can drop the entries that nothing else reached and clear the
 * caches beside them. A slot number is good only for the array it was found in, so string
 * interning looks again when the array has been replaced meanwhile. Conversions branch on an
 * atom's tag, and the store functions at the end keep reference counts and marking in step.
 */
#include "vm/core/AvmCore.h"

#include <cmath>
#include <cstring>
#include <new>

#include "gc/FixedMalloc.h"
#include "gc/GCHeap.h"
#include "vm/builtins/Isolate.h"
#include "core/MathUtils.h"
#include "vm/builtins/QNameObject.h"
#include "vm/builtins/String.h"
#include "vm/core/CallStackEntry.h"
#include "vm/core/CountedRef.h"
#include "vm/core/Sampler.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/UnicodeUtils.h"
#include "vm/exec/DomainMgr.h"
#include "vm/exec/ExecMgr.h"
#include "vm/exec/JitCompiler.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/NameSites.h"
#include "vm/exec/PoolObject.h"
#include "vm/exec/VerboseMethodFilter.h"

namespace corvex {

namespace {

// Entries 41 to 100 of the constants array.
const char* const kConstStrings[] = {
    "constructor", "", "true", "false", "undefined", "null", "toString", "toLocaleString", "valueOf", "value",
    "length", "object", "xml", "function", "boolean", "void", "number", "string", "uri", "prefix", "global",
    "callee", "NeedsDxns", "Version", "<anonymous>", "littleEndian", "bigEndian", "parent", "attribute",
    "comment", "processing-instruction", "element", "text", "attributeAdded", "attributeRemoved",
    "attributeChanged", "nodeAdded", "nodeRemoved", "nodeChanged", "namespaceAdded", "namespaceRemoved",
    "namespaceSet", "nameSet", "textSet", "localName", "index", "input", "emptyCtor", "Math", "Number", "*", ":",
    "_", "http://www.w3.org/XML/1998/namespace", "0", "Class$", "Vector.<Number>", "Vector.<int>",
    "Vector.<uint>", "Vector.<*>"};
// The constructor's loop also runs to 60 and stores word i at kFirstConstString + i. A word
// inserted here shifts every later constant, so the index names and the loop have to change with
// the list.
static_assert(sizeof(kConstStrings) / sizeof(kConstStrings[0]) == 60, "entries 41 to 100");

// Entries 102 to 113.
const char* const kWorkerStrings[] = {"none",    "new",    "canstart", "starting",  "running",    "finishing",
                                      "terminated", "failed", "aborted",  "exception", "ExecPolicy", "OSR"};

const char kSingleChars[128] = {
    0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16,  17,  18,  19,  20,  21,
    22,  23,  24,  25,  26,  27,  28,  29,  30,  31,  32,  33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,
    44,  45,  46,  47,  48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,  64,  65,
    66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,  80,  81,  82,  83,  84,  85,  86,  87,
    88,  89,  90,  91,  92,  93,  94,  95,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109,
    110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127};

// The NaN constant's cell and number() both copy these bits, so the two give the same NaN pattern.
constexpr uint64_t kNaNBits = 0x7FFFFFFFE0000000ull;
// Marks a slot whose string has died. A null there would end a probe early and hide strings placed
// further along the same path, so lookups step over this mark instead.
String* const kDeletedString = reinterpret_cast<String*>(uintptr_t(1));

// False for both the null slot and the deleted mark, which is 1.
inline bool liveEntry(const String* s) { return reinterpret_cast<uintptr_t>(s) > 1; }

// Constants that hold a counted reference: the strings and the public namespace. The
// builtin record and the NaN cell are collected but not counted; the traits, pool,
// domain and namespace-set entries are filled by the builtin loader.
bool isCountedConstant(int32_t i) {
    // setConstant counts up and the destructor counts down by this same test, so the two stay
    // balanced; the answer decides whether the array itself holds a reference.
    return i == AvmCore::kFalseString || i == AvmCore::kTrueString || i == AvmCore::kPublicNamespace ||
           (i >= AvmCore::kFirstConstString && i != AvmCore::kNaNAtom);
}

}  // namespace

// ---- bug compatibility

uint32_t BugCompatibility::flagsForVersion(int32_t v) {
    // Each mask contains the one before it, so a later version has every flag of an earlier one.
    // From version 4 to 5, for example, 0x1FFDF becomes 0x5FFDF, which adds bit 18 alone.
    if (v < 2) return 0;
    if (v <= 3) return 0xEEDF;
    if (v == 4) return 0x1FFDF;
    if (v == 5) return 0x5FFDF;
    if (v <= 8) return 0x7FFFF;
    if (v <= 11) return 0xFFFFF;
    return 0x3FFFFF;
}

BugCompatibility* AvmCore::createBugCompatibility(int32_t version) {
    void* mem = m_gc->alloc(sizeof(BugCompatibility), GCAllocFlags::Zero);
    BugCompatibility* b = ::new (mem) BugCompatibility();
    b->version = version;
    b->flags = BugCompatibility::flagsForVersion(version);
    return b;
}

void AvmCore::updateBugCompatibility(BugCompatibility* b, int32_t version) {
    // Flags are only ever added: a record made for version 3 and updated with 5 holds 0x5FFDF, and
    // a later update with 3 changes nothing. The version field keeps the number it was created
    // with.
    b->flags |= BugCompatibility::flagsForVersion(version);
}

// ---- API versions

int32_t AvmCore::apiTableValue(int32_t row, int32_t column) {
    static const int8_t kLow[10][2] = {{0, 0}, {1, 76}, {3, 2}, {3, 76}, {4, 76},
                                       {6, 5}, {6, 76}, {8, 7}, {8, 76}, {9, 76}};
    if (row < 0 || row > 76) return 76;
    if (row < 10) return kLow[row][column];
    if (row == 76) return 76;
    // From row 10 on the table follows a rule: column 0 rounds up to an odd number, and column 1
    // keeps even rows and sends odd ones to 76. Row 12 gives 13 and 12, row 13 gives 13 and 76.
    if (row % 2 == 0) return column == 0 ? row + 1 : row;
    return column == 0 ? row : 76;
}

// The series chosen at construction is the table's column, so it must be 0 or 1.
int32_t AvmCore::mapApiVersion(int32_t v) const { return apiTableValue(v, int32_t(m_apiSeries)); }

Sampler* AvmCore::createSampler() { return new Sampler(this); }

ExecMgr* AvmCore::createExecMgr() { return new ExecMgr(this); }

void AvmCore::takePendingSample() {
    if (sampler) sampler->sampleCheck();
}

// A phase is named only when the profiler knows its name; otherwise the entry
// stays unlinked and leaving does nothing.
void AvmCore::enterPseudoFrame(const char* name, GCPseudoFrameStorage* storage) {
    ::new (storage->bytes) CallStackEntry(this, sampler ? sampler->lookupPseudoFrameName(name) : nullptr);
}

void AvmCore::leavePseudoFrame(GCPseudoFrameStorage* storage) {
    // The entry was built by placement new in the caller's bytes, so its destructor is run by hand
    // and nothing is freed. Each call needs an earlier enterPseudoFrame on the same storage.
    std::launder(reinterpret_cast<CallStackEntry*>(storage->bytes))->~CallStackEntry();
}

// ---- caches

void AvmCore::setCacheSize(const CacheSizes& sizes) {
    if (config.verbose & kVerboseTraits) {
        console.write("setCacheSize: bindings ").writeInt(sizes.bindings).write(" metadata ").writeInt(sizes.metadata);
        console.write("\n");
    }
    m_bindingsCache->resize(sizes.bindings);
    m_metadataCache->resize(sizes.metadata);
    m_signatureCache->resize(sizes.methods);
}

void AvmCore::flushCaches() {
    if (m_bindingsCache) m_bindingsCache->flush();
    if (m_metadataCache) m_metadataCache->flush();
    if (m_signatureCache) m_signatureCache->flush();
}

// ---- verbose flags

uint32_t AvmCore::parseVerboseFlags(const char* text, const char** badFlag) {
    // Some words switch reports of the heap on instead of adding bits: "memstats" and
    // "sweep" the collectors' statistics (the sweep's are among them), "occupancy" the
    // heap's own messages about its pages.
    enum HeapReport : uint8_t { kNoReport, kCollectorStats, kHeapMessages };
    struct Keyword {
        const char* name;
        uint32_t value;
        HeapReport report;
    };
    // The order matters, because the search takes the first keyword the word begins with. The
    // longer lircfg-bb and lircfg-ins must stand before lircfg, and lircfg before lir; otherwise
    // "lircfg" would set 0x08000040 instead of 0x08800000.
    static const Keyword kKeywords[] = {
        {"parse", 0x40000000, kNoReport},     {"verify", 0x20000000, kNoReport},     {"interp", 0x10000000, kNoReport},
        {"traits", 0x04000000, kNoReport},    {"builtins", 0x80000000, kNoReport},   {"execpolicy", 0x02000000, kNoReport},
        {"memstats", 0, kCollectorStats},     {"sweep", 0, kCollectorStats},         {"occupancy", 0, kHeapMessages},
        {"jit", 0x08000014, kNoReport},       {"lircfg-bb", 0x08C00000, kNoReport},  {"lircfg-ins", 0x08A00000, kNoReport},
        {"lircfg", 0x08800000, kNoReport},    {"opt", 0x080000E0, kNoReport},        {"lir", 0x08000040, kNoReport},
        {"regs", 0x08000003, kNoReport},      {"raw", 0x01000000, kNoReport},        {"bytes", 0x0800000C, kNoReport},
    };
    *badFlag = nullptr;
    uint32_t result = 0;
    const char* p = text;
    // A null text, the terminating zero or any control character ends the list. The cast to
    // unsigned keeps bytes from 0x80 up from looking negative and ending it too.
    while (p && uint8_t(*p) >= ' ') {
        const char* end = p;
        while (uint8_t(*end) >= ' ' && *end != ',') end++;
        size_t len = size_t(end - p);
        bool found = false;
        for (const Keyword& k : kKeywords) {
            size_t kl = std::strlen(k.name);
            // The word may be longer than the keyword, so "jitter" counts as jit, while "ji"
            // matches nothing.
            if (len >= kl && std::strncmp(p, k.name, kl) == 0) {
                result |= k.value;
                if (GCHeap* heap = GCHeap::instance()) {
                    if (k.report == kCollectorStats) heap->settings().gcStats = true;
                    if (k.report == kHeapMessages) heap->settings().verbose = true;
                }
                found = true;
                break;
            }
        }
        // Points into the caller's text, not at a terminated copy, and a later unknown word
        // overwrites an earlier one. Parsing goes on, so the known words still count. An empty
        // word between two commas is reported as unknown.
        if (!found) *badFlag = p;
        p = *end == ',' ? end + 1 : end;
    }
    return result;
}

// ---- live pools

// A weak reference to one pool; the node is a root so that the reference object stays
// with it.
class LivePoolNode : public GCRoot {
public:
    LivePoolNode(GC* gc, GCWeakReference* ref, LivePoolNode* next) : GCRoot(gc, GCRoot::ExactTag()), ref(ref), next(next) {}
    bool gcTrace(GC* gc, size_t) override {
        gc->markItem(ref);
        return false;
    }
    GCWeakReference* ref;
    LivePoolNode* next;
};

void AvmCore::addLivePool(PoolObject* pool) { m_livePools = new LivePoolNode(m_gc, m_gc->getWeakReference(pool), m_livePools); }

int32_t AvmCore::livePoolCount() const {
    int32_t n = 0;
    for (LivePoolNode* node = m_livePools; node; node = node->next) n++;
    return n;
}

void AvmCore::addDomainEnv(DomainEnv* env) {
    // Environments come and go with the movies loaded: a full list first drops the
    // entries of collected ones, so it grows only with the live ones.
    if (m_domainEnvs.length() == m_domainEnvs.capacity()) m_domainEnvs.removeCollectedItems();
    m_domainEnvs.add(env);
}

// Without a method, or without a method filter in the configuration, the flag alone decides. The
// filter is built from config.verboseOnly at the first question that needs it and kept until
// teardown, so a text set after that is not read.
bool AvmCore::isVerbose(uint32_t flags, const MethodInfo* method) {
    if (!(config.verbose & flags)) return false;
    if (!method || !config.verboseOnly) return true;
    if (!m_verboseFilter) m_verboseFilter = new VerboseMethodFilter(config.verboseOnly, console);
    return m_verboseFilter->accepts(method);
}

// ---- construction and teardown

AvmCore::AvmCore(GC* gc, uint32_t apiSeries)
    : GCRoot(gc, GCRoot::ExactTag()),
      console(this),
      m_gc(gc),
      m_doubleCells(gc->smallAllocatorFor(sizeof(double), 0, 2)),
      m_frameDoubleCells(gc->smallAllocatorFor(sizeof(double), 0, 3)),
      m_apiSeries(apiSeries),
      m_seriesMask(1 << apiSeries),
      m_sweepHook(gc, this),
      m_domainMgr(new DomainMgr(this)),
      m_domainEnvs(gc) {
    m_bindingsCache = RecentObjectCache::create(gc, 32);
    m_metadataCache = RecentObjectCache::create(gc, 1);
    m_signatureCache = RecentObjectCache::create(gc, 32);
    m_versionedURIs.initialize(gc, 2);
    m_emptySupertypeList =
        static_cast<Traits**>(gc->alloc(sizeof(Traits*), GCAllocFlags::Zero | GCAllocFlags::ContainsPointers));

    // Both tables need zeroed memory, since a null slot ends a probe, and a power-of-two capacity,
    // since probes mask with capacity - 1. They have to exist before the first internString below.
    m_strings = static_cast<String**>(FixedMalloc::allocInPartition(
        sizeof(String*) * kInitialTableCapacity, FixedMalloc::kZero, FixedMalloc::kData));
    m_stringsCapacity = kInitialTableCapacity;
    m_namespaces = static_cast<Namespace**>(FixedMalloc::allocInPartition(
        sizeof(Namespace*) * kInitialTableCapacity, FixedMalloc::kZero, FixedMalloc::kData));
    m_nsCapacity = kInitialTableCapacity;

    for (int32_t i = 0; i < 60; i++) {
        // The empty string is made on its own further down, so its place in the list is only a
        // filler that keeps the later indexes right.
        if (kFirstConstString + i == kEmptyString) continue;
        const char* t = kConstStrings[i];
        String* s = String::createStatic(gc, t, int32_t(std::strlen(t)), String::k8, true);
        setConstant(kFirstConstString + i, reinterpret_cast<uintptr_t>(internString(s)));
    }
    for (int32_t i = 10; i < 12; i++) {
        String* s = String::createStatic(gc, kWorkerStrings[i], int32_t(std::strlen(kWorkerStrings[i])), String::k8, true);
        setConstant(kFirstWorkerString + i, reinterpret_cast<uintptr_t>(internString(s)));
    }
    {
        void* cell = gc->alloc(sizeof(double), 0, 2);
        std::memcpy(cell, &kNaNBits, sizeof(double));
        setConstant(kNaNAtom, reinterpret_cast<uintptr_t>(cell) | kDoubleType);
    }
    // The strings "*", ":", "_" and "0" were interned by the first loop. For those characters
    // internString hands back the earlier object, and two constants point at one string.
    for (int32_t c = 0; c < 128; c++) {
        String* s = String::createDynamic(gc, &kSingleChars[c], 1, String::k8, true);
        setConstant(kFirstCharString + c, reinterpret_cast<uintptr_t>(internString(s)));
    }
    for (int32_t i = 0; i < 10; i++) {
        String* s = String::createStatic(gc, kWorkerStrings[i], int32_t(std::strlen(kWorkerStrings[i])), String::k8, true);
        setConstant(kFirstWorkerString + i, reinterpret_cast<uintptr_t>(internString(s)));
    }
    // Has to follow the first loop, which makes these two strings. Each index takes its own count
    // on the shared string, and the destructor gives back both.
    setConstant(kFalseString, m_constants[kConstFalse]);
    setConstant(kTrueString, m_constants[kConstTrue]);
    {
        String* empty = String::createStatic(gc, "", 0, String::k8, true);
        setConstant(kEmptyString, reinterpret_cast<uintptr_t>(internString(empty)));
    }
    setConstant(kBuiltinBugCompatibility, reinterpret_cast<uintptr_t>(createBugCompatibility(34)));

    String* empty = emptyString();
    // mapApiVersion(0) is 0 in either series, so this is the empty public namespace at API number
    // 0.
    Namespace* pub = internNamespace(Namespace::create(gc, empty->toAtom(), empty, Namespace::NS_Public, mapApiVersion(0)));
    setConstant(kPublicNamespace, reinterpret_cast<uintptr_t>(pub));
    // Listing the empty URI as versioned lets getVersionedNamespace pick a variant by API number
    // for the empty public namespace as well.
    m_versionedURIs.add(empty->toAtom(), trueAtom);
    // Stored before it is filled: the core's trace keeps it while the members are made.
    NamespaceSet* publicSet = NamespaceSet::create(gc, kApiVersions);
    setConstant(kPublicNamespaceSet, reinterpret_cast<uintptr_t>(publicSet));
    // Several versions can map to one API number: in column 0 both 12 and 13 give 13.
    // internNamespace then returns the namespace already entered, which takes one more count for
    // each position it fills.
    for (int32_t v = 0; v < kApiVersions; v++) {
        Namespace* ns =
            internNamespace(Namespace::create(gc, empty->toAtom(), empty, Namespace::NS_Public, mapApiVersion(v)));
        // A set traces its members without counting them: the core counts these itself.
        ns->incrementRef();
        publicSet->setNsAt(v, ns);
    }
    gc->setAttachedCore(this);
}

AvmCore::~AvmCore() {
    // Another core may have been attached to the collector since, and its registration must stay.
    if (m_gc->getAttachedCore() == this) m_gc->setAttachedCore(nullptr);
    // Cuts the hook's way back to this core before the tables that presweep walks are freed.
    m_sweepHook.core = nullptr;
    m_gc->setMemoryObserver(nullptr);
    delete m_verboseFilter;
    m_verboseFilter = nullptr;
    while (LivePoolNode* node = m_livePools) {
        m_livePools = node->next;
        delete node;
    }
    delete sampler;
    sampler = nullptr;
    flushCaches();
    m_bindingsCache = m_metadataCache = m_signatureCache = nullptr;
    delete m_domainMgr;
    m_domainMgr = nullptr;
    delete m_execMgr;
    m_execMgr = nullptr;
    m_domainEnvs.destroy();
    // Deleted marks are skipped: presweep already gave back the table's reference when it set
    // them.
    for (int32_t i = 0; i < m_stringsCapacity; i++)
        if (liveEntry(m_strings[i])) m_strings[i]->decrementRef();
    FixedMalloc::freeInPartition(m_strings, FixedMalloc::kData);
    m_strings = nullptr;
    m_stringsCapacity = 0;
    for (int32_t i = 0; i < m_nsCapacity; i++)
        if (m_namespaces[i]) m_namespaces[i]->decrementRef();
    FixedMalloc::freeInPartition(m_namespaces, FixedMalloc::kData);
    m_namespaces = nullptr;
    m_nsCapacity = 0;
    delete m_auxiliary;
    m_auxiliary = nullptr;
    // Entries still linked belong to frames that will never leave them.
    while (callStack && callStack->isLinked()) callStack->exit();
    // Gives back the constructor's one count per position. It has to come before the loop below,
    // which empties the constants array that holds the set.
    if (NamespaceSet* publicSet = publicNamespaceSet())
        for (int32_t v = kApiVersions - 1; v >= 0; v--)
            if (Namespace* ns = publicSet->nsAt(v)) ns->decrementRef();
    for (int32_t i = kConstantCount - 1; i >= 0; i--) {
        uintptr_t w = m_constants[i];
        m_constants[i] = 0;
        // A value up to 7 is at most a bare tag with no pointer behind it, so there is nothing to
        // release. The entry is zeroed first, so no one finds a released object through the array.
        if (isCountedConstant(i) && w > 7) static_cast<RCObject*>(atomPtr(w))->decrementRef();
    }
    m_regExpCache.clear();
    m_versionedURIs.destroy();
    setIsolate(nullptr);
    m_emptySupertypeList = nullptr;
}

void AvmCore::setIsolate(Isolate* isolate) {
    // The new isolate is counted before the old one is released. If both are the same object, its
    // count then cannot touch zero in between.
    if (isolate) isolate->incRef();
    Isolate* old = m_isolate;
    m_isolate = isolate;
    if (old) old->decRef();
}

int32_t AvmCore::isolateId() const { return m_isolate ? m_isolate->id() : 0; }

void AvmCore::setConstant(int32_t index, uintptr_t value) {
    // Strings and namespaces here are counted; the builtin record and the NaN cell are not.
    if (isCountedConstant(index) && value > 7) static_cast<RCObject*>(atomPtr(value))->incrementRef();
    m_constants[index] = value;
}

void AvmCore::setBuiltinTraits(int32_t builtinType, Traits* t) {
    // Types 1 to 25 fill consecutive entries, type 1 at kFirstBuiltinTraits and type 25 at 24
    // above it. A number outside that range is ignored.
    if (builtinType >= 1 && builtinType <= 25)
        setConstant(kFirstBuiltinTraits + builtinType - 1, reinterpret_cast<uintptr_t>(t));
}

void AvmCore::setBuiltinClassTraits(int32_t which, Traits* t) {
    if (which >= 0 && which < kBuiltinClassTraitsCount)
        setConstant(kFirstBuiltinClassTraits + which, reinterpret_cast<uintptr_t>(t));
}

// The string and namespace tables are left out on purpose of presweep, which drops entries still
// unmarked; marking them here would keep every interned name for good. The constants are marked,
// so the core's own names survive. Live pools are absent too, since their nodes are roots that
// mark only the weak reference.
bool AvmCore::gcTrace(GC* gc, size_t) {
    for (int32_t i = 0; i < kConstantCount; i++) {
        uintptr_t w = m_constants[i];
        // This entry is a tagged atom, while the others hold plain pointers.
        if (i == kNaNAtom) gc->markAtom(w);
        else gc->markItem(reinterpret_cast<void*>(w));
    }
    gc->markItem(m_bindingsCache);
    gc->markItem(m_metadataCache);
    gc->markItem(m_signatureCache);
    gc->markItem(m_emptySupertypeList);
    gc->markItem(exceptionInFlight);
    gc->markItem(debugger);
    m_versionedURIs.gcTrace(gc);
    m_regExpCache.trace(gc);
    m_domainEnvs.gcTrace(gc);
    return false;
}

// ---- collector hooks

void AvmCore::prereap() {
    // A reap frees objects outside a sweep: no kept call, interpreted or compiled, may know
    // one by its address.
    m_propertySiteCache.forgetFunctions();
    keptCallsChanged();
    for (LivePoolNode* node = m_livePools; node; node = node->next) {
        auto* pool = static_cast<PoolObject*>(node->ref->peek());
        if (pool && pool->codeManager) pool->codeManager->prereap();
    }
}

void AvmCore::presweep() {
    // Reading the references with peek: a plain read would keep every pool alive.
    for (LivePoolNode** link = &m_livePools; LivePoolNode* node = *link;) {
        // A null pool is already gone and an unmarked one is about to be swept; in both cases the
        // node is unlinked. Since link addresses the pointer that leads to the node, the head of
        // the list needs no special case.
        PoolObject* pool = static_cast<PoolObject*>(node->ref->peek());
        if (pool && GC::isMarked(pool)) {
            // Also when no compiler is attached any more: its code still runs.
            if (pool->codeManager) pool->codeManager->presweep();
            link = &node->next;
            continue;
        }
        if (pool) pool->dynamizeStrings();
        *link = node->next;
        delete node;
    }
    for (int32_t i = 0; i < m_stringsCapacity; i++) {
        String* s = m_strings[i];
        if (liveEntry(s) && !GC::isMarked(s)) {
            // The string moves from one counter to the other, so their sum stays the same. The
            // fill test therefore goes on counting this slot as used until enterString takes it
            // again or a rebuild clears it.
            m_strings[i] = kDeletedString;
            s->decrementRef();
            m_stringCount--;
            m_deletedCount++;
        }
    }
    bool removed = false;
    for (int32_t i = 0; i < m_nsCapacity; i++) {
        Namespace* ns = m_namespaces[i];
        if (ns && !GC::isMarked(ns)) {
            m_namespaces[i] = nullptr;
            ns->decrementRef();
            m_nsCount--;
            removed = true;
        }
    }
    // Namespaces leave plain null slots, not deleted marks, so a probe could now stop short of a
    // live entry behind one. The table must be put in order before the next lookup; the capacity
    // stays, and if no memory can be had the gaps are closed in place.
    if (removed) rebuildNamespaceTable(m_nsCapacity, true);
    m_regExpCache.clear();
    m_bindingCache.clear();
    m_definerCache.clear();
    // What the methods keep per instruction (NameSiteTable) is not reached from here:
    // a new generation of the name tables voids it all.
    nameTablesChanged();
    keptCallsChanged();
    m_propertySiteCache.clear();
    if (m_execMgr && m_execMgr->compiler()) m_execMgr->compiler()->presweep();
    if (sampler) sampler->presweep();
}

// ---- string table

void AvmCore::rebuildStringTable(int32_t capacity) {
    String** fresh = static_cast<String**>(
        FixedMalloc::allocInPartition(sizeof(String*) * size_t(capacity), FixedMalloc::kZero, FixedMalloc::kData));
    const int32_t mask = capacity - 1;
    for (int32_t i = 0; i < m_stringsCapacity; i++) {
        String* s = m_strings[i];
        if (!liveEntry(s)) continue;
        int32_t slot = s->hashCode() & mask & 0x7FFFFFFF;
        // Must follow the same path as probeStrings, with steps of 7, 8, 9 and so on, wrapped by
        // the mask. In a table of 16, slot 3 is followed by 10, 2 and 11. Any other step here
        // would hide strings from later lookups. No comparison is needed, as the entries already
        // differ.
        for (int32_t k = 1; fresh[slot]; k++) slot = (slot + 6 + k) & mask;
        fresh[slot] = s;  // the counted reference moves with the entry
    }
    FixedMalloc::freeInPartition(m_strings, FixedMalloc::kData);
    m_strings = fresh;
    m_stringsCapacity = capacity;
    m_deletedCount = 0;
}

void AvmCore::rebuildStringTableIfNeeded() {
    // Rebuilds once live and deleted slots, plus the next one, pass four fifths, which keeps null
    // slots in the table for probes to end on. With 1024 slots that happens at 819 used: 5 * 819 +
    // 5 = 4100 > 4096. If 600 of them are live the table doubles; if 500 are, it keeps its size
    // and only sheds the deleted marks.
    if (5 * (int64_t(m_stringCount) + m_deletedCount) + 5 > 4 * int64_t(m_stringsCapacity))
        rebuildStringTable(2 * m_stringCount > m_stringsCapacity ? m_stringsCapacity * 2 : m_stringsCapacity);
}

template <class Match>
int32_t AvmCore::probeStrings(int32_t hash, Match match) {
    // Rebuilding comes before the search, so the returned slot fits the array as it now stands and
    // the next insert has room. Every lookup may thus replace m_strings, even one that adds
    // nothing.
    rebuildStringTableIfNeeded();
    const int32_t mask = m_stringsCapacity - 1;
    int32_t slot = hash & mask & 0x7FFFFFFF;
    int32_t firstDeleted = -1;
    for (int32_t k = 1;; k++) {
        String* s = m_strings[slot];
        // A deleted slot may be reused only once a null proves that the string is not further
        // along the path. Returning at the first mark could enter the same text twice.
        if (!s) return firstDeleted >= 0 ? firstDeleted : slot;
        if (s == kDeletedString) {
            if (firstDeleted < 0) firstDeleted = slot;
        } else if (match(s)) {
            return slot;
        }
        slot = (slot + 6 + k) & mask;
    }
}

int32_t AvmCore::findStringSlot(const String* s) {
    return probeStrings(s->hashCode(), [s](const String* t) { return t->equals(s); });
}

int32_t AvmCore::findStringLatin1Slot(const char* text, int32_t len) {
    return probeStrings(String::hashLatin1(text, len), [=](const String* t) { return t->equalsLatin1(text, len); });
}

int32_t AvmCore::findStringUTF16Slot(const wchar16* text, int32_t len) {
    return probeStrings(String::hashUTF16(text, len), [=](const String* t) { return t->equalsUTF16(text, len); });
}

int32_t AvmCore::findUint32Slot(uint32_t u) {
    // hashUInt must equal the hash of the number's decimal digits, or strings entered through
    // internInt would not be found this way. The match compares parsed values, so no text is
    // built.
    return probeStrings(String::hashUInt(u), [u](const String* t) {
        uint32_t v;
        return const_cast<String*>(t)->parseIndex(v) && v == u;
    });
}

// Expects a slot that a lookup has just returned for this text in the current array, and that
// holds null or the deleted mark. The table takes one reference, which presweep or the destructor
// gives back.
String* AvmCore::enterString(String* s, int32_t slot) {
    if (m_strings[slot] == kDeletedString) m_deletedCount--;
    m_stringCount++;
    s->setInterned();
    s->incrementRef();
    m_strings[slot] = s;
    return s;
}

String* AvmCore::internString(String* s) {
    if (!s || s->isInterned()) return s;
    int32_t slot = findStringSlot(s);
    if (liveEntry(m_strings[slot])) return m_strings[slot];
    String** before = m_strings;
    s->detachFromMaster();
    // If m_strings changed during the detach, the table was rebuilt and the old slot number says
    // nothing about the new array. The functions below repeat this check after creating their
    // string.
    if (m_strings != before) slot = findStringSlot(s);
    return enterString(s, slot);
}

String* AvmCore::internStringAtom(Atom a) {
    // The atom must be a string atom that is not null: the string is read here, before
    // internString could test for null.
    String* s = static_cast<String*>(atomPtr(a));
    return s->isInterned() ? s : internString(s);
}

String* AvmCore::internStringLatin1(const char* text, int32_t len) {
    // A negative length means the text ends in a zero and is measured here.
    if (len < 0) len = checkedStrlen(text);
    int32_t slot = findStringLatin1Slot(text, len);
    if (liveEntry(m_strings[slot])) return m_strings[slot];
    String** before = m_strings;
    String* s = String::createDynamic(m_gc, text, len, String::k8, false);
    if (m_strings != before) slot = findStringLatin1Slot(text, len);
    return enterString(s, slot);
}

String* AvmCore::internStringUTF8(const char* utf8, int32_t len, bool staticData, bool strict) {
    String* s = String::createUTF8(this, utf8, len, String::kAuto, staticData, strict);
    return s ? internString(s) : nullptr;
}

String* AvmCore::internStringUTF16(const wchar16* text, int32_t len) {
    if (len < 0) len = checkedUnitCount(text);
    int32_t slot = findStringUTF16Slot(text, len);
    if (liveEntry(m_strings[slot])) return m_strings[slot];
    String** before = m_strings;
    String* s = String::createUTF16(this, text, len);
    if (m_strings != before) slot = findStringUTF16Slot(text, len);
    if (s->isInterned()) return s;  // a shared one-character or empty string
    return enterString(s, slot);
}

int32_t AvmCore::findSubstringSlot(const String* s, int32_t start, int32_t len) {
    // The lookup takes the text in the width it has, so the hashes for both widths must agree on
    // equal characters. Otherwise a name interned from 8-bit text would be missed when it is cut
    // out of a 16-bit one.
    if (s->is8Bit()) return findStringLatin1Slot(reinterpret_cast<const char*>(s->chars8()) + start, len);
    return findStringUTF16Slot(s->chars16() + start, len);
}

// Names cut out of longer texts are mostly interned already: the characters are looked up
// where they stand, and a string is made only for a new name.
String* AvmCore::internSubstring(String* s, int32_t start, int32_t end) {
    if (start == 0 && end == s->length()) return internString(s);
    const int32_t len = end - start;
    int32_t slot = findSubstringSlot(s, start, len);
    if (liveEntry(m_strings[slot])) return m_strings[slot];
    String** before = m_strings;
    String* sub = s->substring(this, start, end);
    if (sub->isInterned()) return sub;  // a shared one-character or empty string
    sub->detachFromMaster();
    if (m_strings != before) slot = findSubstringSlot(s, start, len);
    return enterString(sub, slot);
}

String* AvmCore::internInt(int32_t i) {
    char buf[MathUtils::kIntegerBufferSize];
    int32_t n = MathUtils::convertIntToString(i, false, buf);
    return internStringLatin1(buf, n);
}

String* AvmCore::internUint32(uint32_t u) {
    // From 2^31 up the value no longer fits the signed conversion. A double holds every uint32_t
    // exactly, so no digit is lost on the way.
    if (u < 0x80000000u) return internInt(int32_t(u));
    return internString(doubleToString(double(u)));
}

bool AvmCore::findInternedUint32(uint32_t u, String** out) {
    int32_t slot;
    if (u < 0x80000000u) {
        slot = findUint32Slot(u);
    } else {
        char buf[MathUtils::kIntegerBufferSize];
        int32_t n = MathUtils::convertIntToString(int32_t(u), true, buf);
        slot = findStringLatin1Slot(buf, n);
    }
    // A miss creates no string and leaves *out untouched, so callers must look at the result
    // first.
    if (!liveEntry(m_strings[slot])) return false;
    *out = m_strings[slot];
    return true;
}

String* AvmCore::findInternedStringUTF8(const char* utf8, int32_t len) {
    if (len < 0) len = checkedStrlen(utf8);
    wchar16 local[2000];
    wchar16* units = local;
    GC::AllocaMark mark{};
    // One unit per input byte is enough room, since UTF-8 never decodes to more UTF-16 units than
    // it has bytes: three bytes give one unit, four give two. Longer texts take a buffer that has
    // to be popped before returning.
    const bool big = len > 2000;
    if (big) units = static_cast<wchar16*>(GC::allocaPush(m_gc, size_t(len) * 2, mark));
    int32_t n = utf8ToUtf16(utf8, len, units, len, false);
    String* found = nullptr;
    // A negative count from the decoder means no lookup is made, and the answer is null just as
    // for a text that is not interned.
    if (n >= 0) {
        int32_t slot = findStringUTF16Slot(units, n);
        if (liveEntry(m_strings[slot])) found = m_strings[slot];
    }
    if (big) GC::allocaPopTo(m_gc, mark.top);
    return found;
}

String* AvmCore::internConstantStringLatin1(const char* text) {
    return internString(newConstantStringLatin1(text));
}

String* AvmCore::intern(Atom a) {
    if (isNull(a)) return constantString(kNullString);
    switch (atomKind(a)) {
        case kObjectType:
            return internString(static_cast<ScriptObject*>(atomPtr(a))->toString());
        case kStringType:
            return internStringAtom(a);
        case kNamespaceType:
            return static_cast<Namespace*>(atomPtr(a))->getURI();
        case kSpecialType:
            return constantString(kUndefinedString);
        case kBooleanType:
            return constantString(a >> 3 ? kTrueString : kFalseString);
        case kIntptrType: {
            int64_t v = atomGetIntptr(a);
            // Integer atoms can be wider than 32 bits. A value such as 5000000000 changes when cut
            // to int32_t, fails this comparison and is printed as a double.
            if (v == int64_t(int32_t(v))) return internInt(int32_t(v));
            return internDouble(double(v));
        }
        default:
            return internDouble(atomGetDouble(a));
    }
}

String* AvmCore::internDouble(double d) { return internString(doubleToString(d)); }

// ---- string creation

String* AvmCore::newConstantStringLatin1(const char* text) { return String::createLatin1(this, text, -1, String::k8, true); }
String* AvmCore::newStringLatin1(const char* text, int32_t len) { return String::createLatin1(this, text, len); }
String* AvmCore::newStringUTF8(const char* utf8, int32_t len, bool strict) {
    return String::createUTF8(this, utf8, len, String::kAuto, false, strict);
}
String* AvmCore::newStringUTF8z(const char* utf8) { return utf8 ? newStringUTF8(utf8, -1, false) : emptyString(); }
String* AvmCore::newStringUTF16(const wchar16* s, int32_t len, bool strict) {
    return String::createUTF16(this, s, len, String::kAuto, false, strict);
}

String* AvmCore::newStringEndianUTF16(bool littleEndian, const uint16_t* data, int32_t len, bool strict) {
    // Missing data and zero length both give the shared empty string, never null.
    if (!data) return emptyString();
    if (len < 0) len = checkedUnitCount(data);
    if (len == 0) return emptyString();
    if (littleEndian) return newStringUTF16(data, len, strict);
    wchar16 local[2000];
    wchar16* units = local;
    GC::AllocaMark mark{};
    const bool big = len > 2000;
    if (big) units = static_cast<wchar16*>(GC::allocaPush(m_gc, size_t(len) * 2, mark));
    // Swaps the two bytes of each unit: 0x4100 becomes 0x0041, the letter A. The swap goes to a
    // separate buffer, so the caller's data stays as it was.
    for (int32_t i = 0; i < len; i++) units[i] = wchar16((data[i] >> 8) | (data[i] << 8));
    String* s = newStringUTF16(units, len, strict);
    if (big) GC::allocaPopTo(m_gc, mark.top);
    return s;
}

// ---- namespace table

int32_t AvmCore::findNamespaceSlot(uintptr_t uriAndType, int32_t api) const {
    const int32_t mask = m_nsCapacity - 1;
    // The low three bits of the key do not affect the starting slot but are compared in full
    // below. The API number is compared and not hashed, so the versions of one URI share a probe
    // path.
    int32_t slot = int32_t((uriAndType >> 3) & uintptr_t(mask) & 0x7FFFFFFF);
    for (int32_t k = 1;; k++) {
        Namespace* ns = m_namespaces[slot];
        if (!ns || (ns->getUriAndType() == uriAndType && ns->getApiVersion() == api)) return slot;
        slot = (slot + 6 + k) & mask;
    }
}

void AvmCore::rebuildNamespaceTable(int32_t capacity, bool mayFail) {
    Namespace** fresh = static_cast<Namespace**>(FixedMalloc::allocInPartition(
        sizeof(Namespace*) * size_t(capacity), FixedMalloc::kZero | (mayFail ? FixedMalloc::kCanFail : 0),
        FixedMalloc::kData));
    if (!fresh) {
        closeNamespaceGaps();
        return;
    }
    Namespace** old = m_namespaces;
    const int32_t oldCapacity = m_nsCapacity;
    // The members are switched before the loop because findNamespaceSlot reads them; it would
    // otherwise search the old array.
    m_namespaces = fresh;
    m_nsCapacity = capacity;
    int32_t n = 0;
    for (int32_t i = 0; i < oldCapacity; i++) {
        Namespace* ns = old[i];
        if (!ns) continue;
        int32_t slot = findNamespaceSlot(ns->getUriAndType(), ns->getApiVersion());
        if (fresh[slot]) fresh[slot]->decrementRef();  // the later entry wins
        else n++;
        fresh[slot] = ns;
    }
    m_nsCount = n;
    FixedMalloc::freeInPartition(old, FixedMalloc::kData);
}

// Removed entries leave holes that cut the probe paths of entries behind them, which would then
// be interned a second time. Without a new array each entry moves to the first free slot of its
// own path; a move only ever shortens a path, so the passes end.
void AvmCore::closeNamespaceGaps() {
    for (bool moved = true; moved;) {
        moved = false;
        for (int32_t i = 0; i < m_nsCapacity; i++) {
            Namespace* ns = m_namespaces[i];
            if (!ns) continue;
            // Gives i itself when no slot earlier on the entry's path is empty. Otherwise the
            // search stops at the first gap, and the entry moves there.
            const int32_t slot = findNamespaceSlot(ns->getUriAndType(), ns->getApiVersion());
            if (slot == i) continue;
            m_namespaces[slot] = ns;
            m_namespaces[i] = nullptr;
            // The slot just left is a new gap and may cut the path of an entry already passed, so
            // another full pass is needed.
            moved = true;
        }
    }
}

Namespace* AvmCore::internNamespace(Namespace* ns) {
    // A namespace with a null prefix never enters the table, so equal ones of this kind remain
    // separate objects.
    if (isNull(ns->getPrefix())) return ns;
    // Growing comes before the lookup, because a slot found earlier would not fit the new array.
    // With 1024 slots the table doubles at 820 entries: 5 * 820 = 4100 >= 4096.
    if (5 * int64_t(m_nsCount) >= 4 * int64_t(m_nsCapacity)) rebuildNamespaceTable(m_nsCapacity * 2, false);
    int32_t slot = findNamespaceSlot(ns->getUriAndType(), ns->getApiVersion());
    // The prefix takes no part in the comparison, so the namespace returned may carry a different
    // prefix from the one passed in.
    if (Namespace* found = m_namespaces[slot]) return found;
    ns->incrementRef();
    m_namespaces[slot] = ns;
    m_nsCount++;
    return ns;
}

Namespace* AvmCore::newNamespaceWithApi(String* uri, Namespace::NamespaceType kind, int32_t api) {
    uri = internString(uri);
    // An empty URI gets the empty prefix; for any other the prefix is left undefined, meaning none
    // was given.
    Atom prefix = uri->length() ? undefinedAtom : emptyString()->toAtom();
    return Namespace::create(m_gc, prefix, uri, kind, api);
}

Namespace* AvmCore::newNamespace(Atom uri, Namespace::NamespaceType kind) {
    // The tests run from specific to general. An existing namespace passes on its prefix and URI
    // and takes the new kind, a qualified name gives its URI, and anything else, including a
    // qualified name without one, is converted to a string.
    if (atomKind(uri) == kNamespaceType && !isNull(uri)) {
        Namespace* from = static_cast<Namespace*>(atomPtr(uri));
        return Namespace::create(m_gc, from->getPrefix(), from->getURI(), kind, getAPI());
    }
    if (QNameObject* q = QNameObject::fromAtom(uri)) {
        if (String* qualifier = q->get_uri())
            return Namespace::create(m_gc, undefinedAtom, internString(qualifier), kind, getAPI());
    }
    return newNamespaceWithApi(string(uri), kind, getAPI());
}

Namespace* AvmCore::newNamespace(Atom prefix, Atom uri, Namespace::NamespaceType kind) {
    QNameObject* q = QNameObject::fromAtom(uri);
    String* text = q && q->get_uri() ? q->get_uri() : string(uri);
    String* uriString = internString(text ? text : emptyString());
    Atom prefixAtom = emptyString()->toAtom();
    if (uriString->length() > 0) {
        if (prefix == undefinedAtom) {
            prefixAtom = undefinedAtom;
        } else {
            String* p = string(prefix);
            // An empty prefix stays empty and a valid XML name is interned. Text that is no XML
            // name does not fail; the namespace is made with an undefined prefix.
            if (p->length() > 0) prefixAtom = isXMLName(prefix) ? internString(p)->toAtom() : undefinedAtom;
        }
    } else if (prefix != undefinedAtom && string(prefix)->length() > 0) {
        // A prefix cannot be bound to the empty URI: prefix "a" with URI "" gives null, which
        // callers have to expect.
        return nullptr;
    }
    return Namespace::create(m_gc, prefixAtom, uriString, kind, getAPI());
}

Namespace* AvmCore::newNamespaceForVersion(String* uri, Namespace::NamespaceType kind, uint32_t apiIndex) {
    return newNamespaceWithApi(uri, kind, mapApiVersion(int32_t(apiIndex)));
}

Namespace* AvmCore::newNamespaceFixedVersion(String* uri, Namespace::NamespaceType kind) {
    // The number goes in as it stands, without mapApiVersion, so the result does not depend on the
    // core's series or on the current API.
    return newNamespaceWithApi(uri, kind, kind == Namespace::NS_Public ? 76 : 0);
}

Namespace* AvmCore::newPublicNamespace(String* uri) {
    return newNamespaceWithApi(uri, Namespace::NS_Public, mapApiVersion(getAPI()));
}

Namespace* AvmCore::getVersionedNamespace(Namespace* ns, uint32_t apiIndex) {
    // Only public namespaces with a listed URI have variants; any other comes back as it is,
    // whatever apiIndex says.
    if (ns->getType() != Namespace::NS_Public || !isVersionedURI(ns->getURI())) return ns;
    const int32_t api = mapApiVersion(int32_t(apiIndex));
    // Looks for the variant by URI, type and number first, so a Namespace object is made only when
    // none is interned.
    if (Namespace* found = m_namespaces[findNamespaceSlot(ns->getUriAndType(), api)]) return found;
    return internNamespace(newNamespaceWithApi(ns->getURI(), Namespace::NS_Public, api));
}

void AvmCore::addVersionedURIs(const char* const* list) {
    // The list ends with a null pointer. The table serves as a set, in which isVersionedURI only
    // asks for the key.
    for (; *list; list++) m_versionedURIs.add(internConstantStringLatin1(*list)->toAtom(), trueAtom);
}

bool AvmCore::isVersionedURI(String* uri) { return uri && m_versionedURIs.contains(internString(uri)->toAtom()); }

bool AvmCore::stripVersionMarker(String** name, int32_t* apiIndex) {
    String* s = *name;
    if (!s || s->length() == 0) return false;
    wchar16 last = s->charAt(s->length() - 1);
    // The last character carries the version: 0xE294 stands for index 0 and 0xE2E0 for 76. A name
    // ending in 0xE298 yields index 4 and the name without that character. When false is returned,
    // neither output has been touched.
    if (last < 0xE294 || last > 0xE2E0) return false;
    *apiIndex = int32_t(last) - 0xE294;
    *name = internSubstring(s, 0, s->length() - 1);
    return true;
}

// ---- atoms

Atom AvmCore::numberAtom(Atom a) {
    for (;;) {
        switch (atomKind(a)) {
            case kIntptrType:
            case kDoubleType:
                return a;
            case kBooleanType:
                // Both kinds keep their value above the tag, so changing the tag is enough: true
                // becomes the integer 1, false 0.
                return (a & ~kAtomTagMask) | kIntptrType;
            default:
                break;
        }
        if (isNull(a)) return zeroIntAtom;
        switch (atomKind(a)) {
            case kObjectType:
                // A default value may be of any kind, so it goes round the loop again.
                a = static_cast<ScriptObject*>(atomPtr(a))->defaultValue();
                continue;
            case kNamespaceType:
                a = static_cast<Namespace*>(atomPtr(a))->getURI()->toAtom();
                continue;
            case kStringType:
                return doubleToAtom(static_cast<String*>(atomPtr(a))->toNumber());
            default:
                return nanAtom();
        }
    }
}

Atom AvmCore::numberAtomAddInt(Atom a, int32_t delta) {
    if (atomIsIntptr(a)) {
        int64_t sum = atomGetIntptr(a) + delta;
        // Atoms give three bits to the tag, so adding an int32_t cannot overflow the 64-bit sum. A
        // sum too wide for an integer atom becomes a double.
        if (atomIsValidIntptrValue(sum)) return atomFromIntptr(sum);
        return allocDouble(double(sum));
    }
    return doubleToAtom(atomGetDouble(a) + delta);
}

Atom AvmCore::integerAtomAddInt(Atom a, int32_t delta) {
    int32_t v;
    switch (atomKind(a)) {
        case kDoubleType: {
            double d = atomGetDouble(a);
            // The lower bound is one below the smallest int32_t because the cast drops the
            // fraction: -2147483648.5 still gives -2147483648. NaN fails both comparisons and ends
            // as 0x80000000, as does any value out of range.
            v = (d > -2147483649.0 && d < 2147483648.0) ? int32_t(d) : int32_t(0x80000000u);
            break;
        }
        case kIntptrType:
        case kBooleanType:
            v = int32_t(uint32_t(uint64_t(atomGetIntptr(a))));
            break;
        default:
            v = integer(a);
            break;
    }
    // Added as unsigned so that the sum wraps without undefined behaviour: 2147483647 plus 1 gives
    // -2147483648.
    return intToAtom(int32_t(uint32_t(v) + uint32_t(delta)));
}

bool AvmCore::boolean(Atom a) {
    // Atoms this small are a bare tag with no payload and count as false.
    if (a <= 4) return false;
    switch (atomKind(a)) {
        case kStringType:
            return static_cast<String*>(atomPtr(a))->length() > 0;
        case kBooleanType:
        case kIntptrType:
            return a > 7 && (a & ~kAtomTagMask) != 0;
        case kDoubleType: {
            double d = atomGetDouble(a);
            // Zero of either sign and NaN are the false numbers.
            return !(d == 0 || std::isnan(d));
        }
        default:
            return true;
    }
}

double AvmCore::number(Atom a) {
    for (;;) {
        if (atomKind(a) == kDoubleType && !isNull(a)) return atomGetDouble(a);
        if (atomKind(a) == kIntptrType) return double(atomGetIntptr(a));
        // Any null counts as 0, while undefined falls through to the default case and gives NaN.
        if (isNull(a)) return 0;
        switch (atomKind(a)) {
            case kObjectType:
                a = static_cast<ScriptObject*>(atomPtr(a))->defaultValue();
                continue;
            case kStringType:
                return static_cast<String*>(atomPtr(a))->toNumber();
            case kNamespaceType:
                a = static_cast<Namespace*>(atomPtr(a))->getURI()->toAtom();
                continue;
            case kBooleanType:
                return a == trueAtom ? 1.0 : 0.0;
            default: {
                double nan;
                std::memcpy(&nan, &kNaNBits, sizeof nan);
                return nan;
            }
        }
    }
}

int32_t AvmCore::doubleToInt32(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    const int32_t exp = int32_t((bits >> 52) & 0x7FF) - 1023;
    // A double has 52 fraction bits, so at exponent 84 its lowest bit is already worth 2^32 and
    // the low 32 bits are zero. NaN and the infinities show up here as 1024.
    if (exp >= 84) return 0;  // only multiples of 2^32 left; also NaN and the infinities
    // fmod is exact: it drops the multiple of 2^32 without rounding. The fraction goes
    // before the wrap, or a value just past 2^31 would wrap to one above -2^31.
    double r = std::trunc(std::fmod(d, 4294967296.0));
    // Moves the remainder into the signed range: 3000000000 becomes -1294967296, and -3000000000
    // becomes 1294967296. One step is enough, as fmod leaves less than 2^32 in size.
    if (r >= 2147483648.0) r -= 4294967296.0;
    else if (r < -2147483648.0) r += 4294967296.0;
    return int32_t(r);
}

int32_t AvmCore::integer_d(double d) {
    // Values in range need only a cast. NaN fails the comparison and takes the slow way, which
    // returns 0.
    if (d >= -2147483648.0 && d < 2147483648.0) return int32_t(d);
    return doubleToInt32(d);
}

int32_t AvmCore::integer(Atom a) {
    // Keeps the low 32 bits, so an integer atom holding 4294967301 gives 5, the same as the modulo
    // conversion of that number as a double.
    if (atomKind(a) == kIntptrType || (atomKind(a) == kBooleanType && a > 4))
        return int32_t(uint32_t(uint64_t(atomGetIntptr(a))));
    return integer_d(number(a));
}

int32_t AvmCore::integer_i(Atom a) {
    if (atomIsIntptr(a)) return int32_t(uint32_t(uint64_t(atomGetIntptr(a))));
    double d = atomGetDouble(a);
    // Does not wrap as integer does: 3000000000.0 gives -2147483648 here and -1294967296 there.
    // The atom must be an integer or a double, since nothing is converted first.
    return (d > -2147483649.0 && d < 2147483648.0) ? int32_t(d) : int32_t(0x80000000u);
}

uint32_t AvmCore::integer_u(Atom a) {
    if (atomIsIntptr(a)) return uint32_t(uint64_t(atomGetIntptr(a)));
    double d = atomGetDouble(a);
    // Going through int64_t makes negative numbers wrap: -1.0 gives 4294967295, and 4294967298.0
    // gives 2. NaN and anything beyond the 64-bit range, where the cast would be undefined, give
    // 0.
    if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) return 0;
    return uint32_t(uint64_t(int64_t(d)));
}

String* AvmCore::doubleToString(double d) {
    char buf[MathUtils::kDoubleBufferSize];
    int32_t n = MathUtils::convertDoubleToString(d, MathUtils::kModeNormal, 15, buf);
    return newStringLatin1(buf, n);
}

String* AvmCore::intToString(int32_t i) {
    char buf[MathUtils::kIntegerBufferSize];
    return newStringLatin1(buf, MathUtils::convertIntToString(i, false, buf));
}

String* AvmCore::uintToString(uint32_t u) {
    char buf[MathUtils::kIntegerBufferSize];
    return newStringLatin1(buf, MathUtils::convertIntToString(int32_t(u), true, buf));
}

String* AvmCore::string(Atom a) {
    for (;;) {
        if (isNull(a)) return constantString(kNullString);
        switch (atomKind(a)) {
            case kObjectType:
                return static_cast<ScriptObject*>(atomPtr(a))->toString();
            case kStringType:
                return static_cast<String*>(atomPtr(a));
            case kNamespaceType:
                return static_cast<Namespace*>(atomPtr(a))->getURI();
            case kSpecialType:
                return constantString(kUndefinedString);
            case kBooleanType:
                return constantString(a >> 3 ? kTrueString : kFalseString);
            case kIntptrType: {
                char buf[MathUtils::kIntegerBufferSize];
                return newStringLatin1(buf, MathUtils::convertIntegerToString(atomGetIntptr(a), 10, false, buf));
            }
            default:
                return doubleToString(atomGetDouble(a));
        }
    }
}

// Null and undefined become a null pointer here, where string would give the words "null" and
// "undefined".
String* AvmCore::coerce_s(Atom a) { return isNullOrUndefined(a) ? nullptr : string(a); }

String* AvmCore::primitiveString(Atom a) {
    // An object is answered with the null text and its toString is not called, so no conversion
    // code of the object runs.
    if (atomKind(a) == kObjectType) return constantString(kNullString);
    return string(a);
}

String* AvmCore::formatAtom(Atom a) {
    StringBuilder sb(m_gc);
    TextWriter w(this);
    // Sends the writer's output to the builder, so the text is collected here instead of going to
    // the console.
    w.setSink(&sb);
    w.writeAtom(a);
    return sb.toString(this);
}

// ---- atom stores

void AvmCore::atomWriteBarrier(GC* gc, const void* container, Atom* slot, Atom value) {
    Atom old = *slot;
    if (atomIsCounted(old)) releaseCounted(atomPtr(old));
    atomWriteBarrierInit(gc, container, slot, value);
}

// For a slot that holds nothing counted yet: the old content is not read, so a counted atom
// overwritten this way would never be released.
void AvmCore::atomWriteBarrierInit(GC* gc, const void* container, Atom* slot, Atom value) {
    uintptr_t k = atomKind(value);
    if ((k >= kObjectType && k <= kNamespaceType) || k == kDoubleType) {
        if (atomIsCounted(value)) static_cast<RCObject*>(atomPtr(value))->incrementRef();
        // While marking is under way the container may have been traced already, and the new
        // pointer would then be missed. Number cells need this too although they are not counted,
        // since they are collected memory.
        if (gc->isMarking()) gc->barrierOnContainer(container);
    }
    *slot = value;
}

void AvmCore::atomFieldClear(Atom* slot) {
    Atom old = *slot;
    *slot = 0;
    // The slot is emptied before the release, so whatever the release sets off finds no pointer to
    // the object here.
    if (atomIsCounted(old)) releaseCounted(atomPtr(old));
}

void AvmCore::decrementAtomRegion(Atom* atoms, int32_t count) {
    for (int32_t i = 0; i < count; i++) atomFieldClear(&atoms[i]);
}

void AvmCore::decrementAtomRegion_null(Atom* atoms, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        atomFieldClear(&atoms[i]);
        // The clear leaves 0, which is the empty mark and not a value; this variant leaves slots
        // that read as null.
        atoms[i] = nullObjectAtom;
    }
}

}  // namespace corvex
