// The central object of one ActionScript 3 virtual machine: intern tables, constant
// strings and namespaces, value conversions, configuration and collector hooks.
#pragma once

#include <emmintrin.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gc/GC.h"
#include "gc/GCAttachedCore.h"
#include "gc/GCRoot.h"
#include "vm/core/Atom.h"
#include "vm/core/AtomHashtable.h"
#include "vm/core/BuiltinType.h"
#include "vm/core/ListImpl.h"
#include "vm/core/LookupCache.h"
#include "vm/core/RegExpCache.h"
#include "vm/core/TextWriter.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/Namespace.h"
#include "vm/exec/RecentObjectCache.h"


namespace corvex {

class Telemetry;

class DomainEnv;
class DomainMgr;
class ExecMgr;
class String;
class ScriptObject;
class RecentObjectCache;
class Sampler;
class MethodFrame;
class CallStackEntry;
class ExceptionFrame;
class Exception;
struct ExceptionHandler;
class StackTrace;
class CodeContext;
class SampleHook;
class Toplevel;
class PoolObject;
class LivePoolNode;
class Isolate;
class MethodInfo;
class VerboseMethodFilter;
class ClassClosure;
class Debugger;
class Multiname;
class Traits;
class Domain;
class AbcEnv;
class ScriptEnv;
class VTable;
class CodeBuffer;
class BugCompatibility;
class NativeInitializer;
class RegExpClass;
class RegExpObject;
typedef uint16_t wchar16;

// Makes the code context of a domain environment: the boot asks it for the builtin one.
class CodeContextFactory {
public:
    virtual ~CodeContextFactory() = default;
    virtual CodeContext* create(DomainEnv* domainEnv, BugCompatibility* bugCompatibility) = 0;
};

// Behaviour fixes chosen by content version: 22 flag bits.
class BugCompatibility {
public:
    enum { kFlagCount = 22 };
    // Non-dynamic subclasses of Array get ordinary element storage (from version 4).
    static constexpr uint32_t kSealedArraySubclassStorage = 0x10000;
    // Errors keep a trace of the method frames even without a debugger or sampler.
    static constexpr uint32_t kMethodFrameTraces = 0x80000;
    // Vector names that are numbers but no index raise RangeError (from version 2).
    static constexpr uint32_t kStrictVectorIndex = 0x10;
    // The same bit, read by the player: a display object cached as a bitmap that becomes a
    // mask draws its surface again.
    static constexpr uint32_t kCachedMaskRedraw = 0x10;
    // Vector concat appends each argument after the ones before it (from version 2).
    static constexpr uint32_t kVectorConcatInOrder = 0x8;
    // The AS3 map of vectors answers the mapped vector (from version 4).
    static constexpr uint32_t kVectorMapResult = 0x1000;
    static uint32_t flagsForVersion(int32_t version);
    bool isSet(uint32_t bit) const { return flags & bit; }
    // Flag n of the word the embedding host fills with fixes of its own.
    bool isHostFlagSet(int n) const { return (hostFlags >> n) & 1; }
    int32_t version = 0;
    uint32_t flags = 0;
    uint64_t hostFlags = 0;
};

class AvmCore : public GCRoot, public GCAttachedCore {
public:
    // Indexes of the constants array.
    enum Constant : int32_t {
        kFalseString = 0,
        kTrueString = 1,
        kFirstBuiltinTraits = 2,
        kBuiltinPool = 36,
        kBuiltinDomain = 37,
        kBuiltinBugCompatibility = 38,
        kPublicNamespace = 39,
        kPublicNamespaceSet = 40,
        kFirstConstString = 41,
        kConstructorString = 41,
        kEmptyString = 42,
        kConstTrue = 43,
        kConstFalse = 44,
        kUndefinedString = 45,
        kNullString = 46,
        kLengthString = 51,
        kVoidString = 56,
        kCalleeString = 62,
        kObjectString = 52,
        kXMLString = 53,
        kFunctionString = 54,
        kBooleanString = 55,
        kNumberString = 57,
        kStringString = 58,
        kAnonymousString = 65,
        kAttributeString = 69,
        kCommentString = 70,
        kProcessingInstructionString = 71,
        kElementString = 72,
        kTextString = 73,
        kStarString = 91,
        kXMLNamespaceURIString = 94,
        kZeroString = 95,
        kClassDollarString = 96,
        kVectorNumberString = 97,
        kVectorIntString = 98,
        kVectorUintString = 99,
        kVectorAnyString = 100,
        kNaNAtom = 101,
        kFirstWorkerString = 102,
        kExecPolicyString = 112,
        kOSRString = 113,
        kFirstCharString = 114,
        kConstantCount = 242,
    };
    static constexpr int32_t kApiVersions = 77;
    static constexpr uint32_t kVerboseTraits = 0x04000000;
    static constexpr int32_t kInitialTableCapacity = 1024;
    static constexpr uint32_t kNaNBits32High = 0x7FFFFFFF;

    // Execution settings, written by the embedder before any code runs.
    struct Config {
        // The option word's bits: the compiler shares common subexpressions (kOptionCse),
        // boxes numbers through the SSE2 conversion (kOptionSse2), and hardens its code
        // (kOptionHardening, three switches set together; the last blinds constants).
        static constexpr uint16_t kOptionCse = 1u << 0;
        static constexpr uint16_t kOptionSse2 = 1u << 2;
        static constexpr uint16_t kOptionHardening = 7u << 10;
        // The word the compiler reads: the option word one byte up, so that the common
        // subexpressions are bit 8, SSE2 bit 10 and constant blinding bit 20.
        static constexpr uint32_t kJitCse = uint32_t(kOptionCse) << 8;
        static constexpr uint32_t kJitSse2 = uint32_t(kOptionSse2) << 8;
        static constexpr uint32_t kJitHardening = uint32_t(kOptionHardening) << 8;
        static constexpr uint32_t kJitBlinding = 1u << 20;
        uint32_t jitConfigWord() const { return uint32_t(optionWord) << 8; }

