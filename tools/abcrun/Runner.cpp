#include "tools/abcrun/Runner.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include "gc/EnterFrame.h"
#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "gc/GCRoot.h"
#include "tools/abcrun/ShellAbc.h"
#include "tools/abcrun/SwfBlocks.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CatchException.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/CodeContext.h"
#include "vm/core/Domain.h"
#include "vm/core/DomainEnv.h"
#include "vm/core/ErrorMessages.h"
#include "vm/core/ExceptionFrame.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/StackTrace.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"
#include "vm/exec/CodeBuffer.h"
#include "vm/exec/ExecMgr.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/NativeInitializer.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/jit/codegen/MethodJit.h"
#include "vm/core/ErrorIds.h"

namespace abcrun {

namespace {

using namespace corvex;

// Programs see every public name of the builtin block.
constexpr int32_t kApi = AvmCore::kApiVersions - 1;
// The machine stack the programs run on, and the parts of it kept for the runner's own
// C frames and for making a stack overflow's error (twice kGrace of the reserve may be opened
// for that).
constexpr size_t kStackSize = size_t(64) << 20;
#if defined(KESTREL_SANITIZE)
// The sanitizers' checks make the interpreter's loop frame some 80 KB, and making an overflow's
// error runs three of them: the reserves take twice the room there.
constexpr uintptr_t kReserveScale = 2;
#else
constexpr uintptr_t kReserveScale = 1;
#endif
constexpr uintptr_t kReserve = (512 << 10) * kReserveScale;
constexpr uintptr_t kGrace = (256 << 10) * kReserveScale;
// The interrupt reason of the time limit.
constexpr int32_t kTimeLimitInterrupt = 1;

class StdoutStream : public OutputStream {
public:
    void write(const char* text) override { std::fputs(text, stdout); }
    void write(const char* text, size_t length) override { std::fwrite(text, 1, length, stdout); }
};

class RunnerToplevel : public Toplevel {
public:
    explicit RunnerToplevel(AvmCore* core) : Toplevel(core) {}
    ClassClosure* workerClassObject() override { return nullptr; }
    ClassClosure* workerDomainClassObject() override { return nullptr; }
    // Programs run here read and write both object encodings, as in the player.
    Atom readObject(uint32_t objectEncoding, DataInput* input) override {
        return readObjectInEncoding(objectEncoding, input);
    }
    void writeObject(uint32_t objectEncoding, DataOutput* output, Atom value) override {
        writeObjectInEncoding(objectEncoding, output, value);
    }
};

class RunnerCore : public AvmCore {
public:
    explicit RunnerCore(GC* gc) : AvmCore(gc, 0) {}
    int32_t getDefaultAPI() const override { return 0; }
    Toplevel* createToplevel(AbcEnv*) override { return new (getGC(), Toplevel::kAllocFlags) RunnerToplevel(this); }

    // People read these messages: the English text always follows the number.
    String* getErrorMessage(int32_t errorID) override {
        String* text = String::concat(this, internConstantStringLatin1("Error #"), internInt(errorID));
        String* localized = errorTextFromTable(errorID, kErrorIdIndexPairs, kErrorMessageTexts, kErrorMessageCount);
        if (!localized) return text;
        return String::concat(this, String::concat(this, text, internConstantStringLatin1(": ")), localized);
    }

    // The time limit ends the run: its error is not one that script can catch.
    // It is made with the stack's last reserve opened: a method's entry serves the limit where
    // the stack is deepest, and an overflow while it is made would take its place, for script
    // to catch. Whatever its making throws instead ends the run as well.
    void interrupt(Toplevel* t, int32_t) override {
        clearInterrupt();
        const bool opened = !m_inGrace;
        if (opened) {
            m_inGrace = true;
            setStackLimit(m_normalLimit - kGrace);
        }
        Exception* e = nullptr;
        Exception* failure = catchException(this, [&] { e = errorException(t, ErrorId::kScriptTimeout); });
        if (opened && m_inGrace) {
            m_inGrace = false;
            setStackLimit(m_normalLimit);
        }
        if (failure) e = failure;
        e->flags |= Exception::kUncatchable;
        throwException(e);
    }

