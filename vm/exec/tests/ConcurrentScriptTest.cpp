// Mutex, Condition and the domain-memory functions from script, in a core that runs a
// single worker: ownership errors, recursion, waits that time out, argument errors.
#include <string>

#include "gc/Telemetry.h"
#include "vm/builtins/Aggregate.h"
#include "vm/builtins/ByteArray.h"
#include "vm/builtins/VectorClass.h"
#include "vm/builtins/VectorObject.h"
#include "vm/core/DomainEnv.h"
#include "vm/exec/tests/BootedWorld.h"

namespace corvex {
namespace {

class ConcurrentScriptTest : public BootedWorldTest {
protected:
    void SetUp() override {
        // The base set-up has to come first, because boot() works on the world it prepares.
        BootedWorldTest::SetUp();
        boot();
    }
};

// Goes in front of the case bodies so that they can write conc:: for the package namespace.
const char* const kConcurrent = R"(namespace conc = PackageNamespace("kestrel.concurrent"))";
// Leaves one new mutex on the stack. It has to be defined before kCondition, which is built from
// it while the file's globals are initialised in order of definition.
const std::string kMutex = "getlex conc::Mutex\n construct 0\n";
// A condition over a new mutex, with that mutex below it on the stack.
const std::string kCondition = kMutex + "dup\n getlex conc::Condition\n swap\n construct 1\n";

TEST_F(ConcurrentScriptTest, MutexAndCondition) {
    // A case holds its name, the body to run, the text of the value left on the stack and the
    // expected error id, 0 for none. The bodies juggle the stack so that one object serves several
    // calls: after kCondition the stack is mutex, condition; "getproperty mutex" turns that into
    // mutex, mutex, and strictequals gives true. Calls made with callpropvoid leave nothing
    // behind, so such bodies end with pushtrue to have a value to show.
    const ScriptCase cases[] = {
        {"supported", "getlex conc::Mutex\n getproperty isSupported\n getlex conc::Condition\n getproperty isSupported\n"
                      " newarray 2", "true,true", 0},
        {"lock twice, unlock twice", kMutex + "dup\n callpropvoid lock, 0\n dup\n callpropvoid lock, 0\n dup\n"
                                              " callpropvoid unlock, 0\n callpropvoid unlock, 0\n pushtrue", "true", 0},
        {"one unlock too many", kMutex + "dup\n callpropvoid lock, 0\n dup\n callpropvoid unlock, 0\n"
                                         " callpropvoid unlock, 0\n pushtrue", "", 1514},
        {"unlock without lock", kMutex + "callpropvoid unlock, 0\n pushtrue", "", 1514},
        {"tryLock by the owner needs its unlock", kMutex + "dup\n callproperty tryLock, 0\n swap\n dup\n"
                                                           " callproperty tryLock, 0\n swap\n dup\n"
                                                           " callpropvoid unlock, 0\n callpropvoid unlock, 0\n"
                                                           " newarray 2", "true,true", 0},
        {"condition of null", "getlex conc::Condition\n pushnull\n construct 1", "", 2007},
        {"condition of another object", "getlex conc::Condition\n newobject 0\n construct 1", "", 1034},
        {"condition keeps its mutex", kCondition + "getproperty mutex\n strictequals", "true", 0},
        {"wait without owning", kCondition + "callproperty wait, 0", "", 1518},
        {"notify without owning", kCondition + "callpropvoid notify, 0\n pushtrue", "", 1516},
        {"notifyAll without owning", kCondition + "callpropvoid notifyAll, 0\n pushtrue", "", 1517},
        {"negative timeout", kCondition + "swap\n callpropvoid lock, 0\n pushdouble -1.5\n callproperty wait, 1", "",
         1515},
        {"NaN timeout", kCondition + "swap\n callpropvoid lock, 0\n pushnan\n callproperty wait, 1", "", 1515},
        {"notify by the owner", kCondition + "swap\n callpropvoid lock, 0\n dup\n callpropvoid notify, 0\n"
                                             " callpropvoid notifyAll, 0\n pushtrue", "true", 0},
        // The wait gives the mutex up and takes it back with both holds.
        {"wait(0) times out and keeps the holds", kCondition + "swap\n dup\n callpropvoid lock, 0\n dup\n"
                                                               " callpropvoid lock, 0\n swap\n pushbyte 0\n"
                                                               " callproperty wait, 1\n swap\n dup\n"
                                                               " callpropvoid unlock, 0\n callpropvoid unlock, 0",
         "true", 0},
        {"sealed", kMutex + "pushbyte 1\n setproperty extra\n pushtrue", "", 1056},
    };
    expectCases(kConcurrent, cases, std::size(cases));
}

// Names the spans written, in order.
struct SpanLog : Telemetry {
    // A constant clock: the test looks at the names and order of the spans, not at their times.
    uint64_t sessionTime() override { return 0; }
    void WriteSpan(const char* name, uint64_t, uint64_t, uint64_t) override { spans += std::string(name) + " "; }
    void WriteValue(const char*, const char*) override {}
    std::string spans;
};

// The body locks the mutex, takes it a second time with tryLock, drops that result and waits with
// a timeout of 0. The wait's result, true, is the value that stays on the stack.
TEST_F(ConcurrentScriptTest, LocksAndWaitsWriteTelemetrySpans) {
    SpanLog session;
    session.enabled = 1;
    // The session lives on this function's stack, so the core's pointer to it must be cleared
    // again before the test returns.
    core->telemetry = &session;
    const ScriptCase cases[] = {
        {"lock, tryLock, wait", kCondition + "swap\n dup\n callpropvoid lock, 0\n callproperty tryLock, 0\n pop\n"
                                             " pushbyte 0\n callproperty wait, 1",
         "true", 0},
    };
    expectCases(kConcurrent, cases, std::size(cases));
    core->telemetry = nullptr;
    // Three spans in the order of the calls; making the mutex and the condition adds none.
    EXPECT_EQ(session.spans, ".player.mutex.lock .player.mutex.trylock .player.condition.wait ");
    // A depth of 0 shows that the spans which were begun were also ended.
    EXPECT_EQ(session.nestingDepth, 0);
}

// Covers casi32 first on the scratch block and then on an attached byte array. A word takes four
// bytes, so address 1020 is the last one that fits below 1024 (1020 + 4 = 1024), while 1024 itself
// gives error 1506.
TEST_F(ConcurrentScriptTest, CompareAndSwapOnDomainMemory) {
    // Without a byte array the domain's scratch block serves: its words are reachable,
    // the first address past it is not.
    Outcome scratch = evaluate(kConcurrent, "findpropstrict conc::casi32\n pushshort 1020\n pushbyte 0\n pushbyte 1\n"
                                            " callproperty conc::casi32, 3");
    EXPECT_EQ(scratch.errorId, 0) << scratch.text;
    Outcome past = evaluate(kConcurrent, "findpropstrict conc::casi32\n pushshort 1024\n pushbyte 0\n pushbyte 1\n"
                                         " callproperty conc::casi32, 3");
    EXPECT_EQ(past.errorId, 1506) << past.text;
    Outcome fence = evaluate(kConcurrent, "findpropstrict conc::mfence\n callproperty conc::mfence, 0");
    EXPECT_EQ(fence.errorId, 0) << fence.text;
    EXPECT_EQ(fence.text, "undefined");

    // With memory: the word changes only when it holds the expected value.
    ScriptEnv* env = nullptr;
    // The script is loaded first and run later by hand, because the byte array has to be attached
    // to the domain between the two steps.
    Atom thrown = load(std::string(kConcurrent) + R"(
script {
    init {
        getlocal0
        pushscope
        findproperty result
        findpropstrict conc::casi32
        pushbyte 8
        pushbyte 0
        pushbyte 42
        callproperty conc::casi32, 3
        findpropstrict conc::casi32
        pushbyte 8
        pushbyte 7
        pushbyte 99
        callproperty conc::casi32, 3
        findpropstrict conc::casi32
        pushbyte 6
        pushbyte 0
        pushbyte 1
        callproperty conc::casi32, 3
        newarray 3
        setproperty result
        returnvoid
    }
    var result : * slot 1
}
)", &env);
    ASSERT_EQ(thrown, 0u) << describeError(thrown);
    // This byte array is a local object, so it is taken off the domain's memory users at the end
    // of the test, before it goes out of scope.
    ByteArray memory(toplevel);
    memory.setLength(2048, true);
    ASSERT_TRUE(memory.addMemoryUser(factory.made.back()->domainEnv()));
    // The first call finds 0 at address 8 and stores 42. The second expects 7, finds 42 and leaves
    // the word alone. The third uses address 6, which is not a multiple of 4, and throws.
    thrown = thrownBy([&] { core->runScript(env); });
    // The unaligned third call fails after the first two ran.
    ASSERT_NE(thrown, 0u);
    EXPECT_EQ(property(thrown, "errorID"), atomFromIntptr(1506)) << describeError(thrown);
    // The throw comes before the results reach the script's variable, so the memory itself is
    // read: 42 shows that the first swap was made and that the second did not write 99.
    EXPECT_EQ(*reinterpret_cast<const int32_t*>(memory.readableBytes() + 8), 42);
    memory.removeMemoryUser(factory.made.back()->domainEnv());
}

// Isolates whose worker object in a world is one plain object each, made on first ask.
class ObjectWorkerFactory : public Aggregate::IsolateFactory {
public:
    class Worker : public Isolate {
    public:
        using Isolate::Isolate;
        // Makes the object at the first call and returns the same one afterwards, so the test can
        // compare list entries by identity. The argument array holds just the receiver slot, hence
        // the count of 0.
        ScriptObject* workerObject(Toplevel* t) override {
            Atom argv[1] = {nullObjectAtom};
            if (!object) object = static_cast<ScriptObject*>(atomPtr(t->objectClass()->construct(0, argv)));
            return object;
        }
        // Does no work: the test moves the isolates from state to state itself.
        void doRun() override {}
        ScriptObject* object = nullptr;
    };
    Isolate* newIsolate(int32_t id, int32_t parentId, Aggregate* a) override { return newFixed<Worker>(id, parentId, a); }
};

// Three isolates are made, the second and third as children of the first. The first and third are
// set running and the second is not, so a list that ignored the state would have three entries.
TEST_F(ConcurrentScriptTest, ListOfRunningWorkers) {
    ObjectWorkerFactory factory;
    FixedHeapRef<Aggregate> aggregate(newFixed<Aggregate>(&factory));
    FixedHeapRef<Isolate> first(aggregate->newIsolate(nullptr));
    FixedHeapRef<Isolate> second(aggregate->newIsolate(first.get()));
    FixedHeapRef<Isolate> third(aggregate->newIsolate(first.get()));
    // The states are set directly through the aggregate, without starting a worker.
    aggregate->stateTransition(first.get(), Isolate::kRunning);
    aggregate->stateTransition(third.get(), Isolate::kRunning);
    // The test keeps the worker objects alive.
    for (Isolate* i : {first.get(), second.get(), third.get()}) roots->objects.push_back(i->workerObject(toplevel));
    TypedVectorObject* list = nullptr;
    ASSERT_EQ(thrownBy([&] { list = aggregate->listRunning(toplevel); }), 0u);
    // The list joins the roots as well, because the checks below build strings and ask for worker
    // objects while still using it.
    roots->objects.push_back(list);
    // Only the running ones, in the order of their ids; the world has no worker class,
    // so the vector holds Objects.
    ASSERT_EQ(list->getLength(), 2u);
    EXPECT_EQ(list->elementAtom(0), first->workerObject(toplevel)->toAtom());
    EXPECT_EQ(list->elementAtom(1), third->workerObject(toplevel)->toAtom());
    // The vector's text joins its two elements with a comma.
    EXPECT_EQ(text(core->string(list->toAtom())), "[object Object],[object Object]");
    EXPECT_EQ(list->vectorClass()->typeTraits(), toplevel->objectClass()->ivtable()->traits);
    // A worker that finishes leaves the list.
    aggregate->stateTransition(first.get(), Isolate::kTerminated);
    // A new list is asked for after the change of state; the third worker has now moved to index
    // 0.
    ASSERT_EQ(thrownBy([&] { list = aggregate->listRunning(toplevel); }), 0u);
    ASSERT_EQ(list->getLength(), 1u);
    EXPECT_EQ(list->elementAtom(0), third->workerObject(toplevel)->toAtom());
    // The three isolates are reported as gone, including the one that was not set running, before
    // the aggregate is asked to wait for the end.
    for (Isolate* i : {first.get(), second.get(), third.get()}) aggregate->isolateExit(i);
    aggregate->waitAllDone();
}

}  // namespace
}  // namespace corvex