        uint16_t optionWord = kOptionCse;
        bool inlining = true;
        uint32_t verbose = 0;
        const char* verboseOnly = nullptr;
        // A failed verification is verified once more with its trace on the console.
        bool traceFailedVerify = true;
        uint32_t runMode = 0;  // 0 default policy, 1 compile first, 2 interpret only
        uint32_t osrThreshold = 0;
        bool osrEnabled = true;
        // A method the compiler gives no code throws "JIT failed" instead of running in
        // the interpreter.
        bool jitFailureFatal = false;
        uint32_t profiling = 0;
        // Whether the reader keeps the names the blocks give their methods, for display
        // names in errors, traces and the profiler.
        bool methodNames = true;
        // Whether display names of methods call the four vector specializations by their
        // class names ("Vector$int") instead of their type names ("Vector.<int>").
        bool vectorClassNames = false;
        // Verify-only runs: a VerifyError ends the process with status 1 after its
        // message went to the console, instead of being thrown.
        bool verifyOnly = false;
        // The boot of the builtin toplevel runs no initializer (noRun), or runs Object's
        // and Class's class initializers and the builtin script only at its end
        // (deferredRun).
        bool deferredRun = false;
        bool noRun = false;
    };

    AvmCore(GC* gc, uint32_t apiSeries);
    ~AvmCore() override;

    // The stack limits of the thread that entered the collector; the base core keeps
    // none, an embedding core records the thread's stack there.
    void initStackBase() override {}
    uintptr_t getStackBase() override { return 0; }
    void setStackBase(uintptr_t) override {}
    AvmCore(const AvmCore&) = delete;
    AvmCore& operator=(const AvmCore&) = delete;

    GC* getGC() const { return m_gc; }
    Config config;
    TextWriter console;
    void setConsoleStream(OutputStream* stream) { console.setStream(stream); }

    // ---- constants
    String* constantString(int32_t index) const { return reinterpret_cast<String*>(m_constants[index]); }
    // The shared empty string and one-character strings, once construction made them.
    String* emptyString() const { return reinterpret_cast<String*>(m_constants[kEmptyString]); }
    String* cachedCharString(uint32_t c) const {
        return c < 128 && m_constants[kEmptyString] ? reinterpret_cast<String*>(m_constants[kFirstCharString + c])
                                                    : nullptr;
    }
    Atom nanAtom() const { return m_constants[kNaNAtom]; }
    Namespace* getPublicNamespace() const { return reinterpret_cast<Namespace*>(m_constants[kPublicNamespace]); }
    // The public namespace of API version v (0-76), from the public-namespace set.
    Namespace* getPublicNamespace(int32_t v) const { return publicNamespaceSet()->nsAt(v); }
    NamespaceSet* publicNamespaceSet() const { return reinterpret_cast<NamespaceSet*>(m_constants[kPublicNamespaceSet]); }
    // ---- the builtin traits (entries 2 to 35): the instance traits of builtin types 1 to
    // 25 by type code, then the class traits below; null until the builtin block is read.
    enum BuiltinClassTraits : int32_t {
        kObjectClassTraits = 0,
        kClassClassTraits,
        kMathClassTraits,
        kIntClassTraits,
        kUintClassTraits,
        kNumberClassTraits,
        kStringClassTraits,
        kBooleanClassTraits,
        kVectorClassTraits,
        kBuiltinClassTraitsCount,
    };
    static constexpr int32_t kFirstBuiltinClassTraits = kFirstBuiltinTraits + 25;
    static_assert(kFirstBuiltinClassTraits + kBuiltinClassTraitsCount == kBuiltinPool, "entries 2 to 35");
    // Null for the any type, "none" and codes out of range.
    Traits* builtinTraits(int32_t builtinType) const {
        return builtinType >= 1 && builtinType <= 25
                   ? reinterpret_cast<Traits*>(m_constants[kFirstBuiltinTraits + builtinType - 1])
                   : nullptr;
    }
    void setBuiltinTraits(int32_t builtinType, Traits* t);
    Traits* builtinClassTraits(int32_t which) const {
        return which >= 0 && which < kBuiltinClassTraitsCount
                   ? reinterpret_cast<Traits*>(m_constants[kFirstBuiltinClassTraits + which])
                   : nullptr;
    }
    void setBuiltinClassTraits(int32_t which, Traits* t);
    // The domain of the builtin block (entry 37), set while the builtin block is loaded.
    Domain* builtinDomain() const { return reinterpret_cast<Domain*>(m_constants[kBuiltinDomain]); }
    void setBuiltinDomain(Domain* d) { setConstant(kBuiltinDomain, reinterpret_cast<uintptr_t>(d)); }
    // The pool of the builtin block (entry 36): its methods are builtin code.
    PoolObject* builtinPool() const { return reinterpret_cast<PoolObject*>(m_constants[kBuiltinPool]); }
    void setBuiltinPool(PoolObject* p) { setConstant(kBuiltinPool, reinterpret_cast<uintptr_t>(p)); }
    // The name that the detailed print form of a type gives its domain: "builtin" for the
    // builtin domain; null (none) for the others, which an embedder may name.
    virtual const char* identifyDomain(const void* domain) const {
        return domain && domain == builtinDomain() ? "builtin" : nullptr;
    }
    // The secondary-supertype list of traits that have no secondaries: just the end mark.
    Traits** emptySupertypeList() const { return m_emptySupertypeList; }