    // The error is made with the stack's reserve opened; a handler that catches it closes the
    // reserve again. Should making it overflow once more (a time limit served on the way, say),
    // a second reserve is opened for an error that ends the run, as the time limit does: the
    // script could not go on anyway. Should that overflow too, the run ends with the error made
    // when the world started, which takes no stack to throw: a block never ends the process.
    void stackOverflow(Toplevel* t) override {
        if (m_inLastGrace) {
            if (!m_lastResort) {
                std::fputs("abcrun: the stack overflowed again while its error was being made\n", stderr);
                std::fflush(stdout);
                std::_Exit(kExitUncaught);
            }
            throwException(m_lastResort);
        }
        if (m_inGrace) {
            m_inLastGrace = true;
            setStackLimit(m_normalLimit - 2 * kGrace);
            Exception* e = errorException(t, ErrorId::kStackOverflow);
            e->flags |= Exception::kUncatchable;
            throwException(e);
        }
        m_inGrace = true;
        setStackLimit(m_normalLimit - kGrace);
        t->throwError(ErrorId::kStackOverflow);
    }
    void checkStackRecovery(int32_t) override {
        if (!m_inGrace) return;
        m_inGrace = m_inLastGrace = false;
        setStackLimit(m_normalLimit);
    }
    void setNormalStackLimit(uintptr_t limit) {
        m_normalLimit = limit;
        setStackLimit(limit);
    }
    // Made while the stack is shallow; the world keeps it reachable.
    Exception* makeLastResort(Toplevel* t) {
        m_lastResort = errorException(t, ErrorId::kStackOverflow);
        m_lastResort->flags |= Exception::kUncatchable;
        return m_lastResort;
    }

private:
    // An Error of the id with its message, as the runner's own errors are made.
    Exception* errorException(Toplevel* t, int32_t id) {
        ClassClosure* errorClass = t->builtinClass(Toplevel::kErrorClass);
        Atom argv[3] = {nullObjectAtom, getErrorMessage(id)->toAtom(), intToAtom(id)};
        return Exception::create(this, errorClass->construct(2, argv));
    }