    BugCompatibility* builtinBugCompatibility() const {
        return reinterpret_cast<BugCompatibility*>(m_constants[kBuiltinBugCompatibility]);
    }

    // ---- bug compatibility and API versions
    virtual BugCompatibility* createBugCompatibility(int32_t version);
    static void updateBugCompatibility(BugCompatibility* b, int32_t version);
    // The record of the innermost code context in the frame chain, else the builtin one.
    BugCompatibility* currentBugCompatibility() const;
    uint32_t getApiSeries() const { return m_apiSeries; }
    // An API version mapped through the version table's column of this core's series.
    int32_t mapApiVersion(int32_t v) const;
    static int32_t apiTableValue(int32_t row, int32_t column);
    // The API version of the running code, from the innermost frame that gives one: a
    // code-context frame the version of its toplevel's pool (the embedder's default when
    // it has none), a method frame of code outside the builtin pool its pool's version.
    // With no such frame, the embedder's default.
    int32_t getAPI() const;
    virtual int32_t getDefaultAPI() const = 0;
    // The API level of the content that is running, which decides the features it sees (a
    // render to a texture is anti-aliased from level 36).
    virtual int32_t contentApiLevel() const { return getAPI(); }

    // ---- the process-wide random pool (filled once from the random device; the guard
    // cookies come from fixed positions in it)
    static constexpr size_t kRandomPoolSize = 4096;
    static constexpr size_t kListCookieOffset = 0;
    static constexpr size_t kValueCookieOffset = 4;
    static constexpr size_t kPointerCookieOffset = 8;
    // The guard words of the domain memory records: two of 64 bits and one of 32.
    static constexpr size_t kDomainGuardAOffset = 16;
    static constexpr size_t kDomainGuardBOffset = 24;
    static constexpr size_t kDomainGuardCOffset = 32;
    static void initRandomPool();
    static const uint8_t* randomPool();

    RegExpCache& regExpCache() { return m_regExpCache; }
    // Bindings of pool multinames in resolved types (and their slots), keyed by (traits,
    // multiname); and the scripts that define pool multinames, keyed by (ABC
    // environment, multiname), good for one generation of the name tables.
    LookupCache& bindingCache() { return m_bindingCache; }
    LookupCache& definerCache() { return m_definerCache; }
    // Where the slot of each property instruction's name lies, by the type it last met.
    PropertySiteCache& propertySiteCache() { return m_propertySiteCache; }

    // ---- the debugger: made by createDebugger while the builtin pool is set up (null
    // when the embedder makes none); a collected object the core keeps alive.
    Debugger* debugger = nullptr;
    // The base core makes no debugger; traceLevel is the embedder's argument of
    // initBuiltinPool.
    virtual Debugger* createDebugger(int32_t traceLevel) {
        (void)traceLevel;
        return nullptr;
    }
    // An object an embedding core may attach at set-up; the core owns and deletes it at
    // teardown. The base core makes none.
    class Auxiliary {
    public:
        virtual ~Auxiliary() = default;
    };
    virtual Auxiliary* createAuxiliary() { return nullptr; }
    Auxiliary* auxiliary() const { return m_auxiliary; }

    // ---- the telemetry session (set by the embedder; null when there is none)
    Telemetry* telemetry = nullptr;

    // ---- call jitter: calls from the player into script start after a random busy
    // wait below this many microseconds, so that scripts cannot time them; 0 is off.
    uint32_t callJitterMicros = 0;
    // The waits made so far.
    uint64_t callJitterWaits = 0;
    // The same for reading the clock when a script makes a Date of now.
    uint32_t dateJitterMicros = 0;
    // Whether the player runs workers; mutexes and conditions can be made only then.
    bool workersSupported = true;

    // ---- the memory profiler (made when a debugger exists; the core deletes it)
    virtual Sampler* createSampler();
    Sampler* sampler = nullptr;

    // ---- chains that live on the machine stack, innermost first
    MethodFrame* currentMethodFrame = nullptr;
    CallStackEntry* callStack = nullptr;
    ExceptionFrame* exceptionFrame = nullptr;

    // ---- running code, exceptions, stack limits, interrupts and the sample hook
    // The core of the collector that the calling thread's entry frame uses; null when
    // the thread is in no entry frame or its collector has no core.
    static AvmCore* getActiveCore();
    // The code context of the innermost frame that carries one, or null. A method frame
    // gives its block's code context unless the method is builtin code.
    CodeContext* codeContext() const;
    // The default XML namespace of the running code: the public namespace with no frame
    // at all; else that of the innermost frame that is not a code-context frame (a
    // native frame's own, or the method's scope chain's); null when there is none.
    Namespace* dxns() const;
    // Makes the public namespace of uri the default XML namespace of method frame f
    // (setDxnsLate converts uri to a string first); answers it.
    Namespace* setDxns(MethodFrame* f, String* uri);
    Namespace* setDxnsLate(MethodFrame* f, Atom uri);
    // Whether no method frame of the chain runs a method.
    bool isScriptFree() const;
    // The methods of the method frames, innermost first, into out; their number, or
    // capacity + 1 as soon as one more than capacity is met.
    int32_t collectFrameMethods(MethodInfo** out, int32_t capacity) const;

    // Set by the jump to the catching frame; read by the catching code.
    Exception* exceptionInFlight = nullptr;
    // Jumps to the innermost exception frame. With no frame linked the process ends:
    // there is nowhere to continue.
    [[noreturn]] void throwException(Exception* e);
    // The first handler of m's table that covers pc and whose type accepts e's value,
    // with its position in *index; null (and -1) when none does or e is uncatchable.
    const ExceptionHandler* findExceptionHandler(MethodInfo* m, intptr_t pc, Exception* e, int32_t* index);
    // The same, except that with no handler e goes on to the next outer try record.
    const ExceptionHandler* findExceptionHandlerOrRethrow(MethodInfo* m, intptr_t pc, Exception* e, int32_t* index);
    // Whether some try record outside the throw point will catch e (asked for the
    // debugger).
    bool willExceptionBeCaught(Exception* e);
    // Each method frame's method name, innermost first, one per line.
    void writeFrameNames(TextWriter& writer);
    // Set by a debugger that wants to hear of exceptions that will be caught too.
    bool reportCaughtExceptions = false;
    [[noreturn]] void throwAtom(Atom value);
    // Constructs an instance of errorClass from the message of errorID (with %1 to %3
    // filled in) and errorID, and throws it.
    [[noreturn]] void throwErrorV(ClassClosure* errorClass, int32_t errorID, String* a1, String* a2, String* a3);
    // The frames of the call stack, newest first, while a debugger or the profiler keeps
    // one; null otherwise.
    StackTrace* newStackTrace();

    // ---- error messages
    static constexpr int32_t kErrorLanguages = 4;  // English, French, Japanese, Simplified Chinese
    // The message template of errorID with its placeholders filled in; the empty string
    // when there is no template. An embedder may fill them by its own rules.
    virtual String* formatErrorMessage(int32_t errorID, String* a1, String* a2, String* a3);
    // "Error #" and the id; while a debugger is attached, ": " and the localized text
    // follow when the id has one.
    virtual String* getErrorMessage(int32_t errorID);
    // texts[index] of the (id, index) pair for errorID among count pairs sorted by id,
    // as a new string; null when the id is not there.
    String* errorTextFromTable(int32_t errorID, const int32_t* pairs, const char* const* texts, int32_t count);
    // The language of error texts: 0 English, 1 French, 2 Japanese, 3 Simplified
    // Chinese. The base answers the stored one, taking English when none is stored.
    virtual int32_t determineLanguage();
    int32_t storedLanguage() const { return m_language; }
    void setLanguage(int32_t language) { m_language = language; }
    // The printed form of a name for messages; the empty string for null.
    String* multinameToString(const Multiname* name);
    // A namespace set's printed form for messages: its namespaces in braces.
    String* namespaceSetToString(const NamespaceSet* set);
    // A method's printed form for messages; the empty string for null.
    String* methodToString(const MethodInfo* m);
    // A type's printed name: "*" for none, "class " and the instance type's name for
    // class traits, else the name, preceded by its namespace URI and "." when that is
    // not empty.
    String* traitsToString(const Traits* t);

    // Called by the catching path with the frame's catch action; an embedding core
    // leaves its stack-overflow recovery state here.
    virtual void checkStackRecovery(int32_t catchAction) { (void)catchAction; }

    // The collector-safepoint reason; other reasons are the embedder's.
    static constexpr int32_t kSafepointInterrupt = 3;
    // The real limit always; the current one only when no interrupt is pending.
    void setStackLimit(uintptr_t limit);
    uintptr_t stackLimit() const { return m_stackLimit; }
    // Where compiled code, which makes its own checks, reads the limit and the sample check.
    const uintptr_t* stackLimitAddress() const { return &m_stackLimit; }
    const std::atomic<int32_t>* sampleCheckAddress() const { return &m_loopPoll.sampleCheck; }
    // The interrupt word and the sample check read as one 8-byte word: not 0 when either
    // asks (each half is stored whole, so a request is seen at this read or the next).
    const void* interruptOrSampleAddress() const { return &m_loopPoll.interruptReason; }
    uintptr_t realStackLimit() const { return m_realStackLimit; }
    // Below the current limit: a stack overflow, or a pending interrupt for which the
    // embedder raised the limit to make the check fail.
    void stackCheck(Toplevel* t) {
        volatile char here = 0;
        if (reinterpret_cast<uintptr_t>(&here) + 8 < m_stackLimit) handleInterrupt(t);
    }
    void handleInterrupt(Toplevel* t);
    // Polled at backward branches and calls; interruptible is false in builtin code.
    void handleInterruptInScript(Toplevel* t, bool interruptible);
    // Polled by natives whose loops run as far as a length says, where an element read could
    // throw anyway: an Array whose length is 2^32 - 1 is mostly holes walked one by one, and
    // the time limit must not wait for that. A safepoint request is left for script code.
    void pollInNativeLoop(Toplevel* t);
    // At the entry of a method that its call passed the time limit on to (MethodFrame):
    // a pending interrupt is served there, so that code that only calls sees it.
    [[gnu::always_inline]] void pollAtPassedOnEntry(Toplevel* t) {
        if (interruptReason() != 0) [[unlikely]]
            handleInterruptInScript(t, true);
    }
    // Calls env's method from native code that passes the time limit on to it (one that runs
    // script under the limit and takes its errors, as a script's initializer is run).
    Atom enterPassingOn(MethodEnv* env, int32_t argc, Atom* argv);
    // Any thread may raise or clear; the running thread sees it at its next poll.
    void raiseInterrupt(int32_t reason);
    void clearInterrupt() { m_loopPoll.interruptReason.store(0, std::memory_order_relaxed); }
    int32_t interruptReason() const { return m_loopPoll.interruptReason.load(std::memory_order_relaxed); }
    int32_t deferredInterruptReason() const { return m_deferredInterruptReason.load(std::memory_order_relaxed); }
    virtual void interrupt(Toplevel* t, int32_t reason) = 0;
    virtual void stackOverflow(Toplevel* t) = 0;
    // The word that other threads raise requests in (the safepoints' compare-and-swap).
    std::atomic<int32_t>* interruptWord() { return &m_loopPoll.interruptReason; }
    // What an interpreted loop's turn asks about besides the interrupt word: whether a
    // sampler of this core is sampling (a count, as samplers may overlap) and whether a
    // method of this core ever had a countdown towards replacement (never cleared). Both
    // change on this core's thread only.
    void noteSampling(bool on) {
        m_loopPoll.others.fetch_add(on ? kPollSampling : -kPollSampling, std::memory_order_relaxed);
    }
    // Whether a sampler of this core samples now; any thread may ask.
    bool samplingNow() const { return m_loopPoll.others.load(std::memory_order_relaxed) >= kPollSampling; }
    void noteCountdownArmed() { m_loopPoll.others.fetch_or(kPollCountdowns, std::memory_order_relaxed); }
    // Whether a backward branch has more to do than its jump (an interrupt, a sample or a
    // countdown), read as one load of the interrupt word and the word beside it. Each of
    // the two is stored whole, so the load sees each as it was at some moment: a request
    // is seen at this poll or the next, as with a load of the interrupt word alone.
    bool loopPollPending() const { return loopPollWord() != 0; }
    // The word loopPollPending tests, and its value when it asks for nothing but the
    // countdowns (a loop's turn then needs only its own method's countdown).
    uint64_t loopPollWord() const {
        using BothWords = uint64_t __attribute__((may_alias));
        return __atomic_load_n(reinterpret_cast<const BothWords*>(&m_loopPoll), __ATOMIC_RELAXED);
    }
    // (kPollCountdowns in the word's first half).
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    static constexpr uint64_t kLoopPollCountdownsOnly = 1;
#else
    static constexpr uint64_t kLoopPollCountdownsOnly = uint64_t(1) << 32;
#endif