    uintptr_t m_normalLimit = 0;
    bool m_inGrace = false;
    bool m_inLastGrace = false;
    Exception* m_lastResort = nullptr;
};

class RunnerContext : public CodeContext {
public:
    RunnerContext(DomainEnv* env, BugCompatibility* b) : m_env(env), m_bugs(b) {}
    BugCompatibility* bugCompatibility() const override { return m_bugs; }
    DomainEnv* domainEnv() const override { return m_env; }

private:
    DomainEnv* m_env;
    BugCompatibility* m_bugs;
};

class RunnerContextFactory : public CodeContextFactory {
public:
    CodeContext* create(DomainEnv* env, BugCompatibility* b) override {
        made.push_back(std::make_unique<RunnerContext>(env, b));
        return made.back().get();
    }
    std::vector<std::unique_ptr<RunnerContext>> made;
};

// Keeps the run's toplevel and domain environment alive.
class RunRoots : public GCRoot {
public:
    explicit RunRoots(GC* gc) : GCRoot(gc, GCRoot::ExactTag()) {}
    bool gcTrace(GC* gc, size_t) override {
        for (void* p : objects) gc->markItem(p);
        return false;
    }
    void* objects[3] = {};
};

std::string utf8(const String* s) {
    if (!s) return "";
    StringUTF8Buffer b(s);
    return std::string(b.c_str(), size_t(b.length()));
}

// "Uncaught <class>: <message>" (the class alone without a message), or "Uncaught " and
// the value's text for anything but an error, then the stack trace when there is one;
// the exit status.
int reportUncaught(AvmCore* core, Toplevel* toplevel, Exception* e, bool print) {
    const Atom v = e->atom;
    String* className = nullptr;
    String* message = nullptr;
    String* shown = nullptr;
    String* trace = nullptr;
    bool isError = false;
    bool isVerifyError = false;
    catchException(core, [&] {
        if (atomKind(v) == kObjectType && !isNull(v) && istype(v, core->builtinTraits(BUILTIN_error))) {
            isError = true;
            ScriptObject* o = static_cast<ScriptObject*>(atomPtr(v));
            className = o->traits()->name();
            isVerifyError = istype(v, toplevel->builtinClass(Toplevel::kVerifyErrorClass)->ivtable()->traits);
            Multiname name(core->builtinTraits(BUILTIN_object)->ns(), core->internConstantStringLatin1("message"));
            message = core->string(toplevel->getproperty(v, &name, o->vtable()));
        }
    });
    if (!isError) catchException(core, [&] { shown = core->string(v); });
    if (e->stackTrace) catchException(core, [&] { trace = e->stackTrace->format(core); });
    std::string text = "Uncaught ";
    if (isError) {
        text += className ? utf8(className) : "Error";
        const std::string m = utf8(message);
        if (!m.empty()) text += ": " + m;
    } else {
        text += shown ? utf8(shown) : "a value that cannot be shown";
    }
    text += '\n';
    const std::string lines = utf8(trace);
    if (!lines.empty()) text += lines.back() == '\n' ? lines : lines + '\n';
    if (print) {
        std::fflush(stdout);
        std::fputs(text.c_str(), stderr);
    }
    return isVerifyError ? kExitVerifyError : kExitUncaught;
}

// Reads, defines and runs one block; the exit status.
int runOneBlock(RunnerCore* core, Toplevel* toplevel, Domain* domain, CodeContext* context, const uint8_t* data,
                size_t size, const NativeInitializer* natives, bool report = true) {
    // The runner's own frame lets the exception through to nobody: catch kind 2.
    Exception* e = catchException(
        core,
        [&] {
            CodeBuffer* code = CodeBuffer::copyOf(core->getGC(), data, size);
            ScriptEnv* env = core->handleActionBlock(code, toplevel, domain, context, kApi, natives);
            // Under the time limit as the calls of script code (the shell's own block runs
            // before any limit).
            core->runScript(env, !natives);
        },
        2);
    return e ? reportUncaught(core, toplevel, e, report) : kExitOk;
}

bool readFile(const std::string& path, std::vector<uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The whole run, on a thread of its own whose stack is known.
// The compiler and the policy the options ask for.
std::unique_ptr<MethodJit> attachCompiler(RunnerCore* core, const Options& options) {
    auto jit = std::make_unique<MethodJit>();
    core->execMgr()->setCompiler(jit.get());
    if (options.jit == JitMode::All) {
        core->config.runMode = ExecMgr::kCompileAll;
        core->config.osrThreshold = 1;
    } else if (options.jit == JitMode::Osr) {
        ExecMgr::applyEarlyOsr(core->config);
    }
    core->config.jitFailureFatal = options.jitFailureFatal;
    return jit;
}

int runEntered(const Options& options, uintptr_t stackLow) {
    // Every file first: damaged input ends the run before anything has run.
    std::vector<std::vector<uint8_t>> blocks;
    for (const std::string& path : options.files) {
        std::vector<uint8_t> bytes;
        if (!readFile(path, &bytes)) {
            std::fprintf(stderr, "abcrun: %s: cannot be read\n", path.c_str());
            return kExitBadInput;
        }
        if (looksLikeSwf(bytes)) {
            std::vector<std::vector<uint8_t>> found;
            std::string error;
            if (!extractAbcBlocks(bytes, &found, &error)) {
                std::fprintf(stderr, "abcrun: %s: %s\n", path.c_str(), error.c_str());
                return kExitBadInput;
            }
            if (found.empty()) {
                std::fprintf(stderr, "abcrun: %s: the movie has no script blocks\n", path.c_str());
                return kExitBadInput;
            }
            for (auto& b : found) blocks.push_back(std::move(b));
        } else {
            blocks.push_back(std::move(bytes));
        }
    }
    World world(options, stackLow);
    if (!world.booted()) return kExitUncaught;
    int status = kExitOk;
    {
        Watchdog watchdog(world.core(), options.timeoutSeconds);
        for (size_t i = 0; i < blocks.size() && status == kExitOk; i++)
            status = world.runBlock(blocks[i].data(), blocks[i].size());
    }
    std::fflush(stdout);
    world.printJitStats();
    return status;
}

struct ThreadArgs {
    const Options* options;
    int status;
};

void* threadMain(void* p) {
    auto* args = static_cast<ThreadArgs*>(p);
    pthread_attr_t attr;
    void* low = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstack(&attr, &low, &size);
        pthread_attr_destroy(&attr);
    }
    args->status = runEntered(*args->options, reinterpret_cast<uintptr_t>(low));
    return nullptr;
}

}  // namespace

struct World::State {
    GC* gc = nullptr;
    EnterFrame* enter = nullptr;
    GCEnterScope* scope = nullptr;
    // Outlives the core: compiled code stays until every method that uses it is gone.
    std::unique_ptr<MethodJit> jit;
    RunnerCore* core = nullptr;
    StdoutStream console;
    RunRoots* roots = nullptr;
    RunnerContextFactory factory;
    Toplevel* toplevel = nullptr;
    Domain* domain = nullptr;
    CodeContext* context = nullptr;
    bool jitStats = false;
    bool reportUncaught = true;
};


const uintptr_t World::kLastReserveEnd = kReserve - kGrace;

World::World(const Options& options, uintptr_t stackLow) : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    if (!GCHeap::instance()) {
        GCHeapSettings settings;
        settings.initialSize = 64;
        GCHeap::createInstance(settings);
    }
    s.gc = new GC(GCHeap::instance(), GCConfig());
    GCHeap::enterLockAcquire();
    s.enter = new EnterFrame();
    GCHeap::enterLockRelease();
    s.scope = new GCEnterScope(s.gc);
    s.core = new RunnerCore(s.gc);
    if (options.jit != JitMode::Off) s.jit = attachCompiler(s.core, options);
    s.jitStats = options.jitStats;
    s.reportUncaught = options.reportUncaught;
    s.core->setNormalStackLimit(stackLow + kReserve + kGrace);
    if (options.verbose) {
        s.core->setConsoleStream(&s.console);
        s.core->config.verbose = options.verbose;
    }
    s.roots = new RunRoots(s.gc);
    s.core->initBuiltinPool(0);
    Exception* bootFailure = catchException(s.core, [&] { s.toplevel = s.core->initToplevel(&s.factory); });
    if (bootFailure) {
        std::fputs("abcrun: the builtin classes failed to start\n", stderr);
        s.toplevel = nullptr;
        return;
    }
    s.roots->objects[0] = s.toplevel;
    if (catchException(s.core, [&] { s.roots->objects[2] = s.core->makeLastResort(s.toplevel); })) {
        std::fputs("abcrun: the builtin classes failed to start\n", stderr);
        s.toplevel = nullptr;
        return;
    }
    s.domain = Domain::create(s.core, s.core->builtinDomain());
    DomainEnv* domainEnv = DomainEnv::create(s.core, s.domain, s.factory.made.at(0)->domainEnv());
    domainEnv->setToplevel(s.toplevel);
    s.roots->objects[1] = domainEnv;
    // Current content: among other things, errors keep the stack they were made on.
    s.context = s.factory.create(domainEnv, s.core->builtinBugCompatibility());
    NativeInitializer natives(s.core, ShellAbc_versionedURIs, ShellAbc_abcData, ShellAbc_abcLength,
                              ShellAbc_methodCount, ShellAbc_classCount);
    natives.fillMethods(ShellAbc_methodEntries);
    natives.fillClasses(ShellAbc_classEntries);
    if (runOneBlock(s.core, s.toplevel, s.domain, s.context, ShellAbc_abcData, ShellAbc_abcLength, &natives) != kExitOk)
        s.toplevel = nullptr;
}

World::~World() {
    State& s = *m_state;
    s.core->setConsoleStream(nullptr);
    delete s.roots;
    delete s.core;
    s.jit.reset();
    delete s.scope;
    delete s.enter;
    delete s.gc;
}

bool World::booted() const { return m_state->toplevel != nullptr; }

AvmCore* World::core() const { return m_state->core; }

Toplevel* World::toplevel() const { return m_state->toplevel; }

int World::runBlock(const uint8_t* data, size_t size) {
    State& s = *m_state;
    return runOneBlock(s.core, s.toplevel, s.domain, s.context, data, size, nullptr, s.reportUncaught);
}

int World::runBlockAlone(const uint8_t* data, size_t size) {
    State& s = *m_state;
    Domain* domain = Domain::create(s.core, s.domain);
    DomainEnv* domainEnv = DomainEnv::create(s.core, domain, s.context->domainEnv());
    domainEnv->setToplevel(s.toplevel);
    CodeContext* context = s.factory.create(domainEnv, s.core->builtinBugCompatibility());
    return runOneBlock(s.core, s.toplevel, domain, context, data, size, nullptr, s.reportUncaught);
}

void World::printJitStats() const {
    const State& s = *m_state;
    if (!s.jit || !s.jitStats) return;
    const MethodJit::Stats& stats = s.jit->stats();
    std::fprintf(stderr, "jit: %u compiled, %u declined\n", stats.compiled, stats.declined);
    if (stats.replaced) std::fprintf(stderr, "jit: %u replaced in a loop\n", stats.replaced);
    if (stats.deadStores)
        std::fprintf(stderr, "jit: %llu dead frame stores removed\n", static_cast<unsigned long long>(stats.deadStores));
    for (const auto& [why, count] : stats.reasons) std::fprintf(stderr, "jit:   %u %s\n", count, why.c_str());
}