    // ---- workers
    // The worker this core runs, or null; the core holds a counted reference to it.
    Isolate* isolate() const { return m_isolate; }
    void setIsolate(Isolate* isolate);
    // 0 without a worker.
    virtual int32_t isolateId() const;
    // Whether scripts are refused shareable byte arrays; an embedder may refuse them.
    virtual bool shareableByteArraysDisabled() const { return false; }

    // The toplevel the calling thread's regular-expression work runs for, recorded by the
    // RegExp natives; the pattern engine's callbacks, which have no toplevel at hand,
    // find it (and its core) there.
    static void setCurrentThreadToplevel(Toplevel* t);
    static Toplevel* currentThreadToplevel();
    static AvmCore* currentThreadCore();
    // The stack check with the recorded toplevel; nothing when none is recorded.
    static void stackCheckForCurrentThread();

    // Native thunks call takeSample when the sample check is set; the sampler's timer
    // thread sets it.
    void setSampleHook(SampleHook* hook);
    void requestSample() { m_loopPoll.sampleCheck.store(1, std::memory_order_relaxed); }
    void clearSampleCheck() { m_loopPoll.sampleCheck.store(0, std::memory_order_relaxed); }
    bool sampleCheck() const { return m_loopPoll.sampleCheck.load(std::memory_order_relaxed) != 0; }
    void takeSample();

    // ---- the profiler's part in the collector's work (see GCAttachedCore)
    void takePendingSample() override;
    void enterPseudoFrame(const char* name, GCPseudoFrameStorage* storage) override;
    void leavePseudoFrame(GCPseudoFrameStorage* storage) override;

    // ---- caches of derived type data
    RecentObjectCache* bindingsCache() const { return m_bindingsCache; }
    RecentObjectCache* metadataCache() const { return m_metadataCache; }
    RecentObjectCache* signatureCache() const { return m_signatureCache; }
    struct CacheSizes {
        uint16_t bindings;
        uint16_t metadata;
        uint16_t methods;
    };
    void setCacheSize(const CacheSizes& sizes);
    void flushCaches();

    // ---- verbose output
    static uint32_t parseVerboseFlags(const char* text, const char** badFlag);
    bool isVerbose(uint32_t flags) const { return (config.verbose & flags) != 0; }
    // For one method: with a verbose-only rule text (parsed on first use) one of its
    // rules must accept the method too.
    bool isVerbose(uint32_t flags, const MethodInfo* method);
    static constexpr uint32_t kVerboseParse = 0x40000000;
    static constexpr uint32_t kVerboseExecPolicy = 0x02000000;

    // ---- domains
    // The rules by which definitions are registered in domains and found again.
    DomainMgr* domainMgr() const { return m_domainMgr; }

    // ---- execution
    // The manager that decides how methods run, made by createExecMgr on first use (so
    // that an embedding core's own manager is the one made).
    ExecMgr* execMgr() {
        if (!m_execMgr) m_execMgr = createExecMgr();
        return m_execMgr;
    }
    virtual ExecMgr* createExecMgr();
    // Every domain environment made on this core, held weakly.
    void addDomainEnv(DomainEnv* env);
    const WeakRefList<DomainEnv*>& domainEnvs() const { return m_domainEnvs; }

    // ---- the builtin pool and toplevel, and loading blocks (AvmCoreBoot.cpp)
    // Second construction phase: the builtin domain, its compatibility record and the
    // builtin block, read into the builtin pool. The debugger (and with it the sampler)
    // is made first, so that the builtin methods get their debugger records.
    void initBuiltinPool(int32_t debuggerArgument);
    // Boots the toplevel of the builtin block (the embedder's createToplevel makes it).
    Toplevel* initToplevel(CodeContextFactory* factory);
    // The embedder's toplevel for the builtin block's environment; null in the base.
    virtual Toplevel* createToplevel(AbcEnv* abcEnv) {
        (void)abcEnv;
        return nullptr;
    }
    // Decodes a block; faults are VerifyErrors through toplevel.
    PoolObject* parseActionBlock(CodeBuffer* code, Toplevel* toplevel, Domain* domain,
                                 const NativeInitializer* natives, int32_t api);
    // Decodes a block and prepares its scripts; the main script's environment, not run
    // yet. VerifyError 1047 for a block without scripts.
    ScriptEnv* handleActionBlock(CodeBuffer* code, Toplevel* toplevel, Domain* domain, CodeContext* codeContext,
                                 int32_t api, const NativeInitializer* natives = nullptr);
    // Script environments for every script of the pool (the main one first), exported
    // into its domain; answers the main one.
    ScriptEnv* prepareActionPool(Toplevel* toplevel, AbcEnv* abcEnv);
    ScriptEnv* initScriptEnv(Toplevel* toplevel, AbcEnv* abcEnv, Traits* scriptTraits);
    VTable* newVTable(Traits* traits, VTable* base, Toplevel* toplevel);
    RegExpObject* newRegExp(RegExpClass* cls, String* source, String* flags);
    // Gives the script its global object (a plain object of the script's vtable that
    // delegates to Object's prototype) and runs its initializer on it. A script that
    // has a global object has run, or is running: nothing happens then. With passOn the
    // initializer runs under the time limit as script code's calls do (enterPassingOn).
    void runScript(ScriptEnv* env, bool passOn = false);

    // ---- pools
    // Every pool registers itself when made. Before a sweep, a pool about to die gives
    // its strings text of their own, and its entry goes.
    void addLivePool(PoolObject* pool);
    int32_t livePoolCount() const;
    // Numbers count new methods process-wide: answers the first number.
    int32_t reserveMethodIds(int32_t count) {
        int32_t base = m_methodIdCount;
        m_methodIdCount += count;
        return base;
    }

    // ---- bytecode instructions
    // Decodes the instruction at *pc by the opcode table and moves *pc past the opcode
    // and its decoded operands: a branch's s24 goes to imm24, other first operands to
    // imm30, a second one to imm30b; imm8 always gets the byte after the opcode. Of
    // lookupswitch only the default offset is read. The bytes must be readable.
    static void readOperands(const uint8_t** pc, uint32_t* imm30, int32_t* imm24, uint32_t* imm30b, int32_t* imm8);
    // The same for code ending at end: nothing at or past end is read (it counts as 0),
    // and an instruction cut by the end leaves *pc past end.
    static void readOperands(const uint8_t** pc, const uint8_t* end, uint32_t* imm30, int32_t* imm24,
                             uint32_t* imm30b, int32_t* imm8);
    // One instruction in readable form: pc is its opcode byte, end the end of the code
    // and offset its position there (branch targets are printed as positions). Constants
    // and names come from pool; without one their indexes are printed.
    void printInstruction(TextWriter& w, const uint8_t* pc, const uint8_t* end, int opcode, int32_t offset,
                          PoolObject* pool);
    // The pool's multiname at index in its print form, or a note that the index is bad.
    static void printMultinameIndex(TextWriter& w, uint32_t index, PoolObject* pool);

    // ---- strings (not interned)
    String* newConstantStringLatin1(const char* text);
    String* newStringLatin1(const char* text, int32_t len = -1);
    String* newStringUTF8(const char* utf8, int32_t len = -1, bool strict = false);
    String* newStringUTF8z(const char* utf8);
    String* newStringUTF16(const wchar16* s, int32_t len = -1, bool strict = false);
    String* newStringEndianUTF16(bool littleEndian, const uint16_t* data, int32_t len, bool strict = false);

    // ---- interning
    String* internString(String* s);
    String* internStringAtom(Atom a);
    String* internStringLatin1(const char* text, int32_t len = -1);
    String* internStringUTF8(const char* utf8, int32_t len = -1, bool staticData = false, bool strict = false);
    String* internStringUTF16(const wchar16* s, int32_t len = -1);
    String* internSubstring(String* s, int32_t start, int32_t end);
    String* internInt(int32_t i);
    String* internUint32(uint32_t u);
    bool findInternedUint32(uint32_t u, String** out);
    String* findInternedStringUTF8(const char* utf8, int32_t len = -1);
    String* internConstantStringLatin1(const char* text);
    String* intern(Atom a);
    String* internDouble(double d);
    int32_t internedStringCount() const { return m_stringCount; }
    int32_t deletedStringCount() const { return m_deletedCount; }
    int32_t stringTableCapacity() const { return m_stringsCapacity; }
    int32_t internedNamespaceCount() const { return m_nsCount; }

    // ---- namespaces
    Namespace* internNamespace(Namespace* ns);
    Namespace* newNamespace(Atom uri, Namespace::NamespaceType kind = Namespace::NS_Public);
    // The two-argument form of script code: a prefix that is not a name gives none; with
    // the empty URI, null when a non-empty prefix is given (the caller reports it).
    Namespace* newNamespace(Atom prefix, Atom uri, Namespace::NamespaceType kind);
    // Whether the value's text is an XML name without a colon.
    bool isXMLName(Atom a);
    Namespace* newNamespaceForVersion(String* uri, Namespace::NamespaceType kind, uint32_t apiIndex);
    Namespace* newNamespaceFixedVersion(String* uri, Namespace::NamespaceType kind);
    Namespace* newPublicNamespace(String* uri);
    Namespace* getVersionedNamespace(Namespace* ns, uint32_t apiIndex);
    void addVersionedURIs(const char* const* list);
    bool isVersionedURI(String* uri);
    bool stripVersionMarker(String** name, int32_t* apiIndex);
    bool isAPIVisible(const Namespace* ns) const { return getAPI() >= ns->getApiVersion(); }
    Namespace* findPublicNamespace() const { return getPublicNamespace(getAPI()); }