Watchdog::Watchdog(AvmCore* core, double seconds) {
    if (seconds <= 0) return;
    m_thread = std::thread([this, core, seconds] {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_stop.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return m_stopped; }))
            core->raiseInterrupt(kTimeLimitInterrupt);
    });
}

Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
    }
    m_stop.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

const char kUsage[] =
    "usage: abcrun [options] FILE.abc|FILE.swf...\n"
    "Runs each ABC file, or each DoABC and DoABC2 block of a SWF file, in order in one domain.\n"
    "  --verbose=FLAGS       trace flags, comma-separated, on standard output: the machine's\n"
    "                        parse, verify, interp, traits, builtins, execpolicy, memstats, sweep,\n"
    "                        occupancy; the compiler's lir, opt, regs, jit, bytes, raw, lircfg,\n"
    "                        lircfg-bb, lircfg-ins\n"
    "  --timeout=SECONDS     stop a run that goes on longer with error 1502\n"
    "  --jit=off|on|all|osr  interpret only (default); compile methods on their first call;\n"
    "                        compile all that can be, initializers included; or move methods\n"
    "                        into compiled code at their first loop\n"
    "  --jit-stats           print how many methods were compiled and declined (standard error)\n"
    "  --jit-fatal           a method the compiler gives no code throws \"JIT failed\"\n"
    "  --help                show this help and exit\n"
    "Exit status: 0, 1 for an uncaught error, 2 for a VerifyError, 3 for a file that cannot be\n"
    "read or a damaged movie, 64 for a bad command line.\n";

bool parseOptions(const std::vector<std::string>& args, Options* options, std::string* error) {
    for (const std::string& a : args) {
        if (a == "--help") {
            options->help = true;
            return true;
        } else if (a.rfind("--verbose=", 0) == 0) {
            const char* bad = nullptr;
            options->verbose |= AvmCore::parseVerboseFlags(a.c_str() + 10, &bad);
            if (bad) {
                *error = "unknown verbose flag in \"" + a + "\"";
                return false;
            }
        } else if (a.rfind("--timeout=", 0) == 0) {
            char* end = nullptr;
            const double seconds = std::strtod(a.c_str() + 10, &end);
            if (end == a.c_str() + 10 || *end != 0 || !(seconds > 0) || seconds > 1e6) {
                *error = "the time limit must be a number of seconds above 0: \"" + a + "\"";
                return false;
            }
            options->timeoutSeconds = seconds;
        } else if (a.rfind("--jit=", 0) == 0) {
            const std::string mode = a.substr(6);
            if (mode == "off") options->jit = JitMode::Off;
            else if (mode == "on") options->jit = JitMode::On;
            else if (mode == "all") options->jit = JitMode::All;
            else if (mode == "osr") options->jit = JitMode::Osr;
            else {
                *error = "the compiler mode is off, on, all or osr: \"" + a + "\"";
                return false;
            }
        } else if (a == "--jit-stats") {
            options->jitStats = true;
        } else if (a == "--jit-fatal") {
            options->jitFailureFatal = true;
        } else if (a.size() > 1 && a[0] == '-') {
            *error = "unknown option \"" + a + "\"";
            return false;
        } else {
            options->files.push_back(a);
        }
    }
    if (options->files.empty()) {
        *error = "no file to run";
        return false;
    }
    return true;
}

int run(const Options& options) {
    ThreadArgs args{&options, kExitOk};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStackSize);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, threadMain, &args);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fputs("abcrun: cannot start the run's thread\n", stderr);
        return kExitUncaught;
    }
    pthread_join(thread, nullptr);
    std::fflush(stdout);
    return args.status;
}

}  // namespace abcrun