    // ---- atoms
    Atom intToAtom(int32_t i) const { return atomFromIntptr(i); }
    Atom uintToAtom(uint32_t u) const { return atomFromIntptr(int64_t(u)); }
    // Inline: every arithmetic result that is not an int goes through here.
    Atom doubleToAtom(double d) {
        if (const Atom a = integerAtomOf(d)) return a;
        return allocDouble(d);
    }
    // The integer atom of d where d is an int (not -0), else 0 (which no atom is). By
    // value: a result through an address would give each caller's variable a slot of its
    // own under the sanitizers, which in the dispatch loop deep recursion feels.
    static Atom integerAtomOf(double d) {
        // The truncating conversion gives INT32_MIN for NaN and for whatever lies outside the
        // int range, which then fails the comparison unless d is -2^31 itself.
        const int32_t i = _mm_cvttsd_si32(_mm_set_sd(d));
        if (double(i) == d && (i != 0 || !std::signbit(d))) return atomFromIntptr(i);
        return 0;
    }
    // A new cell for every boxing (cells are never shared). Inline: the allocator's fast
    // path is a few instructions, fewer than a call's.
    Atom allocDouble(double d) {
        void* cell = m_gc->allocSmall(m_doubleCells, 0);
        std::memcpy(cell, &d, sizeof d);
        return Atom(reinterpret_cast<uintptr_t>(cell)) | kDoubleType;
    }
    // A Number that a frame register keeps for itself (see the interpreter's frame
    // numbers): a cell of its own allocator, which no other value ever takes, so that
    // the register's next Number may be written into it rather than into a new cell.
    Atom allocFrameDouble(double d) {
        void* cell = m_gc->allocSmall(m_frameDoubleCells, 0);
        std::memcpy(cell, &d, sizeof d);
        return Atom(reinterpret_cast<uintptr_t>(cell)) | kDoubleType;
    }
    bool isFrameDouble(Atom a) const {
        return atomKind(a) == kDoubleType && gcBlockOf(atomPtr(a))->alloc == m_frameDoubleCells;
    }
    Atom numberAtom(Atom a);
    Atom numberAtomAddInt(Atom a, int32_t delta);
    Atom integerAtomAddInt(Atom a, int32_t delta);

    static bool boolean(Atom a);
    static Atom booleanAtom(Atom a) { return boolean(a) ? trueAtom : falseAtom; }
    static double number(Atom a);
    static double number_d(Atom a) { return atomIsIntptr(a) ? double(atomGetIntptr(a)) : atomGetDouble(a); }
    static int32_t integer(Atom a);
    // x % y for Numbers, as fmod gives it (the sign of x, a zero one too), taken on the
    // integers when both are integral and within 2^53: exact there, and several times
    // faster than fmod.
    static double modulo(double x, double y) {
        constexpr double kLimit = 9007199254740992.0;
        if (x > -kLimit && x < kLimit && y > -kLimit && y < kLimit && y != 0) {
            const int64_t a = int64_t(x), b = int64_t(y);
            if (double(a) == x && double(b) == y) {
                const int64_t r = a % b;
                return r == 0 ? (std::signbit(x) ? -0.0 : 0.0) : double(r);
            }
        }
        return std::fmod(x, y);
    }
    static uint32_t toUInt32(Atom a) { return uint32_t(integer(a)); }
    static int32_t integer_i(Atom a);
    static uint32_t integer_u(Atom a);
    static int32_t integer_d(double d);
    static int32_t doubleToInt32(double d);

    String* string(Atom a);
    String* coerce_s(Atom a);
    String* primitiveString(Atom a);
    String* doubleToString(double d);
    String* intToString(int32_t i);
    String* intToStringDecimal(int32_t i) { return intToString(i); }
    String* uintToString(uint32_t u);
    String* formatAtom(Atom a);

    // ---- equality, comparison and type tests (the true or false atom unless said)
    // Objects are compared as plain objects: XML, XMLList and QName values, which take
    // their own rules, need the traits of their objects.
    Atom equals(Atom a, Atom b);
    static Atom stricteq(Atom a, Atom b);
    // a < b; undefined when a number comparison meets NaN.
    static Atom compare(Atom a, Atom b);
    // The typeof text of a value: for an object "xml" (XML and XMLList), "function"
    // (a Function subtype) or "object".
    String* typeof(Atom a);
    // The is test against a type given by its builtin type code, for every case that
    // the value alone decides; a non-null object against a type other than Object
    // needs the subtype test of its traits (kTypeTestTraits).
    enum TypeTestResult : int32_t { kTypeTestNo = 0, kTypeTestYes = 1, kTypeTestTraits = 2 };
    static TypeTestResult istypeBuiltin(Atom a, int32_t builtinType);
    // The builtin type codes (as bits) that every value of a's tag belongs to.
    static uint32_t typeAcceptanceMask(Atom a);

    // a + b with a null operand read as "null".
    String* concatStrings(String* a, String* b);
    // What the addition operator adds: an object's default value, any other value itself.
    static Atom toPrimitiveForAdd(Atom a);
    // Text of a value for XML content: strings, namespace URIs and objects' text escaped
    // and trimmed; other primitives as their plain text. Objects are read as plain
    // objects: XML and XMLList values, which write their own markup, need their traits.
    String* ToXMLString(Atom a);
    // Escapes &, <, > and NUL for element content; trim drops leading and trailing tab,
    // line feed, carriage return and space. A null s gives the empty string.
    String* EscapeElementValue(String* s, bool trim);
    // ToString of a, escaped for a double-quoted attribute value.
    String* EscapeAttributeValue(Atom a);

    // Stores of atoms into collected objects, with reference counts and the
    // incremental-marking barrier.
    static void atomWriteBarrier(GC* gc, const void* container, Atom* slot, Atom value);
    static void atomWriteBarrierInit(GC* gc, const void* container, Atom* slot, Atom value);
    static void atomFieldClear(Atom* slot);
    static void decrementAtomRegion(Atom* atoms, int32_t count);
    static void decrementAtomRegion_null(Atom* atoms, int32_t count);

    // ---- collector hooks
    virtual void presweep();
    virtual void postsweep() {}
    // Before counted objects are freed outside a sweep.
    void prereap();

protected:
    bool gcTrace(GC* gc, size_t cursor) override;

private:
    class SweepHook : public GCCallback {
    public:
        SweepHook(GC* gc, AvmCore* owner) : GCCallback(gc), core(owner) {}
        void presweep() override {
            if (core) core->presweep();
        }
        void postsweep() override {
            if (core) core->postsweep();
        }
        // A reap frees objects outside a sweep: no kept call may know one by its address.
        void prereap() override {
            if (core) core->prereap();
        }
        AvmCore* core;
    };

    template <class Match>
    int32_t probeStrings(int32_t hash, Match match);
    void rebuildStringTableIfNeeded();
    void rebuildStringTable(int32_t capacity);
    int32_t findStringSlot(const String* s);
    int32_t findStringLatin1Slot(const char* text, int32_t len);
    int32_t findStringUTF16Slot(const wchar16* text, int32_t len);
    // By the units start .. start + len - 1 of s, read where they stand.
    int32_t findSubstringSlot(const String* s, int32_t start, int32_t len);
    int32_t findUint32Slot(uint32_t u);
    String* enterString(String* s, int32_t slot);
    void rebuildNamespaceTable(int32_t capacity, bool mayFail);
    void closeNamespaceGaps();
    int32_t findNamespaceSlot(uintptr_t uriAndType, int32_t api) const;
    void setConstant(int32_t index, uintptr_t value);
    Namespace* newNamespaceWithApi(String* uri, Namespace::NamespaceType kind, int32_t api);

    LivePoolNode* m_livePools = nullptr;
    Auxiliary* m_auxiliary = nullptr;
    VerboseMethodFilter* m_verboseFilter = nullptr;
    int32_t m_methodIdCount = 0;
    int32_t m_language = -1;  // -1: not determined yet
    void takeRealStackLimit();
    uintptr_t m_stackLimit = 0;
    uintptr_t m_realStackLimit = 0;
    // The interrupt word, after what else loopPollPending reads with it as one 8-byte word
    // and before the sample check, which compiled code reads with it as one 8-byte word.
    // Each is 4-aligned, so either read takes each of its halves whole.
    static constexpr int32_t kPollCountdowns = 1;
    static constexpr int32_t kPollSampling = 2;
    struct alignas(8) LoopPoll {
        std::atomic<int32_t> others{0};
        std::atomic<int32_t> interruptReason{0};
        std::atomic<int32_t> sampleCheck{0};
    };
    static_assert(sizeof(LoopPoll) == 16 && std::atomic<int32_t>::is_always_lock_free);
    static_assert(kPollCountdowns == 1 && offsetof(LoopPoll, others) == 0);
    LoopPoll m_loopPoll;
    std::atomic<int32_t> m_deferredInterruptReason{0};
    Isolate* m_isolate = nullptr;
    bool m_sampleHookInstalled = false;
    SampleHook* m_sampleHook = nullptr;

    GC* m_gc;
    // The collector's allocator of pointer-free 8-byte cells in partition 2: boxed doubles.
    GCSmallAllocator* m_doubleCells;
    // The same cells in partition 3, which nothing else takes cells of this size from:
    // the frame registers' own Numbers.
    GCSmallAllocator* m_frameDoubleCells;
    uint32_t m_apiSeries;
    int32_t m_seriesMask;
    // Before the sweep hook, which empties them: made before it, gone after it.
    LookupCache m_bindingCache;
    LookupCache m_definerCache;
    PropertySiteCache m_propertySiteCache;
    SweepHook m_sweepHook;
    DomainMgr* m_domainMgr = nullptr;
    ExecMgr* m_execMgr = nullptr;
    WeakRefList<DomainEnv*> m_domainEnvs;

    String** m_strings = nullptr;
    int32_t m_stringCount = 0;
    int32_t m_deletedCount = 0;
    int32_t m_stringsCapacity = 0;
    Namespace** m_namespaces = nullptr;
    int32_t m_nsCount = 0;
    int32_t m_nsCapacity = 0;

    RecentObjectCache* m_bindingsCache = nullptr;
    RecentObjectCache* m_metadataCache = nullptr;
    RecentObjectCache* m_signatureCache = nullptr;
    AtomHashtable m_versionedURIs;
    RegExpCache m_regExpCache;
    Traits** m_emptySupertypeList = nullptr;
    uintptr_t m_constants[kConstantCount] = {};
};

}  // namespace corvex
